// Number fields: INTEGER fields, REAL fields in fixed and exponent form, the
// raw decimal digits and their rounding to 7 significant digits.
//
// The expected REAL fields and raw digits were made by
// tests/tools/gen_number_fields.py, which decodes each REAL exactly and builds
// its field twice: by exact rational rounding to 7 digits, and by emulating
// the conversion's steps with exact 64-bit-significand rounding. Every table
// entry is one where the two agree; the trailing comment gives the REAL's
// exact value, cut to 12 digits. The sweep at the end computes its reference
// independently, from glibc's exact printf expansion of the value.
#include "textio/number_fields.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velkstan {
namespace {

struct Case {
  std::uint32_t bits;
  std::string_view expected;
};

void expectFields(const Case* cases, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const float value = std::bit_cast<float>(cases[i].bits);
    const NumberField field = formatRealField(value);
    EXPECT_EQ(field.view(), cases[i].expected) << "bits " << std::hex << cases[i].bits;
    EXPECT_EQ(field.length, static_cast<int>(cases[i].expected.size()));
  }
}

template <std::size_t N>
void expectFields(const Case (&cases)[N]) {
  expectFields(cases, N);
}

// ---------------------------------------------------------------------------
// Worked examples

// One REAL of each form (the REAL nearest to each number: fixed form for zero
// and 1 <= |x| < 1e8 in 17 characters, exponent form otherwise in 14, a tie,
// both edges of the fixed form, the extremes, the infinities) and INTEGERs
// right-aligned in 12 columns.
TEST(NumberFields, Examples) {
  const Case reals[] = {
      {0x3F800000u, "        1.0000000"},  // 1e0
      {0x3DFCD6DEu, " 1.234567E-001"},  // 1.23456701636...e-1
      {0x47F1205Au, "   123456.7000000"},  // 1.23456703125e5
      {0x3727C5ACu, " 1.000000E-005"},  // 9.99999974737...e-6
      {0xD41184E7u, "-2.500000E+012"},  // -2.49999995699...e12
      {0x00000000u, "         .0000000"},  // 0
      {0x80000000u, "         .0000000"},  // -0
      {0xBF800000u, "       -1.0000000"},  // -1e0
      {0x3F000000u, " 5.000000E-001"},  // 5e-1
      {0x41200000u, "       10.0000000"},  // 1e1
      {0x3F2AAAABu, " 6.666667E-001"},  // 6.66666686534...e-1 2/3
      {0x4B3C614Eu, " 12345680.0000000"},  // 1.2345678e7
      {0x4996B43Cu, "  1234568.0000000"},  // 1.2345675e6 a tie
      {0x4CBEBC1Fu, " 99999990.0000000"},  // 9.9999992e7 largest REAL below 1e8
      {0x4CBEBC20u, " 1.000000E+008"},  // 1e8
      {0x3F7FFFFFu, " 9.999999E-001"},  // 9.99999940395...e-1 largest REAL below 1
      {0x7F7FFFFFu, " 3.402823E+038"},  // 3.40282346638...e38 largest REAL
      {0x00000001u, " 1.401298E-045"},  // 1.40129846432...e-45 smallest positive REAL
      {0x7F800000u, "*#INF*********"},  // +infinity
      {0xFF800000u, "*#INF*********"},  // -infinity
  };
  expectFields(reals);

  struct IntegerCase {
    Integer value;
    std::string_view expected;
  };
  const IntegerCase integers[] = {
      {1, "           1"},           {1024, "        1024"},         {-7, "          -7"},
      {0, "           0"},           {-1, "          -1"},           {10, "          10"},
      {2147483647, "  2147483647"},  {-2147483647 - 1, " -2147483648"},
  };
  for (std::size_t i = 0; i < std::size(integers); ++i) {
    SCOPED_TRACE(i);
    const NumberField field = formatIntegerField(integers[i].value);
    EXPECT_EQ(field.view(), integers[i].expected);
    EXPECT_EQ(field.length, INTEGER_FIELD_WIDTH);
  }
}

