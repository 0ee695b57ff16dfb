// The trial frequencies of a scan.
#include "search/search.hpp"

namespace velkstan {

FrequencyGrid FrequencyGrid::stepped(Real fLow, Real fHigh, Real df) {
  FrequencyGrid g;
  g.fLow_ = fLow;
  g.df_ = df;
  // The difference and the quotient stay extended and are truncated toward zero.
  g.stepCount_ = truncateToInteger(divideChecked(static_cast<Extended>(fHigh) - fLow, df));
  // stepCount + 1 in 32-bit arithmetic: a step count of 2147483647 wraps to
  // no point at all.
  const auto last = static_cast<Integer>(static_cast<std::uint32_t>(g.stepCount_) + 1u);
  g.points_ = last < 1 ? 0 : last;
  return g;
}

FrequencyGrid FrequencyGrid::explicitPoints(std::vector<Real> frequencies) {
  FrequencyGrid g;
  g.explicit_ = true;
  g.points_ = static_cast<std::int64_t>(frequencies.size());
  g.frequencies_ = std::move(frequencies);
  return g;
}

Real FrequencyGrid::at(std::int64_t k) const {
  if (explicit_) return frequencies_[static_cast<std::size_t>(k - 1)];
  // REAL(k - 1) x df + fLow, rounded once. The store cannot overflow: k - 1
  // is at most the truncated quotient (fHigh - fLow) / df, so the exact value
  // lies between fLow and fHigh, and the extended rounding of the product
  // (a relative 2^-64) cannot carry it past the REAL rounding threshold.
  return storeReal(static_cast<Extended>(k - 1) * df_ + fLow_);
}

}  // namespace velkstan
