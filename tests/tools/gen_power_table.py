#!/usr/bin/env python3
"""Prints the powers of ten that scale a value before its digits are cut
(POWERS_OF_TEN_POSITIVE and _NEGATIVE in src/textio/number_fields.cpp): for
every octal digit d (1..7) at octal position k (0..2), the value
with a 64-bit significand nearest to 10^(d*8^k) and to 10^(-d*8^k), as C++
hexadecimal long double literals. Exact rational arithmetic, ties to even."""
from fractions import Fraction


def nearest64(q: Fraction):
    """(significand, exponent) with 2^63 <= significand < 2^64, nearest to q."""
    e = q.numerator.bit_length() - q.denominator.bit_length()
    # Scale so that q * 2^(63-e) lies in [2^63, 2^64).
    while True:
        s = q * Fraction(2) ** (63 - e)
        if s < 2 ** 63:
            e -= 1
        elif s >= 2 ** 64:
            e += 1
        else:
            break
    whole = s.numerator // s.denominator
    rest = s - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    if whole == 2 ** 64:
        whole //= 2
        e += 1
    return whole, e - 63


def literal(q: Fraction) -> str:
    m, e = nearest64(q)
    # m * 2^e written as 0x1.<63 bits>p(e+63)
    frac = m - 2 ** 63
    return f"0x1.{frac << 1:016x}p{e + 63:+d}L"


def main():
    print("// 10^(d*8^k), then 10^(-d*8^k); index [k][d-1].")
    for sign, name in ((1, "POSITIVE"), (-1, "NEGATIVE")):
        print(f"constexpr Extended POWERS_OF_TEN_{name}[3][7] = {{")
        for k in range(3):
            row = ", ".join(literal(Fraction(10) ** (sign * d * 8 ** k)) for d in range(1, 8))
            print(f"    {{{row}}},")
        print("};")
    print(f"constexpr Extended ONE_TENTH = {literal(Fraction(1, 10))};")


if __name__ == "__main__":
    main()