// ---------------------------------------------------------------------------
// REAL fields, one table per kind of corner

// An exact half at the eighth significant digit rounds away from zero; the
// neighbouring REALs round to nearest.
TEST(NumberFields, Ties) {
  const Case cases[] = {
      {0x4996B43Cu, "  1234568.0000000"},  // 1.2345675e6 a tie
      {0x4996B43Bu, "  1234567.0000000"},  // 1.234567375e6 below the tie
      {0x4996B43Du, "  1234568.0000000"},  // 1.234567625e6 above the tie
      {0xC996B43Cu, " -1234568.0000000"},  // -1.2345675e6 a negative tie
      {0x4AE99763u, "  7654322.0000000"},  // 7.6543215e6
      {0x49742408u, "  1000001.0000000"},  // 1.0000005e6
      {0x49F42404u, "  2000001.0000000"},  // 2.0000005e6
      {0x4AFFFFFFu, "  8388608.0000000"},  // 8.3886075e6 largest REAL with a .5
      {0x4AFFFFFDu, "  8388607.0000000"},  // 8.3886065e6
      {0x4B189685u, " 10000010.0000000"},  // 1.0000005e7 a tie at the eighth digit
      {0x4B18968Fu, " 10000020.0000000"},  // 1.0000015e7
      {0x4B7FFFFFu, " 16777220.0000000"},  // 1.6777215e7 2^24 - 1
      {0x4B3C6141u, " 12345670.0000000"},  // 1.2345665e7
      {0xCB3C6141u, "-12345670.0000000"},  // -1.2345665e7
      {0x3A000000u, " 4.882813E-004"},  // 4.8828125e-4 2^-11
      {0x3EF60000u, " 4.804688E-001"},  // 4.8046875e-1 123/256
      {0x3F7F0000u, " 9.960938E-001"},  // 9.9609375e-1 255/256
      {0x3C600000u, " 1.367188E-002"},  // 1.3671875e-2 7/512
      {0xBC600000u, "-1.367188E-002"},  // -1.3671875e-2
      {0x3EF5FFFEu, " 4.804687E-001"},  // 4.80468690395...e-1 not a tie: below
      {0x3EF60001u, " 4.804688E-001"},  // 4.80468779802...e-1 not a tie: above
      {0x449A5229u, "     1234.5680000"},  // 1.23456750488...e3 nearest REAL is above the tie
      {0x449A5221u, "     1234.5670000"},  // 1.23456652832...e3 nearest REAL is below the tie
  };
  expectFields(cases);
}

// A round-up carries through trailing nines; a carry out of the first digit
// gives the digit 1 and one more decimal place of exponent.
TEST(NumberFields, CarryIntoNewDigit) {
  const Case cases[] = {
      {0x3727C5ACu, " 1.000000E-005"},  // 9.99999974737...e-6
      {0x3C23D70Au, " 1.000000E-002"},  // 9.99999977648...e-3
      {0x358637BDu, " 1.000000E-006"},  // 9.99999997475...e-7
      {0x3089705Fu, " 1.000000E-009"},  // 9.99999971718...e-10
      {0x1E3CE508u, " 1.000000E-020"},  // 9.99999968265...e-21
      {0x02081CEAu, " 1.000000E-037"},  // 9.99999991097...e-38
      {0x51BA43B7u, " 1.000000E+011"},  // 9.9999997952e10
      {0x5368D4A5u, " 1.000000E+012"},  // 9.99999995904e11
      {0x5F0AC723u, " 1.000000E+019"},  // 9.9999999805...e18
      {0x7E967699u, " 1.000000E+038"},  // 9.99999968028...e37
      {0xB727C5ACu, "-1.000000E-005"},  // -9.99999974737...e-6
      {0xFE967699u, "-1.000000E+038"},  // -9.99999968028...e37
      {0x49F423FCu, "  2000000.0000000"},  // 1.9999995e6
      {0x4B170FE0u, "  9900000.0000000"},  // 9.9e6
      {0x47F22FFAu, "   124000.0000000"},  // 1.23999953125e5
      {0x3FFFFFFFu, "        2.0000000"},  // 1.99999988079...e0
      {0x47C34FFFu, "    99999.9900000"},  // 9.99999921875e4
      {0x4A98967Fu, "  5000000.0000000"},  // 4.9999995e6
  };
  expectFields(cases);
}

