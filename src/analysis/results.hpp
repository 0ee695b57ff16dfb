// The dialogue's part of the scan: the best-frequency state and the two
// result files, the G(f) line of every trial frequency (console first, then
// the G(f) file) and the phased data at fo.
#pragma once

#include "analysis/run_units.hpp"
#include "analysis/working_set.hpp"
#include "search/search.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

/// Scans the grid: every point's best update and its two lines in grid
/// order, then the phases at fo (still 0.0 when no merit was ever best).
void scanFrequencies(ListLineWriter& writer, WorkingSet& ws, const FrequencyGrid& grid,
                     const ScanOptions& options);

/// The line (f, merit) on the console, then the same line on unit 9.
void writeMeritLine(ListLineWriter& writer, Real f, Real merit);

/// One line (phase, value) per observation at fo on unit 10.
void writePhasedData(ListLineWriter& writer, const WorkingSet& ws);

}  // namespace velkstan
