// velkstan-scan: the period search for light-curve files, non-interactive.
// Parses the command line, runs one scan through the light-curve library and
// prints the peaks as a table (or the JSON summary); or scans many curves as
// a batch with one summary row per curve; or merges the summaries of shards.
// Exit status for one file: 0 on success, 1 when the search fails on valid
// input, 2 for usage errors and unreadable or malformed input. For a batch:
// 0 when every curve gave peaks, 3 when some failed, 2 for usage errors. For
// --merge: 0, 3 when some merged rows are failures, 4 when some curve is in no
// summary. A failure nothing else expected (memory exhausted) ends any of
// them with a sentence and status 2.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "files/atomic_file.hpp"
#include "lightcurve/scan.hpp"
#include "scantool/batch.hpp"
#include "scantool/outputs.hpp"
#include "scantool/summary.hpp"
#include "util/processors.hpp"

namespace {

using namespace velkstan::lightcurve;

constexpr const char* PROGRAM = "velkstan-scan";
constexpr int EXIT_USAGE = 2;
/// A batch in which some curve failed; a merge in which some row is a failure.
constexpr int EXIT_SOME_FAILED = 3;
/// A merge in which some curve of the list is in no summary.
constexpr int EXIT_CURVES_MISSING = 4;
/// The largest --jobs taken; what is used is at most the curves and the processors.
constexpr long long MAX_JOBS = 1'000'000;

void printError(const std::string& sentence) { std::fprintf(stderr, "%s: %s\n", PROGRAM, sentence.c_str()); }

/// What the progress bars on standard error share: a bar of 30 columns,
/// redrawn at most ten times a second, erased with CR and erase-line.
class BarLine {
 public:
  using Clock = std::chrono::steady_clock;
  /// Whether a drawing is due at `now`; when it is, it counts as drawn.
  bool due(Clock::time_point now) {
    if (shown_ && std::chrono::duration<double>(now - lastDraw_).count() < 0.1) return false;
    lastDraw_ = now;
    shown_ = true;
    return true;
  }
  bool shown() const { return shown_; }
  /// The bar filled to `fraction` (0..1).
  static std::string bar(double fraction) {
    constexpr int WIDTH = 30;
    std::string bar(static_cast<std::size_t>(static_cast<int>(fraction * WIDTH)), '=');
    bar.resize(WIDTH, ' ');
    return bar;
  }
  /// Erases the bar so that a line can be written in its place.
  void erase() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool shown_ = false;
  Clock::time_point lastDraw_;
};

/// The progress bar on standard error: drawn only when it is a terminal and
/// the scan looks like taking more than about a second, at most ten times a
/// second, and erased when the scan ends.
class ProgressBar {
 public:
  void update(std::int64_t done, std::int64_t total) {
    const auto now = BarLine::Clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
      return;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (done >= total) {
      finish();
      return;
    }
    if (elapsed < 0.25 || done <= 0) return;
    const double rate = static_cast<double>(done) / elapsed;
    const double left = static_cast<double>(total - done) / rate;
    if (!line_.shown() && elapsed + left < 1.0) return;
    if (!line_.due(now)) return;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    std::fprintf(stderr, "\r[%s] %3d%%  %.3g points/s  %.0f s left ", BarLine::bar(fraction).c_str(),
                 static_cast<int>(fraction * 100.0), rate, std::ceil(left));
    std::fflush(stderr);
  }
  void finish() { line_.erase(); }

 private:
  bool started_ = false;
  BarLine::Clock::time_point start_;
  BarLine line_;
};

/// An integer option's text as a number from `low` to `high`; a sentence
/// naming the option and its range otherwise (a sign, a fraction, digits
/// beyond the type are all refused, never wrapped or rounded).
std::optional<long long> wholeNumber(const std::string& option, const std::string& text, long long low, long long high) {
  long long n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec == std::errc() && ptr == end && n >= low && n <= high) return n;
  printError(option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + text + "\"");
  return std::nullopt;
}

/// The delimiter --delimiter names; empty when it names one, else the sentence saying why not.
std::string delimiterFrom(const std::string& s, char& out) {
  try {
    const std::optional<char> named = delimiterNamed(s);
    if (!named) return "--delimiter \"" + s + "\" is not comma, semicolon, tab, space or one character";
    out = *named;
  } catch (const ScanError& e) {
    return e.sentence().render(optionName);
  }
  return "";
}


