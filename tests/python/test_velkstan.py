"""The Python module against the real velkstan-scan: the same numbers bit for
bit, bad input as exceptions, thread pools, pickling, and arrays that outlive
the result they came from."""
import base64
import doctest
import errno
import gc
import inspect
import math
import os
import pathlib
import pickle
import pickletools
import pydoc
import re
import signal
import subprocess
import sys
import time
import zlib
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
        assert p.sidereal == e["label"].get("sidereal", False)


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
    flag = expected.summary["best"]["sampling_alias"]
    assert result.sampling_alias == result.best.sampling_alias == (flag and flag["text"])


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


def test_the_summary_states_the_refine_factor_used():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    coarse, fine = velkstan.search(t, y, fmin=0.05, fmax=10, refine=5), velkstan.search(t, y, fmin=0.05, fmax=10)
    assert coarse.summary()["grid"]["refine_factor"] == 5
    assert fine.summary()["grid"]["refine_factor"] == 20
    assert coarse.best.frequency_hwhm != fine.best.frequency_hwhm


def test_a_best_on_the_sidereal_day_is_flagged(tmp_path, scan):
    # Observed at random times over 200 days, a signal of one cycle per sidereal day.
    rng = np.random.default_rng(3)
    t = np.sort(rng.uniform(0, 200, 400))
    y = 12 + 0.3 * np.sin(2 * np.pi * t * 1.0027379093) + rng.uniform(-0.05, 0.05, t.size)
    path = str(tmp_path / "day.dat")
    np.savetxt(path, np.column_stack([t, y]), fmt="%.6f")
    expected = scan(path, "--fmin", 0.5, "--fmax", 4)
    r = velkstan.scan_file(path, fmin=0.5, fmax=4)
    assert_same_as_scan(r, expected)
    assert r.sampling_alias == r.best.sampling_alias == "1 sidereal c/d"
    assert all(p.sampling_alias is None for p in r.peaks[1:])
    assert pickle.loads(pickle.dumps(r)).best.sampling_alias == "1 sidereal c/d"
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    assert velkstan.search(t, y, fmin=0.05, fmax=10).sampling_alias is None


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


# (SearchResult, its best Peak) of search(GOOD_T, GOOD_Y, [0.1, 0.2, 0.1, 0.3,
# 0.1, 0.2], fmin=0.2, fmax=1.2, df=0.25, peaks=1), pickled (protocol 2, zlib,
# base64) by velkstan 0.3 when the module was the single extension velkstan.
SINGLE_EXTENSION_PICKLE = (
    "eNqtVd+LG0Uc317urhqrtVp/9ewZ83SFuyXZzWYThUz6IHlIHyT6EJBjnSSzlyWb2Z3Z3dydEjj7UCh4WBCE1JciUvRJRShWwYdd"
    "KPjmPyG+KSLiqzOzm93k4FoKTiD7nc/3M9+f8+NopT9B9sjzIc6/gyDtDzvIC2w/T6QrH5EzW32j7wxQ38sjzIU8WelekiQpOo4+"
    "vtYwzehuQ1VVoKoeCG+Hs3AGSK67zgg29C1cJqs3yFqHrA9XupcZGN66Gn5dGb8ZfqaG98Oj6ItKdD38/KrG7P2kkrNDxn6iQ55s"
    "gV9mfNxugb9VMVrgV0mMliSdFJq5mNNeb0vttV2S3yVPbbXPtMDvs9kdTmh8kysccQH8891vf7nXpi1wfefBv/gcQ27d29g4XjNa"
    "4A/TfF+Qv1IPmkxo57qr7NNDnk/OMcPid7PLPZKnffIM3MoczENhWVakbMRhRZ8CU4zoLkiQ7+fIzwmSa5LzPPlnO+TCkpHoW5BI"
    "zQT4IQGiO+AEZbVJnuNGnu+Qi8zIu7zeoiXJ7z5YnEY3wQltGu7DV5EXuJMXO+Ql5mQziW43/KTXiO5trQIugfBLNzpuhD9uvgXI"
    "y5z+Sodc8slG909W0w/zhUKR17X4RoHLbNZiYl1WKopaRTslfTtGTYpIwLbdIdOWZF3VtZMKY7g/HAttqVSr6VVGqZYqWr2sa3Mj"
    "LqKWM2CcsqxqWl1VyrVyRVe0WlldYiyYKlfVcr2q12qqrlZ1pTY35cGxa1t4z4C2BT3GxYFtM9V0W2RkYYMGNmJ4cYBMyM5Qca7g"
    "ZC2dGAGmToAHiIelySWh6Dt2MBbEpCaIUodyY0LwikkQvjUWLvg3BSfQDgQqBK+YBoVcpz+Ms8rmxp41QZihJrQ9JHDTsQeZ61ML"
    "7w6hh4wPEHWMJA5mOHVmOnQMeVeLkFJ4GEdX3KPWgumBKRYpaSvH8EA0R1kAjHn9FkIUKgvHqxeAU7jOBFHRL5T0aZ6BY2E/bQcD"
    "KDItjAwT9n1RbiXLx8JuINJxeh6iE3ahOThJagnJkqOO66KB0Ts0SMA2iS8KOHfk7HNqdb6ZRhbnLhACT0yrqX8n8FkAfNF7uwJw"
    "ERyJqVgQOz3t9DykjY93gpIWGtyLLitlpaIvuxHaZV/1zJMNe8hOSySgkYV5ovEdsJ3hPjrwUzyBp6mhRx7kxzjKvB0Qj7gxMZ+y"
    "/6TE1NmjcCzOUvIs7nh9iOO2ey7kO1CRK2LK9xjbAZxcklW5FJP2IcXsloj7lp+SV1vNi/Et2ZZ8crmXvbdvs37mySZ7Z1/7fx+s"
    "QvpgDdlb9XrvBinK/wG14zZQ")


