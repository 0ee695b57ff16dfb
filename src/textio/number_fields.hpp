// Number fields: an INTEGER in 12 columns, a REAL in 17 characters (fixed
// form) or 14 (exponent form, or a value that is not finite) with 7
// significant digits. Pure functions; know nothing of lines or units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "numeric/real.hpp"

namespace velkstan {

inline constexpr int INTEGER_FIELD_WIDTH = 12;
inline constexpr int REAL_FIXED_WIDTH = 17;
inline constexpr int REAL_EXPONENT_WIDTH = 14;
inline constexpr int REAL_DIGITS = 7;
inline constexpr int RAW_DIGITS = 16;
inline constexpr int DIGIT_BIAS = 922;

/// A field's characters; `length` is the field width.
struct NumberField {
  char text[REAL_FIXED_WIDTH] = {};
  int length = 0;
  std::string_view view() const { return {text, static_cast<std::size_t>(length)}; }
};

/// The decimal form 0.d1d2... x 10^exponent of a finite value: 1 to 16 digits
/// (as characters), the first and last not '0'; zero is "0" with exponent 0.
/// When `finite` is false, `digits` holds "1#INF", "1#NAN" or "1#IND".
struct DecimalDigits {
  bool finite = true;
  bool negative = false;
  char digits[RAW_DIGITS] = {};
  int count = 0;
  Integer exponent = 0;
  std::string_view view() const { return {digits, static_cast<std::size_t>(count)}; }
};

/// Blanks, a minus sign if negative, the decimal digits: 12 characters.
/// Example: 1024 gives 8 blanks and "1024".
NumberField formatIntegerField(Integer value);

/// The REAL field: fixed form for zero and 1 <= |x| < 1e8 (17 characters),
/// exponent form otherwise (14), "*#INF" and asterisks for an infinity.
/// Example: 0.5f gives " 5.000000E-001"; 1.0f gives "        1.0000000".
NumberField formatRealField(Real value);

/// The 16 raw digits of x (a REAL widened exactly), found by the decimal
/// exponent estimate, the octal-digit scaling in the extended format and the
/// 922 x 2^-64 bias. Example: 1000.0 gives "1" with exponent 4.
DecimalDigits toDecimalDigits(double x);

/// The first RAW_DIGITS decimal digits of the binary fraction
/// fraction / 2^72 (fraction below 2^72), leading zeros kept.
/// Example: 2^71 (one half) gives "5000000000000000".
void fractionDigits(unsigned __int128 fraction, char* digits);

/// At most n digits, halves rounded away from zero, trailing zeros dropped.
/// Example: "12345675", 7 gives "1234568".
DecimalDigits roundToSignificant(DecimalDigits d, int n);

/// For tests only: the scaling factor nearest to 10^(d*8^k), or to 10^(-d*8^k)
/// when `negative`, for k = 0..2 and d = 1..7 (0.0 outside that range).
/// Example: powerOfTenForTest(1, 1, false) is 1.0e8.
Extended powerOfTenForTest(int k, int d, bool negative);

}  // namespace velkstan
