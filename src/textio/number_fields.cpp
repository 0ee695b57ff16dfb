#include "textio/number_fields.hpp"

#include <bit>
#include <cstring>

namespace velkstan {

namespace {

// The powers of ten that scale a value before its digits are cut: the
// 64-bit-significand values nearest to 10^(d*8^k) and 10^(-d*8^k) for the
// octal digit d (1..7) at octal position k (0..2), ties to even. Made by
// tests/tools/gen_power_table.py with exact rational arithmetic; a unit test
// checks every entry against a correctly rounding decimal conversion.
constexpr Extended POWERS_OF_TEN_POSITIVE[3][7] = {
    {0x1.4000000000000000p+3L, 0x1.9000000000000000p+6L, 0x1.f400000000000000p+9L, 0x1.3880000000000000p+13L,
     0x1.86a0000000000000p+16L, 0x1.e848000000000000p+19L, 0x1.312d000000000000p+23L},
    {0x1.7d78400000000000p+26L, 0x1.1c37937e08000000p+53L, 0x1.a784379d99db4200p+79L, 0x1.3b8b5b5056e16b3cp+106L,
     0x1.d6329f1c35ca4bfap+132L, 0x1.5e531a0a1c872baep+159L, 0x1.05031e2503da8940p+186L},
    {0x1.84f03e93ff9f4daap+212L, 0x1.27748f9301d319c0p+425L, 0x1.c0e1ef1a724eaad6p+637L, 0x1.54fdd7f73bf3bd1cp+850L,
     0x1.03085e53e599c6ecp+1063L, 0x1.898bc6215df1542ep+1275L, 0x1.2af495c3d7efe7a8p+1488L},
};
constexpr Extended POWERS_OF_TEN_NEGATIVE[3][7] = {
    {0x1.999999999999999ap-4L, 0x1.47ae147ae147ae14p-7L, 0x1.0624dd2f1a9fbe76p-10L, 0x1.a36e2eb1c432ca58p-14L,
     0x1.4f8b588e368f0846p-17L, 0x1.0c6f7a0b5ed8d36cp-20L, 0x1.ad7f29abcaf48578p-24L},
    {0x1.5798ee2308c39dfap-27L, 0x1.cd2b297d889bc2b6p-54L, 0x1.357c299a88ea76a6p-80L, 0x1.9f623d5a8a732974p-107L,
     0x1.16c262777579c58cp-133L, 0x1.7624f8a762fd82b2p-160L, 0x1.f62b0b257c0d1a5ep-187L},
    {0x1.50ffd44f4a73d34ap-213L, 0x1.bba08cf8c979c942p-426L, 0x1.23ff06eea847980cp-638L, 0x1.8062864ac6f43274p-851L,
     0x1.fa01712e8f0471a2p-1064L, 0x1.4d0dc7d1623610b0p-1276L, 0x1.b66eeb336c0e848ap-1489L},
};
constexpr Extended ONE_TENTH = 0x1.999999999999999ap-4L;
static_assert(ONE_TENTH == POWERS_OF_TEN_NEGATIVE[0][0], "0.1 is the table's 10^-1");

// The 80-bit extended format on x86-64: a 64-bit significand with an explicit
// integer bit, then 15 exponent bits (bias 16383) and the sign.
struct ExtendedParts {
  std::uint64_t significand;
  std::uint32_t biasedExponent;
};

ExtendedParts partsOf(Extended a) {
  unsigned char bytes[sizeof(Extended)];
  std::memcpy(bytes, &a, sizeof bytes);
  ExtendedParts p{};
  std::memcpy(&p.significand, bytes, 8);
  p.biasedExponent = (static_cast<std::uint32_t>(bytes[9]) << 8 | bytes[8]) & 0x7fffu;
  return p;
}

void setText(DecimalDigits& d, std::string_view text) {
  d.finite = false;
  d.negative = false;
  d.exponent = 0;
  d.count = static_cast<int>(text.size());
  std::memcpy(d.digits, text.data(), text.size());
}

}  // namespace

void fractionDigits(unsigned __int128 fraction, char* digits) {
  // The fraction times 10^16, exact in 128 bits (below 2^72 x 2^54): its
  // integer part has the same 16 digits as multiplying the fraction by 10
  // and taking off the integer part 16 times, since each of those steps is
  // exact too.
  constexpr std::uint64_t TEN_TO_16 = 10'000'000'000'000'000;
  const auto all = static_cast<std::uint64_t>((fraction * TEN_TO_16) >> 72);
  auto high = static_cast<std::uint32_t>(all / 100'000'000);
  auto low = static_cast<std::uint32_t>(all % 100'000'000);
  for (int i = 7; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + high % 10);
    digits[8 + i] = static_cast<char>('0' + low % 10);
    high /= 10;
    low /= 10;
  }
}

