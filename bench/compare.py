#!/usr/bin/python3
"""The data and the Python loops of bench/compare.sh (run by it with Debian's
python3; astropy is Debian's python3-astropy).

    compare.py dialogue DIR                 the whole dialogue run of bench/lombscargle_compare.py:
                                            DIR/obs.dat and DIR/answers (1024 observations, 999,801 points)
    compare.py curves DIR COUNT N SPAN      COUNT curves of N observations over SPAN days,
                                            DIR/NNNNN.dat, listed in DIR/all.list
    compare.py large FILE N SPAN            one curve of N observations over SPAN days
    compare.py small LIST COUNT ROUNDS      the first COUNT curves of LIST, searched in a loop ROUNDS
                                            times, the loops interleaved: astropy's fast Lomb-Scargle
                                            on velkstan's default grid of each curve, velkstan.search
                                            and velkstan.periodogram (threads=1); one line a loop
    compare.py large-ls FILE FMIN FMAX DF   astropy's fast Lomb-Scargle of FILE over that grid, timed

The timed loops read no file: the curves are read before, so the peer's loop
and the module's loop do only their periodograms and searches. Each line
printed by `small` and `large-ls` is "NAME SECONDS CURVES".
"""
import math
import os
import random
import sys
import time

import numpy as np


def write_curve(path, t, y, dy):
    with open(path, "w") as f:
        f.write("".join(f"{a:.6f} {b:.5f} {c:.4f}\n" for a, b, c in zip(t, y, dy)))


def synthetic(rng, n, span):
    """A sine of random period, amplitude and phase, plus noise, at uneven times."""
    t = np.sort(rng.uniform(0.0, span, n))
    period = math.exp(rng.uniform(math.log(0.15), math.log(20.0)))
    amplitude = rng.uniform(0.02, 0.3)
    dy = rng.uniform(0.01, 0.05, n)
    y = 12.0 + amplitude * np.sin(2 * math.pi * t / period + rng.uniform(0, 2 * math.pi)) + rng.normal(0.0, 1.0, n) * dy
    return t, y, dy


def dialogue(work):
    # The data and answers of bench/lombscargle_compare.py, made the same way.
    rng = random.Random(12345)
    times = [1000.0 + 200.0 * rng.random() for _ in range(1024)]
    values = [math.sin(2 * math.pi * t / 0.7) + 0.2 * rng.random() for t in times]
    points, f_low, df = 999_801, 0.01, 0.00001
    f_high = f_low + (points - 1) * df + 0.5 * df
    with open(os.path.join(work, "obs.dat"), "w", newline="") as f:
        for t, v in zip(times, values):
            f.write(f"{t:.7g} {v:.7g}\r\n")
    with open(os.path.join(work, "answers"), "w") as f:
        f.write(f"obs.dat\ng.out\np.out\n{f_low}\n{f_high:.9g}\n{df}\n")


def curves(work, count, n, span):
    rng = np.random.default_rng(2024)
    names = []
    for c in range(count):
        path = os.path.join(work, f"{c:05d}.dat")
        write_curve(path, *synthetic(rng, n, span))
        names.append(path)
    with open(os.path.join(work, "all.list"), "w") as f:
        f.write("".join(p + "\n" for p in names))


def large(path, n, span):
    rng = np.random.default_rng(99)
    t = np.sort(rng.uniform(0.0, span, n))
    dy = np.full(n, 0.05)
    # A weak signal in the noise: G(f) of a million observations stays inside single precision.
    y = 12.0 + 0.01 * np.sin(2 * math.pi * t / 0.37) + rng.normal(0.0, 0.05, n)
    write_curve(path, t, y, dy)


def small(listing, count, rounds):
    import velkstan
    from astropy.timeseries import LombScargle

    with open(listing) as f:
        paths = [line.strip() for line in f if line.strip()][:count]
    data = [np.loadtxt(p, unpack=True) for p in paths]
    # velkstan's default grid of each curve, as velkstan-scan forms it.
    grids = [velkstan.periodogram(t, y)[0].astype(np.float64) for t, y, _ in data]

    def peer(data=data, grids=grids):
        for (t, y, _), f in zip(data, grids):
            LombScargle(t, y).power(f, method="fast", assume_regular_frequency=True)

    def search(data=data, grids=None):
        for t, y, dy in data:
            velkstan.search(t, y, dy, threads=1)

    def periodogram(data=data, grids=None):
        for t, y, _ in data:
            velkstan.periodogram(t, y, threads=1)

    loops = [("astropy-fast", peer), ("velkstan.search", search), ("velkstan.periodogram", periodogram)]
    for _, loop in loops:  # warm-up, on the first curves
        loop(data[:5], grids[:5])
    points = sum(len(f) for f in grids)
    print(f"grid-points-per-curve {points / len(grids):.1f} {len(grids)}", flush=True)
    for _ in range(rounds):
        for name, loop in loops:
            start = time.perf_counter()
            loop()
            print(f"{name} {time.perf_counter() - start:.6f} {len(data)}", flush=True)


def large_ls(path, fmin, fmax, df):
    from astropy.timeseries import LombScargle

    t, y, _ = np.loadtxt(path, unpack=True)
    f = fmin + df * np.arange(int(math.floor((fmax - fmin) / df + 1e-9)) + 1)
    model = LombScargle(t, y)
    start = time.perf_counter()
    model.power(f, method="fast", assume_regular_frequency=True)
    print(f"astropy-fast {time.perf_counter() - start:.6f} 1 {len(f)}", flush=True)


def main():
    what, args = sys.argv[1], sys.argv[2:]
    if what == "dialogue":
        dialogue(args[0])
    elif what == "curves":
        curves(args[0], int(args[1]), int(args[2]), float(args[3]))
    elif what == "large":
        large(args[0], int(args[1]), float(args[2]))
    elif what == "small":
        small(args[0], int(args[1]), int(args[2]))
    elif what == "large-ls":
        large_ls(args[0], float(args[1]), float(args[2]), float(args[3]))
    else:
        sys.exit(f"compare.py: unknown command {what}")


if __name__ == "__main__":
    main()
