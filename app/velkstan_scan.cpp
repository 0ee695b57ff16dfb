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

#include <cerrno>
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
#include "scan/common.hpp"
#include "scan/merge.hpp"
#include "scan/options.hpp"
#include "scan/progress.hpp"
#include "scan/request.hpp"
#include "scan/summary_output.hpp"
#include "scantool/batch.hpp"
#include "scantool/outputs.hpp"
#include "scantool/summary.hpp"

namespace {

using namespace velkstan::lightcurve;
using namespace velkstan::scanapp;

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
  std::string reportDir;
  auto* reportOption = app.add_option("--report", reportDir, "write DIR/index.html: the summary as a sortable table "
                                                             "with a periodogram thumbnail per curve, linking to "
                                                             "its figure (with --plot and --output)");

  removeTemporariesOnSignals();
  try {
    app.parse(argc, argv);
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
  if (!maxPoints || !peaks || !plotPeaks || !jobs) return EXIT_USAGE;
  outputs.plotPeaks = static_cast<int>(*plotPeaks);

  if (mergeMode) {
    for (const CLI::Option* o :
         {shardOption, resumeFlag, outputOption, jsonFlag, jobsOption, summaryFormatOption, reportOption}) {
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
