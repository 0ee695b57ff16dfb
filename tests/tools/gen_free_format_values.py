#!/usr/bin/env python3
"""Prints the expected REAL bits used by tests/textio/free_format_test.cpp.

A field is converted by exact rational arithmetic, independently of the
program's code, by these conversion rules: the E inserted before an inner
minus, the first 18 significant digits (further digits ignored, digits before
the point still counted), the exponent saturated at 32767, the power of ten
clamped to -346..+314, then the exact product rounded once to a 64-bit significand, then to double (gradual
underflow at 2^-1074), checked against REAL_INPUT_LIMIT, then rounded to the
nearest REAL (ties to even, denormals included). Each bit pattern is cross-
checked with struct where the direct rounding of the exact value agrees.

The script also searches for three fields whose result depends on the exact
order of the roundings (see `searches`), so that a conversion that skips a
step or rounds the 19th digit instead of dropping it gives other bits.

Usage: gen_free_format_values.py        prints the C++ table rows
"""
import re
import struct
from decimal import Decimal
from fractions import Fraction

from exact_float import FLT_MAX, real_bits, round_real, round_to_bits

REAL_INPUT_LIMIT = Fraction(struct.unpack("<d", struct.pack("<Q", 0x47EFFFFFEFFFFFFF))[0])
assert float(REAL_INPUT_LIMIT) == 3.4028235677973362e38
DBL_OVERFLOW = Fraction(2) ** 1024


def exact_value(field: str):
    """(negative, significand digits, power) of a field, or None when it does
    not parse; significand '' means a mantissa without a nonzero digit."""
    copy = []
    letter = False
    for i, c in enumerate(field):
        if c == "-" and i > 0 and not letter:
            copy.append("E")
        if c in "EeDd":
            letter = True
        copy.append(c)
    text = "".join(copy)
    m = re.fullmatch(r"([+-]?)([0-9]*\.?[0-9]*)(?:[EeDd]([+-]?)([0-9]+))?", text)
    if m is None:
        return None
    sign, mantissa, esign, edigits = m.groups()
    exponent = 0
    for d in edigits or "":
        exponent = min(exponent * 10 + int(d), 32767)
    if esign == "-":
        exponent = -exponent
    whole, _, fraction = mantissa.partition(".")
    digits = (whole + fraction).lstrip("0")
    if not digits:
        return (sign == "-", "", 0)
    # The power of the last kept digit: digits of `whole` count for the magnitude.
    kept = digits[:18]
    point_position = len(whole.lstrip("0")) if whole.lstrip("0") else -(len(fraction) - len(fraction.lstrip("0")))
    power = exponent + point_position - len(kept)
    power = max(-346, min(314, power))
    return (sign == "-", kept, power)


def convert(field: str):
    """The REAL bits a field stores, or None when it fails (1236)."""
    parsed = exact_value(field)
    if parsed is None:
        return None
    negative, kept, power = parsed
    if not kept:
        return 0  # +0.0 whatever the sign
    x = Fraction(int(kept)) * Fraction(10) ** power
    if negative:
        x = -x
    r64 = round_to_bits(x, 64)
    d = round_to_bits(r64, 53, min_exponent=-1074)
    if abs(d) >= DBL_OVERFLOW or abs(d) > REAL_INPUT_LIMIT:
        return None
    r = round_real(d)
    return real_bits(r, negative_zero=negative)


def direct_bits(x: Fraction) -> int:
    """The REAL nearest to x, rounded once."""
    return real_bits(round_real(x), negative_zero=x < 0)


CASES = [
    "5", ".5", "5.", "+5", "-5", "0.1", "1.5-3", "-1-3", "1.5E-3", "1.5e-3", "1e2", "1D2", "1d+2", "1d-3",
    "1.0", "2.5", "3.0", "7", "-0.0", ".", "-", "+", "E5", "D5", "-.E-7", "3.4028235E38", "-3.4028235E38",
    "3.40282356E38", "3.4028235677973362E38", "1E-40", "-1E-40", "1.17549435E-38", "1.4E-45", "7E-46",
    "8E-46", "1E-50", "1E-400", "1234567890123456789012", "123456789012345678", "1234567890123456789",
    "0.0000000001E48", "100000000000000000000000000000000000000", "12345678901234567890123456789E-20",
    "0.000000000000000000000000000000000000000000000001E10", "1E-0000000000000000000000005", "0E99999",
    "-000.000", "0", "-0", "1E+38", "1.5", "1.00000005960464488", "1.00000005960464489", "1234567890123456780000",
    "1234567890123456789999", "0001234567890123456789012", "1E-99999999999999999999", "123456789012345678E-62",
    "123456789012345678E-63",
]
FAILING = ["1.5+3", "1.5E", "E", "1-", "3.5E38", "3.4028235677973366E38", "1E400", "1E39", "-1E39", "1.2.3",
           "1e5.0", "abc", "1.0\n", "(1.0,2.0)",
           "e", "1--3", "1E99999999999999999999", "1\r", "1,0", "0x10", "1E+-2", "1 2", "++1"]


