#include "lightcurve/outputs.hpp"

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
#include <optional>
#include <system_error>

#include "lightcurve/summary.hpp"

namespace velkstan::lightcurve {
namespace {

namespace fs = std::filesystem;

/// The shortest decimal that reads back as the same number.
template <typename T>
std::string shortest(T x) {
  if (std::isnan(x)) return "nan";
  char text[48];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

/// A single-precision figure as the JSON number of its shortest decimal.
double jsonNumber(float x) {
  const std::string s = shortest(x);
  double d = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

nlohmann::json jsonOrNull(double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr); }

/// The best peak's sampling flag: null, or the multiple of the day it lies on.
nlohmann::json samplingJson(const Peak& best) {
  if (!best.sampling) return nullptr;
  return {{"text", best.sampling->text()}, {"k", best.sampling->k}, {"sidereal", best.sampling->sidereal},
          {"frequency", best.sampling->frequency()}};
}

std::string printed(const char* format, double x) {
  if (!std::isfinite(x)) return "-";
  char text[48];
  std::snprintf(text, sizeof text, format, x);
  return text;
}

std::string stemOf(const std::string& input) {
  if (input == "-") return "stdin";
  const std::string stem = fs::path(input).stem().string();
  return stem.empty() ? "lightcurve" : stem;
}

std::string columnsLine(const ScanResult& r) {
  const LightCurve& c = r.curve;
  return "time = " + c.timeColumn + ", value = " + c.valueColumn + ", error = " +
         (c.errorColumn.empty() ? std::string("none") : c.errorColumn);
}

std::string epochLine(const ScanResult& r) {
  return shortest(r.epoch) + (r.epochGiven ? " (given)" : " (the earliest time)");
}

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
std::string binsLine(const ScanResult& r) {
  std::string s = std::to_string(r.bins) + " phase bins (" + binRuleName(r.binRule);
  if (r.binRule == BinChoice::Rule::Dialogue) s += ", unrounded " + shortest(r.binsReal);
  return s + ")";
}

std::string header(const ScanResult& r, const char* what) {
  const LightCurve& c = r.curve;
  std::string s = std::string("# velkstan-scan ") + version() + " " + what + "\n";
  s += "# input: " + r.displayName + " (" + c.format + ")\n";
  s += "# columns: " + columnsLine(r) + "\n";
  s += "# observations: " + std::to_string(c.size()) + " used, " + std::to_string(c.rowsSkipped) + " skipped";
  if (c.rowsFlagged > 0) s += ", " + std::to_string(c.rowsFlagged) + " dropped by their quality flag";
  s += "; span " + shortest(r.span) + " d\n";
  s += "# epoch: " + epochLine(r) + "\n";
  s += "# grid: " + gridLine(r) + "\n";
  s += "# bins: " + std::to_string(r.bins) + " (rule " + binRuleName(r.binRule) + "; unrounded " + shortest(r.binsReal) +
       ")\n";
  return s;
}

std::string systemReason(int error) { return std::strerror(error); }

/// The temporary files a signal handler removes: each slot holds the name
/// of one (a string of its own, never freed while it is published) or null.
/// A handler takes a name by exchanging it for null; its owner takes it back
/// only by a compare-exchange, so the two never both have it.
constexpr std::size_t TEMPORARY_SLOTS = 1024;
std::atomic<char*> temporarySlots[TEMPORARY_SLOTS];
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler needs lock-free slots");

/// Set when a handler begins removing the temporary files; until then, the
/// files being created (registered, not yet known to exist).
std::atomic<bool> temporariesEnding{false};
std::atomic<int> temporariesCreating{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr std::string_view TEMPORARY_MARK = ".tmp-";

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

PendingTemporary::PendingTemporary(const std::string& path) : slot_(TEMPORARY_SLOTS) {
  temporariesCreating.fetch_add(1);
  if (temporariesEnding.load()) {
    // A handler is removing the temporary files and the process is ending:
    // create no more.
    temporariesCreating.fetch_sub(1);
    for (;;) ::pause();
  }
  name_ = new char[path.size() + 1];
  std::memcpy(name_, path.c_str(), path.size() + 1);
  for (std::size_t i = 0; i < TEMPORARY_SLOTS; ++i) {
    char* expected = nullptr;
    if (temporarySlots[i].compare_exchange_strong(expected, name_)) {
      slot_ = i;
      return;
    }
  }
  // Every slot taken: this file goes unregistered (a later --resume still
  // removes it).
}

void PendingTemporary::created() {
  if (creating_) temporariesCreating.fetch_sub(1);
  creating_ = false;
}

PendingTemporary::~PendingTemporary() {
  created();
  char* mine = name_;
  // When a handler took the name it may still be using it: leave it be.
  if (slot_ < TEMPORARY_SLOTS && !temporarySlots[slot_].compare_exchange_strong(mine, nullptr)) return;
  delete[] name_;
}

void removeTemporaryFiles() noexcept {
  temporariesEnding.store(true);
  // Those being created now are waited for, a fifth of a second at most (the
  // handler may have interrupted one of them on its own thread).
  for (int wait = 0; wait < 200 && temporariesCreating.load() != 0; ++wait) {
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
  for (std::atomic<char*>& slot : temporarySlots) {
    if (char* name = slot.exchange(nullptr)) ::unlink(name);
  }
}

std::string temporaryTarget(std::string_view filename) {
  // "." NAME ".tmp-" PID "-" N
  const std::size_t mark = filename.rfind(TEMPORARY_MARK);
  if (filename.size() < 2 || filename.front() != '.' || mark == std::string_view::npos || mark < 2) return "";
  const std::string_view tail = filename.substr(mark + TEMPORARY_MARK.size());
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !allDigits(tail.substr(0, dash)) || !allDigits(tail.substr(dash + 1))) return "";
  return std::string(filename.substr(1, mark - 1));
}

std::vector<std::string> outputPathsFor(const std::string& input, const std::string& dir) {
  const std::string stem = stemOf(input);
  const fs::path d(dir);
  return {(d / (stem + ".periodogram.tsv")).string(), (d / (stem + ".folded.tsv")).string(),
          (d / (stem + ".json")).string()};
}

std::string figurePathFor(const std::string& input, const std::string& dir) {
  return (fs::path(dir) / (stemOf(input) + ".svg")).string();
}

std::string fileIdentity(const std::string& path, const fs::path* canonicalDir) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return "@" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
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
    if (fs::equivalent(path, input, ec) && !ec) {
      throw ScanError(ErrorKind::Usage, "the output " + path + " would replace the input file " + input +
                                            ": choose another --output directory");
    }
  }
}

std::string periodogramText(const ScanResult& r) {
  std::string s = header(r, "periodogram");
  s += "# frequency (c/d)\tG(f)\n";
  s.reserve(s.size() + r.merits.size() * 24);
  for (std::size_t k = 0; k < r.merits.size(); ++k) {
    s += shortest(r.grid.frequencies[k]);
    s += '\t';
    s += shortest(r.merits[k]);
    s += '\n';
  }
  return s;
}

std::string foldedText(const ScanResult& r) {
  std::string s = header(r, "folded data");
  const Peak& best = r.peaks.front();
  s += "# folded at " + shortest(best.frequency) + " c/d (period " + shortest(best.period()) +
       " d); phase 0 at the earliest time " + shortest(r.curve.times.front()) + "\n";
  s += "# time\tphase\tvalue\terror\n";
  const LightCurve& c = r.curve;
  for (std::size_t i = 0; i < c.size(); ++i) {
    s += shortest(c.times[i]) + '\t' + shortest(r.phases[i]) + '\t' + shortest(c.values[i]) + '\t' +
         (c.errors.empty() ? std::string("nan") : shortest(c.errors[i])) + '\n';
  }
  return s;
}

nlohmann::json summaryJson(const ScanResult& r) {
  using nlohmann::json;
  const LightCurve& c = r.curve;
  json peaks = json::array();
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const Peak& p = r.peaks[i];
    json label = {{"text", p.label.text()}};
    switch (p.label.relation) {
      case PeakRelation::Best: label["kind"] = "best"; break;
      case PeakRelation::Harmonic: label["kind"] = "harmonic"; label["n"] = p.label.n; label["m"] = p.label.m; break;
      case PeakRelation::DailyAlias:
        label["kind"] = "daily_alias";
        label["k"] = p.label.k;
        label["sidereal"] = p.label.sidereal;
        break;
      case PeakRelation::YearlyAlias: label["kind"] = "yearly_alias"; label["k"] = p.label.k; break;
      case PeakRelation::None: label["kind"] = "none"; break;
    }
    peaks.push_back({{"rank", i + 1},
                     {"frequency", jsonNumber(p.frequency)},
                     {"period", p.period()},
                     {"G", jsonNumber(p.merit)},
                     {"frequency_hwhm", jsonOrNull(p.hwhm)},
                     {"period_hwhm", jsonOrNull(p.periodHwhm)},
                     {"grid_frequency", jsonNumber(p.coarseFrequency)},
                     {"grid_G", jsonNumber(p.coarseMerit)},
                     {"label", label}});
  }
  // Names and headers come from anywhere: every string as JSON text.
  json outputs = json::array();
  for (const std::string& f : r.outputFiles) outputs.push_back(jsonText(f));
  json warnings = json::array();
  for (const std::string& w : r.warnings) warnings.push_back(jsonText(w));
  const Peak& best = r.peaks.front();
  return {{"program", "velkstan-scan"},
          {"version", version()},
          {"input", jsonText(r.displayName)},
          {"format", c.format},
          {"columns", {{"time", jsonText(c.timeColumn)}, {"value", jsonText(c.valueColumn)},
                       {"error", c.errorColumn.empty() ? json(nullptr) : json(jsonText(c.errorColumn))}}},
          {"observations", {{"used", c.size()}, {"rows", c.rowsRead}, {"skipped", c.rowsSkipped},
                            {"dropped_by_quality", c.rowsFlagged}}},
          {"span", r.span},
          {"epoch", r.epoch},
          {"epoch_given", r.epochGiven},
          {"grid", {{"fmin", r.grid.fmin}, {"fmax", r.grid.fmax}, {"df", r.grid.df}, {"points", r.grid.points()},
                    {"oversample", r.grid.oversample > 0.0 ? json(r.grid.oversample) : json(nullptr)},
                    {"fmin_default", r.grid.fminDefault}, {"fmax_default", r.grid.fmaxDefault},
                    {"refine_factor", r.refineFactor}}},
          {"bins", r.bins},
          {"bins_unrounded", jsonNumber(r.binsReal)},
          {"bin_rule", binRuleName(r.binRule)},
          {"best", {{"frequency", jsonNumber(best.frequency)}, {"period", best.period()}, {"G", jsonNumber(best.merit)},
                    {"frequency_hwhm", jsonOrNull(best.hwhm)}, {"period_hwhm", jsonOrNull(best.periodHwhm)},
                    {"sampling_alias", samplingJson(best)}}},
          {"peaks", peaks},
          {"fold", {{"frequency", jsonNumber(best.frequency)}, {"phase_zero_time", c.times.front()}}},
          {"warnings", warnings},
          {"outputs", outputs}};
}

std::string summaryTable(const ScanResult& r) {
  std::string s = std::string("# velkstan-scan ") + version() + ": " + r.displayName + " (" + r.curve.format + "; " +
                  columnsLine(r) + ")\n";
  s += "# " + std::to_string(r.curve.size()) + " observations (" + std::to_string(r.curve.rowsSkipped) + " skipped";
  if (r.curve.rowsFlagged > 0) s += ", " + std::to_string(r.curve.rowsFlagged) + " flagged";
  s += "), span " + printed("%.6g", r.span) + " d, epoch " + epochLine(r) + "\n";
  s += "# grid " + gridLine(r) + "; " + binsLine(r) + "\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-4s %-15s %-15s %-13s %-10s %-10s %s\n", "#", "frequency(c/d)", "period(d)",
                "G(f)", "+-f(c/d)", "+-P(d)", "label");
  s += line;
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const Peak& p = r.peaks[i];
    std::snprintf(line, sizeof line, "%-4zu %-15s %-15s %-13s %-10s %-10s %s\n", i + 1,
                  printed("%.8g", static_cast<double>(p.frequency)).c_str(), printed("%.8g", p.period()).c_str(),
                  printed("%.6e", static_cast<double>(p.merit)).c_str(), printed("%.2g", p.hwhm).c_str(),
                  printed("%.2g", p.periodHwhm).c_str(), p.label.text().c_str());
    s += line;
  }
  if (const auto& sampling = r.peaks.front().sampling) {
    s += "# sampling alias: the best frequency is within its width of " + sampling->text() +
         ": the period is likely the sampling's, not the star's\n";
  }
  for (const std::string& f : r.outputFiles) s += "# wrote " + f + "\n";
  return s;
}

