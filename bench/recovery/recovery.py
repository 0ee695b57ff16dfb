#!/usr/bin/env python3
"""How often the best peak of G(f) is the true period, on synthetic light curves.

Curves imitate what surveys deliver: RRab-like sawtooths, RRc-like
near-sinusoids, eclipsing binaries with narrow eclipses and plain sinusoids;
Gaussian errors of 0.01-0.1 mag and 3 % outliers; three cadences:

  sidereal  8 years, one visit a night near the same sidereal time, a
            3-month season a year (a drift-scan survey's stripe)
  seasonal  3 years, 6-month seasons, up to 3 visits a night at random
            hours of the night (a wide-field time-domain survey)
  random    uniform over 200 days

A peak "is" the true frequency f0 when it lies within half a peak width,
0.5/span, of f0. For eclipsing binaries 2 f0 (half the period, the two
eclipses folded on each other) is counted in a column of its own.

Every curve is scanned with peaks=20; the best of the K strongest grid maxima
once refined (what peaks=K gives) is read off that one scan, since the
selection takes the grid maxima greedily by merit.

Run with the built module (numpy needed, nothing else):

    PYTHONPATH=build/rel/python python3 bench/recovery/recovery.py --jobs 4 > recovery.md
"""
import argparse
import multiprocessing
import sys

import numpy as np

import velkstan

SIDEREAL_DAY = 1.0 / 1.0027379
SHAPES = ("rrab", "rrc", "eb", "sine")
CADENCES = ("sidereal", "seasonal", "random")
CELLS = (  # (cadence, N)
    ("sidereal", 30), ("sidereal", 56), ("sidereal", 100),
    ("seasonal", 100), ("seasonal", 300), ("seasonal", 1000),
    ("random", 30), ("random", 100), ("random", 300), ("random", 1000), ("random", 3000),
)
BIN_SETTINGS = ("dialogue", "default", 3, 4, 5, 6, 7, 8, 9, 10)
OVERSAMPLES = (5, 10, 20, 50)
OVERSAMPLE_CELLS = (("sidereal", 30), ("sidereal", 56), ("sidereal", 100), ("random", 300))
KS = (1, 3, 5, 20)


def times_for(cadence, n, rng):
    if cadence == "sidereal":
        # Nights of a 3-month season in each of 8 years, the visit at one sidereal
        # time (so it drifts 4 minutes a night in solar time), give or take the
        # hour angle the night's scan met it at (up to 3 hours either side).
        start = rng.uniform(0, 365.25)
        nights = [y * 365.25 + d for y in range(8) for d in range(92)]
        chosen = np.sort(rng.choice(len(nights), size=n, replace=False))
        k = np.round((start + np.asarray(nights)[chosen]) / SIDEREAL_DAY)
        return k * SIDEREAL_DAY + rng.uniform(-3 / 24, 3 / 24, n)
    if cadence == "seasonal":
        slots = np.array([y * 365.25 + d + rng.uniform(-0.125, 0.125)
                          for y in range(3) for d in range(182) for _ in range(3)])
        return np.sort(rng.choice(slots, size=n, replace=False))
    return np.sort(rng.uniform(0, 200, n))


def shape_for(kind, rng):
    """(true frequency, phase -> magnitude offset)."""
    if kind == "rrab":
        period, amp, rise = rng.uniform(0.45, 0.9), rng.uniform(0.5, 1.2), rng.uniform(0.1, 0.2)
        def f(ph):  # fast rise to maximum light (low magnitude), slow decline
            return amp * np.where(ph < rise, 1 - ph / rise, (ph - rise) / (1 - rise)) - amp / 2
    elif kind == "rrc":
        period, amp, h2 = rng.uniform(0.2, 0.45), rng.uniform(0.25, 0.5), rng.uniform(0.05, 0.15)
        def f(ph):
            return amp / 2 * np.sin(2 * np.pi * ph) + h2 * amp * np.sin(4 * np.pi * ph + 1.0)
    elif kind == "eb":
        period = np.exp(rng.uniform(np.log(0.3), np.log(5.0)))
        width = rng.uniform(0.05, 0.15) / 2  # each eclipse covers 5-15 % of the phase
        d1 = rng.uniform(0.2, 0.8)
        d2 = d1 * rng.uniform(0.1, 0.9)
        def f(ph):
            out = np.zeros_like(ph)
            for centre, depth in ((0.0, d1), (0.5, d2)):
                x = np.abs(((ph - centre + 0.5) % 1.0) - 0.5) / width
                out += depth * np.clip(1 - x * x, 0, None)
            return out
    else:
        period, amp = np.exp(rng.uniform(np.log(0.15), np.log(10.0))), np.exp(rng.uniform(np.log(0.05), np.log(0.5)))
        def f(ph):
            return amp * np.sin(2 * np.pi * ph)
    return 1.0 / period, f


