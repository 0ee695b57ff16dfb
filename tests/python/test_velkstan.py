"""The Python module against the real velkstan-scan: the same numbers bit for
bit, bad input as exceptions, thread pools, pickling, and arrays that outlive
the result they came from."""
import doctest
import gc
import math
import os
import pickle
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import velkstan
from conftest import EXAMPLE, SOURCE, write_jd_csv


def assert_peaks_equal(peaks, summary_peaks):
    assert len(peaks) == len(summary_peaks)
    for p, e in zip(peaks, summary_peaks):
        assert p.rank == e["rank"]
        assert np.float32(p.frequency) == np.float32(e["frequency"])
        assert np.float32(p.G) == np.float32(e["G"])
        assert p.period == e["period"]
        assert p.frequency_hwhm == e["frequency_hwhm"]
        assert p.period_hwhm == e["period_hwhm"]
        assert np.float32(p.grid_frequency) == np.float32(e["grid_frequency"])
        assert p.label == e["label"]["text"]
        assert p.kind == e["label"]["kind"]
        assert (p.n, p.m, p.k) == (e["label"].get("n", 0), e["label"].get("m", 0), e["label"].get("k", 0))


def assert_same_as_scan(result, expected):
    np.testing.assert_array_equal(result.frequency, expected.frequency)
    np.testing.assert_array_equal(result.G, expected.G)
    assert_peaks_equal(result.peaks, expected.summary["peaks"])
    np.testing.assert_array_equal(result.fold.phase, expected.phase)
    assert result.epoch == expected.summary["epoch"]
    assert result.span == expected.summary["span"]
    assert result.bins == expected.summary["bins"]
    assert result.bin_rule == expected.summary["bin_rule"]
    assert np.float32(result.bins_unrounded) == np.float32(expected.summary["bins_unrounded"])
    assert result.df == expected.summary["grid"]["df"]


# Each case: a file, how numpy reads it, velkstan-scan's options and the module's.
def cases(tmp_path):
    jd = write_jd_csv(str(tmp_path / "jd.csv"))
    jd_columns = np.loadtxt(jd, delimiter=",", skiprows=1, unpack=True)
    example = np.loadtxt(EXAMPLE, unpack=True)
    return [
        ("example, default grid", EXAMPLE, example, [], {}),
        ("example, a set range and step", EXAMPLE, example, ["--fmin", 0.5, "--fmax", 3, "--df", 0.0009765625],
         dict(fmin=0.5, fmax=3, df=0.0009765625)),
        ("example, periods and oversampling, 3 peaks", EXAMPLE, example,
         ["--pmin", 0.2, "--pmax", 5, "--oversample", 7, "--peaks", 3], dict(pmin=0.2, pmax=5, oversample=7, peaks=3)),
        ("example, 7 bins", EXAMPLE, example, ["--fmin", 0.5, "--fmax", 3, "--bins", 7], dict(fmin=0.5, fmax=3, bins=7)),
        ("example, the dialogue's bin rule", EXAMPLE, example, ["--fmin", 0.5, "--fmax", 3, "--bins", "dialogue"],
         dict(fmin=0.5, fmax=3, bins="dialogue")),
        ("Julian dates with errors, shuffled", jd, jd_columns, ["--fmin", 0.1, "--fmax", 6],
         dict(fmin=0.1, fmax=6)),
        ("Julian dates, an epoch given", jd, jd_columns, ["--fmin", 0.1, "--fmax", 6, "--epoch", 2459020],
         dict(fmin=0.1, fmax=6, epoch=2459020)),
    ]


def test_search_gives_the_numbers_of_velkstan_scan(tmp_path, scan):
    for name, path, columns, scan_options, options in cases(tmp_path):
        expected = scan(path, *scan_options)
        result = velkstan.search(*columns, **options)
        assert_same_as_scan(result, expected)
        f, G = velkstan.periodogram(columns[0], columns[1], **{k: v for k, v in options.items() if k != "peaks"})
        np.testing.assert_array_equal(f, expected.frequency, err_msg=name)
        np.testing.assert_array_equal(G, expected.G, err_msg=name)
        assert f.dtype == np.float32 and G.dtype == np.float32


def test_scan_file_reads_as_velkstan_scan_does(tmp_path, scan):
    for name, path, _, scan_options, options in cases(tmp_path):
        expected = scan(path, *scan_options)
        result = velkstan.scan_file(path, **options)
        assert_same_as_scan(result, expected)
        summary = dict(expected.summary, outputs=[])
        assert result.summary() == summary, name
    # Column choices, a forced delimiter and no error column.
    jd = write_jd_csv(str(tmp_path / "cols.csv"))
    expected = scan(jd, "--time", "hjd", "--value", 2, "--no-error", "--delimiter", "comma", "--fmin", 0.1)
    result = velkstan.scan_file(jd, time="hjd", value="2", no_error=True, delimiter="comma", fmin=0.1)
    assert result.summary() == dict(expected.summary, outputs=[])
    assert np.isnan(result.fold.error).all()