// The largest and smallest normal REALs, and both edges of the fixed form:
// fixed for 1 <= |x| < 1e8, exponent form below 1 and from 1e8.
TEST(NumberFields, Extremes) {
  const Case cases[] = {
      {0x7F7FFFFFu, " 3.402823E+038"},  // 3.40282346638...e38 largest REAL
      {0x7F7FFFFEu, " 3.402823E+038"},  // 3.40282326356...e38 below the largest
      {0xFF7FFFFFu, "-3.402823E+038"},  // -3.40282346638...e38 most negative REAL
      {0x00800000u, " 1.175494E-038"},  // 1.17549435082...e-38 smallest normal
      {0x00800001u, " 1.175494E-038"},  // 1.17549449095...e-38 above the smallest normal
      {0x80800000u, "-1.175494E-038"},  // -1.17549435082...e-38 -smallest normal
      {0x3F800000u, "        1.0000000"},  // 1e0 1
      {0x3F800001u, "        1.0000000"},  // 1.0000001192...e0 1 + 2^-23
      {0x3F7FFFFFu, " 9.999999E-001"},  // 9.99999940395...e-1 below 1
      {0xBF7FFFFFu, "-9.999999E-001"},  // -9.99999940395...e-1 above -1
      {0x4CBEBC1Fu, " 99999990.0000000"},  // 9.9999992e7 largest below 1e8
      {0x4CBEBC20u, " 1.000000E+008"},  // 1e8 1e8
      {0x4CBEBC21u, " 1.000000E+008"},  // 1.00000008e8 above 1e8
      {0x7E967699u, " 1.000000E+038"},  // 9.99999968028...e37
      {0x006CE3EEu, " 9.999999E-039"},  // 9.99999935045...e-39
      {0x0DA24260u, " 1.000000E-030"},  // 1.00000000317...e-30
      {0x7149F2CAu, " 1.000000E+030"},  // 1.00000001504...e30
      {0x4F000000u, " 2.147484E+009"},  // 2.147483648e9 2^31
      {0x5F800000u, " 1.844674E+019"},  // 1.84467440737...e19 2^64
      {0x7F000000u, " 1.701412E+038"},  // 1.7014118346...e38 2^127
  };
  expectFields(cases);
}

// Denormals are written like any other value, down to 2^-149 = 1.401298E-045.
TEST(NumberFields, Denormals) {
  const Case cases[] = {
      {0x00000001u, " 1.401298E-045"},  // 1.40129846432...e-45 2^-149
      {0x00000002u, " 2.802597E-045"},  // 2.80259692864...e-45 2^-148
      {0x00000003u, " 4.203895E-045"},  // 4.20389539297...e-45 3 x 2^-149
      {0x007FFFFFu, " 1.175494E-038"},  // 1.17549421069...e-38 largest denormal
      {0x00400000u, " 5.877472E-039"},  // 5.87747175411...e-39 2^-127
      {0x00000400u, " 1.434930E-042"},  // 1.43492962746...e-42 2^-139
      {0x000116C2u, " 9.999946E-041"},  // 9.99994610111...e-41
      {0x00012345u, " 1.044878E-040"},  // 1.04487819992...e-40
      {0x80000001u, "-1.401298E-045"},  // -1.40129846432...e-45 -2^-149
      {0x807FFFFFu, "-1.175494E-038"},  // -1.17549421069...e-38 -largest denormal
      {0x00100000u, " 1.469368E-039"},  // 1.46936793852...e-39 2^-129
      {0x00000007u, " 9.809089E-045"},  // 9.80908925027...e-45 7 x 2^-149
  };
  expectFields(cases);
}

