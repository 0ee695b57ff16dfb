#include "search/reference.hpp"

#include "search/fast_merit.hpp"

namespace velkstan {

Integer binOf(Integer hiddenCount, Real phase) {
  // REAL(hiddenCount) x phase is exact in the extended format and is not
  // rounded before the truncation.
  const Integer below = truncateToInteger(static_cast<Extended>(hiddenCount) * phase);
  if (below >= 0) return below + 1;
  // phase + 1.0 is exact in the extended format for -1 < phase < 0.
  return truncateToInteger(static_cast<Extended>(hiddenCount) * (static_cast<Extended>(phase) + 1.0L)) + 1;
}

ReferenceEvaluator::ReferenceEvaluator(const SearchSetup& setup) : ReferenceEvaluator(setup, setup.values()) {}

ReferenceEvaluator::ReferenceEvaluator(const SearchSetup& setup, std::span<const Real> values)
    : setup_(setup), values_(values), phases_(static_cast<std::size_t>(setup.observationCount())) {}

Real ReferenceEvaluator::evaluate(Real f) {
  const std::span<const Real> times = setup_.times();
  const std::span<const Real> values = values_;
  const std::size_t n = times.size();
  const Integer bins = setup_.shape().hiddenCount;
  const Real hiddenCountReal = setup_.shape().hiddenCountReal;
  // 1. Fold: the phase relative to the first observation of the table (or
  //    to the caller's time origin, see SearchSetup::prepareFromOrigin), the
  //    fractional part with the sign of the unfolded phase (exact).
  const Real start = setup_.tables().foldStart();
  for (std::size_t i = 0; i < n; ++i) {
    const Real raw = storeReal((static_cast<Extended>(times[i]) - start) * f);
    phases_[i] = storeReal(static_cast<Extended>(raw) - truncateReal(raw));
  }
  // 2. Reset the bins; the output weights keep their values.
  for (Integer j = 1; j <= bins; ++j) {
    hiddenWeights_[j] = 0.0f;
    hiddenHits_[j] = 0;
  }
  // 3. Present the observations in table order.
  for (std::size_t i = 0; i < n; ++i) {
    const Integer b = binOf(bins, phases_[i]);
    hiddenHits_[b] = hiddenHits_[b] + 1;
    const Real rate = storeReal(divideChecked(1.0L, static_cast<Extended>(hiddenHits_[b])));
    const Real change = storeReal(-((static_cast<Extended>(hiddenWeights_[b]) - values[i]) * rate));
    hiddenWeights_[b] = storeReal(static_cast<Extended>(hiddenWeights_[b]) + change);
    outputWeights_[b] =
        storeReal(divideChecked(divideChecked(static_cast<Extended>(hiddenWeights_[b]), rate), hiddenCountReal));
  }
  // 4. The output sum, stored after every bin.
  Real sum = 0.0f;
  for (Integer j = 1; j <= bins; ++j) {
    sum = storeReal(sum + static_cast<Extended>(hiddenWeights_[j]) * outputWeights_[j]);
  }
  // 5. The merit: the REAL power, then the product rounded at its store.
  const Real power = velkstan::pow(sum, hiddenCountReal);
  return storeReal(static_cast<Extended>(power) * setup_.meritFactor());
}

}  // namespace velkstan
