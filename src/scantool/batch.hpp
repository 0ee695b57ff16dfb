// Many light curves with the same options in one process: the curves of a
// list (or of one shard of it) scanned side by side on a pool of workers,
// small curves one per worker on one thread, large ones with the parallel
// scan; one summary row per curve handed on in list order whatever order the
// curves finish in; curves whose outputs are complete taken from them
// (resume). A failed curve gives a row, never stops the others. Knows nothing
// of the command line, of terminals or of where the rows are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"
#include "scantool/outputs.hpp"
#include "scantool/summary.hpp"
#include "plot/report.hpp"

#include <nlohmann/json.hpp>

namespace velkstan::lightcurve {

/// A curve whose work (observations x grid points) is at least this scans
/// with more than one thread: about a second of one processor's time.
inline constexpr std::int64_t LARGE_CURVE_WORK = std::int64_t{1} << 28;

/// The paths of a list file's text: one per line (LF, CR LF or CR), blanks at
/// either end removed; blank lines and lines whose first non-blank character
/// is '#' skipped. Example: "a.dat\n# b.dat\n\n c.dat \r\n" gives {a.dat, c.dat}.
std::vector<std::string> parseCurveList(std::string_view text);

/// How many processors a curve gets: its worker's share of `jobs` (at
/// least 1), or all `jobs` for a curve of at least LARGE_CURVE_WORK, whose
/// parallel scan then shares the processors with the other workers (the
/// system divides them among the threads, so large curves scanned at once
/// progress alike and take over what finished ones free). Example: jobs 15,
/// share 1: 1 for work 10^8, 15 for work 2^30.
int processorsForCurve(std::int64_t work, int jobs, int share);

struct BatchProgress {
  std::size_t total = 0;     // curves in this run (the shard)
  std::size_t done = 0;      // finished, failed ones and resumed ones included
  std::size_t failed = 0;
  std::size_t resumed = 0;   // taken from complete outputs of an earlier run
  double elapsed = 0.0;      // seconds since the batch started
};

struct BatchRequest {
  /// The whole list, in order; positions are 0-based indices into it.
  std::vector<std::string> inputs;
  /// When given, every input is a table of many objects, this column naming
  /// each row's object: the curves are the objects, the first table's in
  /// order of first appearance, then the next table's, and positions, shards,
  /// rows (named by the identifier) and outputs (named by objectStem) are
  /// the objects'. A table that cannot be read stops the batch before any
  /// scan, as the positions of every object after it depend on it.
  ColumnChoice idColumn;
  /// The options of every scan (its input, processors and progress are set per curve).
  ScanRequest scan;
  /// The files every scan writes.
  OutputRequest outputs;
  Shard shard;
  /// Workers and processors in all; 0: every processor this process may run on.
  int jobs = 0;
  /// Curves whose outputs in outputs.outputDir are complete and of the input as
  /// it is now are not scanned again; their rows come from their JSON: it
  /// must parse, name the input, hold every field a row needs, and record the
  /// input's size and modification time and the other files' sizes as they are.
  bool resume = false;
  /// The file the sink writes ("" or "-": none) and the list the inputs came
  /// from ("" or "-": none): neither may be an input or an output of a curve.
  std::string summaryPath, listPath;
  SummaryFormat format = SummaryFormat::Tsv;
  /// Receives the summary's head, then every row in list order, on the calling thread.
  std::function<void(std::string_view)> sink;
  /// Called on the calling thread when a curve fails, with its sentence.
  std::function<void(const std::string&)> onFailure;
  /// Called on the calling thread after each curve and about five times a second.
  std::function<void(const BatchProgress&)> progress;
  /// When not empty, the report of the batch is written there (index.html):
  /// one row per curve in list order, linking to its figure when the curves
  /// were drawn (outputs.plot with an output directory), with a thumbnail of
  /// its periodogram when it was scanned in this run.
  std::string reportDir;
};

/// The report's row of a curve from its summary (an ok curve) or its
/// failure sentence; `svgLink` is the figure relative to the report's
/// directory ("" none), `thumbnail` an <svg> element ("" none).
plot::ReportRow reportRowFor(const std::string& input, const SummaryRecord* summary, const std::string& failure,
                             std::string svgLink, std::string thumbnail);

/// Runs the batch and returns the final counts. Throws ScanError (Usage)
/// before any curve is scanned when the options cannot work for the list:
/// --peaks 0, standard input ("-") as a curve, --resume without an output directory,
/// two curves that would write the same output file (the figures in the
/// current directory too), an output of one curve that is an input or the
/// list, a summary that is an input, the list or an output, a grid that
/// cannot be planned. Then creates the output and report directories
/// (ScanError (Input) when it cannot) and removes from the output directory
/// the temporary files that an interrupted run left for the curves of this
/// run, before the sink gets the head. Rethrows what `sink` throws (after
/// stopping the workers), and ScanError (Input) when the report cannot be written.
BatchProgress runBatch(const BatchRequest& request);

}  // namespace velkstan::lightcurve
