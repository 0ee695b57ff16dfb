// REAL arithmetic: REAL is IEEE single, every expression is evaluated in the
// x87 extended format (64-bit significand) and rounded to REAL only where it is
// stored. Knows nothing of text, units or the analysis.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/failure.hpp"

namespace velkstan {

using Real = float;
using Integer = std::int32_t;
using Extended = long double;

static_assert(std::numeric_limits<Real>::digits == 24 && std::numeric_limits<Real>::is_iec559,
              "REAL must be IEEE single precision");
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the extended format must have a 64-bit significand (x86-64 long double)");

/// The arithmetic failure texts. Four of them are words each followed by one
/// blank, so the trailing blank is part of the text.
inline constexpr std::string_view MESSAGE_INDEFINITE = "REAL Indefinite (uninitialized or previous error)";  // 49
inline constexpr std::string_view MESSAGE_DIVIDE_BY_ZERO = "REAL divide by zero ";                             // 20
inline constexpr std::string_view MESSAGE_OVERFLOW = "REAL math overflow ";                                    // 19
inline constexpr std::string_view MESSAGE_SQRT_NEGATIVE = "SQRT of negative argument ";                        // 26
inline constexpr std::string_view MESSAGE_NEGATIVE_POWER = "negative REAL to REAL power ";                     // 28

inline constexpr std::uint16_t CODE_DIVIDE_BY_ZERO = 2100;
inline constexpr std::uint16_t CODE_OVERFLOW = 2101;
inline constexpr std::uint16_t CODE_SQRT_NEGATIVE = 2104;
inline constexpr std::uint16_t CODE_NEGATIVE_POWER = 2133;
inline constexpr std::uint16_t CODE_INDEFINITE = 2136;

[[noreturn]] void failIndefinite(FailureSite site);
[[noreturn]] void failDivideByZero(FailureSite site);
[[noreturn]] void failOverflow(FailureSite site);

/// Rounds an extended value to REAL once (x87 store, round to nearest even).
/// Throws 2101 when the rounded value is infinite (magnitude beyond the largest
/// REAL) and 2136 for a non-number. Underflow gives a denormal or zero.
/// Example: storeReal(2.0e19L * 2.0e19L / 4.0L) is about 1.0e38.
inline Real storeReal(Extended x) {
  const Real r = static_cast<Real>(x);
  if (!std::isfinite(r)) [[unlikely]] {
    if (std::isnan(x)) failIndefinite(FailureSite::StoreReal);
    failOverflow(FailureSite::StoreReal);
  }
  return r;
}

/// a / b in extended precision. Throws 2136 for 0/0 (or a non-number operand)
/// and 2100 for a non-zero number divided by zero.
inline Extended divideChecked(Extended a, Extended b) {
  if (b == 0.0L || std::isnan(a) || std::isnan(b)) [[unlikely]] {
    if (std::isnan(a) || std::isnan(b) || a == 0.0L) failIndefinite(FailureSite::Divide);
    failDivideByZero(FailureSite::Divide);
  }
  return a / b;
}

enum class Ordering { Less, Equal, Greater };

/// The exact order of two REALs; -0.0 equals +0.0. Throws 2136 on a non-number.
Ordering compareReal(Real a, Real b);

/// a when b > a, otherwise b (on equality the second argument: realMin(+0,-0) is -0).
Real realMin(Real a, Real b);
/// a when a > b, otherwise b (on equality the second argument).
Real realMax(Real a, Real b);

/// The whole number toward zero, in extended precision: truncateReal(-2.7) is -2.0.
inline Extended truncateReal(Extended x) { return std::trunc(x); }

/// truncateReal then conversion to INTEGER. Throws 2136 for a whole number
/// outside -2147483648..2147483647 (and a non-number).
/// Example: truncateToInteger(1.0L / 0.1f) is 9.
Integer truncateToInteger(Extended x);

/// x to the INTEGER power n by repeated squaring in extended precision, rounded
/// once to REAL. n = 0 gives 1.0; n < 0 with x = 0 throws 2100; a result beyond
/// the REAL range, or a squaring beyond the extended range (also for n < 0),
/// throws 2101. Example: powInteger(2.0e19f, 2) throws 2101.
Real powInteger(Real x, Integer n);

/// x to the REAL power y, formed in extended precision and rounded to REAL.
/// Zero or denormal x with y > 0 gives +0.0; y = 0 gives 1.0; zero or denormal
/// x with y < 0 is a division by zero and throws 2100 (pow(0, -1) is 1/0); a
/// result at or above the largest REAL throws 2101; a negative base with a
/// non-whole exponent, or a non-number, throws 2133.
/// Example: pow(64, 0.333f) is 3.9944587.
Real pow(Real x, Real y);

/// Square root correctly rounded in extended precision, then rounded to REAL.
/// Zero and denormals give +0.0; a negative normal or a non-number throws 2104.
Real sqrt(Real x);

}  // namespace velkstan
