// Holding a process to fewer processors, for runs that must see a given
// processor count: called in a forked child before it execs the program.
#pragma once

#include <sched.h>

namespace velkstan::testing {

/// Restricts the calling process to the first `processors` of the processors
/// it may run on now (all of them when it may run on fewer); false when the
/// system refuses. Only system calls: safe between fork and exec.
inline bool holdToProcessors(int processors) {
  cpu_set_t allowed, held;
  CPU_ZERO(&held);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &held);
      ++taken;
    }
  }
  return sched_setaffinity(0, sizeof held, &held) == 0;
}

}  // namespace velkstan::testing
