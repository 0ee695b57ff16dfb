"""Shared by the Python tests: the real velkstan-scan and its outputs.

CTest sets PYTHONPATH to the built module, VELKSTAN_SCAN to the velkstan-scan
executable and VELKSTAN_SOURCE_DIR to the source tree.
"""
import json
import multiprocessing
import os
import subprocess

import numpy as np
import pytest


def shared_memory_problem():
    """Why a Dask cluster of processes cannot run here, or None. The locks of
    multiprocessing live in /dev/shm, which must be a writable tmpfs; a fresh
    container or a chroot may have none, or a read-only one."""
    try:
        with open("/proc/self/mounts") as f:
            kinds = {fields[1]: fields[2] for fields in (line.split() for line in f) if len(fields) > 2}
    except OSError:
        kinds = None
    if kinds is not None and kinds.get("/dev/shm") != "tmpfs":
        return "/dev/shm is not a tmpfs (%s)" % (kinds.get("/dev/shm") or "not mounted")
    if not os.access("/dev/shm", os.W_OK):
        return "/dev/shm is not writable"
    try:
        multiprocessing.get_context("spawn").Lock()
    except OSError as e:
        return "multiprocessing cannot make a lock in /dev/shm (%s)" % e
    return None


SHARED_MEMORY_PROBLEM = shared_memory_problem()


def pytest_collection_modifyitems(config, items):
    if SHARED_MEMORY_PROBLEM is None:
        return
    skip = pytest.mark.skip(reason="a Dask cluster of processes needs shared memory: " + SHARED_MEMORY_PROBLEM)
    for item in items:
        if item.nodeid.split("::")[0].endswith("test_dask.py"):
            item.add_marker(skip)


def pytest_terminal_summary(terminalreporter):
    if SHARED_MEMORY_PROBLEM is not None and any(
            r.nodeid.split("::")[0].endswith("test_dask.py") for r in terminalreporter.stats.get("skipped", [])):
        terminalreporter.write_line("skipped the Dask tests: a cluster of processes needs shared memory: "
                                    + SHARED_MEMORY_PROBLEM)


SCAN = os.environ["VELKSTAN_SCAN"]
SOURCE = os.environ["VELKSTAN_SOURCE_DIR"]
EXAMPLE = os.path.join(SOURCE, "examples", "variable.dat")


class ScanOutput:
    """velkstan-scan --json --output DIR on one file: the summary, the periodogram, the fold."""

    def __init__(self, path, out, options):
        done = subprocess.run([SCAN, "--json", "--quiet", "--output", out, *options, path],
                              capture_output=True, text=True, check=True)
        self.summary = json.loads(done.stdout)
        stem = os.path.splitext(os.path.basename(path))[0]
        # Shortest decimals of single-precision numbers: read back exactly.
        periodogram = np.loadtxt(os.path.join(out, stem + ".periodogram.tsv"), comments="#", ndmin=2)
        self.frequency = periodogram[:, 0].astype(np.float32)
        self.G = periodogram[:, 1].astype(np.float32)
        with open(os.path.join(out, stem + ".folded.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
        self.phase = np.array([r[1] for r in rows], dtype=np.float32)


@pytest.fixture
def scan(tmp_path):
    counter = iter(range(1000))

    def run(path, *options):
        return ScanOutput(path, str(tmp_path / ("out%d" % next(counter))), [str(o) for o in options])

    return run


def write_jd_csv(path, n=150, period=0.4123, seed=5):
    """A CSV with a header row, full Julian dates, magnitudes and errors, in no time order."""
    rng = np.random.default_rng(seed)
    t = 2459000.5 + np.sort(rng.uniform(0, 40, n))
    rng.shuffle(t)
    y = 11 + 0.4 * np.sin(2 * np.pi * t / period) + rng.normal(0, 0.05, n)
    dy = rng.uniform(0.01, 0.02, n)
    with open(path, "w") as f:
        f.write("hjd,mag,err\n")
        for a, b, c in zip(t, y, dy):
            f.write("%.6f,%.5f,%.4f\n" % (a, b, c))
    return path