void writeFileAtomically(const std::string& path, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const fs::path target(path);
  const std::string prefix = (target.parent_path() / ("." + target.filename().string() + ".tmp-")).string();
  std::string temporary;
  std::optional<PendingTemporary> pending;  // registered before it exists, for the signal handlers
  int fd = -1;
  // A name of our own in the target directory; created with the mode a new
  // file gets (0666 less the umask), never over an existing file.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = prefix + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    pending.reset();
    pending.emplace(temporary);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    pending->created();
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw ScanError(ErrorKind::Input, "cannot write " + path + ": " + systemReason(errno));
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw ScanError(ErrorKind::Input, "cannot write " + path + ": " + systemReason(error));
  }
}

std::vector<std::string> writeOutputs(const ScanResult& result, const std::string& dir, const std::string* figure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw ScanError(ErrorKind::Input, "cannot create the output directory " + dir + ": " + ec.message());
  std::vector<std::string> paths = outputPathsFor(result.input, dir);
  if (figure != nullptr) paths.insert(paths.end() - 1, figurePathFor(result.input, dir));
  // The JSON out first: --resume trusts it, so it must not stand beside
  // files half rewritten (a new periodogram, the old folded data) when a
  // write below fails.
  const std::string& jsonPath = paths.back();
  if (::unlink(jsonPath.c_str()) != 0 && errno != ENOENT) {
    throw ScanError(ErrorKind::Input, "cannot replace " + jsonPath + ": " + systemReason(errno));
  }
  nlohmann::json sizes = nlohmann::json::array();
  auto write = [&](const std::string& path, const std::string& bytes) {
    writeFileAtomically(path, bytes);
    sizes.push_back(bytes.size());
  };
  write(paths[0], periodogramText(result));
  write(paths[1], foldedText(result));
  if (figure != nullptr) write(paths[2], *figure);
  sizes.push_back(nullptr);  // the JSON itself
  // The JSON summary last: its presence marks a complete set; it names every
  // file written with its size, and the input as it was read.
  nlohmann::json summary = summaryJson(result);
  summary["outputs"] = nlohmann::json::array();
  for (const std::string& p : paths) summary["outputs"].push_back(jsonText(p));
  summary["output_bytes"] = sizes;
  summary["input_file"] = result.inputStamp ? nlohmann::json{{"size", result.inputStamp->size},
                                                            {"modified_ns", result.inputStamp->modifiedNs}}
                                            : nlohmann::json(nullptr);
  writeFileAtomically(jsonPath, summary.dump(2) + "\n");
  return paths;
}

}  // namespace velkstan::lightcurve
