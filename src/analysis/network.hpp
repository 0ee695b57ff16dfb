// The shape of the network (hidden neurons from the cube root of N, held
// between 3 and 10) and the grid of trial frequencies.
#pragma once

#include <bit>

#include "analysis/working_set.hpp"

namespace velkstan {

/// The REAL nearest 0.333, slightly below one third.
inline const Real HIDDEN_EXPONENT = std::bit_cast<Real>(0x3EAA7EFAu);
inline constexpr Real MIN_HIDDEN = 3.0f;
inline constexpr Real MAX_HIDDEN = 10.0f;

/// countRoot = N^0.333, hiddenCountReal = that held in 3..10, hiddenCount its
/// truncation. Example: N = 100 gives 4.6344695 and 4; N = 64 gives 3.9944587 and 3.
void sizeNetwork(WorkingSet& ws);

/// stepCount = the extended quotient (fHigh - fLow) / df truncated toward
/// zero. df = 0 fails with 2100 (2136 when fHigh = fLow); a quotient beyond
/// the INTEGER range with 2136.
void setUpGrid(WorkingSet& ws);

/// REAL(k - 1) x df + fLow, rounded once. Example: k = 10 on 0..1 by 0.1 gives 0.90000004.
Real trialFrequencyOf(const WorkingSet& ws, Integer k);

/// The number of grid points, stepCount + 1 formed in 32-bit arithmetic (a
/// step count of 2147483647 wraps to no point at all); never negative.
std::int64_t gridPointCount(const WorkingSet& ws);

}  // namespace velkstan
