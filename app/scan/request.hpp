// What velkstan-scan asks of the tool layer, built from what its command
// line asked: the scan of every curve, where its outputs go, and the batch.
#pragma once

#include "scan/options.hpp"
#include "scantool/batch.hpp"
#include "scantool/outputs.hpp"

namespace velkstan::scanapp {

/// The options of every scan and where each result is written.
struct ScanRequests {
  lightcurve::ScanRequest scan;
  lightcurve::OutputRequest outputs;
};

/// The scan and output requests of `asked` (no input, processors or
/// progress yet). Throws ScanError (Usage) for a --delimiter or --bins that
/// names nothing.
ScanRequests scanRequestsFrom(const AskedOptions& asked);

/// The one-curve scan: the first FILE, with --jobs processors when given.
lightcurve::ScanRequest oneCurveRequest(const AskedOptions& asked, lightcurve::ScanRequest scan);

/// The batch of `asked`: FILEs then the curves of --list, the shard (--shard,
/// else from a Slurm job array), the summary's path with {shard} replaced.
/// The sink, failure and progress callbacks are the caller's. Throws
/// ScanError (an unreadable list, a malformed shard).
lightcurve::BatchRequest batchRequestFrom(const AskedOptions& asked, const ScanRequests& requests);

/// The processors a batch uses by default: those this process may run on,
/// fewer when Slurm gave the task fewer (SLURM_CPUS_PER_TASK).
int defaultJobs();

}  // namespace velkstan::scanapp