Extended powerOfTenForTest(int k, int d, bool negative) {
  if (k < 0 || k > 2 || d < 1 || d > 7) return 0.0L;
  return negative ? POWERS_OF_TEN_NEGATIVE[k][d - 1] : POWERS_OF_TEN_POSITIVE[k][d - 1];
}

NumberField formatIntegerField(Integer value) {
  NumberField f;
  f.length = INTEGER_FIELD_WIDTH;
  std::memset(f.text, ' ', INTEGER_FIELD_WIDTH);
  // The magnitude as unsigned: -2147483648 has no positive INTEGER.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int pos = INTEGER_FIELD_WIDTH;
  do {
    f.text[--pos] = static_cast<char>('0' + magnitude % 10u);
    magnitude /= 10u;
  } while (magnitude != 0);
  if (value < 0) f.text[--pos] = '-';
  return f;
}

DecimalDigits toDecimalDigits(double x) {
  DecimalDigits d;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const bool signBit = (bits >> 63) != 0;
  const std::uint64_t exponentBits = (bits >> 52) & 0x7ffu;
  const std::uint64_t fractionBits = bits & ((std::uint64_t{1} << 52) - 1);

  // 1. Zero of either sign: "0", exponent 0, no sign.
  if (exponentBits == 0 && fractionBits == 0) {
    d.count = 1;
    d.digits[0] = '0';
    return d;
  }
  // 2. Not finite. The single indefinite non-number (the REAL FFC00000 widened)
  //    is sign set, exponent all ones, only the top fraction bit.
  if (exponentBits == 0x7ffu) {
    if (fractionBits == 0) {
      setText(d, "1#INF");
    } else if (signBit && fractionBits == (std::uint64_t{1} << 51)) {
      setText(d, "1#IND");
    } else {
      setText(d, "1#NAN");
    }
    return d;
  }

  // 3. The magnitude in the extended format and the decimal exponent estimate,
  //    formed in 32-bit integer arithmetic; the quotient is the upper 16 bits
  //    of the sum taken as a signed number.
  d.negative = signBit;
  const Extended a = std::fabs(static_cast<Extended>(x));
  const ExtendedParts parts = partsOf(a);
  const std::int32_t e = static_cast<std::int32_t>(parts.biasedExponent);
  const std::int32_t b = static_cast<std::int32_t>(parts.significand >> 56);
  const std::int32_t sum = 19728 * e + 77 * (e / 256) + 154 * b - 323162868;
  Integer t0 = static_cast<std::int16_t>(static_cast<std::uint32_t>(sum) >> 16);

  // 4. u = a x 10^-t0, one rounded product per non-zero octal digit of |t0|,
  //    lowest octal position first.
  Extended u = a;
  {
    const bool positive = t0 > 0;
    std::uint32_t rest = static_cast<std::uint32_t>(t0 < 0 ? -t0 : t0);
    for (int k = 0; rest != 0 && k < 3; ++k, rest >>= 3) {
      const std::uint32_t digit = rest & 7u;
      if (digit != 0) u = u * (positive ? POWERS_OF_TEN_NEGATIVE[k][digit - 1] : POWERS_OF_TEN_POSITIVE[k][digit - 1]);
    }
  }
  // 5. An estimate one below the exponent leaves u at 1 or above.
  constexpr Extended BIAS = static_cast<Extended>(DIGIT_BIAS) * 0x1p-64L;
  if (u >= 1.0L - BIAS) {
    ++t0;
    u = u * ONE_TENTH;
  }
  d.exponent = t0;

  // 6. u + 922 x 2^-64, added exactly in 128-bit fixed point with 72 fraction
  //    bits (u lies in about [0.1, 1), so its 64 significand bits sit at
  //    2^-4..2^-68 and shift in without loss), then the first 16 decimal
  //    digits of that fraction.
  const ExtendedParts up = partsOf(u);
  const int shift = static_cast<int>(up.biasedExponent) - 16383 - 63 + 72;  // u = sig x 2^(E-16383-63)
  unsigned __int128 fraction = shift >= 0 ? static_cast<unsigned __int128>(up.significand) << shift
                                          : static_cast<unsigned __int128>(up.significand) >> -shift;
  fraction += static_cast<unsigned __int128>(DIGIT_BIAS) << (72 - 64);
  char raw[RAW_DIGITS];
  fractionDigits(fraction, raw);
  // The first digit is never 0 for a value the scaling left in [0.1, 1); a
  // leading zero would only shift the string, so it is dropped defensively.
  int first = 0;
  while (first < RAW_DIGITS - 1 && raw[first] == '0') {
    ++first;
    --d.exponent;
  }
  int last = RAW_DIGITS;
  while (last > first + 1 && raw[last - 1] == '0') --last;
  d.count = last - first;
  std::memcpy(d.digits, raw + first, static_cast<std::size_t>(d.count));
  return d;
}

