#include "search/kernel/kernel.hpp"

#include <bit>
#include <cfloat>
#include <cmath>

#include "search/kernel/steps.hpp"

namespace velkstan::kernel {

OffsetForms::OffsetForms(const Extended* offsets, std::int64_t n)
    : high_(static_cast<std::size_t>(n)), low_(static_cast<std::size_t>(n)), wide_(static_cast<std::size_t>(n)) {
  for (std::int64_t i = 0; i < n; ++i) {
    const Extended offset = offsets[i];
    const auto at = static_cast<std::size_t>(i);
    // The rounding error of a REAL sum is itself a REAL, so an offset that
    // is the exact difference of two REALs is high + low with high its REAL
    // rounding; anything else is caught by the check.
    high_[at] = static_cast<Real>(offset);
    low_[at] = std::isfinite(high_[at]) ? static_cast<Real>(offset - high_[at]) : 0.0f;
    if (!std::isfinite(high_[at]) || static_cast<Extended>(high_[at]) + low_[at] != offset) pairsExact_ = false;
    wide_[at] = static_cast<double>(offset);
    if (static_cast<Extended>(wide_[at]) != offset) wideExact_ = false;
    if (std::fabs(wide_[at]) > largest_) largest_ = std::fabs(wide_[at]);
    belowZero_ = belowZero_ || offset < 0.0L;
  }
}

void OffsetForms::attach(MeritTables& tables) const {
  tables.offsetHigh = pairsExact_ ? high_.data() : nullptr;
  tables.offsetLow = pairsExact_ ? low_.data() : nullptr;
  tables.offsetWide = wideExact_ ? wide_.data() : nullptr;
  tables.largestOffset = wideExact_ ? largest_ : 0.0;
  tables.offsetBelowZero = belowZero_;
}

bool avx2Supported() {
  // The processor's feature bits; libgcc reports AVX2 only when the
  // operating system saves the 256-bit registers.
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool avx512Supported() {
  // Reported only when the operating system also saves the 512-bit and the
  // mask registers.
  return avx2Supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
}

bool changesStayNormal(const MeritTables& tables) {
  if (tables.n < 1 || tables.n > detail::CHANGE_BOUND_MAX_N) return false;
  const double n = static_cast<double>(tables.n);
  const double smallest = n * n * detail::CHANGE_BOUND_SCALE;  // exact: n^2 <= 2^40
  for (std::int64_t i = 0; i < tables.n; ++i) {
    const double v = std::fabs(static_cast<double>(tables.values[i]));
    if (v != 0.0 && !(v >= smallest)) return false;
  }
  return true;
}

namespace detail {

bool valuesInRange(const MeritTables& tables) {
  // Every hit count fits an INTEGER; with |v| < 2^32 every weight, change,
  // output weight (at most 2^63) and sum (at most 2^99) stays far inside the
  // REAL range, so the only store that can overflow is the unfolded phase.
  if (tables.n < 1 || tables.n > 0x7fffffff || tables.hiddenCount < 3 || tables.hiddenCount > 10 ||
      !(tables.hiddenCountReal >= 3.0f && tables.hiddenCountReal <= 10.0f)) {
    return false;
  }
  for (std::int64_t i = 0; i < tables.n; ++i) {
    if (!(std::fabs(tables.values[i]) < VALUE_LIMIT)) return false;
  }
  return true;
}

}  // namespace detail

bool avx2Applicable(const MeritTables& tables) {
  if (!detail::valuesInRange(tables) || tables.offsetWide == nullptr) return false;
  double largest = 0.0;
  bool belowZero = false;
  for (std::int64_t i = 0; i < tables.n; ++i) {
    if (static_cast<Extended>(tables.offsetWide[i]) != tables.offsets[i]) return false;
    largest = std::fmax(largest, std::fabs(tables.offsetWide[i]));
    belowZero |= tables.offsetWide[i] < 0.0;
  }
  return largest == tables.largestOffset && belowZero == tables.offsetBelowZero &&
         (!tables.changesNormal || changesStayNormal(tables));
}

namespace detail {

Real changeSlow(Real w, Real v, Real rate, KernelCounters& counters) {
  ++counters.changeX87;
  return changeX87(w, v, rate);
}

namespace {

// x^n by binary powering in double, 1 <= n <= 10: x^2 is exact (a REAL has
// 24 significant bits), and at most 7 products are rounded.
double integerPower(double x, unsigned n) {
  double acc = 1.0;
  double base = x;
  for (;;) {
    if (n & 1u) acc *= base;
    n >>= 1;
    if (n == 0) return acc;
    base *= base;
  }
}

}  // namespace

Real fastPower(Real x, Real y, KernelCounters& counters, bool& taken) {
  taken = true;
  if (x >= 0x1p-60f && x <= 0x1p12f && y >= 1.0f && y <= 10.0f) {
    // x^y lies in [2^-600, 2^120]: a normal double, far from the overflow.
    const bool integer = y == std::trunc(y);
    const double r = integer ? integerPower(static_cast<double>(x), static_cast<unsigned>(y))
                             : std::pow(static_cast<double>(x), static_cast<double>(y));
    // Below 2^-125 the REAL result may be a denormal, whose rounding the
    // window test does not describe.
    if (r >= 0x1p-125) [[likely]] {
      if (!inWindow(r, integer ? POWER_WINDOW_INTEGER : POWER_WINDOW_OTHER)) [[likely]] return static_cast<Real>(r);
      ++counters.powerInWindow;
      return velkstan::pow(x, y);
    }
    // Below 2^-151, less than a quarter of the smallest REAL denormal (the
    // error of r is a few parts in 2^52): the REAL power is +0.0.
    if (r < 0x1p-151) return 0.0f;
  }
  // An empty sum (every bin mean zero): pow(0, y) is +0.0 for y > 0.
  if (x == 0.0f && y > 0.0f) return 0.0f;
  ++counters.powerOutsideRange;
  // velkstan::pow raises only for a negative or non-number operand, a zero
  // base with a non-positive exponent and a result at the REAL overflow.
  if (!(x >= 0.0f) || !(y > 0.0f) || !std::isfinite(y) ||
      (x > 1.0f && static_cast<double>(y) * std::log2(static_cast<double>(x)) > 127.0)) {
    taken = false;
    return 0.0f;
  }
  return velkstan::pow(x, y);
}

namespace {

// The sum of step 8 in double: each output weight w x (1 / rate / count) rounded
// to a REAL, then the REAL sum of w x output, where neither the output weight nor
// the sum lies near a REAL halfway point (8a, 8b in kernel.hpp). False, with
// `sum` unset, when one does or leaves the REAL normal range: then the x87
// form decides.
bool sumInDouble(const MeritTables& tables, const Real* weights, const Integer* hits, Real& sum) {
  double s = 0.0;  // a REAL, held in double
  bool near = false;
  for (Integer j = 1; j <= tables.hiddenCount; ++j) {
    const Integer h = hits[j];
    if (h == 0) continue;
    const double scale = h < tables.outputScaleCount ? tables.outputScales[h]
                                                     : outputScale(tables.rates[h], tables.hiddenCountReal);
    const double w = static_cast<double>(weights[j]);
    const double q = w * scale;
    near |= inWindow(q, OUTPUT_WINDOW) | (q != 0.0 && !(std::fabs(q) >= 0x1p-125));
    // w x output is exact: two REAL significands, far inside the double range.
    const double t = s + w * static_cast<double>(static_cast<Real>(q));
    near |= inWindow(t, SUM_WINDOW) | (t != 0.0 && !(std::fabs(t) >= 0x1p-125));
    s = static_cast<double>(static_cast<Real>(t));
  }
  if (near) [[unlikely]] return false;
  sum = static_cast<Real>(s);
  return true;
}

// Step 8 as the rules state it, in x87.
Real sumX87(const MeritTables& tables, const Real* weights, const Integer* hits) {
  // Each hit overwrites its bin's output weight, so only the last one counts:
  // it is formed once, from the final weight and rate. A bin without a hit
  // has weight +0.0 and adds a signed zero to a sum that is never -0.0 (it
  // starts at +0.0), which changes nothing: such bins are skipped.
  Real sum = 0.0f;
  for (Integer j = 1; j <= tables.hiddenCount; ++j) {
    if (hits[j] == 0) continue;
    const Extended w = weights[j];
    const Real output = static_cast<Real>(w / tables.rates[hits[j]] / tables.hiddenCountReal);
    sum = static_cast<Real>(sum + w * output);
  }
  return sum;
}

}  // namespace

Real finishSum(const MeritTables& tables, const Real* weights, const Integer* hits, KernelCounters& counters) {
  Real sum = 0.0f;
  if (sumInDouble(tables, weights, hits, sum)) [[likely]] return sum;
  ++counters.finishX87;
  return sumX87(tables, weights, hits);
}

Real finishSumX87(const MeritTables& tables, const Real* weights, const Integer* hits) {
  return sumX87(tables, weights, hits);
}

bool finishMerit(const MeritTables& tables, const Real* weights, const Integer* hits, Real& merit,
                 KernelCounters& counters) {
  const Real sum = finishSum(tables, weights, hits, counters);
  // A weight, change or sum beyond the REAL range turns the sum infinite or
  // not a number; the checked path then raises the failure.
  if (!std::isfinite(sum)) return false;
  bool taken;
  const Real power = fastPower(sum, tables.hiddenCountReal, counters, taken);
  if (!taken) return false;
  merit = static_cast<Real>(static_cast<Extended>(power) * tables.meritFactor);
  return true;
}

}  // namespace detail
}  // namespace velkstan::kernel
