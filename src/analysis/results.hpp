// The best frequency and the two result files: the G(f) line of every trial
// frequency (console first, then the G(f) file) and the phased data at fo.
#pragma once

#include "analysis/working_set.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

/// A merit strictly above bestMerit (by compareReal) becomes the best: f,
/// the merit, a copy of the phases and the values back on the input scale.
void considerBest(WorkingSet& ws, Real f, Real merit);

/// The line (f, merit) on the console, then the same line on unit 9.
void writeMeritLine(ListLineWriter& writer, Real f, Real merit);

/// The same two lines from the two fields already formatted.
void writeMeritFields(ListLineWriter& writer, const NumberField& frequency, const NumberField& merit);

/// One line (bestPhases[i], bestValues[i]) per observation on unit 10.
void writePhasedData(ListLineWriter& writer, const WorkingSet& ws);

/// bestValues[1..N] = values x valueScale + valueMean, rounded once.
void restoreBestValues(WorkingSet& ws);

}  // namespace velkstan
