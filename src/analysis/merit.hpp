// The phase-bin network at one trial frequency: the observations folded to
// phases, sorted into hiddenCount equal bins whose weights become the running
// means of their values, and the merit G(f) from the bin means.
#pragma once

#include "analysis/working_set.hpp"

namespace velkstan {

/// The bin of a phase: truncateToInteger(hiddenCount x phase) + 1. A phase at
/// or below -1/hiddenCount (an observation earlier than the first one, or a
/// negative frequency) would fall below bin 1 and takes the bin that phase + 1
/// gives instead. Example: 0.9999999 with 10 bins is bin 10; -0.05 with 3 is bin 1.
Integer binOf(Integer hiddenCount, Real phase);

/// Fills ws.phases[1..N], trains the bins and returns G(f), every store,
/// operand order and rounding exactly as the network is defined; leaves
/// outputWeights as they are for bins without an observation. The reference
/// evaluation: each observation is presented in turn with all of its updates.
Real evaluateFrequency(WorkingSet& ws, Real f);

}  // namespace velkstan