def test_float32_values_are_searched_as_given(tmp_path, scan):
    # float32 values are what velkstan-scan rounds from the text, with no detour through float64.
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    with open(EXAMPLE) as f:
        y32 = np.array([line.split()[1] for line in f], dtype=np.float32)
    expected = scan(EXAMPLE, "--fmin", 0.05, "--fmax", 10)
    assert_same_as_scan(velkstan.search(t, y32, fmin=0.05, fmax=10), expected)


def test_nan_rows_are_skipped_and_counted(tmp_path, scan):
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    t[3], y[10] = np.nan, np.nan
    path = tmp_path / "gaps.dat"
    path.write_text("".join("%r %r\n" % (a, b) for a, b in zip(t, y)))
    expected = scan(str(path), "--fmin", 0.05, "--fmax", 10)
    result = velkstan.search(t, y, fmin=0.05, fmax=10)
    assert (result.used, result.skipped) == (78, 2)
    assert_same_as_scan(result, expected)


def test_explicit_frequencies_give_the_stepped_grid_merits():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    stepped = velkstan.search(t, y, fmin=0.5, fmax=3, df=0.0009765625)
    explicit = velkstan.search(t, y, frequencies=stepped.frequency.astype(np.float64))
    np.testing.assert_array_equal(explicit.G, stepped.G)
    assert explicit.best.frequency == stepped.best.frequency


def test_the_thread_count_does_not_change_the_answer():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    one = velkstan.search(t, y, fmin=0.05, fmax=20, df=1e-4, threads=1)
    every = velkstan.search(t, y, fmin=0.05, fmax=20, df=1e-4, threads=0)
    np.testing.assert_array_equal(one.G, every.G)
    assert one.summary() == every.summary()


def test_a_pool_of_eight_gives_the_answers_of_a_loop():
    rng = np.random.default_rng(11)
    curves = []
    for i in range(16):
        t = np.sort(rng.uniform(0, 30, 120 + 10 * i))
        curves.append((t, 10 + np.sin(2 * np.pi * t * (0.7 + 0.3 * i)) + rng.normal(0, 0.2, t.size)))

    def one(curve):
        return velkstan.search(*curve, fmin=0.1, fmax=8, threads=2)

    loop = [one(c) for c in curves]
    with ThreadPoolExecutor(max_workers=8) as pool:
        pooled = list(pool.map(one, curves))
    for a, b in zip(loop, pooled):
        np.testing.assert_array_equal(a.G, b.G)
        np.testing.assert_array_equal(a.fold.phase, b.fold.phase)
        assert a.summary() == b.summary()


def test_results_pickle_and_arrays_outlive_their_result():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    r = velkstan.search(t, y, fmin=0.05, fmax=10, bins="dialogue")
    copy = pickle.loads(pickle.dumps(r))
    assert copy.summary() == r.summary()
    assert (copy.bins, copy.bin_rule, copy.bins_unrounded) == (r.bins, "dialogue", r.bins_unrounded)
    np.testing.assert_array_equal(copy.G, r.G)
    np.testing.assert_array_equal(copy.fold.time, r.fold.time)
    assert [p.label for p in pickle.loads(pickle.dumps(r.peaks))] == [p.label for p in r.peaks]
    G, phase, expected_G, expected_phase = r.G, r.fold.phase, r.G.copy(), r.fold.phase.copy()
    del r, copy
    gc.collect()
    np.testing.assert_array_equal(G, expected_G)
    np.testing.assert_array_equal(phase, expected_phase)
    assert not G.flags.writeable
    f, _ = velkstan.periodogram(t, y, fmin=0.5, fmax=1, df=0.25)
    assert f.flags.owndata is False and list(f) == [0.5, 0.75, 1.0]


GOOD_T = [0.0, 0.3, 0.7, 1.2, 1.9, 2.4]
GOOD_Y = [1.0, 2.0, 1.5, 0.5, 1.0, 2.5]

