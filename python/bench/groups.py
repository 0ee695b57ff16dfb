"""Objects per second of velkstan.search_groups on a long-format table against
a Python loop of velkstan.search over the same objects: 1000 objects of
N = 300 over 200 days (rows shuffled together), the default grid of each
object. Three interleaved rounds, the median of each way; the loop is timed
on one processor (threads=1, how a loop runs it best: a small curve gains
nothing from more) and on all (threads=0), search_groups on all.

    /usr/bin/python3 python/bench/groups.py BUILD_DIR [OBJECTS]    # e.g. build/rel
"""
import os
import statistics
import sys
import time

import numpy as np

build = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(build, "python"))
import velkstan  # noqa: E402

objects = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
N = 300
rng = np.random.default_rng(11)
ids = np.repeat(np.arange(objects, dtype=np.int64), N)
t = np.concatenate([np.sort(rng.uniform(0, 200, N)) for _ in range(objects)])
periods = np.repeat(rng.uniform(0.2, 20, objects), N)
y = 15 + 0.2 * np.sin(2 * np.pi * t / periods) + rng.normal(0, 0.05, t.size)
order = rng.permutation(t.size)
ids, t, y = ids[order], t[order], y[order]
rows = [np.flatnonzero(ids == k) for k in range(objects)]  # the loop's grouping, made once, not timed


def groups():
    return velkstan.search_groups(ids, t, y, threads=0)


def loop(threads):
    return {k: velkstan.search(t[r], y[r], threads=threads, name=str(k)) for k, r in enumerate(rows)}


ways = {"search_groups, all processors": groups,
        "loop of search, threads=1": lambda: loop(1),
        "loop of search, threads=0": lambda: loop(0)}
seconds = {name: [] for name in ways}
for _ in range(3):
    for name, way in ways.items():
        start = time.perf_counter()
        way()
        seconds[name].append(time.perf_counter() - start)

print("%d objects of N = %d, %d processors" % (objects, N, len(os.sched_getaffinity(0))))
for name, s in seconds.items():
    m = statistics.median(s)
    print("%-32s %8.2f s  %8.0f objects/s" % (name, m, objects / m))