/// The batch's progress bar on standard error: curves done of the total,
/// failures so far, curves per second and the time left; drawn at most ten
/// times a second once the batch has run a quarter of a second, erased at the end.
class BatchBar {
 public:
  void update(const BatchProgress& p) {
    if (p.elapsed < 0.25 || p.done >= p.total) return;
    if (!line_.due(BarLine::Clock::now())) return;
    const double fraction = p.total == 0 ? 1.0 : static_cast<double>(p.done) / static_cast<double>(p.total);
    const double rate = static_cast<double>(p.done) / p.elapsed;
    char left[32] = "?";
    if (p.done > 0) std::snprintf(left, sizeof left, "%.0f", std::ceil(static_cast<double>(p.total - p.done) / rate));
    std::fprintf(stderr, "\r[%s] %zu/%zu curves, %zu failed, %.3g curves/s, %s s left \033[K",
                 BarLine::bar(fraction).c_str(), p.done, p.total, p.failed, rate, left);
    std::fflush(stderr);
  }
  /// Erases the bar so that a line can be written in its place.
  void clear() { line_.erase(); }

 private:
  BarLine line_;
};

/// Ends the process by `signal` after removing its temporary files (the
/// summary's and the outputs' being written): a run interrupted part-way, by
/// a signal or a closed pipe, leaves no partial file behind.
extern "C" void removeTemporariesAndEnd(int signal) {
  removeTemporaryFiles();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void removeTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(s, &action, nullptr);
}

/// The summary: standard output ("-"), or a file written by the atomic
/// writer as the rows come and given its name when the last is written.
class SummaryOutput {
 public:
  explicit SummaryOutput(const std::string& path) : path_(path) {
    if (path_ != "-") file_.emplace(path_, "the summary " + path_);
  }

  void write(std::string_view bytes) {
    if (!file_) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        throw ScanError(ErrorKind::Input, "cannot write the summary to standard output");
      }
      return;
    }
    guarded([&] { file_->write(bytes); });
  }

  /// Flushes the file and gives it its name.
  void commit() {
    if (file_) guarded([&] { file_->commit(); });
  }

 private:
  template <typename F>
  void guarded(F&& step) {
    try {
      step();
    } catch (const velkstan::files::WriteError& e) {
      throw ScanError(ErrorKind::Input, e.what());
    }
  }

  std::string path_;
  std::optional<velkstan::files::AtomicFile> file_;
};

/// The processors a batch uses by default: those this process may run on,
/// fewer when Slurm gave the task fewer (SLURM_CPUS_PER_TASK).
int defaultJobs() {
  int jobs = velkstan::availableProcessors();
  if (const char* s = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && n > 0 && n < jobs) jobs = static_cast<int>(n);
  }
  return jobs;
}

