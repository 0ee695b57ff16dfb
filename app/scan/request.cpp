/*
 * Turns the parsed command line into the requests that the scan and the batch run on.
 * scanRequestsFrom comes first; its result then goes either to oneCurveRequest, which adds the
 * input file and processors, or to batchRequestFrom, which copies the same scan and output
 * settings and adds inputs, jobs, shard and summary path. Optional values that were not asked for
 * leave the request's own defaults standing.
 */
#include "scan/request.hpp"

#include <cstdlib>
#include <string>

#include "lightcurve/error.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"
#include "scantool/summary.hpp"
#include "util/processors.hpp"

namespace velkstan::scanapp {

using namespace velkstan::lightcurve;

ScanRequests scanRequestsFrom(const AskedOptions& asked) {
  ScanRequests built;
  ScanRequest& request = built.scan;
  OutputRequest& outputs = built.outputs;
  if (!asked.delimiter.empty()) {
    // An empty sentence from delimiterFrom means success; the delimiter itself comes back through
    // the second argument.
    if (const std::string problem = delimiterFrom(asked.delimiter, request.text.delimiter); !problem.empty()) {
      throw ScanError(ErrorKind::Usage, problem);
    }
  }
  const std::string& format = asked.format;
  // Any word other than "text" or "fits" falls through to detection.
  request.format = format == "text" ? InputFormat::Text : format == "fits" ? InputFormat::Fits : InputFormat::Detect;
  request.text.header = asked.header ? HeaderMode::Present : asked.noHeader ? HeaderMode::Absent : HeaderMode::Detect;
  // Column choices go to the text and the FITS settings alike, because with Detect the kind of
  // file is not known here.
  request.text.time.given = request.fits.time.given = asked.timeColumn;
  request.text.value.given = request.fits.value.given = asked.valueColumn;
  request.text.error.given = request.fits.error.given = asked.errorColumn;
  request.text.noError = request.fits.noError = asked.noError;
  request.text.quality.given = request.fits.quality.given = asked.qualityColumn;
  request.text.band.given = request.fits.band.given = asked.bandColumn;
  request.text.bands = request.fits.bands = asked.bands;
  request.multiband = asked.multiband;
  request.fits.hdu = asked.hdu;
  // Tested for presence, not for value, so an explicit 0 still replaces the default.
  if (asked.epoch) request.epoch = *asked.epoch;
  if (asked.fmin) request.grid.fmin = *asked.fmin;
  if (asked.fmax) request.grid.fmax = *asked.fmax;
  if (asked.df) request.grid.df = *asked.df;
  if (asked.pmin) request.grid.pmin = *asked.pmin;
  if (asked.pmax) request.grid.pmax = *asked.pmax;
  if (asked.oversample) request.grid.oversample = *asked.oversample;
  request.grid.maxPoints = asked.maxPoints;
  request.peaks = static_cast<std::size_t>(asked.peaks);
  request.permutations = static_cast<int>(asked.permutations);
  request.seed = asked.seed;
  if (asked.bins) request.bins = parseBinChoice(*asked.bins);

  outputs.outputDir = asked.outputDir;
  outputs.plot = asked.plot;
  outputs.plotPeaks = static_cast<int>(asked.plotPeaks);
  // With neither flag the request keeps its initial state; with both, notMagnitudes is applied
  // last and wins.
  if (asked.magnitudes) outputs.magnitudes = true;
  if (asked.notMagnitudes) outputs.magnitudes = false;
  return built;
}

ScanRequest oneCurveRequest(const AskedOptions& asked, ScanRequest scan) {
  // Needs at least one file: front() on an empty list is undefined.
  scan.input = asked.files.front();
  if (asked.jobs) scan.processors = static_cast<int>(*asked.jobs);
  return scan;
}

BatchRequest batchRequestFrom(const AskedOptions& asked, const ScanRequests& requests) {
  BatchRequest b;
  b.inputs = asked.files;
  if (asked.listPath) {
    for (std::string& p : parseCurveList(readWholeFile(*asked.listPath))) b.inputs.push_back(std::move(p));
  }
  b.scan = requests.scan;
  b.idColumn.given = asked.idColumn;
  b.outputs = requests.outputs;
  b.jobs = asked.jobs ? static_cast<int>(*asked.jobs) : defaultJobs();
  b.resume = asked.resume;
  b.reportDir = asked.reportDir;
  b.format = asked.summaryFormat == "jsonl" ? SummaryFormat::Jsonl : SummaryFormat::Tsv;
  // An explicit shard wins, and the Slurm variables are then not read.
  if (asked.shard) {
    b.shard = parseShard(*asked.shard);
  } else if (const auto slurm = shardFromSlurm(std::getenv("SLURM_ARRAY_TASK_ID"),
                                               std::getenv("SLURM_ARRAY_TASK_COUNT"),
                                               std::getenv("SLURM_ARRAY_TASK_MIN"),
                                               std::getenv("SLURM_ARRAY_TASK_STEP"))) {
    b.shard = *slurm;
  }
  // Must follow the choice of shard above, since the path is expanded from b.shard.
  b.summaryPath = expandShardPattern(asked.summaryPath, b.shard);
  if (asked.listPath) b.listPath = *asked.listPath;
  return b;
}

/// The processors a batch uses by default: those this process may run on,
/// fewer when Slurm gave the task fewer (SLURM_CPUS_PER_TASK).
int defaultJobs() {
  int jobs = velkstan::availableProcessors();
  if (const char* s = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    // Accepted only if the whole string is a positive number below what is available: with 16
    // processors "4" gives 4, while "32" and "4x" leave 16.
    if (end != s && *end == '\0' && n > 0 && n < jobs) jobs = static_cast<int>(n);
  }
  return jobs;
}

}  // namespace velkstan::scanapp
