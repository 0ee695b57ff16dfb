#!/usr/bin/env python3
"""RR Lyrae period recovery on a drift-scan cadence, judged against the true period.

A drift scan meets an object at one sidereal time: the visits are whole
sidereal days apart give or take a spread (0, 15 min, 1 h, 3 h either side,
uniform), on a random subset of the nights of one season a year (60-120 days
long, the same dates every year) over 8 years, at most one visit a night.

Curves: RRab 70 % (fast rise over 10-20 % of the cycle, slow decline,
0.6-1.2 mag, 0.45-0.9 d) and RRc 30 % (sinusoid with a 5-15 % second
harmonic, 0.3-0.5 mag, 0.25-0.42 d); Gaussian errors 0.02-0.05 mag and 3 %
of the observations off by 0.3-1.5 mag.

Each curve is scanned with the module's default grid (fmin 1/span, fmax
10 c/d, oversample 10) and peaks=5. The best peak is judged as a user
comparing with a published period would: |P - P0| / P0 below 1e-3 and below
1e-4, and within 0.5/span in frequency (recovery.py's rule); likewise "among
the first 3 peaks". What the best peak is when it is wrong is classed too:
a yearly alias (f0 + m/365.25, |m| <= 3), a one-sidereal-day alias
(|f0 + m x 1.0027379| for m != 0), a harmonic (2 f0, f0/2) or other.

    PYTHONPATH=build/rel/python python3 bench/recovery/driftscan.py --jobs 5 > driftscan.md

Seeded; --spreads 0,15,60,180 (minutes), --n 40,56,80, --curves 200 and
--bins 3,5,6,8,10,default narrow or widen it.
"""
import argparse
import multiprocessing
import sys

import numpy as np

import velkstan

SIDEREAL_DAY = 1.0 / 1.0027379
YEAR = 365.25


def times_for(n, spread_min, rng):
    season = rng.uniform(60, 120)
    start = rng.uniform(0, YEAR)
    nights = np.array([y * YEAR + d for y in range(8) for d in range(int(season))])
    chosen = np.sort(rng.choice(len(nights), size=n, replace=False))
    k = np.round((start + nights[chosen]) / SIDEREAL_DAY)
    return k * SIDEREAL_DAY + rng.uniform(-1, 1, n) * spread_min / 1440.0


def shape_for(rng):
    if rng.uniform() < 0.7:
        period, amp, rise = rng.uniform(0.45, 0.9), rng.uniform(0.6, 1.2), rng.uniform(0.1, 0.2)

        def f(ph):
            return amp * np.where(ph < rise, 1 - ph / rise, (ph - rise) / (1 - rise)) - amp / 2
        return "rrab", 1.0 / period, f
    period, amp, h2 = rng.uniform(0.25, 0.42), rng.uniform(0.3, 0.5), rng.uniform(0.05, 0.15)

    def f(ph):
        return amp / 2 * np.sin(2 * np.pi * ph) + h2 * amp * np.sin(4 * np.pi * ph + 1.0)
    return "rrc", 1.0 / period, f


def curve(n, spread_min, index):
    rng = np.random.default_rng([n, int(spread_min), index, 20240612])
    t = times_for(n, spread_min, rng) + 2450000.0
    kind, f0, f = shape_for(rng)
    sigma = rng.uniform(0.02, 0.05)
    y = 15.0 + f((t * f0 + rng.uniform()) % 1.0) + rng.normal(0, sigma, n)
    bad = rng.uniform(size=n) < 0.03
    y[bad] += rng.choice([-1, 1], bad.sum()) * rng.uniform(0.3, 1.5, bad.sum())
    return kind, t, y, f0


def right(f, f0, span):
    """(rel 1e-3, rel 1e-4, 0.5/span) for a frequency f against f0 (relative in period = in frequency)."""
    d = abs(f - f0)
    return (d / f0 < 1e-3, d / f0 < 1e-4, d <= 0.5 / span)


def classify(f, f0, span):
    tol = 0.5 / span
    if abs(f - f0) <= tol:
        return "true"
    for m in (1, 2, 3):
        if min(abs(f - f0 - m / YEAR), abs(f - f0 + m / YEAR)) <= tol:
            return "yearly"
    for m in range(1, 12):
        for g in (f0 + m / SIDEREAL_DAY, abs(f0 - m / SIDEREAL_DAY)):
            for y in (0, 1, 2):  # with a yearly alias on top
                if min(abs(f - g - y / YEAR), abs(f - g + y / YEAR)) <= tol:
                    return "daily"
    if abs(f - 2 * f0) <= 2 * tol or abs(f - f0 / 2) <= tol:
        return "harmonic"
    return "other"


