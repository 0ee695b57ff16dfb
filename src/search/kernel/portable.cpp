// The x87 kernel: one trial frequency at a time, every rounding the rules
// name done by the extended unit or by one REAL operation proved equal to it.
#include <cfloat>
#include <cmath>

#include "search/kernel/kernel.hpp"
#include "search/kernel/steps.hpp"

namespace velkstan::kernel {

namespace {

// The offset as the extended sum of its REAL pair (two 32-bit loads) or,
// when some offset has no such pair, as the 80-bit offset itself.
struct PairOffsets {
  const Real* high;
  const Real* low;
  Extended operator[](std::int64_t i) const { return static_cast<Extended>(high[i]) + low[i]; }
};
struct WideOffsets {
  const Extended* offsets;
  Extended operator[](std::int64_t i) const { return offsets[i]; }
};

// Trains the bins at f; false when an unfolded phase leaves the REAL range
// (or is not a number), which the checked path reports.
template <class Offsets>
bool train(const MeritTables& t, Offsets offsets, Real f, Real* weights, Integer* hits) {
  const Integer binCount = t.hiddenCount;
  for (Integer j = 1; j <= binCount; ++j) {
    weights[j] = 0.0f;
    hits[j] = 0;
  }
  const Extended frequency = f;
  for (std::int64_t i = 0; i < t.n; ++i) {
    const Real raw = static_cast<Real>(offsets[i] * frequency);
    if (!(std::fabs(raw) <= FLT_MAX)) [[unlikely]] return false;
    const Integer b = detail::binOfPhase(binCount, static_cast<double>(detail::fractionalPart(raw)));
    const Integer h = ++hits[b];
    const Real w = weights[b];
    // The change in x87; the new weight as one REAL sum (step 6).
    weights[b] = w + detail::changeX87(w, t.values[i], t.rates[h]);
  }
  return true;
}

}  // namespace

int evaluatePortable(const MeritTables& t, KernelScratch& scratch, const Real* f, int count, Real* merits) {
  if (!detail::valuesInRange(t)) return 0;
  Real* weights = scratch.weights[0];
  Integer* hits = scratch.hits[0];
  for (int k = 0; k < count; ++k) {
    const bool trained = t.offsetHigh != nullptr && t.offsetLow != nullptr
                             ? train(t, PairOffsets{t.offsetHigh, t.offsetLow}, f[k], weights, hits)
                             : train(t, WideOffsets{t.offsets}, f[k], weights, hits);
    if (!trained || !detail::finishMerit(t, weights, hits, merits[k], scratch.counters)) return k;
  }
  return count;
}

}  // namespace velkstan::kernel
