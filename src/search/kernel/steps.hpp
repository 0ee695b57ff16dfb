// The exact steps both kernels share: the window test on a double, the bin of
// a phase, the weight change in double with its fallbacks, the x87 forms of
// the fold and the change, the power and the finish of a merit. Internal to
// the kernels (and their tests). The numbered steps refer to the argument in
// kernel.hpp.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "search/kernel/kernel.hpp"

namespace velkstan::kernel::detail {

/// The 29 significand bits of a double below the 24 a REAL keeps.
inline constexpr std::uint64_t PATTERN_MASK = (std::uint64_t{1} << 29) - 1;
/// The pattern of a double that lies exactly halfway between two REALs.
inline constexpr std::uint32_t HALFWAY_PATTERN = std::uint32_t{1} << 28;
/// Window half-widths in double ulps (steps 2, 5 and 9).
inline constexpr std::uint32_t FOLD_WINDOW = 2;
inline constexpr std::uint32_t CHANGE_WINDOW = 3;
inline constexpr std::uint32_t POWER_WINDOW_INTEGER = 16;
inline constexpr std::uint32_t POWER_WINDOW_OTHER = 1024;
/// Window half-widths of the finish in double (step 8).
inline constexpr std::uint32_t OUTPUT_WINDOW = 5;
inline constexpr std::uint32_t SUM_WINDOW = 2;
/// |offset x f| stays below 2^100 for every frequency the AVX2 kernel takes (step 1).
inline constexpr double PRODUCT_LIMIT = 0x1p100;
/// The bound of step 5c: at most 2^20 observations, nonzero values at least n^2 x this.
inline constexpr std::int64_t CHANGE_BOUND_MAX_N = std::int64_t{1} << 20;
inline constexpr double CHANGE_BOUND_SCALE = 0x1p-72;
/// Values below 2^32 in magnitude (step 7).
inline constexpr Real VALUE_LIMIT = 0x1p32f;

/// The preconditions both kernels check: 1 <= n < 2^31, 3 <= hiddenCount <=
/// 10, 3 <= hiddenCountReal <= 10 and every value finite and below 2^32.
bool valuesInRange(const MeritTables& tables);

/// True when the pattern of d differs from the halfway pattern by at most
/// `window` units. Example: inWindow(1.0 + 0x1p-24, 2) is true (exactly halfway
/// between 1.0 and the next REAL); inWindow(1.0, 2) is false.
inline bool inWindow(double d, std::uint32_t window) {
  const auto pattern = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(d) & PATTERN_MASK);
  return pattern - (HALFWAY_PATTERN - window) <= 2 * window;
}

/// The bin of a phase in double: REAL(hiddenCount) x phase has at most 24 + 4
/// significant bits and phase + 1 (for a phase at or below -1/hiddenCount,
/// at most -0.1) at most 28, so both are exact and their truncations are
/// those of the extended products. Example: 0.9999999 with 10 bins is 10.
inline Integer binOfPhase(Integer hiddenCount, double phase) {
  const double count = static_cast<double>(hiddenCount);
  const auto below = static_cast<Integer>(count * phase);
  if (below >= 0) [[likely]] return below + 1;
  return static_cast<Integer>(count * (phase + 1.0)) + 1;
}

/// The fractional part of a REAL with its sign, as raw - truncateReal(raw)
/// stores it; a zero result is +0.0 (extended x - x is +0.0).
inline Real fractionalPart(Real raw) {
  // |raw| >= 2^23: a REAL has no fractional digits.
  if (!(raw < 8388608.0f && raw > -8388608.0f)) return 0.0f;
  const Real fraction = raw - static_cast<Real>(static_cast<Integer>(raw));
  return fraction == 0.0f ? 0.0f : fraction;
}

/// The unfolded phase in x87: RN24(RN64(offset x f)), without the overflow
/// check (the callers keep the product inside the REAL range or test it).
inline Real foldX87(Extended offset, Real f) { return static_cast<Real>(offset * static_cast<Extended>(f)); }

/// The weight change in x87: RN24(-RN64(RN64(w - v) x rate)).
inline Real changeX87(Real w, Real v, Real rate) {
  return static_cast<Real>(-((static_cast<Extended>(w) - v) * static_cast<Extended>(rate)));
}

/// The change where the double product q is in the window or at or near a
/// REAL denormal (step 5): formed in x87. Out of line: it is rarely taken.
Real changeSlow(Real w, Real v, Real rate, KernelCounters& counters);

/// True for the hit counts whose rate, 1/h, is a power of two (step 5a).
inline bool powerOfTwo(unsigned h) { return (h & (h - 1)) == 0; }

/// The weight change by step 5; `ChangesNormal` when the bound of step 5c
/// holds for the tables (the change may then be +0.0 where x87 gives -0.0,
/// which gives the same weight). Example: changeInDouble<false>(0, 0.5, 1, true)
/// is 0.5.
template <bool ChangesNormal>
inline Real changeInDouble(Real w, Real v, Real rate, bool powerOfTwoRate, KernelCounters& counters) {
  // -((w - v) x rate) as (v - w) x rate: every rounding is symmetric.
  const double q = (static_cast<double>(v) - static_cast<double>(w)) * static_cast<double>(rate);
  // Bitwise, not short-circuit: one branch, almost never taken.
  const bool window = inWindow(q, CHANGE_WINDOW) & !powerOfTwoRate;
  if constexpr (ChangesNormal) {
    if (window) [[unlikely]] return changeSlow(w, v, rate, counters);
  } else {
    if (window | (std::fabs(q) < 0x1p-100)) [[unlikely]] {
      // q = 0 is exact: the change is -0.0 (the sign of -(+0 x rate)).
      if (q == 0.0) return -0.0f;
      return changeSlow(w, v, rate, counters);
    }
  }
  return static_cast<Real>(q);
}

/// pow(x, y) with velkstan::pow's REAL result, by step 9. Sets `taken` to
/// false (and returns 0) when the power could reach the REAL overflow, which
/// only the checked path may report. Example: fastPower(2, 10) is 1024.
Real fastPower(Real x, Real y, KernelCounters& counters, bool& taken);

/// The REAL sum of step 8 over the trained bins (entries 1..hiddenCount):
/// formed in double where that gives the x87 bits, else in x87.
Real finishSum(const MeritTables& tables, const Real* weights, const Integer* hits, KernelCounters& counters);
/// The same sum always formed in x87, as the rules state it (for the tests).
Real finishSumX87(const MeritTables& tables, const Real* weights, const Integer* hits);

/// The merit from the trained bins (entries 1..hiddenCount of `weights` and
/// `hits`), by steps 8 and 9; false when the power is left to the caller.
bool finishMerit(const MeritTables& tables, const Real* weights, const Integer* hits, Real& merit,
                 KernelCounters& counters);

}  // namespace velkstan::kernel::detail
