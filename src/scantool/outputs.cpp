/*
 * Turns the result of a scan into text and files: a periodogram table, a folded table, a JSON
 * summary, an optional SVG figure and a table for reading. Control enters at scanAndWrite, which
 * refuses an output that would replace the input, runs the scan, then hands the result to
 * writeScanOutputs. With an output directory that goes on to writeOutputs, which deletes the old
 * JSON, stages the new files and commits them with the JSON last, so that a JSON stands for a
 * complete set. File names come from one stem per curve, made from the input's name or the
 * object's identifier. Failures to write become ScanError, and scanAndWrite turns exceptions from
 * writing into an error text and exit status.
 */
#include "scantool/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "files/atomic_file.hpp"
#include "lightcurve/json_text.hpp"
#include "lightcurve/numbers.hpp"
#include "scantool/figures.hpp"
#include "scantool/summary.hpp"

namespace velkstan::lightcurve {
namespace {

namespace fs = std::filesystem;

template <typename T>
std::string shortest(T x) {
  return shortestDecimal(x);
}

// For numbers meant to be read, not parsed back: the format rounds them, and an infinity or NaN
// becomes "-" so that a table's column is never empty.
std::string printed(const char* format, double x) {
  if (!std::isfinite(x)) return "-";
  char text[48];
  std::snprintf(text, sizeof text, format, x);
  return text;
}

// Drops the directory and the last extension: "x/a.tar.gz" gives "a.tar". Inputs that differ just
// in those, such as "x/a.dat" and "y/a.txt", therefore share a stem and so their output names.
std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  const std::string stem = fs::path(input).stem().string();
  return stem.empty() ? "lightcurve" : stem;
}

// Explicit ASCII ranges keep the answer independent of the locale. A leading '.' is refused, so no
// identifier gives a hidden file, "." or "..". '%' and '~' are not kept because objectStem uses
// them to mark escapes and its hash tail.
bool staysInStem(unsigned char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '+' || (c == '.' && !first);
}

std::string columnsLine(const ScanResult& r) {
  const LightCurve& c = r.curve;
  return "time = " + c.timeColumn + ", value = " + c.valueColumn + ", error = " +
         (c.errorColumn.empty() ? std::string("none") : c.errorColumn);
}

std::string epochLine(const ScanResult& r) {
  return shortest(r.epoch) + (r.epochGiven ? " (given)" : " (the earliest time)");
}

// The parentheses tell where the limits and step came from, joined by "; ", for example
// "(oversample 10; lowest 1/span)". They are left off when no part applies.
std::string gridLine(const ScanResult& r) {
  const GridPlan& g = r.grid;
  std::string s = printed("%.8g", g.fmin) + " to " + printed("%.8g", g.fmax) + " c/d by " + printed("%.8g", g.df) + " c/d";
  std::string why;
  if (g.oversample > 0.0) why = "oversample " + shortest(g.oversample);
  if (g.fminDefault) why += std::string(why.empty() ? "" : "; ") + "lowest 1/span";
  if (g.fmaxDefault) why += std::string(why.empty() ? "" : "; ") + "highest the default " + shortest(g.fmax);
  if (!why.empty()) s += " (" + why + ")";
  return s + ", " + std::to_string(g.points()) + " points";
}

/// "10 phase bins (default)"; the dialogue's rule adds its unrounded count.
/// How the FAPs were drawn and how well the fit holds, for the table's header.
std::string fapLine(const Significance& sig) {
  std::string s = "FAP from " + std::to_string(sig.permutations) + " permutations (seed " + std::to_string(sig.seed) +
                  "): ";
  // Without a valid fit there is no statistic to print, so this return has to come before the fit
  // is read.
  if (!sig.fit.valid) return s + "no fit (fewer than 3 distinct maxima), every FAP empirical";
  s += "Gumbel fit A2* " + printed("%.3g", sig.fit.andersonDarling);
  return s + (sig.fit.rejected ? ", rejected at 5 %: a FAP from the fit is rough" : ", not rejected at 5 %");
}

// Only the dialogue's rule adds the unrounded count here; header prints it for every rule.
std::string binsLine(const ScanResult& r) {
  std::string s = std::to_string(r.bins) + " phase bins (" + binRuleName(r.binRule);
  if (r.binRule == BinChoice::Rule::Dialogue) s += ", unrounded " + shortest(r.binsReal);
  return s + ")";
}

/// With a band column, the comment lines of the bands: the column and the
/// bands kept, then, for a joint search, one line per band.
std::string bandLines(const ScanResult& r) {
  // The result is either empty or whole lines ending in a newline, so callers can append it
  // without a test.
  const LightCurve& c = r.curve;
  if (c.bandColumn.empty()) return "";
  std::string s = "# bands: column " + c.bandColumn + ", ";
  for (std::size_t b = 0; b < c.bandNames.size(); ++b) s += (b == 0 ? "" : ",") + c.bandNames[b];
  if (c.rowsOtherBands > 0) s += "; " + std::to_string(c.rowsOtherBands) + " rows of other bands dropped";
  // An empty list of band results means no joint search was made; the first line then ends here
  // and the loop below adds nothing.
  s += r.bands.empty() ? "\n" : "; one joint search, G(f) the mean of the bands' G(f) weighted by their observations\n";
  for (const BandResult& b : r.bands) {
    s += "# band " + b.name + ": " + std::to_string(b.observations) + " observation" + (b.observations == 1 ? "" : "s");
    // A band that was left out gets its reason in place of bins and best frequency.
    if (!b.searched) {
      s += ", left out (" + b.leftOut + ")\n";
      continue;
    }
    s += ", " + std::to_string(b.bins) + " bins, its own best " + printed("%.8g", static_cast<double>(b.bestFrequency)) +
         " c/d (G " + printed("%.6e", static_cast<double>(b.bestMerit)) + "), G " +
         printed("%.6e", static_cast<double>(b.meritAtBest)) + " at the best\n";
  }
  return s;
}

// Each line starts with '#', which is how thumbnailSvgFromFile tells the header from the grid
// points when it reads a periodogram back.
std::string header(const ScanResult& r, const char* what) {
  const LightCurve& c = r.curve;
  std::string s = std::string("# velkstan-scan ") + version() + " " + what + "\n";
  s += "# input: " + curveNameOf(r) + " (" + c.format + ")\n";
  s += "# columns: " + columnsLine(r) + "\n";
  s += "# observations: " + std::to_string(c.size()) + " used, " + std::to_string(c.rowsSkipped) + " skipped";
  if (c.rowsFlagged > 0) s += ", " + std::to_string(c.rowsFlagged) + " dropped by their quality flag";
  s += "; span " + shortest(r.span) + " d\n";
  s += "# epoch: " + epochLine(r) + "\n";
  s += "# grid: " + gridLine(r) + "\n";
  s += "# bins: " + std::to_string(r.bins) + " (rule " + binRuleName(r.binRule) + "; unrounded " + shortest(r.binsReal) +
       ")\n";
  s += bandLines(r);
  return s;
}

std::string systemReason(int error) { return std::strerror(error); }

}  // namespace

