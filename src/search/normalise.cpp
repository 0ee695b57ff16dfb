// Normalisation, the network's shape, the merit factor and the best rule.
#include <bit>
#include <stdexcept>
#include <string>

#include "search/at_index.hpp"
#include "search/fast_merit.hpp"
#include "search/search.hpp"

namespace velkstan {

namespace {

/// The REAL nearest 0.333, slightly below one third.
const Real HIDDEN_EXPONENT = std::bit_cast<Real>(0x3EAA7EFAu);
constexpr Real MIN_HIDDEN = 3.0f;
constexpr Real MAX_HIDDEN = 10.0f;

}  // namespace

Normalisation normaliseObservations(std::span<Real> times, std::span<Real> values) {
  Normalisation s;
  const std::size_t n = times.size() < values.size() ? times.size() : values.size();
  // 1. The running mean: mean - (mean - value) / i.
  for (std::size_t i = 0; i < n; ++i) {
    atIndex(i + 1, [&] {
      s.valueMean = storeReal(
          s.valueMean - divideChecked(static_cast<Extended>(s.valueMean) - values[i], static_cast<Extended>(i + 1)));
    });
  }
  // 2. The population variance as a running mean of the stored squared deviations.
  for (std::size_t i = 0; i < n; ++i) {
    atIndex(i + 1, [&] {
      const Real deviation = storeReal(static_cast<Extended>(values[i]) - s.valueMean);
      const Real squared = powInteger(deviation, 2);
      s.valueVariance = storeReal(s.valueVariance - divideChecked(static_cast<Extended>(s.valueVariance) - squared,
                                                                  static_cast<Extended>(i + 1)));
    });
  }
  // 3. Sigma and the scale. Neither can fail: the variance is a mean of
  //    squares (never negative) and below the largest REAL.
  s.valueSigma = velkstan::sqrt(s.valueVariance);
  s.valueScale = storeReal(3.0L * s.valueSigma);
  // 4. The earliest time (on equality the later entry is taken).
  if (n > 0) s.timeOrigin = times[0];
  for (std::size_t i = 1; i < n; ++i) s.timeOrigin = realMin(s.timeOrigin, times[i]);
  // 5. One pass: the time, then the value of each observation.
  for (std::size_t i = 0; i < n; ++i) {
    atIndex(i + 1, [&] {
      times[i] = storeReal(static_cast<Extended>(times[i]) - s.timeOrigin);
      values[i] = storeReal(divideChecked(static_cast<Extended>(values[i]) - s.valueMean, s.valueScale));
    });
  }
  return s;
}

Real meritFactorOf(std::int64_t observationCount) {
  const Real count = storeReal(static_cast<Extended>(observationCount));
  const Real square = powInteger(count, 2);
  return storeReal(divideChecked(1.0L, square));
}

NetworkShape sizeNetwork(std::int64_t observationCount) {
  NetworkShape shape;
  const Real count = storeReal(static_cast<Extended>(observationCount));
  shape.countRoot = velkstan::pow(count, HIDDEN_EXPONENT);
  shape.hiddenCountReal = realMax(MIN_HIDDEN, shape.countRoot);
  if (compareReal(shape.hiddenCountReal, MAX_HIDDEN) == Ordering::Greater) shape.hiddenCountReal = MAX_HIDDEN;
  shape.hiddenCount = truncateToInteger(shape.hiddenCountReal);
  return shape;
}

NetworkShape fixedNetwork(Integer bins) {
  if (bins < MIN_BINS || bins > MAX_BINS) {
    throw std::invalid_argument("the merit is defined for 3 to 10 phase bins, not " + std::to_string(bins));
  }
  NetworkShape shape;
  shape.hiddenCountReal = static_cast<Real>(bins);
  shape.hiddenCount = bins;
  return shape;
}

bool BestFrequency::consider(Real f, Real m) {
  if (compareReal(m, merit) != Ordering::Greater) return false;
  frequency = f;
  merit = m;
  return true;
}

void restoreValues(const SearchSetup& setup, std::span<Real> out) {
  const std::span<const Real> values = setup.values();
  const Normalisation& s = setup.normalisation();
  for (std::size_t i = 0; i < values.size() && i < out.size(); ++i) {
    atIndex(i + 1, [&] { out[i] = storeReal(static_cast<Extended>(values[i]) * s.valueScale + s.valueMean); });
  }
}

}  // namespace velkstan
