#include "numeric/real.hpp"

#include <cfloat>

namespace velkstan {

void raiseFailure(std::string_view message, std::uint16_t code, std::uint16_t status,
                  FailureSite site, std::uint16_t unit) {
  throw Failure(message, code, status, site, unit);
}

void failIndefinite(FailureSite site) { raiseFailure(MESSAGE_INDEFINITE, CODE_INDEFINITE, 0, site); }
void failDivideByZero(FailureSite site) {
  raiseFailure(MESSAGE_DIVIDE_BY_ZERO, CODE_DIVIDE_BY_ZERO, 0, site);
}
void failOverflow(FailureSite site) { raiseFailure(MESSAGE_OVERFLOW, CODE_OVERFLOW, 0, site); }

Ordering compareReal(Real a, Real b) {
  if (std::isnan(a) || std::isnan(b)) failIndefinite(FailureSite::Compare);
  if (a < b) return Ordering::Less;
  if (a > b) return Ordering::Greater;
  return Ordering::Equal;
}

Real realMin(Real a, Real b) { return compareReal(b, a) == Ordering::Greater ? a : b; }

Real realMax(Real a, Real b) { return compareReal(a, b) == Ordering::Greater ? a : b; }

Integer truncateToInteger(Extended x) {
  const Extended whole = truncateReal(x);
  // The range check also rejects a non-number (every comparison with it is false).
  if (!(whole >= -2147483648.0L && whole <= 2147483647.0L)) {
    failIndefinite(FailureSite::TruncateToInteger);
  }
  return static_cast<Integer>(whole);
}

Real powInteger(Real x, Integer n) {
  Extended acc = 1.0L;
  Extended base = static_cast<Extended>(x);
  // |n| as an unsigned 32-bit value: well defined for -2147483648 too.
  std::uint32_t m = n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  for (;;) {
    if (m & 1u) acc = acc * base;
    m >>= 1;
    if (m == 0) break;
    base = base * base;
  }
  // An extended overflow in the squaring ends the run like any other overflow;
  // with n < 0 the reciprocal would otherwise turn it into a silent 0.0
  // (powInteger(2.0f, -2147483648) is 2101, not 0.0).
  if (std::isinf(acc)) failOverflow(FailureSite::PowInteger);
  if (n < 0) {
    if (acc == 0.0L) failDivideByZero(FailureSite::PowInteger);
    acc = 1.0L / acc;
  }
  const Real r = static_cast<Real>(acc);
  if (!std::isfinite(r)) failOverflow(FailureSite::PowInteger);
  return r;
}

namespace {

// x > 0 (or the magnitude of a negative base): |x|^y in extended precision,
// rounded to REAL; a result at or above the largest REAL ends the run.
Real positivePower(Extended x, Real y) {
  const Extended value = ::powl(x, static_cast<Extended>(y));
  if (!(value < static_cast<Extended>(FLT_MAX))) failOverflow(FailureSite::Pow);
  return static_cast<Real>(value);
}

bool isZeroOrDenormal(Real x) { return std::fpclassify(x) == FP_ZERO || std::fpclassify(x) == FP_SUBNORMAL; }

}  // namespace

Real pow(Real x, Real y) {
  if (std::isnan(x) || std::isnan(y)) {
    raiseFailure(MESSAGE_NEGATIVE_POWER, CODE_NEGATIVE_POWER, 0, FailureSite::Pow);
  }
  if (y == 0.0f) return 1.0f;
  if (isZeroOrDenormal(x)) {
    if (y > 0.0f) return 0.0f;
    // Zero (or a denormal) to a negative power: a division by zero.
    failDivideByZero(FailureSite::Pow);
  }
  if (x > 0.0f) return positivePower(static_cast<Extended>(x), y);
  // Negative normal base: only a whole exponent below 2^64 in magnitude.
  const Extended wy = static_cast<Extended>(y);
  if (truncateReal(wy) != wy || std::fabs(wy) >= 18446744073709551616.0L) {
    raiseFailure(MESSAGE_NEGATIVE_POWER, CODE_NEGATIVE_POWER, 0, FailureSite::Pow);
  }
  const Real magnitude = positivePower(-static_cast<Extended>(x), y);
  const bool odd = std::fmod(wy, 2.0L) != 0.0L;
  return odd ? -magnitude : magnitude;
}

Real sqrt(Real x) {
  if (isZeroOrDenormal(x)) return 0.0f;
  if (std::isnan(x) || x < 0.0f) {
    raiseFailure(MESSAGE_SQRT_NEGATIVE, CODE_SQRT_NEGATIVE, 0, FailureSite::Sqrt);
  }
  return storeReal(::sqrtl(static_cast<Extended>(x)));
}

}  // namespace velkstan
