"""The Python call's overhead over the raw scan: the least processor time of
velkstan.periodogram and velkstan.search called from Python against the same
call made from C++ (raw_search, built beside the module), on synthetic
curves of a few sizes, one processor (threads=1). Processor time (of every
thread of the process) and the least of many calls, in three interleaved
rounds, keep the figures steady on a machine shared with other work.

    /usr/bin/python3 python/bench/overhead.py BUILD_DIR      # e.g. build/bench
"""
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

build = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(build, "python"))
import velkstan  # noqa: E402

RAW = os.path.join(build, "python", "raw_search")
CASES = [  # observations, fmin, fmax, df, repeats
    (10, 1.0, 1.05, 0.01, 2000),
    (80, 0.05, 10.0, 0.0042, 400),
    (1000, 0.05, 10.0, 0.001, 40),
    (100000, 0.05, 1.0, 0.001, 15),
]


def python_seconds(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.process_time()
        call()
        times.append(time.process_time() - start)
    return min(times)


def main():
    rng = np.random.default_rng(3)
    print("| observations | grid points | call | C++ (ms) | Python (ms) | overhead (ms) | overhead |")
    print("|---:|---:|---|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory() as work:
        for n, fmin, fmax, df, repeats in CASES:
            t = np.sort(rng.uniform(0, 40, n))
            y = 10 + np.sin(2 * np.pi * t / 0.61) + rng.normal(0, 0.3, n)
            path = os.path.join(work, "curve%d.bin" % n)
            np.concatenate([t, y]).tofile(path)
            points = velkstan.periodogram(t, y, fmin=fmin, fmax=fmax, df=df)[0].size
            for name in ("periodogram", "search"):
                function = getattr(velkstan, name)
                raw, py = math.inf, math.inf
                for _ in range(3):
                    raw = min(raw, float(subprocess.run(
                        [RAW, path, str(fmin), str(fmax), str(df), str(repeats), "1", name],
                        check=True, capture_output=True, text=True).stdout))
                    py = min(py, python_seconds(lambda: function(t, y, fmin=fmin, fmax=fmax, df=df, threads=1),
                                                repeats))
                print("| %d | %d | %s | %.4f | %.4f | %.4f | %.1f %% |" % (
                    n, points, name, raw * 1e3, py * 1e3, (py - raw) * 1e3, 100 * (py - raw) / raw))


main()
