#!/usr/bin/env python3
"""Recomputes the golden run (tests/fixtures/golden) without the program and
compares it with the fixture files byte for byte.

From obs.dat and the three frequencies of answers.txt it recomputes the whole
run with exact rational arithmetic: every field read as its exact decimal
value rounded to a 64-bit significand, then to double, then to REAL; every
operation of an expression rounded to a 64-bit significand (the x87 extended
format), every stored value rounded to REAL (ties to even, denormals
included). The square root is rounded correctly from the exact value; the REAL
power x^y is taken from the decimal module at 80 digits and rounded to REAL,
and a power lying within 2^-56 of a REAL halfway point stops the script, since
the extended-precision power could round it either way. The numbers are
formatted by the number-field rules of gen_number_fields.py (the decimal
exponent estimate, the octal-digit scaling, the 922 x 2^-64 bias, 7 digits).

It checks gf.out and ph.out whole, and in stdout.txt the G(f) lines of the
scan, the three neuron counts and the best frequency.

Usage: check_golden.py [FIXTURE_DIR]    exit status 0 when everything agrees
"""
import math
import sys
from decimal import Decimal, getcontext
from fractions import Fraction
from pathlib import Path

from exact_float import (floor_log2, halfway_distance, real_bits, real_from_bits, round64, round_real,
                         round_to_bits)
from gen_number_fields import field as real_field

getcontext().prec = 80
HAIR = Fraction(1, 2 ** 56)
HIDDEN_EXPONENT = real_from_bits(0x3EAA7EFA)  # the REAL nearest 0.333
MAX_OBSERVATIONS = 1024


class Mismatch(Exception):
    pass


# ---------------------------------------------------------------------------
# Arithmetic: x is an extended operation (64-bit significand), store a REAL.

def x(q: Fraction) -> Fraction:
    return round64(q)


def store(q: Fraction) -> Fraction:
    return round_real(q)


def read_real(text: str) -> Fraction:
    """A number field as the reader converts it: the exact decimal value rounded
    to 64 bits, then to double, then to REAL. Only plain decimals of at most 18
    significant digits occur in the fixture."""
    digits = text.lstrip("+-").replace(".", "").lstrip("0")
    if not text or any(c not in "+-.0123456789" for c in text) or len(digits) > 18:
        raise Mismatch(f"'{text}' is not a plain decimal field of at most 18 digits")
    exact = Fraction(text)
    return store(round_to_bits(x(exact), 53, min_exponent=-1074))