def curve(cadence, n, index):
    rng = np.random.default_rng([CADENCES.index(cadence), n, index, 20240611])
    kind = SHAPES[index % len(SHAPES)]
    t = times_for(cadence, n, rng) + 2450000.0
    f0, f = shape_for(kind, rng)
    sigma = np.exp(rng.uniform(np.log(0.01), np.log(0.1)))
    y = 15.0 + f((t * f0 + rng.uniform()) % 1.0) + rng.normal(0, sigma, n)
    bad = rng.uniform(size=n) < 0.03
    y[bad] += rng.choice([-1, 1], bad.sum()) * rng.uniform(0.3, 1.5, bad.sum())
    return kind, t, y, f0


def judge(peaks, f0, tol):
    """For a scan with peaks=20: per K the best of the K strongest grid maxima
    refined, whether it is f0 (and 2 f0); whether f0 is among the first three
    refined of twenty."""
    by_grid = sorted(range(len(peaks)), key=lambda i: -peaks[i].grid_G)
    out = {}
    for k in KS:
        chosen = sorted(by_grid[:k])  # peaks is ranked by refined merit
        best = peaks[chosen[0]].frequency
        out[k] = (abs(best - f0) <= tol, abs(best - 2 * f0) <= 2 * tol)
    out["top3"] = any(abs(p.frequency - f0) <= tol for p in peaks[:3])
    # Where the refined best of twenty is f0: its grid merit over the highest
    # grid maximum, and its rank among the grid maxima (1 = the highest).
    top = max(p.grid_G for p in peaks)
    out["ratio"] = out["rank"] = None
    if abs(peaks[0].frequency - f0) <= tol and top > 0:
        out["ratio"] = peaks[0].grid_G / top
        out["rank"] = by_grid.index(0) + 1
    return out


def one(task):
    cadence, n, index, study, bin_settings = task
    kind, t, y, f0 = curve(cadence, n, index)
    tol = 0.5 / (t.max() - t.min())
    rows = {}
    settings = [(b, 10) for b in bin_settings] if study == "bins" else [("default", k) for k in OVERSAMPLES]
    for bins, oversample in settings:
        try:
            r = velkstan.search(t, y, bins=bins, oversample=oversample, peaks=20, threads=1)
            rows[(bins, oversample)] = judge(r.peaks, f0, tol)
        except velkstan.Error:
            rows[(bins, oversample)] = None
    return cadence, n, kind, study, rows


