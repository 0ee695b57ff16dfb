// The scan over the grid of trial frequencies (step 17 of the run): for every
// grid point in order its merit, the best update and its two result lines.
// Merits are computed by blocks of trial frequencies on all the processors
// the process may run on, while one thread updates the best frequency and
// writes every line strictly in grid order.
#pragma once

#include "analysis/working_set.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

struct ScanOptions {
  /// Worker threads; 0: defaultScanThreads().
  int threads = 0;
  /// The reference evaluation, one observation and one update at a time, on
  /// the calling thread: what the fast scan is checked against.
  bool reference = false;
  /// Below this many observation presentations in the whole grid the scan
  /// runs on the calling thread: threads are not worth their start-up.
  std::int64_t parallelThreshold = std::int64_t{1} << 20;
};

/// Visits k = 1 .. stepCount + 1: f = trialFrequencyOf(k), its merit, the
/// best update, the console and G(f) lines. A failure at point k ends the run
/// after the lines of points 1..k-1, whatever the number of threads. Leaves
/// bestPhases as the phases at the best frequency.
void scanFrequencies(ListLineWriter& writer, WorkingSet& ws, const ScanOptions& options = {});

/// The processors this process may run on (its CPU affinity), at least 1.
int availableProcessors();

/// The workers of a scan by default: one per processor but one (the calling
/// thread writes the lines); two on two processors; one on one.
int defaultScanThreads();

}  // namespace velkstan
