// REAL arithmetic: the checked store and division, ordering, the truncations,
// the INTEGER and REAL powers, the square root and the Failure they throw.
// Expected REAL bits come from tests/tools/gen_real_values.py (the decimal
// module at 80 digits, rounded exactly to the nearest REAL), never from this
// code. The failure texts are spelled out here rather than taken from the
// header, so that a changed constant is caught.
#include "numeric/real.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "support/failures.hpp"

namespace velkstan {
namespace {

constexpr std::string_view TEXT_INDEFINITE = "REAL Indefinite (uninitialized or previous error)";
constexpr std::string_view TEXT_DIVIDE_BY_ZERO = "REAL divide by zero ";
constexpr std::string_view TEXT_OVERFLOW = "REAL math overflow ";
constexpr std::string_view TEXT_SQRT_NEGATIVE = "SQRT of negative argument ";
constexpr std::string_view TEXT_NEGATIVE_POWER = "negative REAL to REAL power ";
static_assert(TEXT_INDEFINITE.size() == 49 && TEXT_DIVIDE_BY_ZERO.size() == 20 && TEXT_OVERFLOW.size() == 19 &&
              TEXT_SQRT_NEGATIVE.size() == 26 && TEXT_NEGATIVE_POWER.size() == 28);

struct ExpectedFailure {
  std::uint16_t code;
  std::string_view message;
};
constexpr ExpectedFailure FAIL_INDEFINITE{2136, TEXT_INDEFINITE};
constexpr ExpectedFailure FAIL_DIVIDE_BY_ZERO{2100, TEXT_DIVIDE_BY_ZERO};
constexpr ExpectedFailure FAIL_OVERFLOW{2101, TEXT_OVERFLOW};
constexpr ExpectedFailure FAIL_SQRT_NEGATIVE{2104, TEXT_SQRT_NEGATIVE};
constexpr ExpectedFailure FAIL_NEGATIVE_POWER{2133, TEXT_NEGATIVE_POWER};

float realFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

const float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
const float LARGEST = realFromBits(0x7F7FFFFFu);
const float BELOW_LARGEST = realFromBits(0x7F7FFFFEu);
const float SMALLEST_NORMAL = realFromBits(0x00800000u);
const float LARGEST_DENORMAL = realFromBits(0x007FFFFFu);
const float SMALLEST_DENORMAL = realFromBits(0x00000001u);
const float DENORMAL_1E40 = realFromBits(0x000116C2u);  // the REAL nearest to 1.0e-40
const float REAL_0333 = realFromBits(0x3EAA7EFAu);      // the REAL nearest to 0.333

// Runs `action`, which must throw a Failure with this code, message (bytes and
// length), status 0 and site.
template <class Action>
void expectFailure(Action action, ExpectedFailure expected, FailureSite site) {
  const Failure failure = velkstan::testing::failureOf(action);
  EXPECT_EQ(failure.code(), expected.code);
  EXPECT_EQ(failure.message(), expected.message);
  EXPECT_EQ(failure.message().size(), expected.message.size());
  EXPECT_EQ(failure.status(), 0);
  EXPECT_EQ(failure.site(), site);
}

// ---------------------------------------------------------------------------
// Failure

// The message is kept byte for byte with its length, an embedded NUL and a
// trailing blank included; code, status and site come back unchanged.
TEST(Failure, CarriesMessageBytesCodeStatusAndSite) {
  constexpr std::string_view message{"a\0b ", 4};
  try {
    raiseFailure(message, 1234, 17, FailureSite::ReadUnit);
    ADD_FAILURE() << "raiseFailure returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), message);
    EXPECT_EQ(failure.message().size(), 4u);
    EXPECT_EQ(failure.code(), 1234);
    EXPECT_EQ(failure.status(), 17);
    EXPECT_EQ(failure.site(), FailureSite::ReadUnit);
    EXPECT_STREQ(failure.what(), "velkstan failure");
  }
}

// The message holds at most 80 bytes: 79 and 80 are kept whole, 81 is cut.
TEST(Failure, MessageCutAtEightyBytes) {
  const std::string long_text(81, 'x');
  for (std::size_t length : {std::size_t{79}, std::size_t{80}, std::size_t{81}}) {
    SCOPED_TRACE(length);
    const Failure failure(std::string_view(long_text).substr(0, length), 1, 0, FailureSite::None);
    EXPECT_EQ(failure.message(), std::string_view(long_text).substr(0, length < 80 ? length : 80));
  }
}

// Regression: an empty view (null data) was handed to memcpy.
TEST(Failure, EmptyMessage) {
  const Failure failure(std::string_view{}, 1, 0, FailureSite::None);
  EXPECT_TRUE(failure.message().empty());
}

// ---------------------------------------------------------------------------
// storeReal and divideChecked

// An extended value is rounded to REAL once, to nearest even. The rounding
// limit is the halfway point 2^128 - 2^103 between the largest REAL and 2^128:
// at it the tie goes to 2^128 (an overflow), just below it the largest REAL.
TEST(StoreReal, RoundsOnceAtTheLimits) {
  constexpr Extended ROUNDING_LIMIT = 0x1.ffffffp+127L;
  const Extended belowLimit = std::nextafter(ROUNDING_LIMIT, 0.0L);
  struct Case {
    Extended value;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {static_cast<Extended>(LARGEST), 0x7F7FFFFFu},
      {belowLimit, 0x7F7FFFFFu},
      {-belowLimit, 0xFF7FFFFFu},
      {0.1L, 0x3DCCCCCDu},
      {-0.0L, 0x80000000u},
      {1.0e-40L, 0x000116C2u},                      // underflow to a denormal, no failure
      {0x1p-150L, 0x00000000u},                     // half the smallest denormal: the tie goes to 0
      {std::nextafter(0x1p-150L, 1.0L), 0x00000001u},
      {(2.0e19L * 2.0e19L) / 4.0L, 0x7E967699u},   // the intermediate 4e38 stays extended
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(storeReal(cases[i].value)), cases[i].bits);
  }
  expectFailure([&] { (void)storeReal(ROUNDING_LIMIT); }, FAIL_OVERFLOW, FailureSite::StoreReal);
  expectFailure([&] { (void)storeReal(-ROUNDING_LIMIT); }, FAIL_OVERFLOW, FailureSite::StoreReal);
  expectFailure([] { (void)storeReal(4.0e38L); }, FAIL_OVERFLOW, FailureSite::StoreReal);
  expectFailure([] { (void)storeReal(std::numeric_limits<Extended>::quiet_NaN()); }, FAIL_INDEFINITE,
                FailureSite::StoreReal);
}

// 0/0 (either zero's sign) and any non-number operand are invalid (2136); a
// non-zero number over zero is a division by zero (2100).
TEST(DivideChecked, ZeroDivisorAndNonNumbers) {
  EXPECT_EQ(divideChecked(6.0L, 3.0L), 2.0L);
  EXPECT_EQ(divideChecked(1.0L, 3.0L), 1.0L / 3.0L);
  EXPECT_EQ(divideChecked(0.0L, -5.0L), 0.0L);
  const Extended nan = std::numeric_limits<Extended>::quiet_NaN();
  const Extended denormal = static_cast<Extended>(SMALLEST_DENORMAL);
  struct Case {
    Extended a, b;
    ExpectedFailure failure;
  };
  const Case cases[] = {
      {0.0L, 0.0L, FAIL_INDEFINITE},        {-0.0L, 0.0L, FAIL_INDEFINITE},      {0.0L, -0.0L, FAIL_INDEFINITE},
      {nan, 1.0L, FAIL_INDEFINITE},         {1.0L, nan, FAIL_INDEFINITE},        {nan, 0.0L, FAIL_INDEFINITE},
      {1.0L, 0.0L, FAIL_DIVIDE_BY_ZERO},    {-1.0L, 0.0L, FAIL_DIVIDE_BY_ZERO},  {1.0L, -0.0L, FAIL_DIVIDE_BY_ZERO},
      {denormal, 0.0L, FAIL_DIVIDE_BY_ZERO},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    expectFailure([&] { (void)divideChecked(cases[i].a, cases[i].b); }, cases[i].failure, FailureSite::Divide);
  }
}

// ---------------------------------------------------------------------------
// compareReal, realMin, realMax

// The exact order; -0.0 equals +0.0 and denormals are ordered by value.
TEST(CompareReal, ExactOrder) {
  struct Case {
    float a, b;
    Ordering expected;
  };
  const Case cases[] = {
      {1.0f, 2.0f, Ordering::Less},
      {2.0f, 1.0f, Ordering::Greater},
      {0.0f, -0.0f, Ordering::Equal},
      {-0.0f, 0.0f, Ordering::Equal},
      {SMALLEST_DENORMAL, 0.0f, Ordering::Greater},
      {-SMALLEST_DENORMAL, -0.0f, Ordering::Less},
      {LARGEST_DENORMAL, SMALLEST_NORMAL, Ordering::Less},
      {BELOW_LARGEST, LARGEST, Ordering::Less},
      {-LARGEST, -LARGEST, Ordering::Equal},
      {realFromBits(0x3F800001u), 1.0f, Ordering::Greater},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(compareReal(cases[i].a, cases[i].b), cases[i].expected);
  }
}

// A non-number on either side ends the run with 2136, also through min and max.
TEST(CompareReal, NonNumberIsIndefinite) {
  expectFailure([] { (void)compareReal(QUIET_NAN, 1.0f); }, FAIL_INDEFINITE, FailureSite::Compare);
  expectFailure([] { (void)compareReal(1.0f, QUIET_NAN); }, FAIL_INDEFINITE, FailureSite::Compare);
  expectFailure([] { (void)realMin(QUIET_NAN, 1.0f); }, FAIL_INDEFINITE, FailureSite::Compare);
  expectFailure([] { (void)realMin(1.0f, QUIET_NAN); }, FAIL_INDEFINITE, FailureSite::Compare);
  expectFailure([] { (void)realMax(QUIET_NAN, 1.0f); }, FAIL_INDEFINITE, FailureSite::Compare);
  expectFailure([] { (void)realMax(1.0f, QUIET_NAN); }, FAIL_INDEFINITE, FailureSite::Compare);
}

// On equality both return the second argument: realMin(+0, -0) and
// realMax(+0, -0) are -0.0, with the sign bit set.
TEST(RealMinMax, EqualityGivesSecondArgument) {
  EXPECT_EQ(bitsOf(realMin(0.0f, -0.0f)), 0x80000000u);
  EXPECT_EQ(bitsOf(realMax(0.0f, -0.0f)), 0x80000000u);
  EXPECT_EQ(bitsOf(realMin(-0.0f, 0.0f)), 0x00000000u);
  EXPECT_EQ(bitsOf(realMax(-0.0f, 0.0f)), 0x00000000u);
  EXPECT_EQ(realMin(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(realMin(2.0f, 1.0f), 1.0f);
  EXPECT_EQ(realMax(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(realMax(2.0f, 1.0f), 2.0f);
  EXPECT_EQ(realMin(-SMALLEST_DENORMAL, SMALLEST_DENORMAL), -SMALLEST_DENORMAL);
  EXPECT_EQ(realMax(-LARGEST, LARGEST), LARGEST);
}

// ---------------------------------------------------------------------------
// truncateReal and truncateToInteger

// The whole number toward zero; x - truncateReal(x) is exact with the sign of x.
TEST(TruncateReal, TowardZero) {
  EXPECT_EQ(truncateReal(2.7L), 2.0L);
  EXPECT_EQ(truncateReal(-2.7L), -2.0L);
  EXPECT_EQ(truncateReal(0.4L), 0.0L);
  const Extended x = 1.0L / static_cast<Extended>(0.1f);  // 9.99999985...
  EXPECT_EQ(truncateReal(x), 9.0L);
  EXPECT_EQ(x - truncateReal(x) + 9.0L, x);
  EXPECT_TRUE(std::signbit(-2.7L - truncateReal(-2.7L)));
}

// The quotient 1.0 / REAL(0.1) is 9.99999985... in extended and truncates to
// 9; stored as a REAL first it would be 10.0.
TEST(TruncateToInteger, ExtendedQuotientIsNotRoundedFirst) {
  const Extended quotient = 1.0L / static_cast<Extended>(0.1f);
  EXPECT_EQ(truncateToInteger(quotient), 9);
  EXPECT_EQ(truncateToInteger(static_cast<Extended>(storeReal(quotient))), 10);
}

// The INTEGER range -2147483648..2147483647 at, inside and past both ends;
// the fraction is dropped before the check, so 2147483647.9 still fits.
TEST(TruncateToInteger, IntegerRangeLimits) {
  struct Case {
    Extended value;
    Integer expected;
  };
  const Case cases[] = {
      {2147483647.0L, 2147483647},  {2147483647.9L, 2147483647},  {-2147483648.0L, -2147483647 - 1},
      {-2147483648.9L, -2147483647 - 1}, {-0.5L, 0}, {0.5L, 0}, {-2.7L, -2}, {0.0L, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(truncateToInteger(cases[i].value), cases[i].expected);
  }
  for (Extended bad : {2147483648.0L, -2147483649.0L, 3.0e9L, -3.0e9L, 1.0e30L,
                       std::numeric_limits<Extended>::quiet_NaN()}) {
    SCOPED_TRACE(static_cast<double>(bad));
    expectFailure([&] { (void)truncateToInteger(bad); }, FAIL_INDEFINITE, FailureSite::TruncateToInteger);
  }
}

// ---------------------------------------------------------------------------
// powInteger

// Repeated squaring in extended precision, rounded to REAL once; n = 0 gives
// 1.0 for every x, 0.0 included; underflow gives a denormal or zero.
TEST(PowInteger, RoundedOnceToReal) {
  struct Case {
    float x;
    Integer n;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {3.0f, 2, 0x41100000u},                     // 9
      {3.0f, -2, 0x3DE38E39u},                    // 1/9
      {-2.0f, 3, 0xC1000000u},                    // -8
      {-2.0f, -1, 0xBF000000u},                   // -0.5
      {0.0f, 2, 0x00000000u},
      {0.0f, 0, 0x3F800000u},
      {QUIET_NAN, 0, 0x3F800000u},                // n = 0 never looks at x
      {2.0f, 127, 0x7F000000u},
      {2.0f, -149, 0x00000001u},                  // the smallest denormal
      {realFromBits(0x1E3CE508u), 2, 0x000116C2u},  // REAL(1e-20) squared: a denormal
      {1.0e-30f, 2, 0x00000000u},                 // underflow to zero, no failure
      {LARGEST, 1, 0x7F7FFFFFu},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(powInteger(cases[i].x, cases[i].n)), cases[i].bits);
  }
}

// The result is checked when it is rounded to REAL: 2.0e19 squared (4e38) is
// beyond the largest REAL; a zero base to a negative power divides by zero.
TEST(PowInteger, OverflowAndDivideByZero) {
  expectFailure([] { (void)powInteger(2.0e19f, 2); }, FAIL_OVERFLOW, FailureSite::PowInteger);
  expectFailure([] { (void)powInteger(2.0f, 128); }, FAIL_OVERFLOW, FailureSite::PowInteger);
  expectFailure([] { (void)powInteger(-LARGEST, 3); }, FAIL_OVERFLOW, FailureSite::PowInteger);
  expectFailure([] { (void)powInteger(0.0f, -1); }, FAIL_DIVIDE_BY_ZERO, FailureSite::PowInteger);
  expectFailure([] { (void)powInteger(-0.0f, -2); }, FAIL_DIVIDE_BY_ZERO, FailureSite::PowInteger);
}

// |n| is taken as an unsigned 32-bit value, so -2147483648 works like any n.
// An overflow of the extended squaring is an overflow, also for n < 0.
TEST(PowInteger, ExtremeExponents) {
  constexpr Integer MIN = std::numeric_limits<Integer>::min();
  constexpr Integer MAX = std::numeric_limits<Integer>::max();
  EXPECT_EQ(powInteger(1.0f, MIN), 1.0f);
  EXPECT_EQ(powInteger(-1.0f, MIN), 1.0f);
  EXPECT_EQ(powInteger(-1.0f, MAX), -1.0f);
  EXPECT_EQ(bitsOf(powInteger(0.5f, MAX)), 0x00000000u);
  expectFailure([] { (void)powInteger(2.0f, MAX); }, FAIL_OVERFLOW, FailureSite::PowInteger);
  // Regression: the overflowed squaring was inverted into a silent 0.0.
  expectFailure([] { (void)powInteger(2.0f, MIN); }, FAIL_OVERFLOW, FailureSite::PowInteger);
  // 0.5 squared underflows to 0 in extended; its reciprocal divides by zero.
  expectFailure([] { (void)powInteger(0.5f, MIN); }, FAIL_DIVIDE_BY_ZERO, FailureSite::PowInteger);
}

// ---------------------------------------------------------------------------
// pow

// Zero or denormal x to a positive power is +0.0 exactly (never -0.0); y = 0
// gives 1.0 for every number x; 1 to any power is 1.
TEST(Pow, SpecialOperands) {
  struct Case {
    float x, y;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {0.0f, 3.0f, 0x00000000u},          {-0.0f, 3.0f, 0x00000000u},
      {DENORMAL_1E40, 0.5f, 0x00000000u}, {-LARGEST_DENORMAL, 2.0f, 0x00000000u},
      {SMALLEST_DENORMAL, REAL_0333, 0x00000000u},
      {1.0f, REAL_0333, 0x3F800000u},     {1.0f, -7.5f, 0x3F800000u},
      {0.0f, 0.0f, 0x3F800000u},          {-0.0f, 0.0f, 0x3F800000u},
      {DENORMAL_1E40, 0.0f, 0x3F800000u}, {-5.0f, 0.0f, 0x3F800000u},
      {LARGEST, 0.0f, 0x3F800000u},       {LARGEST, -0.0f, 0x3F800000u},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(velkstan::pow(cases[i].x, cases[i].y)), cases[i].bits);
  }
}

// x^y formed in extended precision and rounded to REAL: 64^0.333 is
// 3.9944587, not 4; results near both ends of the REAL range.
TEST(Pow, PositiveBaseRoundedToReal) {
  struct Case {
    float x, y;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {64.0f, REAL_0333, 0x407FA536u},             // 3.9944587
      {9.0f, 0.5f, 0x40400000u},                   // 3
      {3.0f, -2.0f, 0x3DE38E39u},                  // 1/9
      {10.0f, 38.0f, 0x7E967699u},                 // 1e38
      {2.0f, 127.5f, 0x7F3504F3u},                 // 2.4061597e38
      {2.0f, realFromBits(0x42FFFFFFu), 0x7F7FFFA7u},  // 2^(128 - 2^-17), just below the largest
      {2.0f, -149.0f, 0x00000001u},                // the smallest denormal
      {2.0f, -200.0f, 0x00000000u},                // underflow to zero, no failure
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(velkstan::pow(cases[i].x, cases[i].y)), cases[i].bits);
  }
}

// REAL(N)^0.333 for the observation counts that size the network.
TEST(Pow, SizingValues) {
  struct Case {
    float n;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {27.0f, 0x403FCA08u},    // 2.996706
      {28.0f, 0x4042203Fu},    // 3.0332181
      {65.0f, 0x40807BFCu},    // 4.0151348
      {100.0f, 0x40944D93u},   // 4.6344695
      {1000.0f, 0x411FA1CCu},  // 9.977001
      {1007.0f, 0x412000D5u},  // 10.000203
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.n));
    EXPECT_EQ(bitsOf(velkstan::pow(c.n, REAL_0333)), c.bits);
  }
}

// A negative normal base takes only a whole exponent below 2^64 in magnitude,
// the sign following the exponent's parity; anything else, and a non-number
// operand, is 2133.
TEST(Pow, NegativeBase) {
  struct Case {
    float x, y;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {-2.0f, 3.0f, 0xC1000000u},                // -8
      {-2.0f, 2.0f, 0x40800000u},                // 4
      {-2.0f, -1.0f, 0xBF000000u},               // -0.5
      {-2.0f, -2.0f, 0x3E800000u},               // 0.25
      {-1.0f, realFromBits(0x5F7FFFFFu), 0x3F800000u},  // the largest REAL below 2^64 (even)
      {-1.0f, 16777215.0f, 0xBF800000u},         // 2^24 - 1 (odd)
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(velkstan::pow(cases[i].x, cases[i].y)), cases[i].bits);
  }
  struct Bad {
    float x, y;
  };
  const Bad bad[] = {
      {-2.0f, 0.5f},       {-8.0f, REAL_0333},      {-1.0f, realFromBits(0x5F800000u)},  // 2^64
      {-SMALLEST_NORMAL, 0.5f}, {QUIET_NAN, 1.0f}, {1.0f, QUIET_NAN}, {QUIET_NAN, 0.0f},
  };
  for (std::size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(i);
    expectFailure([&] { (void)velkstan::pow(bad[i].x, bad[i].y); }, FAIL_NEGATIVE_POWER, FailureSite::Pow);
  }
}