int merge(const std::vector<std::string>& summaries, const std::string& listPath, const std::string& summaryPath,
          bool quiet) {
  std::vector<std::string> contents;
  std::vector<std::string> list;
  try {
    // The table replaces none of the files it is made of.
    if (summaryPath != "-") {
      const std::string table = fileIdentity(summaryPath);
      for (const std::string& s : summaries) {
        if (fileIdentity(s) == table) {
          throw ScanError(ErrorKind::Usage, "the merged summary " + summaryPath + " would replace the summary " + s +
                                                " being merged: choose another --summary file");
        }
      }
      if (!listPath.empty() && listPath != "-" && fileIdentity(listPath) == table) {
        throw ScanError(ErrorKind::Usage, "the merged summary " + summaryPath + " would replace the list " + listPath +
                                              ": choose another --summary file");
      }
    }
    for (const std::string& s : summaries) contents.push_back(readWholeFile(s));
    if (!listPath.empty()) list = parseCurveList(readWholeFile(listPath));
    const MergedSummary merged = mergeSummaries(summaries, contents, listPath.empty() ? nullptr : &list, listPath);
    SummaryOutput out(summaryPath);
    out.write(merged.text);
    out.commit();
    if (!merged.missing.empty()) {
      // The first few positions (and names, with --list) of the curves no shard covered.
      constexpr std::size_t SHOWN = 10;
      std::string which;
      for (std::size_t i = 0; i < merged.missing.size() && i < SHOWN; ++i) {
        const std::size_t p = merged.missing[i];
        which += (i == 0 ? "" : ", ") + std::to_string(p) + (list.empty() ? "" : " (" + list[p] + ")");
      }
      if (merged.missing.size() > SHOWN) which += ", ...";
      printError(std::to_string(merged.missing.size()) + " of the " + std::to_string(merged.listSize) +
                 " light curves are in no summary, at positions " + which +
                 ": run the shards that cover them (with --resume) and merge again");
      return EXIT_CURVES_MISSING;
    }
    if (!quiet && merged.failedRows > 0) {
      printError(std::to_string(merged.failedRows) + " of the " + std::to_string(merged.rows) + " light curves failed");
    }
    return merged.failedRows > 0 ? EXIT_SOME_FAILED : 0;
  } catch (const ScanError& e) {
    printError(e.what());
    return EXIT_USAGE;
  }
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{
      "Searches light curves for periods by phase binning and prints their strongest peaks.\n"
      "FILE is a text table (time, value and optional error columns; LF, CR LF or CR line ends;\n"
      "blank, tab, comma or semicolon separated; '#'/'%' comments; an optional header row) or a\n"
      "FITS table; '-' reads standard input. Frequencies are in cycles per day, times in days.\n"
      "With several FILEs or --list, every curve is scanned with the same options and a summary\n"
      "table gets one row per curve (exit status 3 when some curve failed).\n\n"
      "Example:\n"
      "  velkstan-scan --fmin 0.05 --fmax 10 --output results obs.csv\n"
      "  velkstan-scan --time TIME --value PDCSAP_FLUX --error PDCSAP_FLUX_ERR --quality QUALITY lc.fits\n"
      "Many light curves, and the summaries of shards joined:\n"
      "  velkstan-scan --fmin 0.05 --fmax 10 --df 1e-4 --list curves.list --output results --summary all.tsv\n"
      "  velkstan-scan --merge shards/*.tsv --summary all.tsv\n",
      PROGRAM};
  app.set_version_flag("--version", std::string(PROGRAM) + " " + version());

  ScanRequest request;
  OutputRequest outputs;
  std::vector<std::string> files;
  std::string timeColumn, valueColumn, errorColumn, qualityColumn, hdu, delimiter, format = "auto";
  std::string listPath, summaryPath = "-", summaryFormat = "tsv", shardText;
  bool header = false, noHeader = false, noError = false, json = false, quiet = false, resume = false, mergeMode = false;
  double epoch = 0.0;
  double fmin = 0, fmax = 0, df = 0, pmin = 0, pmax = 0, oversample = 0;
  // The integer options are read as text and converted below, so that every
  // one refuses a value outside its range in one plain sentence.
  std::string maxPointsText = std::to_string(DEFAULT_MAX_POINTS), peaksText = std::to_string(DEFAULT_PEAKS);
  std::string plotPeaksText = "0", jobsText;

  app.add_option("FILE", files, "the light curves ('-': standard input, for one); with --merge, the summaries");
  app.add_option("--time", timeColumn, "time column: a 1-based number or a header/FITS name (default 1)");
  app.add_option("--value", valueColumn, "value column: number or name (default 2)");
  app.add_option("--error", errorColumn, "error column: number or name (default 3 when the table has 3 columns)");
  app.add_flag("--no-error", noError, "read no error column");
  app.add_option("--delimiter", delimiter, "text field separator: comma, semicolon, tab, space or one character "
                                           "(default: detected)");
  auto* headerFlag = app.add_flag("--header", header, "the first data line of a text table names the columns");
  auto* noHeaderFlag = app.add_flag("--no-header", noHeader, "the first data line is data (default: detected)");
  headerFlag->excludes(noHeaderFlag);
  app.add_option("--format", format, "input format: auto, text or fits (default auto: FITS by its first bytes)")
      ->check(CLI::IsMember({"auto", "text", "fits"}));
  app.add_option("--hdu", hdu, "FITS table: extension number (1 = first extension) or EXTNAME (default: the first table)");
  app.add_option("--quality", qualityColumn, "column of quality flags (number or name, text or FITS); rows with a "
                                             "non-zero flag are dropped and counted");
  auto* epochOption = app.add_option("--epoch", epoch, "time subtracted before the search (default: the earliest time)");
  auto* fminOption = app.add_option("--fmin", fmin, "lowest trial frequency, c/d (default 1/span)");
  auto* fmaxOption = app.add_option("--fmax", fmax, "highest trial frequency, c/d (default 10)");
  auto* dfOption = app.add_option("--df", df, "frequency step, c/d (default 1/(oversample x span))");
  auto* pminOption = app.add_option("--pmin", pmin, "shortest trial period, days (sets --fmax = 1/pmin)");
  auto* pmaxOption = app.add_option("--pmax", pmax, "longest trial period, days (sets --fmin = 1/pmax)");
  auto* oversampleOption = app.add_option("--oversample", oversample, "grid points per peak width 1/span (default 10)");
  app.add_option("--max-points", maxPointsText, "largest grid allowed, 1 to " + std::to_string(MAX_GRID_POINTS) +
                                                    " (default 5000000)")
      ->type_name("INT");
  app.add_option("--peaks", peaksText, "number of peaks reported, 1 to " + std::to_string(MAX_PEAKS) + " (default 5); the best and the ranking do not depend on it")
      ->type_name("INT");
  std::string binsText;
  auto* binsOption = app.add_option("--bins", binsText, "phase bins: 3 to 10 (the merit's exponent is that count), "
                                                        "dialogue (the dialogue program's N^0.333 rule) or default "
                                                        "(default: N/30 held to 5..10)");
  auto* outputOption =
      app.add_option("--output", outputs.outputDir, "directory for the periodogram, folded data and JSON summary");
  auto* jsonFlag = app.add_flag("--json", json, "print the JSON summary on standard output instead of the table");
  app.add_flag("--plot", outputs.plot, "draw the periodogram and the folded light curve as <name>.svg beside the "
                                       "other outputs (the current directory without --output)");
  app.add_option("--plot-peaks", plotPeaksText, "with --plot: a folded panel for each of the next K peaks too (0 to " +
                                                   std::to_string(MAX_PEAKS) + ")")
      ->type_name("INT");
  bool magnitudes = false, notMagnitudes = false;
  auto* magFlag = app.add_flag("--magnitudes", magnitudes,
                               "the values are magnitudes: the fold's value axis grows downwards (default: when the "
                               "value column's name contains \"mag\")");
  auto* noMagFlag = app.add_flag("--no-magnitudes", notMagnitudes, "the values are not magnitudes");
  magFlag->excludes(noMagFlag);
  app.add_flag("--quiet,-q", quiet, "no progress bar and no warnings");
  auto* listOption = app.add_option("--list", listPath, "file naming one light curve per line ('#' comments); "
                                                        "positions count from 0 after any FILEs");
  auto* jobsOption = app.add_option("--jobs", jobsText, "curves scanned side by side, and processors in all; no more "
                                                        "than the curves and the processors it may run on are used "
                                                        "(default: those processors)")
                         ->type_name("INT");
  auto* summaryOption = app.add_option("--summary", summaryPath, "the batch's summary table, one row per curve "
                                                                 "('-': standard output, the default); {shard} is "
                                                                 "replaced by the shard number");
  auto* summaryFormatOption = app.add_option("--summary-format", summaryFormat, "tsv or jsonl (default tsv)")
                                  ->check(CLI::IsMember({"tsv", "jsonl"}));
  auto* shardOption = app.add_option("--shard", shardText, "K/N: only the curves at positions p with p mod N = K "
                                                           "(default: from SLURM_ARRAY_TASK_* in a job array)");
  auto* resumeFlag = app.add_flag("--resume", resume, "skip curves whose outputs in --output are complete; their "
                                                      "rows come from their JSON summaries");
  app.add_flag("--merge", mergeMode, "join the shard summaries given as FILEs into one table in list order");
  std::string fapText, seedText;
  auto* fapOption = app.add_option("--fap", fapText, "the false-alarm probability of every peak from P permutations "
                                                     "of the values (1 to " + std::to_string(MAX_PERMUTATIONS) +
                                                     "; without P: " + std::to_string(DEFAULT_PERMUTATIONS) +
                                                     "). Off by default: P = 100 costs about 25 scans of the curve "
                                                     "on one processor, 12 on 14 (docs/significance.md)")
                        ->expected(0, 1)
                        ->type_name("[P]");
  auto* seedOption = app.add_option("--seed", seedText, "with --fap: the seed mixed with each curve's file name "
                                                        "(default " + std::to_string(DEFAULT_SIGNIFICANCE_SEED) + ")")
                         ->type_name("S");
  std::string reportDir;
  auto* reportOption = app.add_option("--report", reportDir, "write DIR/index.html: the summary as a sortable table "
                                                             "with a periodogram thumbnail per curve, linking to "
                                                             "its figure (with --plot and --output)");

  // --fap takes a count only when one follows: "--fap obs.dat" is the
  // default count and a file, not a count "obs.dat".
  std::vector<std::string> words(argv, argv + argc);
  for (std::size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
    const bool count = i + 1 < words.size() && !words[i + 1].empty() &&
                       (std::isdigit(static_cast<unsigned char>(words[i + 1][0])) ||
                        (words[i + 1].size() > 1 && (words[i + 1][0] == '-' || words[i + 1][0] == '+') &&
                         std::isdigit(static_cast<unsigned char>(words[i + 1][1]))));
    if (words[i] == "--fap" && !count) words[i] = "--fap=" + std::to_string(DEFAULT_PERMUTATIONS);
  }
  std::vector<char*> arguments;
  for (std::string& w : words) arguments.push_back(w.data());

  removeTemporariesOnSignals();
  try {
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::Success& e) {  // --help and --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == '.')) what.pop_back();
    printError(what + " (see " + PROGRAM + " --help)");
    return EXIT_USAGE;
  }

  const auto maxPoints = wholeNumber("--max-points", maxPointsText, 1, MAX_GRID_POINTS);
  const auto peaks = wholeNumber("--peaks", peaksText, 1, MAX_PEAKS);
  const auto plotPeaks = wholeNumber("--plot-peaks", plotPeaksText, 0, MAX_PEAKS);
  const auto jobs = *jobsOption ? wholeNumber("--jobs", jobsText, 1, MAX_JOBS) : std::optional<long long>(0);
  const auto permutations = !*fapOption     ? std::optional<long long>(0)
                            : fapText.empty() ? std::optional<long long>(DEFAULT_PERMUTATIONS)
                                              : wholeNumber("--fap", fapText, 1, MAX_PERMUTATIONS);
  std::uint64_t seed = DEFAULT_SIGNIFICANCE_SEED;
  bool seedUsable = true;
  if (*seedOption) {
    const char* end = seedText.data() + seedText.size();
    const auto [ptr, ec] = std::from_chars(seedText.data(), end, seed);
    if (seedText.empty() || ec != std::errc() || ptr != end) {
      printError("--seed must be a whole number from 0 to 18446744073709551615, not \"" + seedText + "\"");
      seedUsable = false;
    } else if (!*fapOption) {
      printError("--seed draws the permutations of --fap: give --fap too");
      seedUsable = false;
    }
  }
  if (!maxPoints || !peaks || !plotPeaks || !jobs || !permutations || !seedUsable) return EXIT_USAGE;
  request.permutations = static_cast<int>(*permutations);
  request.seed = seed;
  outputs.plotPeaks = static_cast<int>(*plotPeaks);

  if (mergeMode) {
    for (const CLI::Option* o :
         {shardOption, resumeFlag, outputOption, jsonFlag, jobsOption, summaryFormatOption, reportOption, fapOption,
          seedOption}) {
      if (*o) {
        printError("--merge joins finished summaries: " + o->get_name() + " has no meaning there");
        return EXIT_USAGE;
      }
    }
    if (files.empty()) {
      printError("--merge needs the summaries to join (see " + std::string(PROGRAM) + " --help)");
      return EXIT_USAGE;
    }
    return merge(files, listPath, summaryPath, quiet);
  }

  // What is printed depends on what is scanned and where the rows go, never
  // on a tuning option: one FILE alone is the one-curve mode whatever --jobs says.
  const bool batch = files.size() > 1 || *listOption || *summaryOption || *summaryFormatOption || *shardOption ||
                     *resumeFlag || *reportOption;
  if (!batch && files.empty()) {
    printError("FILE is required: name a light curve, or give --list (see " + std::string(PROGRAM) + " --help)");
    return EXIT_USAGE;
  }
  if (batch && json) {
    printError("--json prints one curve's summary: for many curves use --summary-format jsonl");
    return EXIT_USAGE;
  }
  if (!delimiter.empty()) {
    if (const std::string problem = delimiterFrom(delimiter, request.text.delimiter); !problem.empty()) {
      printError(problem);
      return EXIT_USAGE;
    }
  }
  request.format = format == "text" ? InputFormat::Text : format == "fits" ? InputFormat::Fits : InputFormat::Detect;
  request.text.header = header ? HeaderMode::Present : noHeader ? HeaderMode::Absent : HeaderMode::Detect;
  request.text.time.given = request.fits.time.given = timeColumn;
  request.text.value.given = request.fits.value.given = valueColumn;
  request.text.error.given = request.fits.error.given = errorColumn;
  request.text.noError = request.fits.noError = noError;
  request.text.quality.given = request.fits.quality.given = qualityColumn;
  request.fits.hdu = hdu;
  if (*epochOption) request.epoch = epoch;
  if (*fminOption) request.grid.fmin = fmin;
  if (*fmaxOption) request.grid.fmax = fmax;
  if (*dfOption) request.grid.df = df;
  if (*pminOption) request.grid.pmin = pmin;
  if (*pmaxOption) request.grid.pmax = pmax;
  if (*oversampleOption) request.grid.oversample = oversample;
  request.grid.maxPoints = *maxPoints;
  request.peaks = static_cast<std::size_t>(*peaks);
  if (*binsOption) {
    try {
      request.bins = parseBinChoice(binsText);
    } catch (const ScanError& e) {
      printError(e.what());
      return EXIT_USAGE;
    }
  }
  if (magnitudes) outputs.magnitudes = true;
  if (notMagnitudes) outputs.magnitudes = false;

  if (batch) {
    BatchBar bar;
    try {
      BatchRequest b;
      b.inputs = files;
      if (*listOption) {
        for (std::string& p : parseCurveList(readWholeFile(listPath))) b.inputs.push_back(std::move(p));
      }
      b.scan = request;
      b.outputs = outputs;
      b.jobs = *jobsOption ? static_cast<int>(*jobs) : defaultJobs();
      b.resume = resume;
      b.reportDir = reportDir;
      b.format = summaryFormat == "jsonl" ? SummaryFormat::Jsonl : SummaryFormat::Tsv;
      if (*shardOption) {
        b.shard = parseShard(shardText);
      } else if (const auto slurm = shardFromSlurm(std::getenv("SLURM_ARRAY_TASK_ID"),
                                                   std::getenv("SLURM_ARRAY_TASK_COUNT"),
                                                   std::getenv("SLURM_ARRAY_TASK_MIN"),
                                                   std::getenv("SLURM_ARRAY_TASK_STEP"))) {
        b.shard = *slurm;
      }
      b.summaryPath = expandShardPattern(summaryPath, b.shard);
      if (*listOption) b.listPath = listPath;
      SummaryOutput out(b.summaryPath);
      b.sink = [&out](std::string_view bytes) { out.write(bytes); };
      if (!quiet) {
        b.onFailure = [&bar](const std::string& sentence) {
          bar.clear();
          printError(sentence);
        };
        if (::isatty(2)) b.progress = [&bar](const BatchProgress& p) { bar.update(p); };
      }
      const BatchProgress done = runBatch(b);
      out.commit();
      bar.clear();
      if (!quiet) {
        std::fprintf(stderr, "%s: %zu light curve%s: %zu ok, %zu failed", PROGRAM, done.total,
                     done.total == 1 ? "" : "s", done.total - done.failed, done.failed);
        if (done.resumed > 0) std::fprintf(stderr, " (%zu taken from earlier outputs)", done.resumed);
        std::fprintf(stderr, ", in %.1f s\n", done.elapsed);
      }
      return done.failed > 0 ? EXIT_SOME_FAILED : 0;
    } catch (const ScanError& e) {
      bar.clear();
      printError(e.what());
      return EXIT_USAGE;
    }
  }

  request.input = files.front();
  if (*jobsOption) request.processors = static_cast<int>(*jobs);
  ProgressBar bar;
  if (!quiet && ::isatty(2)) {
    request.progress = [&bar](std::int64_t done, std::int64_t total) { bar.update(done, total); };
  }
  const ScanOutcome outcome = scanAndWrite(request, outputs);
  bar.finish();
  if (!outcome.ok()) {
    printError(outcome.error);
    return outcome.exitStatus;
  }
  const ScanResult& result = *outcome.result;
  if (!quiet) {
    for (const Sentence& w : result.warnings) printError("warning: " + w.render(optionName));
  }
  const std::string text = json ? summaryJson(result).dump(2) + "\n" : summaryTable(result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) {
    printError("cannot write to standard output");
    return EXIT_USAGE;
  }
  return 0;
}

int main(int argc, char** argv) {
  // A file that reaches the size limit (ulimit -f) fails its write with
  // EFBIG, reported like a full disk, instead of killing the run unannounced.
  ::signal(SIGXFSZ, SIG_IGN);
  // The last catch: whatever escaped is one sentence and status 2, and the
  // unwinding on the way here removes every temporary file.
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    printError("not enough memory for this run");
  } catch (const std::exception& e) {
    printError(std::string("the run failed: ") + e.what());
  }
  return EXIT_USAGE;
}
