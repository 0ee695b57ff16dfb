#include "search/fast_merit.hpp"

#include <cfloat>
#include <cmath>

namespace velkstan {

namespace {

// The bin of a phase, as binOf computes it (transformation 4).
inline Integer fastBin(Integer hiddenCount, Real phase) {
  const double count = static_cast<double>(hiddenCount);
  const auto below = static_cast<Integer>(count * static_cast<double>(phase));
  if (below >= 0) [[likely]] return below + 1;
  return static_cast<Integer>(count * (static_cast<double>(phase) + 1.0)) + 1;
}

// The store of a weight change or a weight without the overflow check
// (transformation 5): the same single rounding storeReal does.
inline Real storeBounded(Extended x) { return static_cast<Real>(x); }

// The output sum and the merit from the trained bins (transformations 2 and 3).
Real finishMerit(const SearchSetup::Tables& t, const FastBins& bins) {
  Real sum = 0.0f;
  for (Integer j = 1; j <= t.shape.hiddenCount; ++j) {
    if (bins.hits[j] == 0) continue;
    const Real rate = t.rates[static_cast<std::size_t>(bins.hits[j])];
    const Real outputWeight = storeReal(static_cast<Extended>(bins.weights[j]) / rate / t.shape.hiddenCountReal);
    sum = storeReal(sum + static_cast<Extended>(bins.weights[j]) * outputWeight);
  }
  const Real power = velkstan::pow(sum, t.shape.hiddenCountReal);
  return storeReal(static_cast<Extended>(power) * t.meritFactor);
}

// Folds and presents every observation at `Lanes` trial frequencies at once
// (transformation 6): the lanes are independent chains of the same updates,
// interleaved so that one lane's rounding and storing overlaps another's. A
// lane whose unfolded phase overflows is only noted in `overflow`.
template <int Lanes>
void present(const SearchSetup::Tables& t, FastBins* bins, const Real* f, bool* overflow) {
  const Integer binCount = t.shape.hiddenCount;
  for (int l = 0; l < Lanes; ++l) {
    overflow[l] = false;
    for (Integer j = 1; j <= binCount; ++j) {
      bins[l].weights[j] = 0.0f;
      bins[l].hits[j] = 0;
    }
  }
  const std::size_t n = t.values.size();
  const Extended* offsets = t.offsets.data();
  const Real* values = t.values.data();
  const Real* rates = t.rates.data();
  for (std::size_t i = 0; i < n; ++i) {
    const Extended offset = offsets[i];
    const Real value = values[i];
    for (int l = 0; l < Lanes; ++l) {
      Real raw = static_cast<Real>(offset * f[l]);
      if (!std::isfinite(raw)) [[unlikely]] {
        overflow[l] = true;
        raw = 0.0f;
      }
      FastBins& lane = bins[l];
      const Integer b = fastBin(binCount, fractionalPart(raw));
      const Integer hits = ++lane.hits[b];
      const Real rate = rates[hits];  // transformation 1
      const Real change = storeBounded(-((static_cast<Extended>(lane.weights[b]) - value) * rate));
      lane.weights[b] = storeBounded(static_cast<Extended>(lane.weights[b]) + change);
    }
  }
}

// The merit, or false when one of its checked stores fails: the reference
// meets the same failure at the same store, and raises it.
bool finish(const SearchSetup::Tables& t, const FastBins& bins, Real& merit) {
  try {
    merit = finishMerit(t, bins);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace

Real fractionalPart(Real raw) {
  // |raw| >= 2^23: a REAL has no fractional digits, and raw - raw is +0.0.
  if (!(std::fabs(raw) < 8388608.0f)) return 0.0f;
  // Below 2^23 the conversion to a 32-bit integer truncates toward zero and
  // the difference is exact. Extended arithmetic gives +0.0 for every zero
  // difference (x - x and -0.0 - -0.0), so a zero is made +0.0 here too.
  const Real whole = static_cast<Real>(static_cast<Integer>(raw));
  const Real fraction = raw - whole;
  return fraction == 0.0f ? 0.0f : fraction;
}

void buildFastTables(SearchSetup::Tables& t) {
  const std::size_t n = t.times.size();
  t.offsets.resize(n);
  t.rates.assign(n + 1, 0.0f);
  Real largest = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    t.offsets[i] = static_cast<Extended>(t.times[i]) - t.times[0];
    t.rates[i + 1] = storeReal(1.0L / static_cast<Extended>(i + 1));
    const Real magnitude = std::fabs(t.values[i]);
    // A non-number fails the bound as well.
    if (!(magnitude <= largest)) largest = std::isnan(magnitude) ? INFINITY : magnitude;
  }
  t.boundsHold = largest <= FLT_MAX / 4.0f;
}

int evaluateFast(const SearchSetup::Tables& t, FastBins (&bins)[FAST_LANES], const Real* f, int count,
                 Real* merits) {
  bool overflow[FAST_LANES];
  if (count < FAST_LANES) {
    for (int l = 0; l < count; ++l) {
      present<1>(t, &bins[0], &f[l], &overflow[0]);
      if (overflow[0] || !finish(t, bins[0], merits[l])) return l;
    }
    return count;
  }
  present<FAST_LANES>(t, bins, f, overflow);
  for (int l = 0; l < FAST_LANES; ++l) {
    if (overflow[l] || !finish(t, bins[l], merits[l])) return l;
  }
  return FAST_LANES;
}

}  // namespace velkstan
