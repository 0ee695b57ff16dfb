// The merit kernels: G(f) of a block of trial frequencies, bit-identical to
// the reference evaluation, at the speed of the processor. An x87 kernel runs
// on every x86-64 processor; an AVX2+FMA kernel (eight frequencies a pass)
// and an AVX-512 kernel (sixteen), chosen at run time, compute in IEEE double
// and prove case by case that the result is the x87 one. Both vector kernels
// make the same roundings in the same order; they differ only in how many
// lanes one instruction folds.
// Knows nothing of units, lines or the scan; depends only on numeric.
//
// The merit rules, as the kernels compute them for one trial frequency f:
//   raw    = RN24(RN64(offset_i x f))            the unfolded phase, stored
//   phase  = raw - trunc(raw)                    exact
//   bin    = trunc(hiddenCount x phase) + 1, or trunc(hiddenCount x (phase + 1)) + 1 when that is below 1
//   rate   = RN24(1 / hits)                      from the rates table
//   change = RN24(-RN64(RN64(w - v) x rate)),  w = RN24(RN64(w + change))
//   output = RN24(w / rate / hiddenCountReal), once per bin from its last hit
//   sum    = RN24(sum + w x output) over the bins with a hit
//   merit  = RN24(pow(sum, hiddenCountReal) x meritFactor)
// RN24 is a rounding to REAL (single), RN64 to the extended format, RN53 to
// double; every rounding is to nearest, ties to even.
//
// Why the double computation of the vector kernels gives the x87 bits. "The
// pattern" of a double d is the 29 bits of its significand below the 24 a
// REAL keeps; d lies on a REAL halfway point exactly when the pattern is
// 1 followed by 28 zeros (HALFWAY_PATTERN). "Outside the window of K" means
// the pattern differs from HALFWAY_PATTERN by more than K units (double ulps).
//  1. Every offset is exactly a double (checked once per search by
//     avx2Applicable; OffsetForms leaves `offsetWide` null otherwise), and
//     |offset x f| < 2^100 for every frequency taken (checked per frequency
//     against `largestOffset`): no product overflows, none is a double
//     denormal.                      Tests: KernelPreconditions.*
//  2. The double product p = RN53(offset x f) is within 1/2 double ulp of the
//     exact product x, and RN64(x) within 2^-12 of a double ulp of x. When p
//     is outside the window of 2, no REAL halfway point lies between p, x and
//     RN64(x), so RN24(p) = RN24(RN64(x)): the raw phase is exact.
//                                    Tests: KernelDifferential.FoldWindowEdge
//  3. Inside the window, FMA gives the exact error e = x - p. When e = 0 the
//     product is exact in both formats and RN24(p) is the x87 result (ties
//     included); otherwise that observation is folded again in x87.
//                                    Tests: KernelDifferential.FoldWindowEdge, KernelDifferential.AdversarialFold
//  4. A product of magnitude below 2^-100 or at least 2^23 needs no test:
//     the phase is then a tiny number or 0 whatever the rounding, and its bin
//     is 1 (KernelSteps.FoldTinyAndHuge). raw - trunc(raw), hiddenCount x
//     phase and phase + 1 are exact in double (24 + 4 and 28 significant
//     bits), so the bin is exact.    Tests: KernelSteps.BinOfMatchesReference
//  5. The change, formed as (v - w) x rate (every rounding is symmetric, so
//     this is -((w - v) x rate) with the sign inverted before, not after):
//     d = RN53(v - w) and q = RN53(d x rate) lie within 2 (1 + 2^-52) double
//     ulps of the exact product, and the x87 RN64(RN64(v - w) x rate) within
//     2^-10 ulps of it. Outside the window of 3, RN24(q) is the x87 change;
//     inside it the change is formed in x87. Two tests can be left out:
//     a. The window test at a power-of-two rate (hit counts 1, 2, 4, ...).
//        The rate scales exactly in double and in the extended format, so
//        q = RN53(v - w) x rate and the x87 change is RN24(RN64(v - w)) x rate. v - w is the difference of
//        two REALs, and rounding such a sum or difference first to p' >= 2p + 1
//        bits and then to p = 24 bits gives its single rounding to 24 bits
//        (53 and 64 are both >= 49): both are RN24(v - w) x rate, provided the
//        scaled change is not below the REAL normal range (step 5b).
//     b. The test for a change near the REAL denormals, where the
//        once-per-search bound of step 5c holds: every change that is not
//        zero is then at least 2^-124 in magnitude. q = 0 (v = w) gives +0.0 where the
//        x87 change is -0.0; the change only enters w + change, and a weight
//        is never -0.0 (it starts at +0.0, and a rounded-to-nearest sum is
//        -0.0 only when both operands are), so both give the same weight.
//     Where the bound fails, every update also tests |q| < 2^-100: q = 0
//     gives -0.0 as -(+0 x rate) does, any other such q (a change at or near
//     the REAL denormals) is formed in x87, power-of-two rate or not.
//                                    Tests: KernelSteps.ChangeWindowEdge, KernelSteps.ChangeFallbacks,
//                                           KernelSteps.PowerOfTwoRateNeedsNoWindow,
//                                           KernelDifferential.AdversarialUpdate
//     c. The bound (changesStayNormal): n <= 2^20 and every value is 0 or at
//        least Vmin = n^2 2^-72 in magnitude. Then every weight is 0 or at
//        least Vmin 2^-27 / n. By induction over the updates of one bin, with
//        r' = rate (1 + delta), |delta| < 2^-23, the change c = (v - w) r' and
//        E = w + c (w_new = RN24(E), step 6), at hit count h >= 2 (at h = 1
//        the rate is 1 and w_new = v):
//        - v = 0: |E| >= |w| (h - 1) / h (1 - 2^-22); along a run of zero
//          values this telescopes to at least (3/4) |w1| h1 / h, w1 the weight
//          at the last nonzero value (h1 its hit count), as (1 - 2^-22)^n >= 3/4;
//        - w = 0, or v and w of one sign: |E| >= |v| r' >= Vmin / h (1 - 2^-21);
//        - opposite signs, |w| (1 - r') >= 2 |v| r' or |v| r' >= 2 |w| (1 - r'):
//          |E| >= |v| r' / 2;
//        - otherwise |w| > |v| r' / 2 and |c| >= |v| r', both at least
//          Vmin / (2h) (1 - 2^-21); E is 0 or a multiple of the smaller ulp
//          of w and c, at least 2^-24 of the smaller: |E| >= Vmin 2^-26 / h.
//        So after a nonzero value |w_new| >= Vmin 2^-26 / h, and with the zero
//        runs at least Vmin 2^-27 / n (all far above 2^-126: every rounding
//        above is a normal one). Then v - w is 0, or |w| (v = 0), or |v|
//        (w = 0), or a nonzero multiple of the smaller ulp of v and w, at
//        least Vmin 2^-51 / n; times a rate of at least (1 - 2^-24) / n the
//        exact change is 0 or at least Vmin 2^-52 / n^2 = 2^-124.
//                                    Tests: KernelPreconditions.ChangeBoundEdge,
//                                           KernelDifferential.ChangesNearTheDenormals
//  6. The new weight: w + change of two REALs is exact in the extended format
//     unless their exponents differ by 40 or more; then the smaller is below
//     2^-38 of the larger, far less than half its ulp, and both the x87
//     double rounding and the one REAL rounding give the larger operand. So
//     the single-precision sum w + change is the x87 weight in every case.
//                                    Tests: KernelSteps.WeightSumIsSingleRounding
//  7. Values are finite and below 2^32 in magnitude (checked once per search):
//     weights, changes and output weights stay far inside the REAL range.
//                                    Tests: KernelPreconditions.*
//  8. The output weights and the sum (10 bins at most, once per frequency),
//     in double where that gives the x87 bits, else in x87 as the rules
//     state; the merit product in x87.
//     8a. output = RN24(RN64(RN64(w / rate) / count)): in double w x
//         outputScale(rate, count) is three roundings (the reciprocal, the
//         quotient by count, the product), within 3 x 2^-53 relative of the
//         exact w / (rate count), under 3 double ulps; the x87 quotients
//         within 2^-63 relative. Outside the window of 5 ulps of a REAL
//         halfway point (and a normal REAL, or zero) the exact value, the
//         double and the x87 ones lie on one side of every halfway point:
//         one REAL.
//     8b. sum = RN24(RN64(sum + w x output)): w x output has at most 48
//         significant bits and is exact in double; the double sum is within
//         half a double ulp of the exact one, the x87 sum within 2^-11 of
//         it. Outside the window of 2 ulps (and normal, or zero) both round
//         to the REAL of the exact sum; an exact halfway sum is representable
//         in double, so it lies in the window.
//     Any output weight or sum in a window, or near the REAL denormals,
//     sends the whole frequency's sum to x87 (`finishX87`).
//                                    Tests: KernelSteps.FinishSumIsTheX87Sum*
//  9. The power, for 2^-60 <= sum <= 2^12 and 1 <= exponent <= 10: an
//     integer exponent is formed by binary powering in double (at most 7
//     roundings, under 7 ulps from x^n), any other exponent by the double pow
//     of the C library (documented below 1 ulp). The x87 powl is within a few
//     extended ulps of x^y. When the double power is at least 2^-125 (a
//     normal REAL) and outside the window of 16 (integer) or 1024 (other
//     exponents), the REAL rounding of both is the same; inside it powl
//     itself gives the result; a double power below 2^-151 (a quarter of the
//     smallest REAL denormal) gives +0.0. Other sums and powers use velkstan::pow,
//     unless the power could overflow: that frequency is left to the caller.
//                                    Tests: KernelPower.* (quick), KernelPowerLong.* (every REAL in
//                                           the fast range for the exponents 3 and 10; label `long`)
// 10. The AVX-512 kernel makes the AVX2 kernel's operations lane for lane,
//     eight lanes to a vector instead of four: the same product, REAL
//     rounding (round to nearest, the default mode), truncation and bin; its
//     window test compares the whole 64-bit masked pattern, which is the
//     32-bit test of the AVX2 kernel since the pattern is below 2^29; its
//     bins (0..9) are narrowed to bytes by truncation, exact for them. The
//     presentation, the change and the finish are the same code.
//                                    Tests: every KernelDifferential.* on the path avx512
// 11. Where the bound of step 5c holds, both vector kernels take every lane's
//     change as RN24(q) at once and make the window test of step 5 after
//     the observation's updates, on four (AVX2) or eight (AVX-512) products
//     to a vector. A lane whose
//     q is in the window at a rate that is not a power of two is presented
//     again from the start of the chunk by the update that tests every
//     change (the lane's weights and hit counts are kept as the chunk began),
//     which forms that change in x87, before the next observation is
//     presented; lanes never share a bin, so no other lane read the weight
//     in between. The rates are read as doubles (ratesWide, exact copies).
//     The result is the update of step 5, lane for lane.
//                                    Tests: KernelDifferential.AdversarialUpdate (sixteen lanes, past a chunk)
#pragma once