// The order is relied on: writeOutputs takes the periodogram at 0, the folded data at 1 and the
// JSON as the last element. A new kind of file must go before the JSON.
std::vector<std::string> outputPathsForStem(const std::string& stem, const std::string& dir) {
  const fs::path d(dir);
  return {(d / (stem + ".periodogram.tsv")).string(), (d / (stem + ".folded.tsv")).string(),
          (d / (stem + ".json")).string()};
}

std::string figurePathForStem(const std::string& stem, const std::string& dir) {
  return (fs::path(dir) / (stem + ".svg")).string();
}

std::vector<std::string> outputPathsFor(const std::string& input, const std::string& dir) {
  return outputPathsForStem(stemOf(input), dir);
}

std::string figurePathFor(const std::string& input, const std::string& dir) {
  return figurePathForStem(stemOf(input), dir);
}

std::string inputStemOf(const std::string& input) { return stemOf(input); }

std::string objectStem(std::string_view id) {
  // Cannot clash with another identifier's stem: a '%' made by the loop below is followed by two
  // upper-case hex digits, and "em" is not that.
  if (id.empty()) return "%empty";
  std::string stem;
  // Bytes outside the kept set become %XX, so different identifiers keep different stems as long
  // as they are not cut: "a/b" gives "a%2Fb" and ".x" gives "%2Ex".
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto c = static_cast<unsigned char>(id[i]);
    if (staysInStem(c, i == 0)) {
      stem += static_cast<char>(c);
    } else {
      static constexpr char HEX[] = "0123456789ABCDEF";
      stem += '%';
      stem += HEX[c >> 4];
      stem += HEX[c & 15];
    }
  }
  if (stem.size() <= OBJECT_STEM_LIMIT) return stem;
  // Cut where no %XX is split, and told apart by a hash of the whole identifier
  // (FNV-1a, 64 bits): names stay within what file systems take with room
  // for the outputs' suffixes and the writer's temporary names.
  std::size_t cut = OBJECT_STEM_LIMIT - 17;
  while (cut > 0 && (stem[cut - 1] == '%' || (cut >= 2 && stem[cut - 2] == '%'))) --cut;
  // Taken over the raw identifier, not the cut stem, so that two long identifiers with the same
  // beginning still get different tails.
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : id) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  // Holds '~', 16 hex digits and the closing null, 18 bytes. The 17 visible characters are those
  // subtracted from the limit above, so the result never exceeds OBJECT_STEM_LIMIT.
  char tail[20];
  std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(hash));
  return stem.substr(0, cut) + tail;
}

