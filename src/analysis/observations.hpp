// Loading the (time, value) pairs of the data file and normalising them:
// times from the earliest one, values centred on their mean and divided by
// three standard deviations; the preparation of the scan.
#pragma once

#include "analysis/working_set.hpp"
#include "textio/free_format.hpp"
#include "textio/units.hpp"

namespace velkstan {

/// Opens the data file on unit 4, reads up to 1024 pairs (a trailing unpaired
/// time is not counted), sets N and closes the unit.
void loadObservations(TextIo& io, WorkingSet& ws);

/// Running mean, population variance of the stored squared deviations, sigma,
/// scale = 3 sigma, the earliest time; rewrites both tables in place. N = 1 or
/// equal values fail with 2136 (0/0), a tiny variance with 2100 or 2136.
void normaliseObservations(WorkingSet& ws);

/// Clears bestPhases[1..N], meritFactor = 1/N^2 (N = 0 fails with 2100), bestMerit = 0.
void prepareAnalysis(WorkingSet& ws);

}  // namespace velkstan
