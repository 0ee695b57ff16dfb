#!/usr/bin/env python3
"""Prints the expected REAL results used by tests/numeric/real_test.cpp and
tests/numeric/pow_sizing_test.cpp.

Powers x^y are computed with the decimal module at 80 significant digits and
rounded exactly to the nearest REAL (exact_float.round_real). The program forms
x^y in the extended format first, so a value lying within a hair (2^-56
relative) of a REAL halfway point could round either way there: such a case is
reported and left out of the table.

Usage: gen_real_values.py            the single values, as comments
       gen_real_values.py --sizing   REAL(N)^0.333 for N = 1..1024, as C++ array rows
"""
import sys
from decimal import Decimal, getcontext
from fractions import Fraction

from exact_float import (FLT_MAX, halfway_distance, real_bits, real_from_bits,
                         real_bits_via_struct, round64, round_real)

getcontext().prec = 80
HAIR = Fraction(1, 2 ** 56)
EXPONENT_0333 = 0x3EAA7EFA  # the REAL nearest to 0.333


def power(x: Fraction, y: Fraction) -> Fraction:
    """x^y for x > 0, to 80 significant digits, as an exact rational."""
    dx = Decimal(x.numerator) / Decimal(x.denominator)
    dy = Decimal(y.numerator) / Decimal(y.denominator)
    return Fraction(dx ** dy)


def real_power(x: Fraction, y: Fraction):
    """(bits of the REAL nearest to x^y, distance to a halfway point)."""
    p = power(x, y)
    r = round_real(p)
    return real_bits(r), halfway_distance(p)


def show(name: str, bits: int, note: str = ""):
    value = real_from_bits(bits)
    assert real_bits_via_struct(value) == bits
    print(f"// {name}: 0x{bits:08X} = {float(value)!r:<24} {note}")


def single_values():
    y = real_from_bits(EXPONENT_0333)
    assert real_bits(round_real(Fraction("0.333"))) == EXPONENT_0333
    show("0.333 as a REAL", EXPONENT_0333)
    for n in (64, 27, 28, 65, 100, 1000, 1007):
        bits, distance = real_power(Fraction(n), y)
        show(f"{n}^0.333", bits, f"(halfway distance {float(distance):.3g})")
    # Exact and near-exact powers, and results near both ends of the REAL
    # range: 2^127.5 is below the largest REAL, 2^(128 - 2^-17) just below it.
    below_128 = real_from_bits(0x42FFFFFF)
    for x, yy, name in ((2, Fraction(255, 2), "2^127.5"), (10, Fraction(38), "10^38"),
                        (3, Fraction(-2), "3^-2"), (2, Fraction(-149), "2^-149"),
                        (9, Fraction(1, 2), "9^0.5"), (2, below_128, "2^(128 - 2^-17)")):
        p = power(Fraction(x), yy)
        try:
            bits = real_bits(round_real(p))
            show(name, bits, f"(halfway distance {float(halfway_distance(p)):.3g})")
        except OverflowError:
            print(f"// {name}: overflow")
    # The exact value and REAL of the quotient 1.0 / REAL(0.1) in extended.
    tenth = round_real(Fraction(1, 10))
    q = round64(1 / tenth)
    print(f"// REAL(0.1) = 0x{real_bits(tenth):08X}; 1/REAL(0.1) in extended = {float(q)!r} "
          f"(below 10: {q < 10}); as a REAL: 0x{real_bits(round_real(q)):08X}")
    # (2.0e19 * 2.0e19) / 4.0 in extended, stored as a REAL; 2.0e19 as a REAL
    # squared is beyond the largest REAL.
    big = round_real(Fraction(2 * 10 ** 19))
    print(f"// REAL(2.0e19) = 0x{real_bits(big):08X}; squared > FLT_MAX: {big * big > FLT_MAX}")
    ext = round64(Fraction(2 * 10 ** 19))
    stored = round_real(round64(round64(ext * ext) / 4))
    show("(2.0e19L * 2.0e19L) / 4.0L stored", real_bits(stored))
    show("3^-2 rounded once", real_bits(round_real(round64(1 / round64(Fraction(9))))))
    show("(1e-20f)^2 rounded once", real_bits(round_real(round64(round_real(Fraction(1, 10 ** 20)) ** 2))))
    show("storeReal(1e-40L)", real_bits(round_real(round64(Fraction(1, 10 ** 40)))))
    show("storeReal(0.1L)", real_bits(round_real(round64(Fraction(1, 10)))))
    # Square roots: correctly rounded to 64 bits, then to a REAL.
    for bits, name in ((0x40000000, "sqrt(2)"), (0x7F7FFFFF, "sqrt(largest REAL)"),
                       (0x00800000, "sqrt(smallest normal)"), (0x3F7FFFFF, "sqrt(largest below 1)")):
        x = real_from_bits(bits)
        root = Fraction(Decimal(x.numerator).sqrt() / Decimal(x.denominator).sqrt())
        show(name, real_bits(round_real(round64(root))),
             f"(halfway distance {float(halfway_distance(root)):.3g})")


def sizing_table():
    """REAL(N)^0.333 for N = 1..1024, eight to a line."""
    y = real_from_bits(EXPONENT_0333)
    rows, skipped = [], []
    for n in range(1, 1025):
        bits, distance = real_power(Fraction(n), y)
        if distance < HAIR:
            skipped.append((n, float(distance)))
            bits = 0  # marks a case left out
        rows.append(bits)
    print(f"// {len(skipped)} cases within 2^-56 of a REAL halfway point left out (0): {skipped}")
    for i in range(0, len(rows), 8):
        print("    " + " ".join(f"0x{b:08X}u," for b in rows[i:i + 8]))


def main():
    if "--sizing" in sys.argv:
        sizing_table()
    else:
        single_values()


if __name__ == "__main__":
    main()
