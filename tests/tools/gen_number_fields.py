#!/usr/bin/env python3
"""Prints the expected REAL fields for tests/textio/number_fields_test.cpp.

Each REAL is decoded exactly from its bits and its field is built two ways:
  - `exact`: the value rounded to 7 significant digits, halves away from zero,
    by exact rational arithmetic;
  - `emulated`: the conversion as the program does it, step by step: the
    decimal exponent estimate from the extended exponent and top significand
    byte, the octal-digit scaling by the nearest 64-bit-significand powers of
    ten with every product rounded to 64 bits (ties to even), the 922 x 2^-64
    bias, 16 raw digits, then the 7-digit rounding.
The two agree for every value in the tables below; a disagreement (a value
lying within the bias of a 7-digit tie) is printed and stops the script, so
that a table never holds a value whose expected text depends on the scaling.

Usage: gen_number_fields.py            prints every table as C++ rows
       gen_number_fields.py --raw      prints the raw-digit table
       gen_number_fields.py --raw-double  the raw digits of some doubles
       gen_number_fields.py BITS...    prints the fields of the given bits
"""
import sys
from fractions import Fraction

from exact_float import floor_log2, real_bits, real_from_bits, round64, round_real

BIAS = Fraction(922, 2 ** 64)


def round7_exact(a: Fraction):
    """(digits, t) with a = 0.digits x 10^t rounded to 7 significant digits,
    halves away from zero, trailing zeros dropped; a > 0."""
    t = 0
    while Fraction(10) ** t <= a:
        t += 1
    while Fraction(10) ** (t - 1) > a:
        t -= 1
    # a / 10^(t-7) lies in [10^6, 10^7).
    scaled = a / Fraction(10) ** (t - 7)
    whole = scaled.numerator // scaled.denominator
    if scaled - whole >= Fraction(1, 2):
        whole += 1
    if whole == 10 ** 7:
        whole = 10 ** 6
        t += 1
    return str(whole).rstrip("0") or "0", t


