"""The Dask example (python/examples/dask_scan.py, shown in docs/python.md)
on a LocalCluster: each file's result is velkstan-scan's JSON summary."""
import os
import re
import sys

import numpy as np

from conftest import SOURCE, write_jd_csv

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


def test_the_documented_example_is_the_tested_one():
    with open(os.path.join(SOURCE, "docs", "python.md")) as doc:
        blocks = re.findall(r"```python\n(.*?)```", doc.read(), re.S)
    with open(os.path.join(SOURCE, "python", "examples", "dask_scan.py")) as example:
        assert example.read() in blocks
