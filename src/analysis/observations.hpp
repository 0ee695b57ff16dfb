// Loading the (time, value) pairs of the data file and preparing the scan.
#pragma once

#include "analysis/run_units.hpp"
#include "analysis/working_set.hpp"
#include "textio/units.hpp"

namespace velkstan {

/// Opens the data file on unit 4, reads up to 1024 pairs (a trailing unpaired
/// time is not counted), sets N and closes the unit. A failure carries the
/// index of the pair being read.
void loadObservations(TextIo& io, WorkingSet& ws);

/// Normalises entries 1..N of the table in place (the search core's rule).
void normaliseTable(WorkingSet& ws);

/// Clears the best phases 1..N, meritFactor = 1/N^2 (N = 0 fails with 2100),
/// the best merit 0.
void prepareAnalysis(WorkingSet& ws);

}  // namespace velkstan