// A minus sign in front for negative values in both forms, none for -0.0; a
// negative exponent-form field fills all 14 characters.
TEST(NumberFields, Sign) {
  const Case cases[] = {
      {0x80000000u, "         .0000000"},  // -0
      {0x00000000u, "         .0000000"},  // 0
      {0xBF800000u, "       -1.0000000"},  // -1e0
      {0xC2F6E979u, "     -123.4560000"},  // -1.23456001281...e2
      {0xCB3C614Eu, "-12345680.0000000"},  // -1.2345678e7
      {0xCCBEBC1Fu, "-99999990.0000000"},  // -9.9999992e7
      {0xBF000000u, "-5.000000E-001"},  // -5e-1
      {0xBDCCCCCDu, "-1.000000E-001"},  // -1.0000000149...e-1
      {0xD41184E7u, "-2.500000E+012"},  // -2.49999995699...e12
      {0x80000001u, "-1.401298E-045"},  // -1.40129846432...e-45 -2^-149
      {0xFF7FFFFFu, "-3.402823E+038"},  // -3.40282346638...e38 most negative
      {0xC0490FDBu, "       -3.1415930"},  // -3.14159274101...e0
      {0xB727C5ACu, "-1.000000E-005"},  // -9.99999974737...e-6
  };
  expectFields(cases);
}

// A value that is not finite: its text with an asterisk for the first
// character, then asterisks to 14 characters. Only the REAL FFC00000 is the
// indefinite one; every other non-number is 1#NAN.
TEST(NumberFields, NotFinite) {
  const Case cases[] = {
      {0x7F800000u, "*#INF*********"},  // +infinity
      {0xFF800000u, "*#INF*********"},  // -infinity
      {0xFFC00000u, "*#IND*********"},  // the indefinite non-number
      {0x7FC00000u, "*#NAN*********"},  // quiet, sign clear
      {0xFFC00001u, "*#NAN*********"},  // indefinite bits plus a payload bit
      {0x7FFFFFFFu, "*#NAN*********"},  // all fraction bits
      {0xFFFFFFFFu, "*#NAN*********"},  // all bits
      {0xFFE00000u, "*#NAN*********"},  // two top fraction bits
  };
  expectFields(cases);
}

// ---------------------------------------------------------------------------
// toDecimalDigits and roundToSignificant

// The 16 raw digits (trailing zeros dropped) and the exponent t of
// 0.digits x 10^t, before any rounding to 7 digits.
TEST(NumberFields, RawDecimalDigits) {
  struct RawCase {
    std::uint32_t bits;
    std::string_view digits;
    Integer exponent;
    bool negative;
  };
  const RawCase cases[] = {
      {0x447A0000u, "1", 4, false},  // 1e3 the scaling leaves u a tenth of 2^-64 below 0.1
      {0x3F800000u, "1", 1, false},  // 1e0
      {0x3DCCCCCDu, "1000000014901161", 0, false},  // 1.0000000149...e-1
      {0x41200000u, "1", 2, false},  // 1e1
      {0x3F000000u, "5", 0, false},  // 5e-1
      {0x3F2AAAABu, "6666666865348816", 0, false},  // 6.66666686534...e-1 2/3
      {0x3EAAAAABu, "3333333432674408", 0, false},  // 3.33333343267...e-1 1/3
      {0x4996B43Cu, "12345675", 7, false},  // 1.2345675e6
      {0x47F1205Au, "123456703125", 6, false},  // 1.23456703125e5
      {0xD41184E7u, "2499999956992", 13, true},  // -2.49999995699...e12
      {0x4CBEBC1Fu, "99999992", 8, false},  // 9.9999992e7
      {0x4CBEBC20u, "1", 9, false},  // 1e8
      {0x3F7FFFFFu, "9999999403953552", 0, false},  // 9.99999940395...e-1
      {0x3727C5ACu, "9999999747378752", -5, false},  // 9.99999974737...e-6
      {0x7F7FFFFFu, "3402823466385289", 39, false},  // 3.40282346638...e38 largest REAL
      {0x00800000u, "1175494350822288", -37, false},  // 1.17549435082...e-38 smallest normal
      {0x00000001u, "1401298464324817", -44, false},  // 1.40129846432...e-45 smallest denormal
      {0x007FFFFFu, "1175494210692441", -37, false},  // 1.17549421069...e-38 largest denormal
      {0x000116C2u, "999994610111476", -40, false},  // 9.99994610111...e-41
      {0x7E967699u, "9999999680285692", 38, false},  // 9.99999968028...e37
      {0x006CE3EEu, "9999999350456404", -38, false},  // 9.99999935045...e-39
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const DecimalDigits d = toDecimalDigits(static_cast<double>(std::bit_cast<float>(cases[i].bits)));
    EXPECT_TRUE(d.finite);
    EXPECT_EQ(d.view(), cases[i].digits);
    EXPECT_EQ(d.exponent, cases[i].exponent);
    EXPECT_EQ(d.negative, cases[i].negative);
  }
}