def pct(hits, total):
    return f"{100.0 * hits / total:.1f}" if total else "-"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--curves", type=int, default=100, help="curves per cell (default 100)")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--cells", help="cadence:N,... instead of the standard cells (and no oversampling study)")
    ap.add_argument("--bins", help="bin settings to compare, e.g. default,6,10 (default: dialogue, default, 3, ..., 10)")
    a = ap.parse_args()
    global CELLS, BIN_SETTINGS
    if a.bins:
        BIN_SETTINGS = tuple(b if b in ("dialogue", "default") else int(b) for b in a.bins.split(","))
    oversample_cells = OVERSAMPLE_CELLS
    if a.cells:
        CELLS = tuple((c, int(n)) for c, n in (x.split(":") for x in a.cells.split(",")))
        oversample_cells = ()
    tasks = [(c, n, i, "bins", BIN_SETTINGS) for c, n in CELLS for i in range(a.curves)]
    tasks += [(c, n, i, "oversample", BIN_SETTINGS) for c, n in oversample_cells for i in range(a.curves)]
    with multiprocessing.Pool(a.jobs) as pool:
        results = pool.map(one, tasks, chunksize=4)

    def rate(study, cell_filter, setting, what, kinds=SHAPES):
        hits = total = 0
        for cadence, n, kind, s, rows in results:
            if s != study or not cell_filter(cadence, n) or kind not in kinds:
                continue
            total += 1
            row = rows.get(setting)
            hits += bool(row is not None and what(row))
        return pct(hits, total)

    print(f"{a.curves} curves per cell ({a.curves // 4} of each shape); oversample 10 unless stated.\n")
    print("Best peak (peaks=5) within 0.5/span of the true frequency, %, by bins:\n")
    print("| cadence | N | " + " | ".join(str(b) for b in BIN_SETTINGS) + " |")
    print("|---|---|" + "---|" * len(BIN_SETTINGS))
    for c, n in CELLS:
        cells = [rate("bins", lambda cc, nn: (cc, nn) == (c, n), (b, 10), lambda r: r[5][0]) for b in BIN_SETTINGS]
        print(f"| {c} | {n} | " + " | ".join(cells) + " |")
    every = lambda cc, nn: True
    print("| all | | " + " | ".join(rate("bins", every, (b, 10), lambda r: r[5][0]) for b in BIN_SETTINGS) + " |")

    print("\nBy shape, all cells (EB: the true period / half of it):\n")
    print("| shape | " + " | ".join(str(b) for b in BIN_SETTINGS) + " |")
    print("|---|" + "---|" * len(BIN_SETTINGS))
    for kind in SHAPES:
        cells = []
        for b in BIN_SETTINGS:
            s = rate("bins", every, (b, 10), lambda r: r[5][0], (kind,))
            if kind == "eb":
                s += " / " + rate("bins", every, (b, 10), lambda r: r[5][1], (kind,))
            cells.append(s)
        print(f"| {kind} | " + " | ".join(cells) + " |")

    print("\nThe sidereal cadence (the survey of 483 RR Lyrae stars), RR Lyrae shapes only, peaks=5 and among the "
          "first 3 of 20:\n")
    print("| bins | best | among first 3 |")
    print("|---|---|---|")
    side = lambda cc, nn: cc == "sidereal"
    for b in BIN_SETTINGS:
        print(f"| {b} | {rate('bins', side, (b, 10), lambda r: r[5][0], ('rrab', 'rrc'))} | "
              f"{rate('bins', side, (b, 10), lambda r: r['top3'], ('rrab', 'rrc'))} |")

    print("\nBest of the K strongest grid maxima refined (peaks=K), all cells, %:\n")
    print("| bins | " + " | ".join(f"K={k}" for k in KS) + " | f0 among first 3 of 20 |")
    print("|---|" + "---|" * (len(KS) + 1))
    for b in BIN_SETTINGS:
        cells = [rate("bins", every, (b, 10), lambda r, k=k: r[k][0]) for k in KS]
        cells.append(rate("bins", every, (b, 10), lambda r: r["top3"]))
        print(f"| {b} | " + " | ".join(cells) + " |")

    print("\nWhere the refined best of 20 is the true peak: its grid G over the highest grid maximum "
          "(percentiles) and its rank among the grid maxima (the share needing more than K refined):\n")
    print("| bins | curves | 1% | 2% | 5% | 10% | 50% | rank > 1 | rank > 3 | rank > 5 | largest rank |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for b in BIN_SETTINGS:
        won = [rows[(b, 10)] for _, _, _, s, rows in results
               if s == "bins" and rows.get((b, 10)) and rows[(b, 10)]["ratio"] is not None]
        if not won:
            continue
        ratios = sorted(w["ratio"] for w in won)
        ranks = [w["rank"] for w in won]
        qs = " | ".join(f"{ratios[int(len(ratios) * q / 100)]:.3f}" for q in (1, 2, 5, 10, 50))
        over = " | ".join(pct(sum(r > k for r in ranks), len(ranks)) for k in (1, 3, 5))
        print(f"| {b} | {len(won)} | {qs} | {over} | {max(ranks)} |")

    if oversample_cells:
        print("\nOversampling (grid points per 1/span), the default bins, best of peaks=5 / peaks=20, %:\n")
        print("| cadence | N | " + " | ".join(f"K={k}" for k in OVERSAMPLES) + " |")
        print("|---|---|" + "---|" * len(OVERSAMPLES))
        for c, n in oversample_cells:
            cell = lambda cc, nn, c=c, n=n: (cc, nn) == (c, n)
            cells = [rate("oversample", cell, ("default", k), lambda r: r[5][0]) + " / " +
                     rate("oversample", cell, ("default", k), lambda r: r[20][0]) for k in OVERSAMPLES]
            print(f"| {c} | {n} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    sys.exit(main())
