/*
 * Turns scan records and failures into the rows of a batch's summary, works out which shard of the
 * list a run handles, and joins the shards' summaries into one table. A SummaryWriter gives the
 * head once and then one row per curve, and its fixed options (format, peaks, FAP, bands) set the
 * columns, so head, good rows and failure rows must change together. mergeSummaries reads that
 * same text back: it relies on the first line's wording, the first three columns and the JSON
 * members index, list_size, status, name and fap. Rows are keyed by list position, so the order in
 * which shards are passed does not affect the order of the merged rows.
 */
#include "scantool/summary.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "lightcurve/error.hpp"
#include "lightcurve/numbers.hpp"

namespace velkstan::lightcurve {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Written by listLine and demanded by mergeSummaries, so a change here makes summaries written
// before it unmergeable. The closing space matters: the list size is read from the byte right
// after it.
constexpr std::string_view TSV_HEAD = "# velkstan-scan summary: ";

/// A number as a TSV field; NaN (no value) is the empty field.
std::string field(double x) { return std::isnan(x) ? std::string() : shortestDecimal(x); }
// Counts need this overload to be written as whole numbers. An int argument would be ambiguous
// between the two, so pass a std::size_t or a double.
std::string field(std::size_t n) { return std::to_string(n); }

// Shared by the writer's head and the merge, which keeps the first line the same in both. The
// shard is named when the list is split: 12 curves and shard 1/4 give "12 light curves in the
// list; shard 1/4" after the prefix.
std::string listLine(std::size_t listSize, const Shard& shard) {
  std::string s = std::string(TSV_HEAD) + std::to_string(listSize) + (listSize == 1 ? " light curve" : " light curves") +
                  " in the list";
  if (shard.count > 1) s += "; shard " + shard.text();
  return s + "\n";
}

// Accepts plain decimal digits and nothing else: from_chars skips no blanks and takes no sign for
// an unsigned type, and the end check refuses trailing text such as "4x". A number too large for
// std::size_t also gives false.
bool parseSize(std::string_view s, std::size_t& out) {
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// `line` counts from 1. Being [[noreturn]], it lets callers go on after a failed check without a
// return of their own.
[[noreturn]] void badSummary(const std::string& name, std::size_t line, const std::string& why) {
  throw ScanError(ErrorKind::Input, name + " line " + std::to_string(line) + ": " + why);
}

/// One summary split into lines; every line must end with LF (a file cut
/// short is refused rather than merged). A CR before the LF is dropped: a
/// summary that went through a tool writing CR LF merges as it was written.
std::vector<std::string_view> linesOf(const std::string& name, std::string_view text) {
  // The views point into `text`, so the caller must keep that text alive while it uses the lines.
  // Empty lines are kept, so element i is line i + 1 of the file, which the error messages rely
  // on.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      badSummary(name, lines.size() + 1, "the last line has no line end (the file is cut short)");
    }
    // The test end > start keeps an empty line from looking at the byte before it, which is
    // outside the line or the text. One CR at most is dropped.
    const std::size_t cr = end > start && text[end - 1] == '\r' ? 1 : 0;
    lines.push_back(text.substr(start, end - start - cr));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string Shard::text() const { return std::to_string(index) + "/" + std::to_string(count); }

std::string Shard::padded() const {
  // The width is that of the largest index: count 12 gives 11 and so two digits, while count 10
  // gives 9 and so one. The guard keeps a count of 0 from wrapping round to a huge number.
  const std::size_t width = std::to_string(count > 0 ? count - 1 : 0).size();
  std::string s = std::to_string(index);
  return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

Shard parseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  Shard s;
  // The missing slash is tested first, as the two substr calls need a real position. The split is
  // at the first slash, so "1/2/4" fails on "2/4"; "4/4" fails because the index must be below the
  // count.
  if (slash == std::string_view::npos || !parseSize(text.substr(0, slash), s.index) ||
      !parseSize(text.substr(slash + 1), s.count) || s.count == 0 || s.index >= s.count) {
    throw ScanError(ErrorKind::Usage, "--shard \"" + std::string(text) +
                                          "\" is not K/N with 0 <= K < N (e.g. --shard 0/4 for the first of four)");
  }
  return s;
}

std::optional<Shard> shardFromSlurm(const char* taskId, const char* taskCount, const char* taskMin,
                                    const char* taskStep) {
  // Without a task id this is no array task, which is not an error. Once the id is set, the other
  // three variables are required, and a missing one throws.
  if (taskId == nullptr) return std::nullopt;
  auto read = [](const char* value, const char* name) {
    std::size_t n = 0;
    if (value == nullptr || !parseSize(value, n)) {
      throw ScanError(ErrorKind::Usage, std::string("the Slurm variable ") + name + " is " +
                                            (value == nullptr ? "not set" : "\"" + std::string(value) + "\"") +
                                            " inside a job array task: give --shard K/N");
    }
    return n;
  };
  const std::size_t id = read(taskId, "SLURM_ARRAY_TASK_ID");
  const std::size_t count = read(taskCount, "SLURM_ARRAY_TASK_COUNT");
  const std::size_t min = read(taskMin, "SLURM_ARRAY_TASK_MIN");
  const std::size_t step = read(taskStep, "SLURM_ARRAY_TASK_STEP");
  // The order of the tests matters: a zero step is caught before the modulo, and id < min before
  // the unsigned subtraction could wrap. The last test catches uneven arrays: ID 9, MIN 0, STEP 1
  // and COUNT 3 would give index 9 of 3.
  if (count == 0 || step == 0 || id < min || (id - min) % step != 0 || (id - min) / step >= count) {
    throw ScanError(ErrorKind::Usage, "the job array's task " + std::to_string(id) + " (first " + std::to_string(min) +
                                          ", step " + std::to_string(step) + ", " + std::to_string(count) +
                                          " tasks) is not evenly spaced: use an array A-B:S or give --shard K/N");
  }
  return Shard{(id - min) / step, count};
}

std::string expandShardPattern(const std::string& pattern, const Shard& shard) {
  static constexpr std::string_view KEY = "{shard}";
  std::string out;
  std::size_t start = 0;
  // The search resumes after the key in `pattern`, so inserted text is not scanned again. With
  // shard 3 of 12, "{shard}/out-{shard}.tsv" becomes "03/out-03.tsv"; a pattern without the key
  // comes back unchanged.
  for (std::size_t at; (at = pattern.find(KEY, start)) != std::string::npos; start = at + KEY.size()) {
    out.append(pattern, start, at - start);
    out += shard.padded();
  }
  out.append(pattern, start);
  return out;
}

std::string escapeTsvField(std::string_view field) {
  std::string s;
  s.reserve(field.size());
  // The backslash is escaped too, so that a real tab and the two characters \t in a name stay
  // different. With tabs and line ends gone from the text, the merge can split rows on raw LF and
  // count raw tabs.
  for (const char c : field) {
    switch (c) {
      case '\\': s += "\\\\"; break;
      case '\t': s += "\\t"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      default: s += c; break;
    }
  }
  return s;
}

std::string bandsField(const SummaryRecord& summary) {
  std::string s;
  for (const BandRecord& b : summary.bands) {
    // A band adds at least its ':' and a value, even with an empty name, so an empty string here
    // means the first band.
    if (!s.empty()) s += ',';
    for (const char c : b.name) {
      const auto u = static_cast<unsigned char>(c);
      // The cast to unsigned keeps bytes from 0x80 up, such as those of UTF-8 letters, from
      // comparing below 0x20 where char is signed. They pass unchanged, while ':' (0x3A) becomes
      // "%3A".
      if (u < 0x20 || c == '%' || c == ',' || c == ':' || c == '@' || c == '\\') {
        static constexpr char HEX[] = "0123456789ABCDEF";
        s += '%';
        s += HEX[u >> 4];
        s += HEX[u & 0xF];
      } else {
        s += c;
      }
    }
    s += ':';
    if (b.searched) {
      s += field(b.bestFrequency);
      s += '@';
      s += field(b.bestMerit);
    } else {
      s += '-';
    }
  }
  return s;
}

// At least one peak is kept, since the best peak's columns are part of each row; this also keeps
// peaks_ - 1 in rowForFailure from wrapping.
SummaryWriter::SummaryWriter(SummaryFormat format, std::size_t listSize, std::size_t peaks, Shard shard, bool fap,
                             bool multiband)
    : format_(format), listSize_(listSize), peaks_(peaks < 1 ? 1 : peaks), shard_(shard), fap_(fap),
      multiband_(multiband) {}

// The columns number 14 + 4 * (peaks - 1), plus 2 * peaks with the FAP and 1 with the bands: 22
// for three peaks, 28 with the FAP, 29 with both. Both row methods must give the same count,
// because mergeSummaries refuses a TSV row whose field count differs from the column line's.
std::string SummaryWriter::head() const {
  if (format_ == SummaryFormat::Jsonl) return "";
  std::string s = listLine(listSize_, shard_);
  s += "index\tname\tstatus\tn_used\trows_skipped\tspan\tepoch\tfrequency\tperiod\tG\tfrequency_hwhm\tperiod_hwhm";
  for (std::size_t k = 2; k <= peaks_; ++k) {
    const std::string p = "\tpeak" + std::to_string(k) + "_";
    s += p + "frequency" + p + "period" + p + "G" + p + "label";
  }
  s += "\tmessage\tsampling_alias";
  if (fap_) {
    s += "\tfap\tfap_method";
    for (std::size_t k = 2; k <= peaks_; ++k) {
      const std::string p = "\tpeak" + std::to_string(k) + "_";
      s += p + "fap" + p + "fap_method";
    }
  }
  if (multiband_) s += "\tbands";
  return s + "\n";
}

// `summary` must hold at least one peak, as front() of an empty vector is undefined; a curve
// without peaks goes through rowForFailure. Peaks beyond peaks_ are left out.
std::string SummaryWriter::rowFromRecord(std::size_t position, const std::string& name,
                                         const SummaryRecord& summary) const {
  const PeakRecord& best = summary.peaks.front();
  const std::vector<PeakRecord>& peaks = summary.peaks;
  auto numberOrNull = [](double x) { return std::isnan(x) ? ordered_json(nullptr) : ordered_json(x); };
  const std::string message = messageOf(summary);
  if (format_ == SummaryFormat::Jsonl) {
    ordered_json next = ordered_json::array();
    // Starts at 1 because the best peak has its own member, so the ranks listed here begin at 2. A
    // record with fewer peaks gives a shorter array, unlike TSV, which pads.
    for (std::size_t k = 1; k < peaks.size() && k < peaks_; ++k) {
      const PeakRecord& p = peaks[k];
      next.push_back({{"rank", k + 1}, {"frequency", p.frequency}, {"period", p.period},
                      {"G", p.merit}, {"label", jsonText(p.label)}});
    }
    // ordered_json writes members in the order given here, so reordering them changes the bytes of
    // the rows; fap and bands are added afterwards and therefore come last.
    const ordered_json row = {{"index", position},
                              {"list_size", listSize_},
                              {"name", jsonText(name)},
                              {"status", STATUS_OK},
                              {"n_used", summary.used},
                              {"rows_skipped", summary.skipped},
                              {"span", summary.span},
                              {"epoch", summary.epoch},
                              {"best", {{"frequency", best.frequency}, {"period", best.period},
                                        {"G", best.merit}, {"frequency_hwhm", numberOrNull(best.frequencyHwhm)},
                                        {"period_hwhm", numberOrNull(best.periodHwhm)}}},
                              {"peaks", next},
                              {"message", jsonText(message)},
                              {"sampling_alias", summary.sampling ? ordered_json(summary.sampling->text)
                                                                  : ordered_json(nullptr)}};
    ordered_json bands = ordered_json::array();
    for (const BandRecord& b : summary.bands) {
      // A band that was not searched has no figures of its own, so its three values become null
      // whatever the record's fields hold.
      auto figure = [&](double x) { return b.searched ? ordered_json(x) : ordered_json(nullptr); };
      bands.push_back({{"name", jsonText(b.name)},
                       {"observations", b.observations},
                       {"searched", b.searched},
                       {"best_frequency", figure(b.bestFrequency)},
                       {"best_merit", figure(b.bestMerit)},
                       {"merit_at_best", figure(b.meritAtBest)}});
    }
    if (!fap_ && !multiband_) return row.dump() + "\n";
    ordered_json withFap = row;
    if (fap_ && summary.significance) {
      ordered_json faps = ordered_json::array();
      for (std::size_t k = 0; k < peaks.size() && k < peaks_; ++k) {
        faps.push_back({{"rank", k + 1}, {"fap", peaks[k].fap}, {"method", fapMethodName(peaks[k].fapMethod)}});
      }
      withFap["fap"] = {{"permutations", summary.significance->permutations},
                        {"seed", summary.significance->seed},
                        {"peaks", faps}};
    } else if (fap_) {
      // The FAP was asked for but the record has none: the member is still written, as null,
      // because the merge refuses a mix of rows with and without it.
      withFap["fap"] = nullptr;
    }
    if (multiband_) withFap["bands"] = bands;
    return withFap.dump() + "\n";
  }
  // Fields appended one at a time (no chains of concatenations, which draw
  // GCC 12's false -Wrestrict at -O3).
  std::string s = std::to_string(position);
  // The tab goes before the field, so the position, written first without it, starts the row and
  // no tab is left over at the end.
  auto add = [&s](std::string_view text) {
    s += '\t';
    s += text;
  };
  add(escapeTsvField(name));
  add(STATUS_OK);
  add(field(summary.used));
  add(field(summary.skipped));
  add(field(summary.span));
  add(field(summary.epoch));
  for (const double x : {best.frequency, best.period, best.merit, best.frequencyHwhm, best.periodHwhm}) add(field(x));
  // Runs to the configured number of peaks, not to the number found, so that the later columns
  // stay in place. A missing peak leaves four empty fields.
  for (std::size_t k = 1; k < peaks_; ++k) {
    if (k < peaks.size()) {
      const PeakRecord& p = peaks[k];
      add(field(p.frequency));
      add(field(p.period));
      add(field(p.merit));
      add(escapeTsvField(p.label));
    } else {
      s.append(4, '\t');
    }
  }
  add(escapeTsvField(message));
  add(summary.sampling ? escapeTsvField(summary.sampling->text) : "");
  if (fap_) {
    // Starts at 0, unlike the loop above, because the best peak's FAP columns stand here with the
    // others' and not beside its frequency. A peak or a significance that is absent leaves two
    // empty fields.
    for (std::size_t k = 0; k < peaks_; ++k) {
      if (summary.significance && k < peaks.size()) {
        add(field(peaks[k].fap));
        add(fapMethodName(peaks[k].fapMethod));
      } else {
        s.append(2, '\t');
      }
    }
  }
  if (multiband_) add(bandsField(summary));
  s += '\n';
  return s;
}

// Members that have no value are null in JSON lines and empty in TSV, so a failed curve still has
// its row and its position does not count as missing after a merge.
std::string SummaryWriter::rowForFailure(std::size_t position, const std::string& name, int exitStatus,
                                         const std::string& sentence) const {
  const std::string_view status = exitStatus == 1 ? STATUS_SEARCH_FAILED : STATUS_ERROR;
  if (format_ == SummaryFormat::Jsonl) {
    const ordered_json row = {{"index", position}, {"list_size", listSize_}, {"name", jsonText(name)},
                              {"status", status},  {"n_used", nullptr},     {"rows_skipped", nullptr},
                              {"span", nullptr},   {"epoch", nullptr},      {"best", nullptr},
                              {"peaks", ordered_json::array()},             {"message", jsonText(sentence)},
                              {"sampling_alias", nullptr}};
    if (!fap_ && !multiband_) return row.dump() + "\n";
    ordered_json withFap = row;
    if (fap_) withFap["fap"] = nullptr;
    if (multiband_) withFap["bands"] = nullptr;
    return withFap.dump() + "\n";
  }
  // index, name, status, then 4 + 5 empty fields and 4 per further peak,
  // the sentence and an empty sampling flag.
  std::string s = std::to_string(position);
  s += '\t';
  s += escapeTsvField(name);
  s += '\t';
  s += status;
  // The last tab opens the message column. For three peaks that is 9 + 8 + 1 = 18 tabs after the
  // status, which is field 3, so the sentence is field 21, the place head() gives to "message".
  s.append(9 + 4 * (peaks_ - 1) + 1, '\t');
  s += escapeTsvField(sentence);
  s += '\t';
  // Each tab opens one empty field: two per peak for the FAP, the best one included, and one for
  // the bands.
  if (fap_) s.append(2 * peaks_, '\t');
  if (multiband_) s += '\t';
  s += '\n';
  return s;
}

// Reads and checks every summary first, then compares the rows with the list when one is given,
// and builds the text last, so a failure throws without a partial result. `names` must be as long
// as `contents`, since both are read with one index.
MergedSummary mergeSummaries(const std::vector<std::string>& names, const std::vector<std::string>& contents,
                             const std::vector<std::string>* list, const std::string& listName) {
  struct Found {
    // A view into `contents`, which outlives the map; the bytes are copied when the merged text is
    // built.
    std::string_view row;
    std::size_t file, line;
    bool failed;
    std::string name;  // as the row holds it (TSV: escaped)
  };
  // Ordered by position, which is what puts the merged rows into list order.
  std::map<std::size_t, Found> rows;
  std::optional<std::size_t> listSize;
  std::optional<SummaryFormat> format;
  std::string columns;  // the TSV column line, equal in every file
  std::size_t listFrom = 0;
  std::size_t fields = 0;  // TSV: the fields of every row, as many as the column names
  std::optional<bool> rowsWithFap;  // JSON lines: whether the rows so far have the FAP

  // An empty file is a JSON-lines shard without curves, and nothing else.
  const bool jsonLines = std::any_of(contents.begin(), contents.end(),
                                     [](const std::string& c) { return !c.empty() && c.front() != '#'; });
  for (std::size_t f = 0; f < contents.size(); ++f) {
    // When all summaries are empty there is no JSON-lines file among them either, so the first one
    // is refused.
    if (contents[f].empty() && !jsonLines) {
      throw ScanError(ErrorKind::Input, names[f] + " is empty, which only a JSON-lines summary of a shard without "
                                                   "curves may be, and no summary here is JSON lines");
    }
  }

  for (std::size_t f = 0; f < contents.size(); ++f) {
    const std::string& name = names[f];
    const std::vector<std::string_view> lines = linesOf(name, contents[f]);
    if (lines.empty()) continue;  // a JSON-lines shard without curves
    const SummaryFormat here = lines[0].starts_with('#') ? SummaryFormat::Tsv : SummaryFormat::Jsonl;
    if (format && *format != here) {
      throw ScanError(ErrorKind::Input, name + " is " + (here == SummaryFormat::Tsv ? "TSV" : "JSON lines") +
                                            " but " + names[0] + " is not: merge summaries of one format");
    }
    format = here;
    // The first size seen fixes the list's size and later ones must equal it. listFrom moves on to
    // the latest file that agreed, which is the one a later mismatch names.
    auto takeSize = [&](std::size_t size, std::size_t line) {
      if (listSize && *listSize != size) {
        badSummary(name, line, "a list of " + std::to_string(size) + " light curves, but " + names[listFrom] +
                                   " has " + std::to_string(*listSize) + ": these are not shards of one list");
      }
      listSize = size;
      listFrom = f;
    };
    // Needs takeSize to have run, since it reads *listSize: TSV calls it on the head line, JSON
    // lines on each row just before this.
    auto take = [&](std::size_t position, std::string_view row, std::size_t line, bool failed, std::string rowName) {
      if (position >= *listSize) {
        badSummary(name, line, "position " + std::to_string(position) + " is beyond the list of " +
                                   std::to_string(*listSize));
      }
      // try_emplace leaves an existing entry alone, so for a repeated position the first row and
      // its file and line stay. The comparison that follows covers the whole row, which is why a
      // curve that was run twice with different results stops the merge.
      const auto [it, inserted] = rows.try_emplace(position, Found{row, f, line, failed, std::move(rowName)});
      if (!inserted && it->second.row != row) {
        badSummary(name, line, "position " + std::to_string(position) + " differs from its row in " +
                                   names[it->second.file] + " line " + std::to_string(it->second.line));
      }
    };
    std::size_t first = 0;
    if (here == SummaryFormat::Tsv) {
      // 1. The comment naming the list size (and the shard), then the column names.
      const std::string_view head = lines[0];
      std::size_t size = 0;
      // The size is the text from the prefix to the next space, e.g. "12" in "12 light curves in
      // the list; shard 1/4". The shard named after it is not read, so coverage is judged from the
      // rows alone.
      const std::size_t sizeEnd = head.find(' ', TSV_HEAD.size());
      if (!head.starts_with(TSV_HEAD) || sizeEnd == std::string_view::npos ||
          !parseSize(head.substr(TSV_HEAD.size(), sizeEnd - TSV_HEAD.size()), size)) {
        badSummary(name, 1, "not a velkstan-scan summary (it should start \"" + std::string(TSV_HEAD) + "N light curves\")");
      }
      takeSize(size, 1);
      if (lines.size() < 2 || !lines[1].starts_with("index\tname\tstatus\t")) {
        badSummary(name, 2, "the line of column names is missing");
      }
      // The first TSV file sets the columns for all the others. They cannot be empty after that,
      // as the line has just been checked to start with the first three names.
      if (columns.empty()) {
        columns = std::string(lines[1]);
        fields = static_cast<std::size_t>(std::count(columns.begin(), columns.end(), '\t')) + 1;
      } else if (lines[1] != columns) {
        badSummary(name, 2, "its columns differ from the other summaries' (another --peaks?)");
      }
      first = 2;
    }
    // 2. The rows, each keyed by its position.
    for (std::size_t i = first; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      std::size_t position = 0;
      bool failed = false;
      std::string rowName;
      if (here == SummaryFormat::Tsv) {
        const std::size_t tab1 = line.find('\t');
        // Each search is skipped once the one before it failed: std::string_view::npos + 1 wraps
        // to 0, which would start again from the beginning of the line.
        const std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        const std::size_t tab3 = tab2 == std::string_view::npos ? tab2 : line.find('\t', tab2 + 1);
        if (tab3 == std::string_view::npos || !parseSize(line.substr(0, tab1), position)) {
          badSummary(name, i + 1, "not a summary row (it should start with the curve's position and a tab)");
        }
        failed = line.substr(tab2 + 1, tab3 - tab2 - 1) != STATUS_OK;
        rowName = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
        const std::size_t count = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
        if (count != fields) {
          badSummary(name, i + 1, std::to_string(count) + " fields where the column names give " +
                                      std::to_string(fields));
        }
      } else {
        // With exceptions turned off, a line that does not parse gives a discarded value, which is
        // not an object and so is refused below with its file and line. The unsigned checks also
        // refuse -1 and 1.0 as an index or list size.
        const json row = json::parse(line, nullptr, false);
        if (!row.is_object() || !row.contains("index") || !row["index"].is_number_unsigned() ||
            !row.contains("list_size") || !row["list_size"].is_number_unsigned() || !row.contains("status")) {
          badSummary(name, i + 1, "not a summary row (a JSON object with index, list_size and status)");
        }
        position = row["index"].get<std::size_t>();
        takeSize(row["list_size"].get<std::size_t>(), i + 1);
        failed = row["status"] != STATUS_OK;
        // Rows with and without the FAP are of runs with other options.
        if (rowsWithFap && *rowsWithFap != row.contains("fap")) {
          badSummary(name, i + 1, std::string(row.contains("fap") ? "a row with" : "a row without") +
                                      " the FAP (--fap), unlike the rows before: merge summaries of one run's options");
        }
        rowsWithFap = row.contains("fap");
        // A row without a text name keeps the empty name, which matters when the rows are compared
        // with a list.
        if (row.contains("name") && row["name"].is_string()) rowName = row["name"].get<std::string>();
      }
      take(position, line, i + 1, failed, std::move(rowName));
    }
  }

  // With the list, every row must be of the curve the list has at its position.
  if (list != nullptr) {
    // This check also guards the lookup below: each position was tested against the summaries'
    // list size, so equal sizes keep (*list)[position] in range.
    if (list->size() != listSize.value_or(0)) {
      throw ScanError(ErrorKind::Usage, listName + " holds " + std::to_string(list->size()) +
                                            " light curves but the summaries are of a list of " +
                                            std::to_string(listSize.value_or(0)));
    }
    for (const auto& [position, found] : rows) {
      const std::string& expected = (*list)[position];
      // TSV rows hold the name escaped, so the list's name is escaped before comparing; the JSON
      // name was already decoded by the parser.
      if (found.name != (format == SummaryFormat::Tsv ? escapeTsvField(expected) : expected)) {
        badSummary(names[found.file], found.line, "the curve at position " + std::to_string(position) + " is " +
                                                      found.name + ", but " + listName + " names " + expected +
                                                      " there");
      }
    }
  }

  MergedSummary merged;
  merged.listSize = listSize.value_or(0);
  // The default Shard is the whole list, so the merged head names no shard and reads like that of
  // an unsplit run. JSON lines have no head.
  if (format == SummaryFormat::Tsv) merged.text = listLine(merged.listSize, Shard{}) + columns + "\n";
  for (const auto& [position, found] : rows) {
    merged.text.append(found.row);
    merged.text += '\n';
    ++merged.rows;
    if (found.failed) ++merged.failedRows;
  }
  // A failed curve has a row and is not listed here. With a list of 5 and rows at 0, 1 and 3, the
  // missing positions are 2 and 4; they do not throw but are left for the caller to judge.
  for (std::size_t p = 0; p < merged.listSize; ++p) {
    if (!rows.contains(p)) merged.missing.push_back(p);
  }
  return merged;
}

}  // namespace velkstan::lightcurve