def searches():
    """Fields whose bits tell the roundings apart."""
    out = []
    # 1. The double step: the exact value lies just above the REAL halfway
    #    point 1 + 2^-24, within half a double ulp, so the double is the tie
    #    itself and the REAL is 1.0 (ties to even); rounded once it is 1 + 2^-23.
    f = "1.00000005960464478"
    assert convert(f) == 0x3F800000 and direct_bits(Fraction(Decimal(f))) == 0x3F800001
    out.append(("double step", f, convert(f)))
    # 2. The 64-bit step: x lies above the double tie m = h + 2^-53 * |h| / 2
    #    next to a REAL halfway point h, within half a 64-bit ulp; rounded to
    #    64 bits x becomes m, m goes to h (even) and h to the even REAL below;
    #    x rounded straight to double goes above h and so to the REAL above.
    found = None
    for mant in range(0x800000, 0x800000 + 200000, 2):  # even REAL significands near 1..2
        for e in range(-10, 11):
            a = Fraction(mant) * Fraction(2) ** (e - 23)
            h = a + Fraction(2) ** (e - 24)
            m = h + Fraction(2) ** (e - 53)  # the double tie above h (h is a double with an even last bit)
            # the 18-digit decimal just above m
            t = 0
            while Fraction(10) ** t <= m:
                t += 1
            q = m / Fraction(10) ** (t - 18)
            n = q.numerator // q.denominator + 1
            x = Fraction(n) * Fraction(10) ** (t - 18)
            if round_to_bits(x, 64) != m:
                continue
            field = f"{n}E{t - 18}"
            if convert(field) == real_bits(a) and round_to_bits(x, 53) > h and direct_bits(x) != real_bits(a):
                found = field
                break
        if found:
            break
    assert found, "no 64-bit-step field found"
    out.append(("64-bit step", found, convert(found)))
    # 3. The 18-digit cut: T is the largest 18-digit value whose REAL is a (its
    #    double is the tie h); T + 1 unit gives the REAL above. The field T
    #    followed by a 9 must give a: the 19th digit is dropped, not rounded.
    a = Fraction(1)
    h = a + Fraction(2) ** -24
    t = 1
    q = h / Fraction(10) ** (t - 18)
    n = q.numerator // q.denominator
    while convert(f"{n + 1}E{t - 18}") == real_bits(a):
        n += 1
    assert convert(f"{n}E{t - 18}") == real_bits(a) and convert(f"{n + 1}E{t - 18}") != real_bits(a)
    digits = str(n)
    field = digits[0] + "." + digits[1:] + "9"
    assert convert(field) == real_bits(a)
    out.append(("18-digit cut", field, convert(field)))
    return out


def main():
    print("// field, bits")
    for f in CASES:
        b = convert(f)
        assert b is not None, f
        parsed = exact_value(f)
        # Cross-check with struct where no double rounding can intervene.
        if parsed[1]:
            x = Fraction(int(parsed[1])) * Fraction(10) ** parsed[2] * (-1 if parsed[0] else 1)
            if abs(x) <= FLT_MAX:
                s = struct.unpack("<I", struct.pack("<f", float(x)))[0]
                if s != b:
                    print(f"// note: {f!r}: struct gives {s:08X}")
        print(f'    {{"{f}", 0x{b:08X}u}},')
    print("// failing fields")
    for f in FAILING:
        assert convert(f) is None, f
        print(f"    {f!r}")
    print("// searches")
    for what, f, b in searches():
        print(f'    {{"{f}", 0x{b:08X}u}},  // {what}')


if __name__ == "__main__":
    main()
