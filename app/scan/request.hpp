// What velkstan-scan asks of the tool layer, from its command line.
#pragma once

namespace velkstan::scanapp {

/// The processors a batch uses by default: those this process may run on,
/// fewer when Slurm gave the task fewer (SLURM_CPUS_PER_TASK).
int defaultJobs();

}  // namespace velkstan::scanapp