#include <cstdint>
#include <vector>

#include "numeric/real.hpp"

namespace velkstan::kernel {

/// What every evaluation reads; built once per search, never written after.
struct MeritTables {
  std::int64_t n;           // observations, >= 1 (any count, not only 1024)
  Integer hiddenCount;      // bins, 3..10
  Real hiddenCountReal;     // divisor and exponent, 3.0..10.0
  Real meritFactor;         // 1/N^2 as stored
  const Extended* offsets;  // n entries: Extended(t[i]) - t[0], the exact difference of two REALs
  const Real* values;       // n normalised values
  const Real* rates;        // rates[h] = storeReal(1.0L / h) for h = 1..n; rates[0] unused
  // The kernels' own forms of the offsets, filled by OffsetForms::attach
  // (null or 0 when not attached: the kernels are then still exact, the x87
  // kernel reads the 80-bit offsets and the vector kernels are not applicable).
  const Real* offsetHigh = nullptr;  // offsets[i] == Extended(offsetHigh[i]) + offsetLow[i] exactly
  const Real* offsetLow = nullptr;
  const double* offsetWide = nullptr;  // offsets[i] as a double, exactly
  double largestOffset = 0.0;          // max |offsets[i]|
  bool offsetBelowZero = false;        // some offset is negative (an observation before the first)
  /// The bound of step 5c holds (changesStayNormal(*this)); false is always safe.
  bool changesNormal = false;
  /// outputScales[h] = outputScale(rates[h], hiddenCountReal) for 1 <= h <
  /// outputScaleCount (null: the finish forms the scales as it goes).
  const double* outputScales = nullptr;
  std::int64_t outputScaleCount = 0;
  /// ratesWide[h] = rates[h] as a double, exactly, for h = 1..n (null: the
  /// kernels read the REAL rates).
  const double* ratesWide = nullptr;
};

/// The hit counts whose output scales a search keeps in a table.
inline constexpr std::int64_t OUTPUT_SCALES = 4096;

/// The factor of an output weight in the finish (step 8a): (1 / rate) /
/// count in double, two roundings.
inline double outputScale(Real rate, Real count) {
  return 1.0 / static_cast<double>(rate) / static_cast<double>(count);
}

/// The derived offset tables of one search. A pair (high, low) of REALs whose
/// extended sum is the offset exists for every difference of two REALs that
/// the extended format holds exactly; a double form for every offset of at
/// most 53 significant bits. Example: offsets {0, 2^20 - 2^-30} give the
/// pairs (0, 0), (2^20, -2^-30) and the doubles 0, 2^20 - 2^-30.
class OffsetForms {
 public:
  OffsetForms(const Extended* offsets, std::int64_t n);
  /// Points the optional fields of `tables` at these forms (those that hold
  /// exactly for every offset; the others stay null).
  void attach(MeritTables& tables) const;

