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
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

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
  removeTemporariesOnSignals();
  const CommandLine line = readCommandLine(argc, argv);
  if (line.exitNow) return *line.exitNow;
  const AskedOptions& asked = line.asked;
  const bool quiet = asked.quiet;

  // The rows of tables of objects are named by their objects, not by the
  // list's tables: with --id, the list is not held against the rows.
  if (asked.mode == Mode::Merge) {
    return merge(asked.files, asked.idColumn.empty() ? asked.listPath.value_or("") : "", asked.summaryPath, quiet);
  }

  ScanRequests requests;
  try {
    requests = scanRequestsFrom(asked);
  } catch (const ScanError& e) {
    printError(e.what());
    return EXIT_USAGE;
  }

  if (asked.mode == Mode::Batch) {
    BatchBar bar;
    try {
      BatchRequest b = batchRequestFrom(asked, requests);
      SummaryOutput out(b.summaryPath);
      b.sink = [&out](std::string_view bytes) { out.write(bytes); };
      if (!quiet) {
        b.onFailure = [&bar](const std::string& sentence) {
          bar.clear();
          printError(sentence);
        };
        if (bar.drawable()) b.progress = [&bar](const BatchProgress& p) { bar.update(p); };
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

  ScanRequest request = oneCurveRequest(asked, requests.scan);
  ProgressBar bar;
  if (!quiet && bar.drawable()) {
    request.progress = [&bar](std::int64_t done, std::int64_t total) { bar.update(done, total); };
  }
  const ScanOutcome outcome = scanAndWrite(request, requests.outputs);
  bar.finish();
  if (!outcome.ok()) {
    printError(outcome.error);
    return outcome.exitStatus;
  }
  const ScanResult& result = *outcome.result;
  if (!quiet) {
    for (const Sentence& w : result.warnings) printError("warning: " + w.render(optionName));
  }
  const std::string text = asked.json ? summaryJson(result).dump(2) + "\n" : summaryTable(result);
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