BAD_CALLS = [
    ("lengths differ", velkstan.UsageError, "6 times but 5 values", lambda: velkstan.search(GOOD_T, GOOD_Y[:5])),
    ("errors' length", velkstan.UsageError, "6 times but 2 errors", lambda: velkstan.search(GOOD_T, GOOD_Y, [1, 2])),
    ("two-dimensional", ValueError, "one-dimensional", lambda: velkstan.search([GOOD_T], [GOOD_Y])),
    ("not numbers", ValueError, "", lambda: velkstan.search(["a", "b"], [1, 2])),
    ("an infinite value", velkstan.InputError, "observation 2 has an infinite value",
     lambda: velkstan.search(GOOD_T, [1.0, math.inf, 1, 2, 3, 4], fmin=0.1)),
    ("beyond single precision", velkstan.InputError, "beyond the single-precision range",
     lambda: velkstan.search(GOOD_T, [1.0, 1e39, 1, 2, 3, 4], fmin=0.1)),
    ("all values equal", velkstan.SearchError, "all 6 values are equal",
     lambda: velkstan.search(GOOD_T, [2.0] * 6, fmin=0.1, fmax=3)),
    ("one observation", velkstan.SearchError, "needs at least two",
     lambda: velkstan.search([1.0], [2.0], fmin=0.1, fmax=3, df=0.1)),
    ("fmin and pmax", velkstan.UsageError, "not both",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, fmin=0.1, pmax=3)),
    ("fmax below fmin", velkstan.UsageError, "is not above the lowest",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, fmin=3, fmax=1)),
    ("too many points", velkstan.UsageError, "more than the limit of 10",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, fmin=0.1, fmax=3, max_points=10)),
    ("peaks 0", velkstan.UsageError, "at least 1", lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, peaks=0)),
    ("2 bins", velkstan.UsageError, "bins must be from 3 to 10, not 2",
     lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, bins=2)),
    ("11 bins", velkstan.UsageError, "bins must be from 3 to 10, not 11",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, fmin=0.1, bins=11)),
    ("bins beyond an int", velkstan.UsageError, "not 10000000000000000000000",
     lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, bins=10**22)),
    ("bins a fraction", velkstan.UsageError, "bins must be a whole number from 3 to 10, 'default' or 'dialogue', "
     "not 7.5", lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, bins=7.5)),
    ("bins True", velkstan.UsageError, "not True", lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, bins=True)),
    ("an unknown bin rule", velkstan.UsageError, "not 'sturges'",
     lambda: velkstan.scan_file(EXAMPLE, bins="sturges")),
    ("negative threads", velkstan.UsageError, "threads", lambda: velkstan.search(GOOD_T, GOOD_Y, threads=-1)),
    ("frequencies not increasing", velkstan.UsageError, "frequency 3 of the grid is not above",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, frequencies=[1.0, 2.0, 2.00000001])),
    ("frequencies and a range", velkstan.UsageError, "not both",
     lambda: velkstan.periodogram(GOOD_T, GOOD_Y, frequencies=[1.0, 2.0], fmin=1)),
    ("no peak inside", velkstan.SearchError, "has no peak inside the grid",
     lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.01, fmax=0.02)),
    ("a missing file", velkstan.InputError, "No such file or directory",
     lambda: velkstan.scan_file("/nonexistent/obs.csv")),
    ("an unknown format", ValueError, "format must be", lambda: velkstan.scan_file(EXAMPLE, format="csv")),
    ("an unknown delimiter", ValueError, "delimiter must be", lambda: velkstan.scan_file(EXAMPLE, delimiter="pipe")),
    ("an unknown column", velkstan.UsageError, 'the time column "hjd" cannot be found', lambda: velkstan.scan_file(EXAMPLE, time="hjd")),
]


@pytest.mark.parametrize("name,error,words,call", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_input_raises(name, error, words, call):
    with pytest.raises(error) as raised:
        call()
    assert words in str(raised.value)
    assert isinstance(raised.value, ValueError)


def test_a_malformed_file_names_line_and_column(tmp_path):
    path = tmp_path / "bad.dat"
    path.write_text("1 2\n2 3\n3 abc\n")
    with pytest.raises(velkstan.InputError, match=r'bad.dat line 3, column 2: expected a number, found "abc"'):
        velkstan.scan_file(str(path))


def test_the_docstrings_examples_hold(monkeypatch):
    monkeypatch.chdir(SOURCE)  # scan_file's example reads examples/variable.dat
    for item in (velkstan, velkstan.periodogram, velkstan.search, velkstan.scan_file):
        assert ">>>" in item.__doc__
        finder = doctest.DocTestFinder(recurse=False)
        runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
        for test in finder.find(item, globs={"velkstan": velkstan}):
            runner.run(test)
        assert runner.failures == 0, item.__name__
    assert velkstan.__version__ == velkstan.scan_file(EXAMPLE, fmin=0.5, fmax=3).summary()["version"]