// Quotes, backslashes and bytes outside printable ASCII are written as \xXX, a tab as \x09, so an
// identifier cannot break a comment line or end its own quotes.
std::string objectLabel(const std::string& table, std::string_view id) {
  std::string s = displayNameOf(table) + " object \"";
  for (const char ch : id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += ch;
    }
  }
  return s + "\"";
}

std::string curveNameOf(const ScanResult& result) {
  return result.objectId ? objectLabel(result.displayName, *result.objectId) : result.displayName;
}

// Both writeOutputs and writeScanOutputs name files through this, so a curve's figure has the same
// stem whether or not there is an output directory.
std::string outputStemOf(const ScanResult& result) {
  return result.objectId ? objectStem(*result.objectId) : stemOf(result.input);
}

// Two paths to the same file compare equal. An existing file is known by device and inode, which
// sees through symbolic and hard links; the '@' keeps such a key apart from an absolute path,
// which starts with '/'.
std::string fileIdentity(const std::string& path, const fs::path* canonicalDir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return "@" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  // For a file not there yet, the caller's directory, already made canonical, saves resolving it
  // again for each path. Only the file name of the path is used, so the directory must be the one
  // the path lies in.
  if (canonicalDir != nullptr) return (*canonicalDir / fs::path(path).filename()).string();
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

void refuseOutputOverInput(const std::string& input, const std::string& dir, bool figureOnly) {
  if (input == "-") return;
  std::vector<std::string> paths = figureOnly ? std::vector<std::string>{} : outputPathsFor(input, dir);
  paths.push_back(figurePathFor(input, dir));
  for (const std::string& path : paths) {
    std::error_code ec;
    // An error here usually means that the output does not exist yet, so there is nothing to
    // replace. The comparison is of files, not spellings, so a link to the input is caught too.
    if (fs::equivalent(path, input, ec) && !ec) {
      throw ScanError(ErrorKind::Usage, "the output " + path + " would replace the input file " + input +
                                            ": choose another --output directory");
    }
  }
}

std::string periodogramText(const ScanResult& r) {
  std::string s = header(r, "periodogram");
  s += "# frequency (c/d)\tG(f)\n";
  // Each line is formatted in place (two shortest decimals of at most 15
  // characters each, or "nan"): the periodogram is most of the bytes a
  // scan writes.
  const std::size_t head = s.size();
  // Room for the longest line: 16 characters for each number, a tab and a newline make 34. The
  // string must not grow again while out points into it.
  s.resize(head + r.merits.size() * 34);
  char* out = s.data() + head;
  const auto put = [&out](float x) {
    if (std::isnan(x)) {
      // Written by hand because to_chars may put a sign before a NaN, and the file's form is plain
      // "nan".
      out = std::copy_n("nan", 3, out);
    } else {
      out = std::to_chars(out, out + 16, x).ptr;
    }
  };
  for (std::size_t k = 0; k < r.merits.size(); ++k) {
    // The grid must hold at least as many frequencies as there are merits, as the two are read in
    // step.
    put(r.grid.frequencies[k]);
    *out++ = '\t';
    put(r.merits[k]);
    *out++ = '\n';
  }
  // Cuts off the room the shorter lines left unused.
  s.resize(static_cast<std::size_t>(out - s.data()));
  return s;
}

std::string foldedText(const ScanResult& r) {
  std::string s = header(r, "folded data");
  // Needs at least one peak, and below at least one observation. The phases written are those
  // stored in the result, which belong to this first peak.
  const Peak& best = r.peaks.front();
  s += "# folded at " + shortest(best.frequency) + " c/d (period " + shortest(best.period()) +
       " d); phase 0 at the earliest time " + shortest(r.curve.times.front()) + "\n";
  const LightCurve& c = r.curve;
  const bool bands = !c.bandOf.empty();
  s += bands ? "# time\tphase\tvalue\terror\tband\n" : "# time\tphase\tvalue\terror\n";
  // Escaped once per band, not once per row; bandOf then indexes this list just as it indexes
  // bandNames.
  std::vector<std::string> bandFields;
  for (const std::string& b : c.bandNames) bandFields.push_back(escapeTsvField(b));
  for (std::size_t i = 0; i < c.size(); ++i) {
    // Without errors the column is still written, as "nan", so that the number of fields per row
    // stays the same.
    s += shortest(c.times[i]) + '\t' + shortest(r.phases[i]) + '\t' + shortest(c.values[i]) + '\t' +
         (c.errors.empty() ? std::string("nan") : shortest(c.errors[i]));
    if (bands) {
      s += '\t';
      s += bandFields[c.bandOf[i]];
    }
    s += '\n';
  }
  return s;
}

nlohmann::json summaryJson(const ScanResult& r) { return toJson(summaryOf(r)); }

std::string summaryTable(const ScanResult& r) {
  std::string s = std::string("# velkstan-scan ") + version() + ": " + r.displayName + " (" + r.curve.format + "; " +
                  columnsLine(r) + ")\n";
  s += "# " + std::to_string(r.curve.size()) + " observations (" + std::to_string(r.curve.rowsSkipped) + " skipped";
  if (r.curve.rowsFlagged > 0) s += ", " + std::to_string(r.curve.rowsFlagged) + " flagged";
  s += "), span " + printed("%.6g", r.span) + " d, epoch " + epochLine(r) + "\n";
  s += "# grid " + gridLine(r) + "; " + binsLine(r) + "\n";
  s += bandLines(r);
  const auto& sig = r.significance;
  if (sig) s += "# " + fapLine(*sig) + "\n";
  char line[256];
  // The FAP column, when there is one, stands before the label, the one
  // field of any width.
  std::snprintf(line, sizeof line, "%-4s %-15s %-15s %-13s %-10s %-10s %s%s\n", "#", "frequency(c/d)", "period(d)",
                "G(f)", "+-f(c/d)", "+-P(d)", sig ? "FAP                " : "", "label");
  s += line;
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const Peak& p = r.peaks[i];
    std::string fap;
    if (sig && i < sig->peaks.size()) {
      const PeakFap& f = sig->peaks[i];
      fap = fapText(f.fap, f.method, f.floored);
      // Pads to the 19 characters of the heading's FAP field, with at least one space after a
      // longer text: 12 characters get 7 spaces, 25 get one.
      fap.resize(std::max<std::size_t>(fap.size() + 1, 19), ' ');
    }
    std::snprintf(line, sizeof line, "%-4zu %-15s %-15s %-13s %-10s %-10s %s%s\n", i + 1,
                  printed("%.8g", static_cast<double>(p.frequency)).c_str(), printed("%.8g", p.period()).c_str(),
                  printed("%.6e", static_cast<double>(p.merit)).c_str(), printed("%.2g", p.frequencyHwhm).c_str(),
                  printed("%.2g", p.periodHwhm).c_str(), fap.c_str(), p.label.text().c_str());
    s += line;
  }
  // Reads the best peak, so the result must have at least one.
  if (const auto& sampling = r.peaks.front().sampling) {
    s += "# sampling alias: the best frequency is within its width of " + sampling->text() +
         ": the period is likely the sampling's, not the star's\n";
  }
  // The list is filled by writeScanOutputs, so the table names the files only when it is made
  // after the writing.
  for (const std::string& f : r.outputFiles) s += "# wrote " + f + "\n";
  return s;
}