def test_pickles_name_the_package_and_those_of_the_single_extension_load():
    errors = [0.1, 0.2, 0.1, 0.3, 0.1, 0.2]
    r = velkstan.search(GOOD_T, GOOD_Y, errors, fmin=0.2, fmax=1.2, df=0.25, peaks=1)
    # The classes and functions are found where users name them, not in the
    # compiled module, so a pickle does not depend on the package's insides.
    for thing in (r, r.best, velkstan.search, velkstan.scan_file, velkstan.periodogram):
        found = pickled_globals(pickle.dumps(thing, protocol=2))
        assert {module for module, _ in found if module.startswith("velkstan")} == {"velkstan"}, found
    for function in (velkstan.search, velkstan.scan_file, velkstan.periodogram):
        assert pickle.loads(pickle.dumps(function)) is function
    old, old_best = pickle.loads(zlib.decompress(base64.b64decode(SINGLE_EXTENSION_PICKLE)))
    assert isinstance(old, velkstan.SearchResult) and isinstance(old_best, velkstan.Peak)
    assert old.summary() == r.summary()
    np.testing.assert_array_equal(old.G, r.G)
    np.testing.assert_array_equal(old.fold.error, r.fold.error)
    assert (old_best.label, old_best.frequency, old_best.G) == (r.best.label, r.best.frequency, r.best.G)


def pickled_globals(data):
    """The (module, name) of each class or function a protocol-2 pickle names."""
    return {tuple(arg.split(" ", 1)) for op, arg, _ in pickletools.genops(data) if op.name == "GLOBAL"}


def test_the_package_holds_the_extension_and_documents_itself():
    assert os.path.basename(velkstan.__file__) == "__init__.py"
    assert os.path.dirname(velkstan._velkstan.__file__) == os.path.dirname(velkstan.__file__)
    assert sorted(velkstan.__all__) == sorted(set(velkstan.__all__))
    for name in velkstan.__all__:
        assert hasattr(velkstan, name), name
    for kind in (velkstan.UsageError, velkstan.InputError, velkstan.SearchError):
        assert issubclass(kind, velkstan.Error) and issubclass(kind, ValueError)
        assert kind.__module__ == "velkstan" and kind.__doc__
    for cls in (velkstan.SearchResult, velkstan.Peak, velkstan.Fold):
        assert cls.__module__ == "velkstan"
    # help() shows each function's keywords, as Python functions show theirs, and its docstring.
    text = pydoc.render_doc(velkstan.search, renderer=pydoc.plaintext)
    assert "search(t, y, dy=None, *, fmin=None" in text and "peaks=5, refine=20" in text
    assert "dy, the errors of y" in text and ">>> r = velkstan.search(" in text
    assert list(inspect.signature(velkstan.scan_file).parameters)[:3] == ["path", "time", "value"]
    assert "periodogram" in pydoc.render_doc(velkstan, renderer=pydoc.plaintext)