def sqrt_real(q: Fraction) -> Fraction:
    """sqrt of a REAL: zero and denormals give 0; otherwise the exact root
    rounded to 64 bits (with a guard bit and the exactness as sticky bit), then
    to REAL."""
    if q < Fraction(2) ** -126:
        return Fraction(0)
    e = floor_log2(q) // 2  # 2^e <= sqrt(q) < 2^(e+1)
    shift = 64 - e  # sqrt(q) * 2^shift lies in [2^64, 2^65)
    scaled = q * Fraction(4) ** shift
    m = math.isqrt(scaled.numerator // scaled.denominator)
    exact = Fraction(m * m) == scaled
    top, guard = m >> 1, m & 1
    if guard and (not exact or top & 1):
        top += 1
    return store(Fraction(top) * Fraction(2) ** (1 - shift))


def pow_real(base: Fraction, y: Fraction) -> Fraction:
    """base^y for a REAL base >= 0 and y > 0, rounded to REAL."""
    if base < Fraction(2) ** -126:
        return Fraction(0)
    d = (Decimal(base.numerator) / Decimal(base.denominator)).ln() * (Decimal(y.numerator) / Decimal(y.denominator))
    value = Fraction(d.exp())
    if halfway_distance(value) < HAIR:
        raise Mismatch(f"{float(base)!r}^{float(y)!r} lies too close to a REAL halfway point to decide")
    return store(value)


def truncate(q: Fraction) -> int:
    return math.trunc(q)


# ---------------------------------------------------------------------------
# The run

def read_inputs(folder: Path):
    lines = (folder / "obs.dat").read_bytes().decode("ascii").split("\r\n")
    if lines[-1] != "":
        raise Mismatch("obs.dat does not end with CR LF")
    numbers = [f for line in lines[:-1] for f in line.split()]
    if len(numbers) % 2 or len(numbers) > 2 * MAX_OBSERVATIONS:
        raise Mismatch("obs.dat does not hold whole pairs")
    times = [read_real(t) for t in numbers[0::2]]
    values = [read_real(v) for v in numbers[1::2]]
    answers = (folder / "answers.txt").read_bytes().decode("ascii").split("\r\n")
    f_low, f_high, df = (read_real(a.strip()) for a in answers[3:6])
    return times, values, f_low, f_high, df


def normalise(times, values):
    n = len(values)
    mean = Fraction(0)
    for i, v in enumerate(values, 1):
        mean = store(x(mean - x(x(mean - v) / i)))
    variance = Fraction(0)
    for i, v in enumerate(values, 1):
        d = store(x(v - mean))
        square = store(x(d * d))
        variance = store(x(variance - x(x(variance - square) / i)))
    sigma = sqrt_real(variance)
    scale = store(x(3 * sigma))
    origin = times[0]
    for t in times[1:]:
        origin = origin if t > origin else t  # realMin: on equality the second argument
    times = [store(x(t - origin)) for t in times]
    values = [store(x(x(v - mean) / scale)) for v in values]
    merit_factor = store(x(1 / store(x(Fraction(n) * n))))
    return times, values, mean, scale, merit_factor


def size_network(n: int):
    count_root = pow_real(Fraction(n), HIDDEN_EXPONENT)
    hidden_real = Fraction(3) if 3 > count_root else count_root  # realMax(3.0, countRoot)
    hidden_real = min(hidden_real, Fraction(10))
    return truncate(hidden_real), hidden_real


def evaluate(f, times, values, hidden, hidden_real, merit_factor, output_weights):
    phases = []
    for t in times:
        raw = store(x(x(t - times[0]) * f))
        phases.append(store(raw - truncate(raw)))
    weights = [Fraction(0)] * hidden
    hits = [0] * hidden
    for phase, v in zip(phases, values):
        j = truncate(x(hidden * phase))
        if not 0 <= j < hidden:
            raise Mismatch(f"phase {float(phase)!r} falls outside the bins")
        hits[j] += 1
        rate = store(x(Fraction(1, hits[j])))
        change = store(-x(x(weights[j] - v) * rate))
        weights[j] = store(x(weights[j] + change))
        output_weights[j] = store(x(x(weights[j] / rate) / hidden_real))
    total = Fraction(0)
    for j in range(hidden):
        total = store(x(total + x(weights[j] * output_weights[j])))
    return store(x(pow_real(total, hidden_real) * merit_factor)), phases


def run(folder: Path):
    times, values, f_low, f_high, df = read_inputs(folder)
    n = len(values)
    times, values, mean, scale, merit_factor = normalise(times, values)
    hidden, hidden_real = size_network(n)
    step_count = truncate(x(x(f_high - f_low) / df))
    output_weights = [Fraction(0)] * 10
    best_merit = best_frequency = Fraction(0)
    best_phases, best_values = [Fraction(0)] * n, [Fraction(0)] * n
    merit_lines = []
    for k in range(1, step_count + 2):
        f = store(x(x((k - 1) * df) + f_low))
        merit, phases = evaluate(f, times, values, hidden, hidden_real, merit_factor, output_weights)
        if merit > best_merit:
            best_merit, best_frequency = merit, f
            best_phases = phases
            best_values = [store(x(x(v * scale) + mean)) for v in values]
        merit_lines.append((f, merit))
    phased_lines = list(zip(best_phases, best_values))
    return n, hidden, best_frequency, merit_lines, phased_lines


# ---------------------------------------------------------------------------
# Lines

def real_text(q: Fraction) -> str:
    return real_field(real_bits(q), check=False)


def line(*items) -> str:
    """A list-style line: the opening blank, then each item; a REAL (Fraction)
    or an INTEGER (int) behind one separating blank, a text (str) as it is."""
    out = " "
    for item in items:
        if isinstance(item, str):
            out += item
        elif isinstance(item, int):
            out += " " + str(item).rjust(12)
        else:
            out += " " + real_text(item)
    return out


def compare_file(path: Path, lines) -> int:
    expected = "".join(text + "\r\n" for text in lines).encode("ascii")
    actual = path.read_bytes()
    if actual != expected:
        got = actual.split(b"\r\n")
        for i, text in enumerate(lines):
            if i >= len(got) or got[i] != text.encode("ascii"):
                raise Mismatch(f"{path.name} line {i + 1}: expected {text!r}, "
                               f"found {got[i].decode('ascii', 'replace') if i < len(got) else 'nothing'!r}")
        raise Mismatch(f"{path.name}: {len(actual)} bytes, expected {len(expected)}")
    return len(lines)


def compare_console(path: Path, merit_lines, counts, fo_line) -> int:
    """The console shows each line without its opening blank, its CR LF
    written before the next output: the G(f) lines form one block."""
    got = path.read_bytes().decode("ascii").split("\r\n")
    block = [text[1:] for text in merit_lines]
    if block:
        if block[0] not in got:
            raise Mismatch(f"{path.name}: the first G(f) line {block[0]!r} is missing")
        start = got.index(block[0])
        for i, text in enumerate(block):
            if start + i >= len(got) or got[start + i] != text:
                raise Mismatch(f"{path.name} line {start + i + 1}: expected {text!r}")
    for text in [c[1:] for c in counts] + [fo_line[1:]]:
        if got.count(text) != 1:
            raise Mismatch(f"{path.name}: the line {text!r} is not there exactly once")
    return len(block) + len(counts) + 1


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "fixtures" / "golden"
    try:
        n, hidden, best_frequency, merit_lines, phased_lines = run(folder)
        merit_texts = [line(f, merit) for f, merit in merit_lines]
        phased_texts = [line(phase, value) for phase, value in phased_lines]
        counts = [line(" Number of input  neurons: ", n), line(" Number of hidden neurons: ", hidden),
                  line(" Number of output neurons: ", 1)]
        fo_line = line("The best frequency is:   fo= ", best_frequency)
        gf = compare_file(folder / "gf.out", merit_texts)
        ph = compare_file(folder / "ph.out", phased_texts)
        console = compare_console(folder / "stdout.txt", merit_texts, counts, fo_line)
    except Mismatch as problem:
        print(f"check_golden: {problem}", file=sys.stderr)
        return 1
    print(f"check_golden: gf.out ({gf} lines), ph.out ({ph} lines) and {console} lines of stdout.txt agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
