#!/usr/bin/env python3
"""Writes variable.dat, the example data file: a synthetic variable star.

80 observations of a sinusoidal light curve with a period of 0.7 days
(frequency 1/0.7 = 1.4285714 cycles per day), semi-amplitude 0.30 mag about a
mean of 12.40 mag, with a little noise (uniform in -0.03..+0.03 mag). The times
are uneven: 80 moments drawn uniformly over 24 days and sorted, given in days
from the epoch JD 2460000.0 so that they stay small numbers.

Everything is deterministic: the pseudo-random numbers come from a fixed
linear congruential generator, not from the random module, so the file is the
same on every machine and Python version. Each line holds a time and a
magnitude and ends with CR LF, as velkstan expects.

Usage: make_variable.py [output]   (default: variable.dat next to this script)
"""
import math
import os
import sys

COUNT = 80
SPAN_DAYS = 24.0
PERIOD_DAYS = 0.7
MEAN_MAG = 12.40
SEMI_AMPLITUDE = 0.30
NOISE = 0.03
PHASE_ZERO = 0.123  # days from the epoch to a rising zero crossing


class Lcg:
    """x <- (a x + c) mod 2^32, returned as a fraction in [0, 1)."""

    def __init__(self, seed: int):
        self.state = seed & 0xFFFFFFFF

    def uniform(self) -> float:
        self.state = (1664525 * self.state + 1013904223) & 0xFFFFFFFF
        return self.state / 2 ** 32


def observations():
    rng = Lcg(20240601)
    times = sorted(round(SPAN_DAYS * rng.uniform(), 5) for _ in range(COUNT))
    for t in times:
        signal = SEMI_AMPLITUDE * math.sin(2 * math.pi * (t - PHASE_ZERO) / PERIOD_DAYS)
        noise = NOISE * (2 * rng.uniform() - 1)
        yield t, MEAN_MAG + signal + noise


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "variable.dat")
    with open(path, "w", newline="") as out:
        for t, mag in observations():
            out.write(f"{t:9.5f} {mag:8.4f}\r\n")


if __name__ == "__main__":
    main()