// Doubles beyond the REAL range scale through the third octal digit of the
// decimal exponent (10^(d*64) and 10^(-d*64)); made by gen_number_fields.py
// --raw-double.
TEST(NumberFields, RawDigitsOfWideDoubles) {
  struct RawCase {
    std::uint64_t bits;
    std::string_view digits;
    Integer exponent;
  };
  const RawCase cases[] = {
      {0x4D384F03E93FF9F5u, "1", 65},  // 1e+64
      {0x54B249AD2594C37Du, "1", 101},  // 1e+100
      {0x2B2BFF2EE48E0530u, "1", -99},  // 1e-100
      {0x7E37E43C8800759Cu, "1", 301},  // 1e+300
      {0x01A56E1FC2F8F359u, "1", -299},  // 1e-300
      {0x7FEFFFFFFFFFFFFFu, "1797693134862316", 309},  // 1.7976931348623157e+308
      {0x0000000000000001u, "4940656458412465", -323},  // 5e-324
      {0x0010000000000000u, "2225073858507201", -307},  // 2.2250738585072014e-308
      {0x6B233A12502EE433u, "123456789", 209},  // 1.23456789e+208
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const DecimalDigits d = toDecimalDigits(std::bit_cast<double>(cases[i].bits));
    EXPECT_EQ(d.view(), cases[i].digits);
    EXPECT_EQ(d.exponent, cases[i].exponent);
  }
}

// The 16 digits of a 72-bit fraction against multiplying it by 10 and taking
// off the integer part, digit by digit: the ends of the range, fractions next
// to a digit change at every position, and random ones.
TEST(NumberFields, FractionDigitsAreThoseOfRepeatedTimesTen) {
  using U128 = unsigned __int128;
  constexpr U128 one = U128{1} << 72;
  auto byTens = [](U128 fraction) {
    std::string digits;
    for (int i = 0; i < RAW_DIGITS; ++i) {
      fraction *= 10u;
      digits += static_cast<char>('0' + static_cast<int>(fraction >> 72));
      fraction &= one - 1;
    }
    return digits;
  };
  std::vector<U128> fractions = {0, 1, one / 2, one / 10, one - 1, one - 2};
  // ceil(k x 2^72 / 10^p) is the first fraction whose p-th digit moves on.
  U128 power = 1;
  for (int p = 1; p <= RAW_DIGITS; ++p) {
    power *= 10u;
    for (const U128 k : {U128{1}, U128{7}, power / 3, power - 1}) {
      const U128 edge = (k * one + power - 1) / power;
      fractions.insert(fractions.end(), {edge - 1, edge, edge + 1});
    }
  }
  std::mt19937_64 random(72);
  for (int i = 0; i < 100000; ++i) fractions.push_back(((U128{random()} << 64) | random()) & (one - 1));
  for (const U128 fraction : fractions) {
    char digits[RAW_DIGITS];
    fractionDigits(fraction, digits);
    ASSERT_EQ(std::string(digits, RAW_DIGITS), byTens(fraction))
        << static_cast<std::uint64_t>(fraction >> 64) << ":" << static_cast<std::uint64_t>(fraction);
  }
}

