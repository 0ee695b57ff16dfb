/*
 * Derives the bin count from N and the step count from the frequency bounds, both kept in ws for
 * later calls.
 */
#include "analysis/network.hpp"

namespace velkstan {

void sizeNetwork(WorkingSet& ws) {
  const Real count = storeReal(static_cast<Extended>(ws.observations.observationCount));
  ws.countRoot = velkstan::pow(count, HIDDEN_EXPONENT);
  ws.hiddenCountReal = realMax(MIN_HIDDEN, ws.countRoot);
  if (compareReal(ws.hiddenCountReal, MAX_HIDDEN) == Ordering::Greater) ws.hiddenCountReal = MAX_HIDDEN;
  ws.hiddenCount = truncateToInteger(ws.hiddenCountReal);
}

void setUpGrid(WorkingSet& ws) {
  ws.stepCount = truncateToInteger(divideChecked(static_cast<Extended>(ws.fHigh) - ws.fLow, ws.df));
}

Real trialFrequencyOf(const WorkingSet& ws, Integer k) {
  // Formed from k alone, not by repeated addition, so rounding errors do not accumulate.
  return storeReal(static_cast<Extended>(k - 1) * ws.df + ws.fLow);
}

std::int64_t gridPointCount(const WorkingSet& ws) {
  // Unsigned addition wraps where signed overflow would be undefined.
  const auto last = static_cast<Integer>(static_cast<std::uint32_t>(ws.stepCount) + 1u);
  return last < 1 ? 0 : last;
}

}  // namespace velkstan