// Changes the library's exception into ScanError, the type from which scanAndWrite takes the exit
// status.
void writeFileAtomically(const std::string& path, const std::string& bytes) {
  try {
    files::writeFileAtomically(path, bytes);
  } catch (const files::WriteError& e) {
    throw ScanError(ErrorKind::Input, e.what());
  }
}

std::vector<std::string> writeOutputs(const ScanResult& result, const std::string& dir, const std::string* figure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ScanError(ErrorKind::Input, "cannot create the output directory " + dir + ": " + ec.message());
  std::vector<std::string> paths = outputPathsForStem(outputStemOf(result), dir);
  // Put before the JSON, which gives periodogram, folded data, figure, JSON; the staging below
  // counts on the figure being at index 2.
  if (figure != nullptr) paths.insert(paths.end() - 1, figurePathForStem(outputStemOf(result), dir));
  // The JSON out first: --resume trusts it, so it must not stand beside
  // files half rewritten (a new periodogram, the old folded data) when a
  // write below fails.
  const std::string& jsonPath = paths.back();
  // A JSON that is not there is the normal case of a first run, not a failure.
  if (::unlink(jsonPath.c_str()) != 0 && errno != ENOENT) {
    throw ScanError(ErrorKind::Input, "cannot replace " + jsonPath + ": " + systemReason(errno));
  }
  SummaryRecord summary = summaryOf(result);
  summary.written = true;
  summary.inputFile = result.inputStamp;
  // Every file is written under its temporary name before the first is
  // committed: the first fsync then takes all their creations to the disk
  // and each later one waits only for its own file's data (on 15 processors
  // about 1.5 times the curves a second of writing and committing one after
  // the other). A failed write leaves none of them; a failed commit leaves the
  // ones before it, never the JSON.
  std::vector<std::unique_ptr<files::AtomicFile>> staged;
  try {
    auto stage = [&](const std::string& path, const std::string& bytes) {
      staged.push_back(std::make_unique<files::AtomicFile>(path));
      staged.back()->write(bytes);
      // Sizes are added in the order of paths, so that the size at an index belongs to the output
      // at the same index.
      summary.outputBytes.emplace_back(bytes.size());
    };
    stage(paths[0], periodogramText(result));
    stage(paths[1], foldedText(result));
    if (figure != nullptr) stage(paths[2], *figure);
    // Keeps the sizes parallel to the paths; the JSON cannot state its own size, since its text is
    // made from this record.
    summary.outputBytes.emplace_back();  // the JSON itself
    // The JSON summary last: its presence marks a complete set; it names every
    // file written with its size, and the input as it was read.
    summary.outputs = paths;
    staged.push_back(std::make_unique<files::AtomicFile>(jsonPath));
    staged.back()->write(toJson(summary).dump(2) + "\n");
    // Commits in the order of staging, so the JSON appears after all the files it names.
    for (const auto& file : staged) file->commit();
  } catch (const files::WriteError& e) {
    throw ScanError(ErrorKind::Input, e.what());
  }
  return paths;
}

}  // namespace velkstan::lightcurve