def test_errors_are_carried_into_the_fold_and_do_not_weight_the_merit():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    dy = np.random.default_rng(2).uniform(0.001, 0.5, t.size)  # errors that differ a hundredfold
    plain = velkstan.search(t, y, fmin=0.05, fmax=10)
    carried = velkstan.search(t, y, dy, fmin=0.05, fmax=10)
    np.testing.assert_array_equal(carried.G, plain.G)
    assert [(p.frequency, p.G, p.label) for p in carried.peaks] == [(p.frequency, p.G, p.label) for p in plain.peaks]
    order = np.argsort(t, kind="stable")
    np.testing.assert_array_equal(carried.fold.time, t[order])
    np.testing.assert_array_equal(carried.fold.error, dy[order])
    assert np.isnan(plain.fold.error).all()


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
    ("peaks 0", velkstan.UsageError, "from 1 to 100", lambda: velkstan.search(GOOD_T, GOOD_Y, fmin=0.1, peaks=0)),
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
    ("an unknown format", ValueError, "format must be", lambda: velkstan.scan_file(EXAMPLE, format="csv")),
    ("an unknown delimiter", ValueError, "delimiter must be", lambda: velkstan.scan_file(EXAMPLE, delimiter="pipe")),
    ("a comment character as delimiter", velkstan.UsageError, "'#' cannot be a delimiter, as it starts a comment",
     lambda: velkstan.scan_file(EXAMPLE, delimiter="#")),
    ("a column number beyond the table", velkstan.UsageError, "has no column 9 for the value",
     lambda: velkstan.scan_file(EXAMPLE, value="9")),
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


# Each case: what the path is made of, and the OSError subclass and errno open() would raise.
UNOPENABLE = [
    ("missing", lambda d: d / "missing.dat", FileNotFoundError, errno.ENOENT),
    ("a directory", lambda d: d, IsADirectoryError, errno.EISDIR),
    ("below a file", lambda d: d / "file.dat" / "obs.dat", NotADirectoryError, errno.ENOTDIR),
    ("unreadable", lambda d: d / "locked.dat", PermissionError, errno.EACCES),
]


@pytest.mark.parametrize("name,make,error,code", UNOPENABLE, ids=[c[0] for c in UNOPENABLE])
def test_a_file_that_cannot_be_opened_raises_oserror(tmp_path, name, make, error, code):
    (tmp_path / "file.dat").write_text("1 2\n")
    locked = tmp_path / "locked.dat"
    locked.write_text("1 2\n2 3\n3 1\n")
    locked.chmod(0)
    if name == "unreadable" and os.access(locked, os.R_OK):
        pytest.skip("this user reads files whatever their mode")
    path = make(tmp_path)
    for given in (str(path), path):
        with pytest.raises(error) as raised:
            velkstan.scan_file(given)
        assert raised.value.errno == code
        assert raised.value.filename is given