// 1000.0 scales to a tenth of 2^-64 below 0.1; the 922 x 2^-64 bias lifts it
// so that the digits are "1" with exponent 4, not 0999... or 9999... with 3.
TEST(NumberFields, BiasAbsorbsScalingError) {
  const DecimalDigits d = toDecimalDigits(1000.0);
  EXPECT_EQ(d.view(), "1");
  EXPECT_EQ(d.exponent, 4);
  EXPECT_FALSE(d.negative);
}

// Zero of either sign is "0" with exponent 0 and no sign.
TEST(NumberFields, ZeroDigits) {
  for (double zero : {0.0, -0.0}) {
    const DecimalDigits d = toDecimalDigits(zero);
    EXPECT_TRUE(d.finite);
    EXPECT_EQ(d.view(), "0");
    EXPECT_EQ(d.exponent, 0);
    EXPECT_FALSE(d.negative);
  }
}

// Not finite: "1#INF" for either infinity, "1#IND" only for the non-number
// with the sign, all exponent bits and only the top fraction bit set (the REAL
// FFC00000 widened), "1#NAN" for every other; no sign is recorded.
TEST(NumberFields, NotFiniteTexts) {
  struct TextCase {
    std::uint64_t bits;
    std::string_view text;
  };
  const TextCase cases[] = {
      {0x7FF0000000000000u, "1#INF"}, {0xFFF0000000000000u, "1#INF"}, {0xFFF8000000000000u, "1#IND"},
      {0x7FF8000000000000u, "1#NAN"}, {0xFFF8000000000001u, "1#NAN"}, {0xFFFC000000000000u, "1#NAN"},
      {0xFFF4000000000000u, "1#NAN"}, {0x7FF0000000000001u, "1#NAN"}, {0xFFFFFFFFFFFFFFFFu, "1#NAN"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const DecimalDigits d = toDecimalDigits(std::bit_cast<double>(cases[i].bits));
    EXPECT_FALSE(d.finite);
    EXPECT_FALSE(d.negative);
    EXPECT_EQ(d.view(), cases[i].text);
  }
  // The REAL FFC00000 widened is the indefinite one; FFC00001 is not.
  EXPECT_EQ(toDecimalDigits(static_cast<double>(std::bit_cast<float>(0xFFC00000u))).view(), "1#IND");
  EXPECT_EQ(toDecimalDigits(static_cast<double>(std::bit_cast<float>(0xFFC00001u))).view(), "1#NAN");
}

DecimalDigits digitsOf(std::string_view text, Integer exponent, bool negative = false) {
  DecimalDigits d;
  d.negative = negative;
  d.exponent = exponent;
  d.count = static_cast<int>(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) d.digits[i] = text[i];
  return d;
}

// More than n digits: the first n, plus one unit in the last place when the
// next digit is 5 or more; a carry out of the first digit gives "1" and t + 1;
// trailing zeros go. n digits or fewer, and texts that are not finite, stay.
TEST(NumberFields, RoundToSignificant) {
  struct RoundCase {
    std::string_view digits;
    Integer exponent;
    int n;
    std::string_view expected;
    Integer expectedExponent;
  };
  const RoundCase cases[] = {
      {"12345675", 7, 7, "1234568", 7},            // a tie: away from zero
      {"1234567499999999", 7, 7, "1234567", 7},    // just below a tie
      {"12345665", 3, 7, "1234567", 3},
      {"99999995", 8, 7, "1", 9},                  // the carry runs out of the first digit
      {"9999999499999999", 8, 7, "9999999", 8},
      {"99999995", -3, 7, "1", -2},
      {"19999996", 2, 7, "2", 2},                  // the carry stops at the first digit
      {"10000004", 1, 7, "1", 1},                  // trailing zeros dropped after the cut
      {"1200000049", 5, 7, "12", 5},
      {"1234567", 7, 7, "1234567", 7},             // exactly n digits: unchanged
      {"12345", -4, 7, "12345", -4},
      {"0", 0, 7, "0", 0},
      {"95", 1, 1, "1", 2},
      {"15", 1, 1, "2", 1},
      {"14", 1, 1, "1", 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const DecimalDigits d = roundToSignificant(digitsOf(cases[i].digits, cases[i].exponent, true), cases[i].n);
    EXPECT_EQ(d.view(), cases[i].expected);
    EXPECT_EQ(d.exponent, cases[i].expectedExponent);
    EXPECT_TRUE(d.negative);
  }
  const DecimalDigits infinity = toDecimalDigits(std::numeric_limits<double>::infinity());
  const DecimalDigits same = roundToSignificant(infinity, 2);
  EXPECT_FALSE(same.finite);
  EXPECT_EQ(same.view(), "1#INF");
}

// ---------------------------------------------------------------------------
// The scaling constants

// Every power of ten that scales a value is the 64-bit-significand value
// nearest to 10^(+-d*8^k); glibc's strtold rounds correctly, so it is the
// reference.
TEST(NumberFields, PowersOfTenAreNearestExtended) {
  for (int k = 0; k < 3; ++k) {
    int scale = 1;
    for (int i = 0; i < k; ++i) scale *= 8;
    for (int d = 1; d <= 7; ++d) {
      for (bool negative : {false, true}) {
        const std::string text = std::string(negative ? "1e-" : "1e") + std::to_string(d * scale);
        SCOPED_TRACE(text);
        errno = 0;
        const Extended expected = std::strtold(text.c_str(), nullptr);
        ASSERT_EQ(errno, 0);
        EXPECT_EQ(powerOfTenForTest(k, d, negative), expected);
      }
    }
  }
  EXPECT_EQ(powerOfTenForTest(1, 1, false), 1.0e8L);
  EXPECT_EQ(powerOfTenForTest(3, 1, false), 0.0L);
  EXPECT_EQ(powerOfTenForTest(0, 0, false), 0.0L);
}

// ---------------------------------------------------------------------------
// Sweep over the whole REAL range

// The reference for one finite REAL: its exact decimal expansion (every REAL
// has at most 112 significant digits, since 2^24 x 5^149 has 112, so glibc's
// "%.111e" of the widened value is exact) rounded to 7 significant digits,
// halves away from zero, with the other rounding kept for a value within
// 1e-15 of a tie but not on it.
struct Reference {
  std::string text;       // the expected field
  std::string otherText;  // the field rounded the other way; empty unless near a tie
};

std::string fieldText(bool negative, std::uint32_t digits7, int t) {
  // digits7 lies in [1000000, 9999999]; the value is 0.digits7 x 10^t.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%07u", static_cast<unsigned>(digits7));
  std::string body = negative ? "-" : "";
  if (t >= 1 && t <= 8) {
    const std::string padded = std::string(digits) + std::string(static_cast<std::size_t>(t), '0');
    body += padded.substr(0, static_cast<std::size_t>(t)) + "." + padded.substr(static_cast<std::size_t>(t), 7);
    return std::string(17 - body.size(), ' ') + body;
  }
  char exponent[16];
  std::snprintf(exponent, sizeof exponent, "E%c%03d", t - 1 < 0 ? '-' : '+', t - 1 < 0 ? 1 - t : t - 1);
  body += std::string(1, digits[0]) + "." + std::string(digits + 1, 6) + exponent;
  return std::string(14 - body.size(), ' ') + body;
}

Reference referenceField(float value) {
  if (value == 0.0f) return {"         .0000000", ""};
  char expansion[160];
  std::snprintf(expansion, sizeof expansion, "%.111e", static_cast<double>(value));
  const bool negative = expansion[0] == '-';
  const char* p = expansion + (negative ? 1 : 0);
  // p: d.ddd...e+XX; the significant digits are p[0] and p[2..112).
  std::string digits(1, p[0]);
  digits.append(p + 2, 111);
  const int exponent10 = std::atoi(p + 2 + 111 + 1);
  const std::uint32_t head = static_cast<std::uint32_t>(std::stoul(digits.substr(0, 7)));
  const bool up = digits[7] >= '5';
  // The digits behind the seventh, as a fraction of its unit: 16 digits.
  const std::uint64_t rest = std::stoull(digits.substr(7, 16));
  constexpr std::uint64_t HALF = 5000000000000000u;
  // A relative distance of 1e-15 from a tie is at most 1e-8 of a seventh-digit
  // unit (the value is at least 1e6 such units); the bias is about 5e-16.
  // An exact tie (a 5 and nothing behind it) must round away from zero.
  const bool exactTie = digits[7] == '5' && digits.find_first_not_of('0', 8) == std::string::npos;
  const bool nearTie = !exactTie && (rest > HALF ? rest - HALF : HALF - rest) <= 100000000u;
  auto text = [&](bool roundUp) {
    std::uint32_t q = head + (roundUp ? 1u : 0u);
    int t = exponent10 + 1;
    if (q == 10000000u) {
      q = 1000000u;
      ++t;
    }
    return fieldText(negative, q, t);
  };
  return {text(up), nearTie ? text(!up) : std::string()};
}

bool allowedCharacter(char c) {
  return c == ' ' || c == '-' || c == '+' || c == '.' || c == 'E' || (c >= '0' && c <= '9');
}

// Checks one REAL's field against the invariants and the reference; returns
// false (after reporting) when it does not hold.
bool checkField(std::uint32_t bits, int& nearTies) {
  const float value = std::bit_cast<float>(bits);
  const NumberField field = formatRealField(value);
  const std::string_view text = field.view();
  if ((bits & 0x7F800000u) == 0x7F800000u) {
    const bool ok = text.size() == 14 && text.substr(0, 2) == "*#" && text.substr(5) == "*********";
    if (!ok) ADD_FAILURE() << std::hex << bits << ": '" << text << "'";
    return ok;
  }
  const float magnitude = value < 0.0f ? -value : value;
  const bool fixed = value == 0.0f || (magnitude >= 1.0f && magnitude < 1.0e8f);
  const std::size_t width = fixed ? 17 : 14;
  bool ok = text.size() == width && static_cast<std::size_t>(field.length) == width;
  for (char c : text) ok = ok && allowedCharacter(c);
  const Reference reference = referenceField(value);
  if (!reference.otherText.empty()) ++nearTies;
  ok = ok && (text == reference.text || (!reference.otherText.empty() && text == reference.otherText));
  if (!ok) {
    ADD_FAILURE() << std::hex << bits << ": '" << text << "', expected '" << reference.text << "'"
                  << (reference.otherText.empty() ? "" : " or '" + reference.otherText + "'");
  }
  return ok;
}

// Every power of two and its two neighbours, of both signs, and 300000 bit
// patterns walked with a prime stride through all 2^32: each field has its
// width and form, only allowed characters, and the value correctly rounded to
// 7 digits (either rounding only within 1e-15 of a tie).
TEST(NumberFields, SweepOverAllReals) {
  int failures = 0;
  int nearTies = 0;
  int checked = 0;
  auto check = [&](std::uint32_t bits) {
    ++checked;
    if (!checkField(bits, nearTies)) ++failures;
    return failures < 20;
  };
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    // 2^-149 .. 2^-127 are the denormals with one bit set, 2^-126 .. 2^127
    // the normals with a zero fraction.
    for (std::uint32_t k = 0; k < 277; ++k) {
      const std::uint32_t power = sign | (k < 23 ? 1u << k : (k - 22) << 23);
      if (!check(power - 1) || !check(power) || !check(power + 1)) return;
    }
  }
  constexpr std::uint32_t STRIDE = 2654435761u;  // a prime; odd, so the walk visits every pattern
  std::uint32_t bits = 0x12345678u;
  for (int i = 0; i < 300000; ++i, bits += STRIDE) {
    if (!check(bits)) return;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 300000);
  RecordProperty("nearTies", nearTies);
}

}  // namespace
}  // namespace velkstan