 private:
  std::vector<Real> high_, low_;
  std::vector<double> wide_;
  bool pairsExact_ = true;
  bool wideExact_ = true;
  double largest_ = 0.0;
  bool belowZero_ = false;
};

/// How often each exact fallback ran: a count per kind, summed over calls.
struct KernelCounters {
  std::uint64_t foldExactInWindow = 0;   // product in the window, exact in double: taken
  std::uint64_t foldX87 = 0;             // product in the window, inexact: folded in x87
  std::uint64_t changeX87 = 0;           // change formed in x87 (window or REAL denormal)
  std::uint64_t powerInWindow = 0;       // power near a REAL halfway point: powl
  std::uint64_t powerOutsideRange = 0;   // sum outside [2^-60, 2^12] or power below 2^-125: velkstan::pow
  std::uint64_t finishX87 = 0;           // an output weight or sum near a REAL halfway point: step 8 in x87
};

/// Per-thread scratch, fixed in size.
struct KernelScratch {
  static constexpr int LANES = 16;    // trial frequencies per pass: 8 (AVX2) or 16 (AVX-512)
  static constexpr int CHUNK = 256;   // observations folded before they are presented
  static constexpr int BIN_SLOTS = 16;
  alignas(32) Real weights[LANES][BIN_SLOTS];
  Integer hits[LANES][BIN_SLOTS];
  alignas(32) std::uint8_t bins[CHUNK][LANES];
  KernelCounters counters;
};

/// Merits of f[0..count) bit-identical to the reference evaluation. Returns how many were done; when
/// fewer than count, f[done] is one the kernel does not take (an unfolded phase beyond the REAL range,
/// a power that would overflow, a precondition that fails) and the caller evaluates it with the checked
/// reference path, which raises the right failure or gives the right merit.
/// Example: N = 4, times 0, 0.25, 0.5, 0.75, values +-1/3 alternating: f = 1 gives 2.540263E-005.
int evaluatePortable(const MeritTables&, KernelScratch&, const Real* f, int count, Real* merits);  // x87, one lane, no 80-bit loads in the loop
/// The same results in IEEE double with AVX2 and FMA. Call only when avx2Supported() and
/// avx2Applicable(tables); otherwise it takes nothing and returns 0.
int evaluateAvx2(const MeritTables&, KernelScratch&, const Real* f, int count, Real* merits);
/// The same results with AVX-512 (F, VL, DQ, BW) and FMA, sixteen frequencies a pass. Call
/// only when avx512Supported() and avx2Applicable(tables); otherwise it takes nothing and returns 0.
int evaluateAvx512(const MeritTables&, KernelScratch&, const Real* f, int count, Real* merits);
/// True when the processor (and the operating system) support AVX2 and FMA.
bool avx2Supported();
/// True when the processor (and the operating system, for the 512-bit and mask registers)
/// support AVX-512 F, VL, DQ and BW, and FMA.
bool avx512Supported();
/// The once-per-search bound of step 5c: n <= 2^20 and every value 0 or at least n^2 2^-72 in
/// magnitude. Example: N = 1024 and a smallest nonzero |v| of 2^-52 holds; 2^-52 less one ulp fails.
bool changesStayNormal(const MeritTables&);
/// The one-time per-search precondition check of the double-precision argument (steps 1 and 7
/// above, for both vector kernels): the double forms are attached and exact, the largest offset
/// and the offsets' sign are right, the values are finite and below 2^32, 3 <= hiddenCount <= 10,
/// and changesNormal is set only where the bound of step 5c holds.
bool avx2Applicable(const MeritTables&);

}  // namespace velkstan::kernel