class Where:
    """An os.PathLike of the caller's own."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_paths_may_be_str_bytes_or_path_like(tmp_path):
    expected = velkstan.scan_file(EXAMPLE, fmin=0.5, fmax=3).summary()
    for given in (pathlib.Path(EXAMPLE), os.fsencode(EXAMPLE), Where(EXAMPLE), Where(os.fsencode(EXAMPLE))):
        assert velkstan.scan_file(given, fmin=0.5, fmax=3).summary() == expected, repr(given)
    with pytest.raises(TypeError, match="os.PathLike"):
        velkstan.scan_file(3)


def test_a_file_name_that_is_not_utf8_is_scanned(tmp_path):
    path = os.path.join(os.fsencode(tmp_path), b"caf\xe9.dat")
    with open(EXAMPLE, "rb") as source, open(path, "wb") as copy:
        copy.write(source.read())
    for given in (path, os.fsdecode(path)):
        result = velkstan.scan_file(given, fmin=0.5, fmax=3)
        assert result.best.label == "best"
        # The summary is velkstan-scan's JSON: a byte that is not UTF-8 is the text \xNN.
        assert result.summary()["input"].endswith("caf\\xE9.dat")


def test_a_path_with_a_nul_is_refused_not_cut_short():
    for given in (EXAMPLE + "\0.csv", os.fsencode(EXAMPLE) + b"\0.csv", pathlib.Path(EXAMPLE + "\0x")):
        with pytest.raises(velkstan.UsageError, match="NUL"):
            velkstan.scan_file(given)


# Integer keywords: each case the call's keywords and the error and words expected.
INTEGER_KEYWORDS = [
    (dict(refine=10**9), velkstan.UsageError, "refine must be from 2 to 10000, not 1000000000"),
    (dict(refine=1), velkstan.UsageError, "refine must be from 2 to 10000, not 1"),
    (dict(threads=10**6), velkstan.UsageError, "threads must be from 0 to 1024, not 1000000"),
    (dict(threads=-2**70), velkstan.UsageError, "threads must be from 0 to 1024, not -1180591620717411303424"),
    (dict(peaks=2**64), None, None),
    (dict(peaks=-1), velkstan.UsageError, "peaks must be from 1 to 100, not -1"),
    (dict(peaks=101), velkstan.UsageError, "peaks must be from 1 to 100, not 101"),
    (dict(peaks=2**64 + 1, refine=3), None, None),
    (dict(max_points=2**63), velkstan.UsageError, "max_points must be from 1 to 1000000000000, not "
                                                  "9223372036854775808"),
    (dict(max_points=0), velkstan.UsageError, "max_points must be from 1 to 1000000000000, not 0"),
    (dict(peaks=2.0), TypeError, "peaks must be an integer, not float"),
    (dict(threads="4"), TypeError, "threads must be an integer, not str"),
    (dict(refine=None), TypeError, "refine must be an integer, not NoneType"),
]


@pytest.mark.parametrize("keywords,error,words", INTEGER_KEYWORDS, ids=[repr(c[0]) for c in INTEGER_KEYWORDS])
def test_integer_keywords_out_of_range_name_themselves(keywords, error, words):
    if error is None:  # beyond 64 bits: the range is stated all the same
        error, words = velkstan.UsageError, "peaks must be from 1 to 100, not %d" % keywords["peaks"]
    for call in (velkstan.search, velkstan.scan_file):
        args = (GOOD_T, GOOD_Y) if call is velkstan.search else (EXAMPLE,)
        with pytest.raises(error) as raised:
            call(*args, fmin=0.1, **keywords)
        assert str(raised.value) == words


def test_integer_keywords_take_any_integer_inside_their_range():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    default = velkstan.search(t, y, fmin=0.5, fmax=3)
    same = velkstan.search(t, y, fmin=0.5, fmax=3, peaks=np.int64(5), refine=np.int32(20), threads=True,
                           max_points=np.uint64(5_000_000))
    assert same.summary() == default.summary()
    for keywords in (dict(refine=10000, peaks=1), dict(refine=2, peaks=1), dict(threads=1024)):
        assert velkstan.search(t, y, fmin=0.5, fmax=3, **keywords).best.label == "best", keywords


# Messages from the search's checks that velkstan-scan words with its options:
# each names the keyword instead.
KEYWORD_MESSAGES = [
    (dict(fmin=0.1, pmax=3), velkstan.UsageError, "either as fmin or as pmax, not both"),
    (dict(df=-1.0), velkstan.UsageError, "df must be a positive number, not -1"),
    (dict(df=0.1, oversample=3), velkstan.UsageError, "give either df or oversample, not both"),
    (dict(fmin=0.1, fmax=3, df=1e-7), velkstan.UsageError, "use a larger df or a smaller oversample, or raise max_points"),
    (dict(epoch=math.nan), velkstan.UsageError, "epoch must be a number"),
    (dict(peaks=0), velkstan.UsageError, "peaks must be from 1 to 100"),
]


@pytest.mark.parametrize("keywords,error,words", KEYWORD_MESSAGES, ids=[repr(c[0]) for c in KEYWORD_MESSAGES])
def test_messages_name_keywords_not_command_line_options(keywords, error, words):
    with pytest.raises(error) as raised:
        velkstan.search(GOOD_T, GOOD_Y, **keywords)
    assert words in str(raised.value) and "--" not in str(raised.value)


def test_warnings_name_keywords_and_the_summary_stays_velkstan_scans(tmp_path, scan):
    path = write_jd_csv(str(tmp_path / "jd.csv"))
    expected = scan(path, "--fmin", 0.1, "--fmax", 100, "--epoch", 0)
    result = velkstan.scan_file(path, fmin=0.1, fmax=100, epoch=0)
    assert len(result.warnings) == 1
    assert "give epoch in the middle of the data or scan to a lower fmax" in result.warnings[0]
    assert result.summary() == dict(expected.summary, outputs=[])
    assert "--epoch" in result.summary()["warnings"][0]
    # A pickled result keeps its warnings' keywords.
    assert pickle.loads(pickle.dumps(result)).warnings == result.warnings


def test_a_malformed_file_keeps_its_own_words(tmp_path):
    path = tmp_path / "dashes.dat"
    path.write_text("1 2\n2 --fmin\n")
    with pytest.raises(velkstan.InputError, match='found "--fmin"'):
        velkstan.scan_file(path)


def test_every_output_array_is_read_only():
    t, y = np.loadtxt(EXAMPLE, unpack=True)
    r = velkstan.search(t, y, fmin=0.5, fmax=3)
    for a in (*velkstan.periodogram(t, y, fmin=0.5, fmax=3), r.frequency, r.G, r.fold.time, r.fold.phase,
              r.fold.value, r.fold.error):
        assert not a.flags.writeable
        with pytest.raises(ValueError, match="read-only"):
            a[0] = 1


def test_running_out_of_memory_raises_memoryerror():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's allocator ends the process instead of throwing")
    # 9 x 10^11 points (max_points allows at most 10^12): 3.6 TB of
    # frequencies, more than any machine this runs on has.
    with pytest.raises(MemoryError, match="observations: not enough memory"):
        velkstan.periodogram(GOOD_T, GOOD_Y, fmin=0, fmax=9e4, df=1e-7, max_points=10**12)


# A search that runs for a minute or more (10^7 points of 5000 observations),
# interrupted a second after it began; then a short search in the same process.
INTERRUPTED = """
import signal, sys, numpy as np, velkstan
signal.signal(signal.SIGINT, signal.default_int_handler)  # even when started with SIGINT ignored
rng = np.random.default_rng(3)
t = np.sort(rng.uniform(0, 100, 5000))
y = np.sin(2 * np.pi * t / 0.37) + rng.normal(0, 0.3, t.size)
print("scanning", flush=True)
try:
    getattr(velkstan, sys.argv[1])(t, y, fmin=0.01, fmax=10, df=1e-6, max_points=10**7, threads=int(sys.argv[2]))
    print("completed", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
print(velkstan.search(t[:200], y[:200], fmin=2, fmax=3).best.label)
"""


@pytest.mark.parametrize("function,threads", [("search", 1), ("periodogram", 4)])
def test_ctrl_c_interrupts_a_long_scan(function, threads):
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED, function, str(threads)], stdout=subprocess.PIPE,
                             text=True)
    try:
        assert child.stdout.readline() == "scanning\n"
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        # Generous: the search alone would take far longer.
        out, _ = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
    assert out == "KeyboardInterrupt\nbest\n"
    assert child.returncode == 0


def test_the_keywords_defaults_are_the_librarys():
    # The defaults come from velkstan.hpp through the compiled module, one value for every face.
    from velkstan import _velkstan
    for function in (velkstan.periodogram, velkstan.search, velkstan.scan_file):
        parameters = inspect.signature(function).parameters
        assert parameters["max_points"].default == _velkstan.DEFAULT_MAX_POINTS == 5_000_000
        if "peaks" in parameters:
            assert parameters["peaks"].default == _velkstan.DEFAULT_PEAKS == 5
            assert parameters["refine"].default == _velkstan.DEFAULT_REFINE == 20


@pytest.mark.parametrize("name", ["comma", ",", "tab", "\\t", "whitespace", "blank", " ", ";"])
def test_delimiter_names_are_velkstan_scans(tmp_path, name):
    # Every name velkstan-scan's --delimiter takes, read as the same character.
    character = {"comma": ",", "tab": "\t", "\\t": "\t", "whitespace": " ", "blank": " "}.get(name, name)
    path = tmp_path / "obs.dat"
    rows = [(0.37 * i + 0.01 * (i % 3), 12 + 0.3 * math.sin(2 * math.pi * 0.37 * i / 0.37 * 1.1)) for i in range(60)]
    path.write_text("".join("%r%s%r\n" % (t, character, y) for t, y in rows))
    result = velkstan.scan_file(path, delimiter=name, fmin=0.1, fmax=2)
    assert result.used == 60


# The false-alarm probability: the numbers velkstan-scan --fap gives the same
# file (the permutations are seeded from the file's name, the last component
# of its path, or of name= for arrays), on any number of threads.
def test_fap_equals_velkstan_scan_for_the_same_file(tmp_path, scan):
    path = write_jd_csv(str(tmp_path / "star.csv"))
    expected = scan(path, "--fap", "30", "--seed", "9", "--fmin", "0.1", "--fmax", "5", "--peaks", "3").summary
    data = np.genfromtxt(path, delimiter=",", names=True)
    for threads in (1, 0):
        results = [velkstan.scan_file(path, fap=30, seed=9, fmin=0.1, fmax=5, peaks=3, threads=threads),
                   velkstan.search(data["hjd"], data["mag"], name="star.csv", fap=30, seed=9, fmin=0.1, fmax=5,
                                   peaks=3, threads=threads),
                   velkstan.search(data["hjd"], data["mag"], name="elsewhere/star.csv", fap=30, seed=9, fmin=0.1,
                                   fmax=5, peaks=3, threads=threads)]
        for r in results:
            assert [p.fap for p in r.peaks] == [p["fap"] for p in expected["peaks"]]
            assert [p.fap_method for p in r.peaks] == [p["fap_method"] for p in expected["peaks"]]
            assert [p.fap_empirical for p in r.peaks] == [p["fap_empirical"] for p in expected["peaks"]]
            assert [p.fap_exceeded for p in r.peaks] == [p["fap_exceeded"] for p in expected["peaks"]]
            assert r.significance["permutations"] == 30 and r.significance["seed"] == 9
            assert r.significance["name"] == "star.csv"
    assert velkstan.scan_file(path, fap=30, seed=9, fmin=0.1, fmax=5).summary()["significance"] == \
        expected["significance"]
    best = results[0].best
    assert best.fap_method == "fit" and 0 < best.fap < 1e-6 and best.fap == best.fap_fit
    # Pickled, the FAPs survive.
    again = pickle.loads(pickle.dumps(results[0]))
    assert [p.fap for p in again.peaks] == [p.fap for p in results[0].peaks]
    assert again.significance == results[0].significance


def test_fap_is_off_by_default_and_refused_out_of_range(tmp_path):
    rng = np.random.default_rng(3)
    t = np.sort(rng.uniform(0, 30, 120))
    y = rng.normal(0, 1, 120)
    r = velkstan.search(t, y, fmin=0.1, fmax=5)
    assert r.significance is None and "significance" not in r.summary()
    assert all(p.fap is None and p.fap_method is None and p.fap_fit is None for p in r.peaks)
    noise = velkstan.search(t, y, fmin=0.1, fmax=5, fap=True)
    assert noise.significance["permutations"] == 100 and noise.significance["seed"] == 20240611
    assert noise.best.fap > 0.05 and noise.best.fap_method == "empirical"
    for keyword, value, sentence in [("fap", -1, "fap must be from 0 to 100000, not -1"),
                                     ("fap", 100001, "fap must be from 0 to 100000, not 100001"),
                                     ("seed", -1, "seed must be from 0 to 2**64 - 1, not -1"),
                                     ("seed", 2**64, "seed must be from 0 to 2**64 - 1, not 18446744073709551616")]:
        with pytest.raises(velkstan.UsageError, match=re.escape(sentence)):
            velkstan.search(t, y, fmin=0.1, fmax=5, **{keyword: value})
