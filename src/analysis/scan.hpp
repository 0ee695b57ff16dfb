// The scan over the grid of trial frequencies (step 17 of the run): for every
// grid point in order, its merit, the best update and its result lines.
#pragma once

#include "analysis/working_set.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

/// Visits k = 1 .. stepCount + 1: f = trialFrequencyOf(k), the merit, the best
/// update, the console and G(f) lines. A failure at point k ends the run after
/// the lines of points 1..k-1.
void scanFrequencies(ListLineWriter& writer, WorkingSet& ws);

}  // namespace velkstan
