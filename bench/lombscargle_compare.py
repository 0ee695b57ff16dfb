#!/usr/bin/python3
"""The whole velkstan run against the fast Lomb-Scargle periodogram on the
same data and the same grid, measured side by side.

    bench/lombscargle_compare.sh [VELKSTAN] [POINTS]

(the .sh wrapper installs Debian's python3-astropy when it is missing and runs
this file with Debian's python3). The data: 1024 observations at uneven,
unsorted times, a sinusoid of period 0.7 d with noise; the grid: POINTS trial
frequencies (default 999,801) from 0.01 c/d by the step velkstan is given.
velkstan runs with its answers on standard input and standard output to a
file, as a user runs it; the Lomb-Scargle periodogram is astropy's
LombScargle(t, y).power(f, method="fast", assume_regular_frequency=True),
timed on its own after one warm-up call. Each is timed over REPEATS runs
(default 3) and the best is kept.
"""
import math
import os
import random
import subprocess
import sys
import tempfile
import time

import numpy as np
from astropy.timeseries import LombScargle


def main():
    velkstan = sys.argv[1] if len(sys.argv) > 1 else "build/release/velkstan"
    points = int(sys.argv[2]) if len(sys.argv) > 2 else 999_801
    repeats = int(os.environ.get("REPEATS", "3"))
    rng = random.Random(12345)
    times = [1000.0 + 200.0 * rng.random() for _ in range(1024)]
    values = [math.sin(2 * math.pi * t / 0.7) + 0.2 * rng.random() for t in times]
    f_low = 0.01
    df = 0.00001
    f_high = f_low + (points - 1) * df + 0.5 * df
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "obs.dat"), "w", newline="") as f:
            for t, v in zip(times, values):
                f.write(f"{t:.7g} {v:.7g}\r\n")
        answers = f"obs.dat\ng.out\np.out\n{f_low}\n{f_high:.9g}\n{df}\n".encode()
        best_velkstan = math.inf
        for _ in range(repeats):
            with open(os.path.join(work, "console.out"), "wb") as out:
                start = time.perf_counter()
                subprocess.run([os.path.abspath(velkstan)], input=answers, stdout=out, cwd=work, check=True)
                best_velkstan = min(best_velkstan, time.perf_counter() - start)
        with open(os.path.join(work, "g.out"), "rb") as g:
            lines = sum(1 for _ in g)
    # The same REAL times and frequencies the dialogue scans.
    t = np.array(times, dtype=np.float32).astype(np.float64)
    y = np.array(values, dtype=np.float32).astype(np.float64)
    freq = (np.float32(f_low) + np.arange(lines, dtype=np.float64) * np.float32(df)).astype(np.float32).astype(np.float64)
    model = LombScargle(t, y)
    model.power(freq[:1000], method="fast", assume_regular_frequency=True)
    best_ls = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        model.power(freq, method="fast", assume_regular_frequency=True)
        best_ls = min(best_ls, time.perf_counter() - start)
    print(f"grid points                     {lines}")
    print(f"velkstan whole run (all cores)  {best_velkstan:.3f} s")
    print(f"Lomb-Scargle fast (one core)    {best_ls:.3f} s")
    print(f"ratio                           {best_ls / best_velkstan:.2f}x")


if __name__ == "__main__":
    main()
