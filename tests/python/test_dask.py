"""The Dask example (python/examples/dask_scan.py, shown in docs/python.md)
on a LocalCluster: each file's result is velkstan-scan's JSON summary, and
the cluster's answers over a list of files are the rows of velkstan-scan's
batch summary."""
import json
import os
import re
import subprocess
import sys

import numpy as np

from conftest import SCAN, SOURCE, write_jd_csv

sys.path.insert(0, os.path.join(SOURCE, "python", "examples"))
import dask_scan  # noqa: E402


def test_the_cluster_gives_velkstan_scans_answer_for_each_file(tmp_path, scan):
    paths = [write_jd_csv(str(tmp_path / ("star%d.csv" % i)), n=60 + 20 * i, period=0.3 + 0.07 * i, seed=i)
             for i in range(6)]
    results = dask_scan.scan_files(paths, workers=3, fmin=0.1, fmax=6)
    assert len(results) == len(paths)
    for path, result in zip(paths, results):
        expected = scan(path, "--fmin", 0.1, "--fmax", 6)
        assert result.summary() == dict(expected.summary, outputs=[]), path
        np.testing.assert_array_equal(result.G, expected.G)
        np.testing.assert_array_equal(result.fold.phase, expected.phase)


def test_the_cluster_gives_the_batch_summary(tmp_path):
    paths = [write_jd_csv(str(tmp_path / ("star%d.csv" % i)), n=50 + 15 * i, period=0.25 + 0.09 * i, seed=10 + i)
             for i in range(5)]
    results = dask_scan.scan_files(paths, workers=3, fmin=0.1, fmax=6, peaks=3)
    batch = subprocess.run([SCAN, "--quiet", "--fmin", "0.1", "--fmax", "6", "--peaks", "3",
                            "--summary-format", "jsonl", *paths], capture_output=True, text=True, check=True)
    rows = [json.loads(line) for line in batch.stdout.splitlines()]
    assert [row["index"] for row in rows] == list(range(len(paths)))
    for row, result in zip(rows, results):
        summary = result.summary()
        assert row["status"] == "ok"
        assert row["n_used"] == summary["observations"]["used"]
        assert row["best"] == {key: summary["best"][key] for key in row["best"]}
        assert [(p["rank"], p["frequency"], p["G"], p["label"]) for p in row["peaks"]] == \
            [(p["rank"], p["frequency"], p["G"], p["label"]["text"]) for p in summary["peaks"][1:]]


def test_the_documented_example_is_the_tested_one():
    with open(os.path.join(SOURCE, "docs", "python.md")) as doc:
        blocks = re.findall(r"```python\n(.*?)```", doc.read(), re.S)
    with open(os.path.join(SOURCE, "python", "examples", "dask_scan.py")) as example:
        assert example.read() in blocks
