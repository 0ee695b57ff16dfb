"""Exact helpers shared by the table generators in this folder.

Every value is held as a fractions.Fraction, so nothing here depends on the
host's floating point: a REAL (IEEE single) is decoded from its 32 bits, and
rounding to a REAL or to a 64-bit significand is done on the exact rational,
to nearest with ties to even.
"""
from fractions import Fraction
import struct

FLT_MAX = Fraction((2 ** 24 - 1) * 2 ** 104)


def real_from_bits(bits: int) -> Fraction:
    """The exact value of the finite REAL with these 32 bits."""
    sign = -1 if bits >> 31 else 1
    exponent = (bits >> 23) & 0xFF
    fraction = bits & 0x7FFFFF
    if exponent == 0xFF:
        raise ValueError(f"{bits:08X} is not finite")
    if exponent == 0:
        return sign * Fraction(fraction, 2 ** 149)
    return sign * Fraction(fraction + 2 ** 23) * Fraction(2) ** (exponent - 150)


def floor_log2(q: Fraction) -> int:
    """e with 2^e <= q < 2^(e+1), for q > 0."""
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    return e


def round_to_bits(q: Fraction, bits: int, min_exponent=None) -> Fraction:
    """q rounded to nearest (ties to even) with a `bits`-bit significand. With
    min_exponent, the quantum never gets below 2^min_exponent (gradual
    underflow)."""
    if q == 0:
        return Fraction(0)
    sign = -1 if q < 0 else 1
    a = abs(q)
    quantum_exp = floor_log2(a) - (bits - 1)
    if min_exponent is not None and quantum_exp < min_exponent:
        quantum_exp = min_exponent
    scaled = a / Fraction(2) ** quantum_exp
    whole = scaled.numerator // scaled.denominator
    rest = scaled - whole
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and whole % 2 == 1):
        whole += 1
    return sign * whole * Fraction(2) ** quantum_exp


def round64(q: Fraction) -> Fraction:
    """Nearest value with a 64-bit significand (the x87 extended format; its
    exponent range is never left by the values handled here)."""
    return round_to_bits(q, 64)


def round_real(q: Fraction) -> Fraction:
    """Nearest REAL, denormals included; raises OverflowError when the rounded
    magnitude would be 2^128 or more."""
    r = round_to_bits(q, 24, min_exponent=-149)
    if abs(r) > FLT_MAX:
        raise OverflowError("beyond the largest REAL")
    return r


def real_bits(q: Fraction, negative_zero=False) -> int:
    """The 32 bits of a value that is exactly a REAL."""
    if q == 0:
        return 0x80000000 if negative_zero else 0
    sign = 0x80000000 if q < 0 else 0
    a = abs(q)
    if a < Fraction(2) ** -126:
        m = a * Fraction(2) ** 149
        assert m.denominator == 1
        return sign | m.numerator
    e = floor_log2(a)
    m = a / Fraction(2) ** (e - 23)
    assert m.denominator == 1 and 2 ** 23 <= m.numerator < 2 ** 24
    return sign | ((e + 127) << 23) | (m.numerator - 2 ** 23)


def halfway_distance(q: Fraction) -> Fraction:
    """|q - m| / |q| for the REAL halfway point m nearest to q: how close a
    value is to being rounded the other way."""
    a = abs(q)
    quantum_exp = max(floor_log2(a) - 23, -149)
    quantum = Fraction(2) ** quantum_exp
    below = (a // quantum) * quantum
    return abs(a - (below + quantum / 2)) / a


def real_bits_via_struct(q: Fraction) -> int:
    """Cross-check of real_bits for values that are exactly a REAL: struct packs
    a double that holds the REAL exactly, so no rounding happens."""
    return struct.unpack("<I", struct.pack("<f", float(q)))[0]
