#!/usr/bin/env python3
"""RR Lyrae period recovery in five bands: one band, the bands mixed, and the joint search.

The cadence is a drift scan repeated over years (see driftscan.py): the
visits are whole sidereal days apart give or take a spread (default +-60
min), on a random subset of the nights of one season a year over 8 years, at
most one visit a night; every visit takes the five bands u, g, r, i, z within
a few minutes of each other, and each band loses a few percent of its points
(so the bands' counts differ a little, as in a real survey).

Curves: RRab 70 % and RRc 30 % as in driftscan.py, the same shape in every
band with the band's own amplitude (u 1.35, g 1.0, r 0.75, i 0.6, z 0.55 of
g's), mean (u 16.3, g 15.2, r 15.0, i 14.9, z 14.9) and noise (u and z noisier
than g, r, i); 3 % outliers per band.

Each curve is searched with the module's default grid and bins:
  - each band alone (u, g, r, i, z), and "best band": the band with the most
    right answers over all curves, chosen after the fact (an upper bound for a
    user who has to pick one band beforehand);
  - "mixed": every band's values in one curve, as a file read without
    telling the bands apart;
  - "medians": each band's median subtracted, then one curve;
  - "joint": multiband=True (each band normalised and binned on its own, the
    joint merit the bands' merits weighted by their counts).
The best peak is right when |P - P0| / P0 < 1e-3 (the rule a user
comparing with a published period applies) and, stricter, 1e-4.

    PYTHONPATH=build/rel/python python3 bench/recovery/multiband.py --jobs 8 > multiband.md

Seeded; --n (points per band, default 30,56,80), --spread (minutes), --curves.
"""
import argparse
import multiprocessing
import sys

import numpy as np

import velkstan
from driftscan import SIDEREAL_DAY, YEAR, shape_for, times_for as visits  # the same cadence and shapes

BANDS = ("u", "g", "r", "i", "z")
AMPLITUDE = {"u": 1.35, "g": 1.0, "r": 0.75, "i": 0.6, "z": 0.55}
MEAN = {"u": 16.3, "g": 15.2, "r": 15.0, "i": 14.9, "z": 14.9}
NOISE = {"u": 2.0, "g": 1.0, "r": 1.0, "i": 1.2, "z": 2.0}  # times the curve's base sigma


def curve(n, spread_min, index):
    """times, values, errors, band names of one star; its kind and true frequency."""
    rng = np.random.default_rng([n, int(spread_min), index, 20261225])
    base = visits(n, spread_min, rng) + 2450000.0
    kind, f0, shape = shape_for(rng)
    phase0 = rng.uniform()
    sigma = rng.uniform(0.02, 0.05)
    ts, ys, es, bs = [], [], [], []
    for j, b in enumerate(BANDS):
        keep = rng.uniform(size=n) > 0.05
        t = base[keep] + j * 72.0 / 86400.0  # the bands a minute or so apart
        s = sigma * NOISE[b]
        y = MEAN[b] + AMPLITUDE[b] * shape((t * f0 + phase0) % 1.0) + rng.normal(0, s, t.size)
        bad = rng.uniform(size=t.size) < 0.03
        y[bad] += rng.choice([-1, 1], bad.sum()) * rng.uniform(0.3, 1.5, bad.sum())
        ts.append(t)
        ys.append(y)
        es.append(np.full(t.size, s))
        bs.append(np.full(t.size, b))
    return kind, f0, np.concatenate(ts), np.concatenate(ys), np.concatenate(es), np.concatenate(bs)


def right(f, f0):
    d = abs(f - f0) / f0
    return (d < 1e-3, d < 1e-4)


def one(task):
    n, spread, index = task
    kind, f0, t, y, e, b = curve(n, spread, index)
    out = {}
    for band in BANDS:
        m = b == band
        out[band] = right(velkstan.search(t[m], y[m], e[m], peaks=3, threads=1).peaks[0].frequency, f0)
    out["mixed"] = right(velkstan.search(t, y, e, peaks=3, threads=1).peaks[0].frequency, f0)
    centred = y.copy()
    for band in BANDS:
        m = b == band
        centred[m] -= np.median(y[m])
    out["medians"] = right(velkstan.search(t, centred, e, peaks=3, threads=1).peaks[0].frequency, f0)
    out["joint"] = right(velkstan.search(t, y, e, bands=b, multiband=True, peaks=3,
                                         threads=1).peaks[0].frequency, f0)
    return n, kind, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--curves", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=5)
    ap.add_argument("--spread", type=int, default=60, help="sidereal-time spread either side, minutes")
    ap.add_argument("--n", default="30,56,80", help="visits (points per band before losses)")
    a = ap.parse_args()
    ns = [int(s) for s in a.n.split(",")]
    tasks = [(n, a.spread, i) for n in ns for i in range(a.curves)]
    with multiprocessing.Pool(a.jobs) as pool:
        res = pool.map(one, tasks, chunksize=4)

    def rate(rows, method, judge):
        k = sum(r[2][method][judge] for r in rows)
        p = k / len(rows)
        return p, f"{100 * p:.1f}±{100 * (p * (1 - p) / len(rows)) ** 0.5:.1f}"

    best_band = max(BANDS, key=lambda band: rate(res, band, 0)[0])
    methods = list(BANDS) + ["mixed", "medians", "joint"]
    print(f"{a.curves} stars per row; drift scan, spread ±{a.spread} min, 8 seasons; five bands per visit;")
    print(f"best peak right, % ± binomial s.e. (the best single band over all stars: {best_band})\n")
    for judge, title in ((0, "|dP|/P < 1e-3"), (1, "|dP|/P < 1e-4")):
        print(f"\n{title}:\n")
        print("| visits | " + " | ".join(methods) + " |")
        print("|---|" + "---|" * len(methods))
        for n in ns + ["all"]:
            rows = res if n == "all" else [r for r in res if r[0] == n]
            print(f"| {n} | " + " | ".join(rate(rows, m, judge)[1] for m in methods) + " |")


if __name__ == "__main__":
    sys.exit(main())
