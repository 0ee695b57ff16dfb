#include "analysis/fast_merit.hpp"

#include <cmath>

#include "analysis/merit.hpp"

namespace velkstan {

namespace {

// The bin of a phase, as binOf computes it: REAL(hiddenCount) x phase has at
// most 24 + 4 significant bits, so the double product is exact and its
// truncation equals the truncation of the exact extended product. A phase
// at or below -1/hiddenCount is at most -0.1 and phase + 1.0 is exact in a
// double as well.
inline Integer fastBin(Integer hiddenCount, Real phase) {
  const double count = static_cast<double>(hiddenCount);
  const auto below = static_cast<Integer>(count * static_cast<double>(phase));
  if (below >= 0) [[likely]] return below + 1;
  return static_cast<Integer>(count * (static_cast<double>(phase) + 1.0)) + 1;
}

// The store of a weight change or a weight, without the overflow check of
// storeReal. It cannot overflow: a normalised value v has |v| <= sqrt(N)/3
// (the population variance is the mean of the squared deviations), and a
// bin's weight is a running mean of such values, so every weight and every
// change (v - weight) / hits stays within a few times max |v|, far inside
// the REAL range. The rounding is the same single rounding storeReal does.
inline Real storeBounded(Extended x) { return static_cast<Real>(x); }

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

void prepareFastScan(const WorkingSet& ws, FastScanData& data) {
  const ObservationTable& t = ws.observations;
  data.observationCount = t.observationCount;
  data.hiddenCount = ws.hiddenCount;
  data.hiddenCountReal = ws.hiddenCountReal;
  data.meritFactor = ws.meritFactor;
  for (Integer i = 1; i <= t.observationCount; ++i) {
    data.timeOffsets[i] = static_cast<Extended>(t.times[i]) - t.times[1];
    data.values[i] = t.values[i];
    data.updateRates[i] = storeReal(1.0L / static_cast<Extended>(i));
  }
}

void foldPhases(const FastScanData& data, Real f, Real* phases) {
  for (Integer i = 1; i <= data.observationCount; ++i) {
    phases[i] = fractionalPart(storeReal(data.timeOffsets[i] * f));
  }
}

namespace {

// The output sum and the merit from the trained bins.
Real finishMerit(const FastScanData& data, const FastBins& bins) {
  // Each hit overwrites its bin's output weight from the bin's current weight
  // and rate, so only the value of the last hit reaches the output sum: it is
  // computed once per bin here, from the final weight and the final rate.
  //
  // A bin without a hit has weight +0.0, and its output weight (stale from an
  // earlier frequency, always finite) adds a signed zero. The sum starts at
  // +0.0 and a rounded-to-nearest sum is -0.0 only when both operands are
  // -0.0, so the sum is never -0.0 and adding a signed zero never changes it:
  // such bins are skipped.
  Real sum = 0.0f;
  for (Integer j = 1; j <= data.hiddenCount; ++j) {
    if (bins.hits[j] == 0) continue;
    const Real rate = data.updateRates[bins.hits[j]];
    const Real outputWeight = storeReal(static_cast<Extended>(bins.weights[j]) / rate / data.hiddenCountReal);
    sum = storeReal(sum + static_cast<Extended>(bins.weights[j]) * outputWeight);
  }
  const Real power = velkstan::pow(sum, data.hiddenCountReal);
  return storeReal(static_cast<Extended>(power) * data.meritFactor);
}

}  // namespace

namespace {

// Folds and presents every observation at `lanes` trial frequencies at once:
// the lanes are independent chains of the same updates, interleaved so that
// one lane's rounding and storing overlaps another's.
//
// Folding and presenting in one pass differs from the reference, which folds
// every observation before presenting any, only in when a failure is met:
// the one store here that can leave the REAL range is the unfolded phase
// (normalised values are below 11 in magnitude, so weights and changes stay
// far inside it), and a lane whose unfolded phase overflows is only noted in
// `overflow`; its frequency raises that failure when it is evaluated again.
//
// The phases themselves are not kept: only those of the best frequency are
// ever written, and foldPhases recomputes them once at the end.
template <int Lanes>
void present(const FastScanData& data, FastBins* bins, const Real* f, bool* overflow) {
  const Integer binCount = data.hiddenCount;
  for (int l = 0; l < Lanes; ++l) {
    overflow[l] = false;
    for (Integer j = 1; j <= binCount; ++j) {
      bins[l].weights[j] = 0.0f;
      bins[l].hits[j] = 0;
    }
  }
  for (Integer i = 1; i <= data.observationCount; ++i) {
    const Extended offset = data.timeOffsets[i];
    const Real value = data.values[i];
    for (int l = 0; l < Lanes; ++l) {
      Real raw = static_cast<Real>(offset * f[l]);
      if (!std::isfinite(raw)) [[unlikely]] {
        overflow[l] = true;
        raw = 0.0f;
      }
      FastBins& lane = bins[l];
      const Integer b = fastBin(binCount, fractionalPart(raw));
      const Integer hits = ++lane.hits[b];
      // The rate 1.0 / REAL(hits) is the stored value of the table: the same
      // division and the same rounding, done once per run instead of per hit.
      const Real rate = data.updateRates[hits];
      const Real change = storeBounded(-((static_cast<Extended>(lane.weights[b]) - value) * rate));
      lane.weights[b] = storeBounded(static_cast<Extended>(lane.weights[b]) + change);
    }
  }
}

}  // namespace

Real evaluateFrequencyFast(const FastScanData& data, FastBins& bins, Real f) {
  bool overflow;
  present<1>(data, &bins, &f, &overflow);
  // The failure the reference meets storing the unfolded phase.
  if (overflow) failOverflow(FailureSite::StoreReal);
  return finishMerit(data, bins);
}

void evaluateFrequencies(const FastScanData& data, FastBins (&bins)[FAST_LANES], const Real* f, int count,
                         Real* merits, int& done) {
  done = 0;
  if (count < FAST_LANES) {
    for (; done < count; ++done) merits[done] = evaluateFrequencyFast(data, bins[0], f[done]);
    return;
  }
  bool overflow[FAST_LANES];
  present<FAST_LANES>(data, bins, f, overflow);
  // The merits in order; an overflowing lane raises its failure here, after
  // the merits before it are set.
  for (; done < FAST_LANES; ++done) {
    merits[done] = overflow[done] ? evaluateFrequencyFast(data, bins[0], f[done]) : finishMerit(data, bins[done]);
  }
}

}  // namespace velkstan