def raw_digits_emulated(a: Fraction):
    """The 16 raw digits and t of a > 0, as the conversion forms them."""
    e = floor_log2(a)
    biased = e + 16383
    top_byte = int(a / Fraction(2) ** (e - 7))  # 128..255
    total = 19728 * biased + 77 * (biased // 256) + 154 * top_byte - 323162868
    assert -2 ** 31 <= total < 2 ** 31
    t0 = total >> 16  # floor division; the upper 16 bits as a signed number
    u = a
    rest = abs(t0)
    k = 0
    while rest:
        d = rest & 7
        if d:
            power = Fraction(10) ** (d * 8 ** k)
            u = round64(u * round64(1 / power if t0 > 0 else power))
        rest >>= 3
        k += 1
    if u >= 1 - BIAS:
        t0 += 1
        u = round64(u * round64(Fraction(1, 10)))
    f = u + BIAS
    raw = ""
    for _ in range(16):
        f *= 10
        digit = f.numerator // f.denominator
        raw += str(digit)
        f -= digit
    stripped = raw.lstrip("0")
    t0 -= len(raw) - len(stripped)
    return stripped.rstrip("0"), t0


def round7_digits(digits: str, t: int):
    if len(digits) <= 7:
        return digits, t
    head = int(digits[:7])
    if digits[7] >= "5":
        head += 1
    if head == 10 ** 7:
        return "1", t + 1
    return str(head).rstrip("0"), t


def layout(negative: bool, digits: str, t: int) -> str:
    """The field text from a rounded digit string: fixed form for zero and
    1 <= t <= 8 (17 characters), exponent form otherwise (14)."""
    sign = "-" if negative else ""
    if digits == "0":
        return " " * 9 + ".0000000"
    padded = digits.ljust(t + 7 if 1 <= t <= 8 else 7, "0")
    if 1 <= t <= 8:
        return (sign + padded[:t] + "." + padded[t:t + 7]).rjust(17)
    p = t - 1
    return (sign + padded[0] + "." + padded[1:7] + "E" + ("-" if p < 0 else "+") + f"{abs(p):03d}").rjust(14)


def not_finite_field(bits: int) -> str:
    fraction = bits & 0x7FFFFF
    if fraction == 0:
        text = "1#INF"
    elif bits == 0xFFC00000:
        text = "1#IND"
    else:
        text = "1#NAN"
    return ("*" + text[1:]).ljust(14, "*")


def field(bits: int, check=True) -> str:
    if (bits >> 23) & 0xFF == 0xFF:
        return not_finite_field(bits)
    x = real_from_bits(bits)
    negative = x < 0
    if x == 0:
        return layout(False, "0", 0)
    a = abs(x)
    exact = layout(negative, *round7_exact(a))
    emulated = layout(negative, *round7_digits(*raw_digits_emulated(a)))
    if check and exact != emulated:
        raise SystemExit(f"{bits:08X}: exact {exact!r} but emulated {emulated!r}")
    return emulated


def real_nearest(text: str) -> int:
    """The bits of the REAL nearest to a decimal number, rounded exactly."""
    q = Fraction(text)
    if q == 0:
        return 0x80000000 if text.startswith("-") else 0
    return real_bits(round_real(q))


def after(bits: int, steps: int = 1) -> int:
    """The REAL `steps` places further from zero (toward zero when negative)."""
    return bits + steps


# One list per kind of corner. An entry is a decimal number (the REAL nearest
# to it is used) or the bits of a REAL, with a note.
TABLES = {
    # One value of each form: fixed and exponent form, zero of both signs, a
    # tie, both edges of the fixed form, the extremes and the infinities.
    "Examples": [
        ("1.0", ""), ("0.1234567", ""), ("123456.7", ""), ("1.0E-5", ""), ("-2.5E+12", ""),
        ("0.0", ""), ("-0.0", ""), ("-1.0", ""), ("0.5", ""), ("10.0", ""),
        (real_bits(round_real(Fraction(2, 3))), "2/3"), ("12345678.0", ""),
        ("1234567.5", "a tie"), ("99999992.0", "largest REAL below 1e8"), ("1.0E+8", ""),
        ("0.99999994", "largest REAL below 1"), ("3.4028235E+38", "largest REAL"),
        ("1.4E-45", "smallest positive REAL"), (0x7F800000, "+infinity"), (0xFF800000, "-infinity"),
    ],
    # Exact halves at the eighth digit round away from zero; the REAL just
    # below a half rounds down, just above rounds up.
    "Ties": [
        ("1234567.5", "a tie"), (after(real_nearest("1234567.5"), -1), "below the tie"),
        (after(real_nearest("1234567.5"), 1), "above the tie"), ("-1234567.5", "a negative tie"),
        ("7654321.5", ""), ("1000000.5", ""), ("2000000.5", ""), ("8388607.5", "largest REAL with a .5"),
        ("8388606.5", ""), ("10000005", "a tie at the eighth digit"), ("10000015", ""),
        ("16777215", "2^24 - 1"), ("12345665", ""), ("-12345665", ""),
        ("0.00048828125", "2^-11"), ("0.48046875", "123/256"), ("0.99609375", "255/256"),
        ("0.013671875", "7/512"), ("-0.013671875", ""), ("0.4804687", "not a tie: below"),
        ("0.48046877", "not a tie: above"), ("1234.5675", "nearest REAL is above the tie"),
        ("1234.5665", "nearest REAL is below the tie"),
    ],
    # A round-up whose carry runs through nines: out of the first digit it
    # gives "1" and one more digit (no REAL in 1..1e8 carries that far, so in
    # fixed form the carry stops earlier).
    "CarryIntoNewDigit": [
        ("1.0E-5", ""), ("0.01", ""), ("1.0E-6", ""), ("1.0E-9", ""), ("1.0E-20", ""),
        ("1.0E-37", ""), ("1.0E+11", ""), ("1.0E+12", ""), ("1.0E+19", ""), ("1.0E+38", ""),
        ("-1.0E-5", ""), ("-1.0E+38", ""),
        ("1999999.5", ""), ("9899999.5", ""), ("123999.95", ""), ("1.9999999", ""),
("99999.99", ""), ("4999999.5", ""),
    ],
    # The largest and smallest normal REALs and their neighbours, and the edges
    # of the fixed form (1 and 1e8).
    "Extremes": [
        (0x7F7FFFFF, "largest REAL"), (0x7F7FFFFE, "below the largest"),
        (0xFF7FFFFF, "most negative REAL"), (0x00800000, "smallest normal"),
        (0x00800001, "above the smallest normal"), (0x80800000, "-smallest normal"),
        (0x3F800000, "1"), (0x3F800001, "1 + 2^-23"), (0x3F7FFFFF, "below 1"),
        (0xBF7FFFFF, "above -1"), (real_nearest("99999992"), "largest below 1e8"),
        (real_nearest("1E8"), "1e8"), (after(real_nearest("1E8")), "above 1e8"),
        ("1E38", ""), ("1E-38", ""), ("1E-30", ""), ("1E30", ""),
        (0x4F000000, "2^31"), (0x5F800000, "2^64"), (0x7F000000, "2^127"),
    ],
    # Denormals: the smallest, the largest, powers of two between, and a few
    # with few significant bits.
    "Denormals": [
        (0x00000001, "2^-149"), (0x00000002, "2^-148"), (0x00000003, "3 x 2^-149"),
        (0x007FFFFF, "largest denormal"), (0x00400000, "2^-127"), (0x00000400, "2^-139"),
        ("1E-40", ""), (0x00012345, ""), (0x80000001, "-2^-149"),
        (0x807FFFFF, "-largest denormal"), (0x00100000, "2^-129"), (0x00000007, "7 x 2^-149"),
    ],
    # The sign: a minus for negative values in both forms, none for -0.0; a
    # negative exponent-form field has no blank in front.
    "Sign": [
        ("-0.0", ""), ("0.0", ""), ("-1", ""), ("-123.456", ""), ("-12345678", ""),
        ("-99999992", ""), ("-0.5", ""), ("-0.1", ""), ("-2.5E12", ""),
        (0x80000001, "-2^-149"), (0xFF7FFFFF, "most negative"), ("-3.14159265", ""),
        ("-1.0E-5", ""),
    ],
    # Not finite: an asterisk, the text without its first character, asterisks.
    "NotFinite": [
        (0x7F800000, "+infinity"), (0xFF800000, "-infinity"),
        (0xFFC00000, "the indefinite non-number"), (0x7FC00000, "quiet, sign clear"),
        (0xFFC00001, "indefinite bits plus a payload bit"), (0x7FFFFFFF, "all fraction bits"),
        (0xFFFFFFFF, "all bits"), (0xFFE00000, "two top fraction bits"),
    ],
}


def exact_text(bits: int) -> str:
    """The exact value of a REAL, cut (not rounded) to 12 significant digits,
    with "..." when digits were cut."""
    if (bits >> 23) & 0xFF == 0xFF:
        return ""
    x = real_from_bits(bits)
    if x == 0:
        return "-0" if bits >> 31 else "0"
    a = abs(x)
    t = 0
    while Fraction(10) ** t <= a:
        t += 1
    while Fraction(10) ** (t - 1) > a:
        t -= 1
    scaled = a / Fraction(10) ** (t - 12)
    whole = str(scaled.numerator // scaled.denominator)
    cut = scaled.denominator != 1
    digits = whole.rstrip("0")
    mantissa = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return f"{'-' if x < 0 else ''}{mantissa}{'...' if cut else ''}e{t - 1}"


def print_table(name, rows):
    print(f"// {name}")
    for entry, note in rows:
        bits = real_nearest(entry) if isinstance(entry, str) else entry
        comment = " ".join(part for part in (exact_text(bits), note) if part)
        tail = f"  // {comment}" if comment else ""
        print(f'      {{0x{bits:08X}u, "{field(bits)}"}},{tail}')


# REALs whose 16 raw digits (before the 7-digit rounding) are checked.
RAW = [
    ("1000.0", "the scaling leaves u a tenth of 2^-64 below 0.1"), ("1.0", ""), ("0.1", ""),
    ("10.0", ""), ("0.5", ""), (real_bits(round_real(Fraction(2, 3))), "2/3"),
    (real_bits(round_real(Fraction(1, 3))), "1/3"), ("1234567.5", ""), ("123456.7", ""),
    ("-2.5E+12", ""), ("99999992.0", ""), ("1.0E+8", ""), ("0.99999994", ""), ("1.0E-5", ""),
    (0x7F7FFFFF, "largest REAL"), (0x00800000, "smallest normal"), (0x00000001, "smallest denormal"),
    (0x007FFFFF, "largest denormal"), ("1.0E-40", ""), ("1.0E+38", ""), ("1.0E-38", ""),
]


def print_raw():
    for entry, note in RAW:
        bits = real_nearest(entry) if isinstance(entry, str) else entry
        digits, t = raw_digits_emulated(abs(real_from_bits(bits)))
        comment = " ".join(part for part in (exact_text(bits), note) if part)
        negative = "true" if bits >> 31 else "false"
        print(f'      {{0x{bits:08X}u, "{digits}", {t}, {negative}}},  // {comment}')


# Doubles beyond the REAL range, whose scaling uses the third octal digit of
# the decimal exponent (|t| of 64 and more).
RAW_DOUBLES = [1e64, 1e100, 1e-100, 1e300, 1e-300, 1.7976931348623157e308, 5e-324,
               2.2250738585072014e-308, 123456789.0e200]


def print_raw_doubles():
    import struct
    for value in RAW_DOUBLES:
        bits = struct.unpack("<Q", struct.pack("<d", value))[0]
        a = Fraction(value)  # exact
        digits, t = raw_digits_emulated(a)
        exact7 = round7_exact(a)
        if round7_digits(digits, t) != exact7:
            raise SystemExit(f"{value!r}: emulated {digits} {t} but exact {exact7}")
        print(f'      {{0x{bits:016X}u, "{digits}", {t}}},  // {value!r}')


def main():
    if sys.argv[1:] == ["--raw-double"]:
        print_raw_doubles()
        return
    if sys.argv[1:] == ["--raw"]:
        print_raw()
        return
    if len(sys.argv) > 1:
        for arg in sys.argv[1:]:
            bits = int(arg, 16)
            print(f"{bits:08X} {field(bits, check=False)!r}")
        return
    for name, rows in TABLES.items():
        print_table(name, rows)


if __name__ == "__main__":
    main()