namespace velkstan::lightcurve {

// Without an output directory the figure is the one file written, in the current directory, so
// only its path is checked; with neither asked there is nothing to check.
void refuseOutputsOverInput(const std::string& input, const OutputRequest& request) {
  if (!request.outputDir.empty()) refuseOutputOverInput(input, request.outputDir);
  if (request.outputDir.empty() && request.plot) refuseOutputOverInput(input, ".", true);
}

void writeScanOutputs(ScanResult& r, const OutputRequest& request) {
  // The figure among them when asked (in the current directory when there
  // is no output directory).
  std::string figure;
  // Drawn before any file is touched, so a failure in drawing leaves the outputs of an earlier run
  // as they were.
  if (request.plot) figure = figureSvg(r, request.plotPeaks, valuesAreMagnitudes(r, request.magnitudes));
  if (!request.outputDir.empty()) {
    r.outputFiles = writeOutputs(r, request.outputDir, request.plot ? &figure : nullptr);
  } else if (request.plot) {
    const std::string path = figurePathForStem(outputStemOf(r), ".");
    writeFileAtomically(path, figure);
    r.outputFiles.push_back(path);
  }
}

ScanOutcome scanAndWrite(const ScanRequest& request, const OutputRequest& outputs) noexcept {
  ScanOutcome outcome;
  try {
    // Checked before the scan, so that a wrong choice of directory does not cost the time of a
    // whole scan.
    refuseOutputsOverInput(request.input, outputs);
  } catch (const ScanError& e) {
    outcome.error = e.what();
    outcome.exitStatus = e.exitStatus();
    return outcome;
  }
  outcome = scanLightCurve(request);
  if (!outcome.ok() || !outputs.writesFiles()) return outcome;
  try {
    writeScanOutputs(*outcome.result, outputs);
  } catch (const ScanError& e) {
    // The result is dropped in each of these handlers, so a scan whose files could not be written
    // is handed on as a failure and not as a result with an error beside it.
    outcome.result.reset();
    outcome.error = e.what();
    outcome.exitStatus = e.exitStatus();
  } catch (const std::bad_alloc&) {
    // Frees the result first, which gives the message below memory to be built in.
    outcome.result.reset();
    outcome.error = displayNameOf(request.input) + ": not enough memory for this light curve and grid";
    outcome.exitStatus = 2;
  } catch (const std::exception& e) {
    // Stands after bad_alloc, which derives from std::exception and would otherwise lose its own
    // message. The function is noexcept, so an exception that got out would end the process.
    outcome.result.reset();
    outcome.error = displayNameOf(request.input) + ": " + e.what();
    outcome.exitStatus = 2;
  }
  return outcome;
}

}  // namespace velkstan::lightcurve
