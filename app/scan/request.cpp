#include "scan/request.hpp"

#include <cstdlib>

#include "util/processors.hpp"

namespace velkstan::scanapp {

int defaultJobs() {
  int jobs = velkstan::availableProcessors();
  if (const char* s = std::getenv("SLURM_CPUS_PER_TASK")) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (end != s && *end == '\0' && n > 0 && n < jobs) jobs = static_cast<int>(n);
  }
  return jobs;
}

}  // namespace velkstan::scanapp