def one(task):
    n, spread, index, bins_list = task
    kind, t, y, f0 = curve(n, spread, index)
    span = t.max() - t.min()
    rows = {}
    for b in bins_list:
        r = velkstan.search(t, y, bins=b, peaks=5, threads=1)
        best = r.peaks[0].frequency
        top3 = [right(p.frequency, f0, span) for p in r.peaks[:3]]
        rows[b] = (right(best, f0, span), tuple(any(x[i] for x in top3) for i in range(3)),
                   classify(best, f0, span), r.bins)
    return n, spread, kind, rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--curves", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--spreads", default="0,15,60,180", help="sidereal-time spread either side, minutes")
    ap.add_argument("--n", default="40,56,80")
    ap.add_argument("--bins", default="3,5,6,8,10,default")
    a = ap.parse_args()
    spreads = [int(s) for s in a.spreads.split(",")]
    ns = [int(s) for s in a.n.split(",")]
    bins_list = tuple(b if b in ("dialogue", "default") else int(b) for b in a.bins.split(","))
    tasks = [(n, s, i, bins_list) for s in spreads for n in ns for i in range(a.curves)]
    with multiprocessing.Pool(a.jobs) as pool:
        res = pool.map(one, tasks, chunksize=4)

    def cell(sel, b, what):
        rows = [r[3][b] for r in res if sel(r)]
        k = sum(bool(what(x)) for x in rows)
        return k, len(rows)

    def fmt(k, m):
        p = k / m
        return f"{100 * p:.1f}±{100 * (p * (1 - p) / m) ** 0.5:.1f}"

    hdr = " | ".join(str(b) for b in bins_list)
    print(f"{a.curves} curves per cell (spread, N); RRab 70 %, RRc 30 %; best of peaks=5; % ± binomial s.e.\n")
    judges = (("best, |dP|/P < 1e-3", lambda x: x[0][0]), ("best, |dP|/P < 1e-4", lambda x: x[0][1]),
              ("best, |df| <= 0.5/span", lambda x: x[0][2]), ("among first 3, |dP|/P < 1e-3", lambda x: x[1][0]),
              ("among first 3, |dP|/P < 1e-4", lambda x: x[1][1]))
    for title, what in judges:
        print(f"\n{title}:\n")
        print(f"| spread (min) | N | {hdr} |")
        print("|---|---|" + "---|" * len(bins_list))
        for s in spreads:
            for n in ns:
                print(f"| {s} | {n} | " + " | ".join(
                    fmt(*cell(lambda r: r[0] == n and r[1] == s, b, what)) for b in bins_list) + " |")
            print(f"| {s} | all | " + " | ".join(
                fmt(*cell(lambda r: r[1] == s, b, what)) for b in bins_list) + " |")
    print("\nBy type, all cells, best |dP|/P < 1e-4 (rrab / rrc):\n")
    print(f"| spread (min) | {hdr} |")
    print("|---|" + "---|" * len(bins_list))
    for s in spreads:
        print(f"| {s} | " + " | ".join(
            fmt(*cell(lambda r: r[1] == s and r[2] == "rrab", b, lambda x: x[0][1])) + " / " +
            fmt(*cell(lambda r: r[1] == s and r[2] == "rrc", b, lambda x: x[0][1])) for b in bins_list) + " |")
    print("\nWhat the best peak is, all N, % (true / yearly alias / daily alias / harmonic / other):\n")
    print(f"| spread (min) | {hdr} |")
    print("|---|" + "---|" * len(bins_list))
    for s in spreads:
        out = []
        for b in bins_list:
            rows = [r[3][b][2] for r in res if r[1] == s]
            out.append(" / ".join(f"{100 * rows.count(c) / len(rows):.0f}"
                                  for c in ("true", "yearly", "daily", "harmonic", "other")))
        print(f"| {s} | " + " | ".join(out) + " |")
    d = {n: sorted({r[3]["default"][3] for r in res if r[0] == n}) for n in ns} if "default" in bins_list else {}
    if d:
        print("\nThe default rule's bins: " + ", ".join(f"N = {n}: {v}" for n, v in d.items()))


if __name__ == "__main__":
    sys.exit(main())