// Zero (either sign) or a denormal to a negative power is a division by zero:
// 2100, like 1.0 / 0.0; a zero exponent still gives 1.0 first.
TEST(Pow, ZeroBaseNegativeExponentDividesByZero) {
  const float bases[] = {0.0f, -0.0f, SMALLEST_DENORMAL, -LARGEST_DENORMAL};
  const float exponents[] = {-1.0f, -REAL_0333, -LARGEST, -SMALLEST_DENORMAL};
  for (float x : bases) {
    for (float y : exponents) {
      SCOPED_TRACE(::testing::Message() << std::hex << bitsOf(x) << " ^ " << bitsOf(y));
      expectFailure([&] { (void)velkstan::pow(x, y); }, FAIL_DIVIDE_BY_ZERO, FailureSite::Pow);
    }
  }
}

// A result at or above the largest REAL ends the run with 2101: the largest
// REAL itself fails, the REAL below it does not.
TEST(Pow, OverflowAtTheLargestReal) {
  EXPECT_EQ(velkstan::pow(BELOW_LARGEST, 1.0f), BELOW_LARGEST);
  struct Case {
    float x, y;
  };
  const Case cases[] = {{LARGEST, 1.0f}, {2.0f, 128.0f}, {10.0f, 39.0f}, {-2.0f, 129.0f}, {-2.0f, 128.0f}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    expectFailure([&] { (void)velkstan::pow(cases[i].x, cases[i].y); }, FAIL_OVERFLOW, FailureSite::Pow);
  }
}

// ---------------------------------------------------------------------------
// sqrt

// Correctly rounded in extended, then to REAL; zero and denormals of either
// sign give +0.0; a negative normal or a non-number is 2104.
TEST(Sqrt, ValuesAndFailures) {
  struct Case {
    float x;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x00000000u},          {-0.0f, 0x00000000u},         {DENORMAL_1E40, 0x00000000u},
      {-LARGEST_DENORMAL, 0x00000000u}, {9.0f, 0x40400000u},      {2.0f, 0x3FB504F3u},
      {LARGEST, 0x5F7FFFFFu},       {SMALLEST_NORMAL, 0x20000000u}, {realFromBits(0x3F7FFFFFu), 0x3F7FFFFFu},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(velkstan::sqrt(cases[i].x)), cases[i].bits);
  }
  for (float bad : {-1.0f, -SMALLEST_NORMAL, -LARGEST, QUIET_NAN}) {
    SCOPED_TRACE(static_cast<double>(bad));
    expectFailure([&] { (void)velkstan::sqrt(bad); }, FAIL_SQRT_NEGATIVE, FailureSite::Sqrt);
  }
}

}  // namespace
}  // namespace velkstan