DecimalDigits roundToSignificant(DecimalDigits d, int n) {
  if (!d.finite || d.count <= n) return d;
  const bool roundUp = d.digits[n] >= '5';
  d.count = n;
  if (roundUp) {
    int i = n - 1;
    while (i >= 0 && d.digits[i] == '9') {
      d.digits[i] = '0';
      --i;
    }
    if (i < 0) {
      d.digits[0] = '1';
      d.count = 1;
      ++d.exponent;
    } else {
      ++d.digits[i];
    }
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  return d;
}

NumberField formatRealField(Real value) {
  const DecimalDigits d = roundToSignificant(toDecimalDigits(static_cast<double>(value)), REAL_DIGITS);
  NumberField f;
  char body[REAL_FIXED_WIDTH];
  int n = 0;
  auto digitAt = [&d](int i) { return i < d.count ? d.digits[i] : '0'; };

  if (!d.finite) {
    f.length = REAL_EXPONENT_WIDTH;
    std::memset(f.text, '*', REAL_EXPONENT_WIDTH);
    std::memcpy(f.text + 1, d.digits + 1, static_cast<std::size_t>(d.count - 1));
    return f;
  }
  const bool isZero = d.count == 1 && d.digits[0] == '0';
  if (isZero || (d.exponent >= 1 && d.exponent <= 8)) {
    // Fixed form: t digits, a point, 7 digits; zero reads .0000000.
    f.length = REAL_FIXED_WIDTH;
    if (d.negative && !isZero) body[n++] = '-';
    const int before = isZero ? 0 : d.exponent;
    for (int i = 0; i < before; ++i) body[n++] = digitAt(i);
    body[n++] = '.';
    for (int i = 0; i < REAL_DIGITS; ++i) body[n++] = isZero ? '0' : digitAt(before + i);
  } else {
    // Exponent form: d.dddddd E sign three digits.
    f.length = REAL_EXPONENT_WIDTH;
    if (d.negative) body[n++] = '-';
    body[n++] = digitAt(0);
    body[n++] = '.';
    for (int i = 1; i < REAL_DIGITS; ++i) body[n++] = digitAt(i);
    body[n++] = 'E';
    const Integer power = d.exponent - 1;
    body[n++] = power < 0 ? '-' : '+';
    const Integer magnitude = power < 0 ? -power : power;
    body[n++] = static_cast<char>('0' + magnitude / 100 % 10);
    body[n++] = static_cast<char>('0' + magnitude / 10 % 10);
    body[n++] = static_cast<char>('0' + magnitude % 10);
  }
  std::memset(f.text, ' ', static_cast<std::size_t>(f.length - n));
  std::memcpy(f.text + (f.length - n), body, static_cast<std::size_t>(n));
  return f;
}

}  // namespace velkstan
