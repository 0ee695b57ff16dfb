"""velkstan.search_groups on long-format tables: each object exactly as
velkstan.search of its rows alone, ids kept as the caller gave them, failed
objects as Failure, bands and multiband, refusals, Ctrl-C."""
import pickle
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import velkstan

GRID = dict(fmin=0.2, fmax=6, df=0.002, peaks=3)


def table(count=4, seed=1, n=(60, 45, 80, 30)):
    """`count` objects (0, 1, ...), each a sine of its own period with errors
    and one NaN value, rows shuffled together: (object, t, y, dy)."""
    rng = np.random.default_rng(seed)
    obj, t, y, dy = [], [], [], []
    for o in range(count):
        size = n[o % len(n)]
        times = 2459000.5 + np.sort(rng.uniform(0, 30, size))
        values = 12 + o + 0.3 * np.sin(2 * np.pi * times / (0.37 + 0.45 * o)) + rng.normal(0, 0.03, size)
        values[size // 2] = np.nan
        obj += [o] * size
        t.append(times)
        y.append(values)
        dy.append(rng.uniform(0.01, 0.02, size))
    order = rng.permutation(len(obj))
    return np.array(obj)[order], np.concatenate(t)[order], np.concatenate(y)[order], np.concatenate(dy)[order]


def assert_same(got, want):
    assert got.ok and got.error is None
    np.testing.assert_array_equal(got.frequency, want.frequency)
    np.testing.assert_array_equal(got.G, want.G)
    assert [(p.frequency, p.G, p.frequency_hwhm, p.label, p.fap) for p in got.peaks] == \
           [(p.frequency, p.G, p.frequency_hwhm, p.label, p.fap) for p in want.peaks]
    for name in ("time", "phase", "value", "error"):
        np.testing.assert_array_equal(getattr(got.fold, name), getattr(want.fold, name))
    assert (got.used, got.skipped, got.epoch, got.bins, got.multiband) == \
           (want.used, want.skipped, want.epoch, want.bins, want.multiband)
    assert [(b.name, b.observations, b.best_frequency, b.G_at_best) for b in got.bands] == \
           [(b.name, b.observations, b.best_frequency, b.G_at_best) for b in want.bands]
    assert got.summary() == want.summary()


class SeriesLike:
    """What pandas Series and pyarrow arrays give search_groups: an __array__."""

    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None):
        return np.asarray(self.values, dtype=dtype)


# Each case: how the ids are given, from the object numbers, and the key and
# name each object 0..3 must come back under.
ID_CASES = [
    ("str list", lambda o: [["star a", "b", "", "d/e"][i] for i in o], ["star a", "b", "", "d/e"]),
    ("numpy str array", lambda o: np.array(["x", "yy", "zzz", "w"])[o], ["x", "yy", "zzz", "w"]),
    ("int64 array", lambda o: np.array([-5, 7 * 10**10, 0, 3], dtype=np.int64)[o], [-5, 7 * 10**10, 0, 3]),
    ("uint8 array", lambda o: np.array([9, 8, 7, 6], dtype=np.uint8)[o], [9, 8, 7, 6]),
    ("uint64 beyond int64", lambda o: np.array([2**64 - 1, 1, 2, 3], dtype=np.uint64)[o], [2**64 - 1, 1, 2, 3]),
    ("bytes list", lambda o: [[b"a", b"b\xc3\xa9", b"c", b"d"][i] for i in o], [b"a", b"b\xc3\xa9", b"c", b"d"]),
    ("mixed list", lambda o: [["a", 2, b"a", 2.5][i] for i in o], ["a", 2, b"a", 2.5]),
    ("numpy scalars in a list", lambda o: [np.int32(i * 10) for i in o], [0, 10, 20, 30]),
    ("series of str", lambda o: SeriesLike(np.array(["g1", "g2", "g3", "g4"], dtype=object)[o]),
     ["g1", "g2", "g3", "g4"]),
    ("series of int64", lambda o: SeriesLike(np.array([40, 30, 20, 10])[o]), [40, 30, 20, 10]),
]


@pytest.mark.parametrize("what,make,keys", ID_CASES, ids=[c[0] for c in ID_CASES])
def test_each_object_is_the_search_of_its_rows_alone(what, make, keys):
    obj, t, y, dy = table()
    found = velkstan.search_groups(make(obj), t, y, dy, fap=3, **GRID)
    first = list(dict.fromkeys(obj.tolist()))
    assert list(found) == [keys[o] for o in first]
    for o in first:
        key = keys[o]
        assert type(key) is type(list(found)[first.index(o)])  # plain Python values, not numpy scalars
        rows = obj == o
        name = key.decode() if isinstance(key, bytes) else str(key)
        assert_same(found[key], velkstan.search(t[rows], y[rows], dy[rows], name=name, fap=3, **GRID))


def test_the_thread_count_changes_nothing():
    obj, t, y, dy = table(count=7)
    one = velkstan.search_groups(obj, t, y, dy, threads=1, **GRID)
    for threads in (3, 0):
        many = velkstan.search_groups(obj, t, y, dy, threads=threads, **GRID)
        assert list(many) == list(one)
        for key in one:
            assert_same(many[key], one[key])


def test_a_failing_object_is_a_failure_and_stops_no_other():
    obj, t, y, dy = table(count=2)
    # Object 9 first (a row at the top, its others at the end, one infinite),
    # 7: all values equal, 8: one observation.
    ids = np.concatenate([[9], obj, [7] * 5, [8], [9] * 3])
    t = np.concatenate([[0.0], t, np.arange(5.0), [1.0], [1.0, 2.0, 3.0]])
    y = np.concatenate([[1.0], y, np.full(5, 3.0), [1.0], [2.0, np.inf, 4.0]])
    found = velkstan.search_groups(ids, t, y, **GRID)
    assert list(found) == [9, *dict.fromkeys(obj.tolist()), 7, 8]
    expected = {
        7: (velkstan.SearchError, "7: all 5 values are equal, so there is nothing to fold"),
        8: (velkstan.SearchError, "8: 1 observation was read (0 rows skipped), but the search needs at least two"),
        9: (velkstan.InputError, "9: row %d has an infinite value" % (len(obj) + 9)),
    }
    for key, (kind, sentence) in expected.items():
        failure = found[key]
        assert isinstance(failure, velkstan.Failure)
        assert not failure.ok and failure.id == key
        assert type(failure.error) is kind and str(failure.error) == sentence
        with pytest.raises(kind, match="^" + sentence.replace("(", r"\(").replace(")", r"\)") + "$"):
            failure.best
    for o in (0, 1):
        rows = ids == o
        assert_same(found[o], velkstan.search(t[rows], y[rows], name=str(o), **GRID))
    back = pickle.loads(pickle.dumps(found))
    assert repr(back[7]) == repr(found[7]) and type(back[7].error) is velkstan.SearchError
    assert_same(back[0], found[0])


@pytest.mark.parametrize("call,error,words", [
    (lambda: velkstan.search_groups([1, 1, 2], [1, 2, 3], [1, 2]), velkstan.UsageError,
     "the table: 3 times but 2 values"),
    (lambda: velkstan.search_groups([1, 1], [1, 2, 3], [1, 2, 3]), velkstan.UsageError, "the table: 3 times but 2 ids"),
    (lambda: velkstan.search_groups([1, 1, 2], [1, 2, 3], [1, 2, 3], [1, 2]), velkstan.UsageError,
     "the table: 3 times but 2 errors"),
    (lambda: velkstan.search_groups([1, 1, 2], [1, 2, 3], [1, 2, 3], bands=["g"]), velkstan.UsageError,
     "the table: 3 times but 1 bands"),
    (lambda: velkstan.search_groups([1, 1, 2], [1, 2, 3], [1, 2, 3], multiband=True), velkstan.UsageError,
     "multiband needs the band of every observation: give bands"),
    (lambda: velkstan.search_groups(["a", None, "a"], [1, 2, 3], [1, 2, 3]), velkstan.UsageError,
     r"the table: row 2 has no id \(None\)"),
    (lambda: velkstan.search_groups([1.0, np.nan, 1.0], [1, 2, 3], [1, 2, 3]), velkstan.UsageError,
     r"the table: row 2 has no id \(nan\)"),
    (lambda: velkstan.search_groups([[1, 2]], [1, 2], [1, 2]), velkstan.UsageError,
     "ids must be one-dimensional, not 2-dimensional"),
    (lambda: velkstan.search_groups([1, 2], [1, 2], [1, 2], threads=-1), velkstan.UsageError,
     "threads must be from 0 to 1024, not -1"),
    (lambda: velkstan.search_groups([1, 2], [1, 2], [1, 2], peaks=0), velkstan.UsageError,
     "peaks must be from 1 to 100, not 0"),
])
def test_what_no_object_could_be_searched_under_raises(call, error, words):
    with pytest.raises(error, match="^" + words + "$"):
        call()


def test_a_grid_the_options_cannot_give_is_each_objects_failure():
    # The grid depends on each object's span, so it is planned per object.
    obj, t, y, dy = table(count=2)
    found = velkstan.search_groups(obj, t, y, df=0.1, oversample=3)
    assert [(type(f.error), str(f.error)) for f in found.values()] == \
           [(velkstan.UsageError, "give either df or oversample, not both")] * 2


def test_no_rows_are_no_objects_and_nan_rows_are_skipped_and_counted():
    assert velkstan.search_groups([], [], []) == {}
    obj, t, y, dy = table(count=2)
    t = t.copy()
    t[np.flatnonzero(obj == 1)[:3]] = np.nan
    found = velkstan.search_groups(obj, t, y, dy, **GRID)
    assert found[0].skipped == 1 and found[1].skipped == 4
    assert found[1].summary()["observations"]["rows"] == (obj == 1).sum()


def banded(count=3, seed=4):
    obj, t, y, dy = table(count=count, seed=seed)
    bands = np.where(np.arange(len(obj)) % 3 == 0, "g", "r").astype(object)
    y = np.where(bands == "g", y + 0.7, y)  # another mean in another band
    bands[obj == 2] = "i"                 # object 2: a single band
    return obj, t, y, dy, bands


def test_several_bands_need_multiband_and_one_band_is_its_curve():
    obj, t, y, dy, bands = banded()
    found = velkstan.search_groups(obj, t, y, dy, bands, **GRID)
    sentence = ("%d: its observations hold 2 bands (g, r), whose values are not comparable; give multiband to search "
                "them together, or the observations of one band only")
    for o in (0, 1):
        assert type(found[o].error) is velkstan.UsageError and str(found[o].error) == sentence % o
        rows = obj == o
        with pytest.raises(velkstan.UsageError, match="give multiband to search them together"):
            velkstan.search(t[rows], y[rows], name=str(o), bands=bands[rows], **GRID)
    rows = obj == 2
    assert_same(found[2], velkstan.search(t[rows], y[rows], dy[rows], name="2", bands=bands[rows], **GRID))
    # An empty or missing band skips the row, as a NaN value does.
    b = bands[rows].copy()
    b[:2] = ["", None]
    assert velkstan.search(t[rows], y[rows], bands=b, **GRID).skipped == 3


def test_multiband_objects_are_the_joint_search_of_their_rows():
    obj, t, y, dy, bands = banded()
    found = velkstan.search_groups(obj, t, y, dy, bands, multiband=True, **GRID)
    for o in range(3):
        rows = obj == o
        want = velkstan.search(t[rows], y[rows], dy[rows], name=str(o), bands=bands[rows], multiband=True, **GRID)
        assert found[o].multiband and want.multiband
        assert_same(found[o], want)
        back = pickle.loads(pickle.dumps(found[o]))
        assert_same(back, found[o])
    with pytest.raises(velkstan.UsageError, match="^multiband needs the band of every observation: give bands$"):
        velkstan.search(t, y, multiband=True)


# Objects whose scans run for minutes (10^7 points each), interrupted a
# second after they began; then a short search in the same process.
INTERRUPTED = """
import signal, numpy as np, velkstan
signal.signal(signal.SIGINT, signal.default_int_handler)  # even when started with SIGINT ignored
rng = np.random.default_rng(3)
t = np.sort(rng.uniform(0, 100, 3000))
y = np.sin(2 * np.pi * t / 0.37) + rng.normal(0, 0.3, t.size)
ids = np.arange(t.size) % 4
print("scanning", flush=True)
try:
    velkstan.search_groups(ids, t, y, fmin=0.01, fmax=10, df=1e-6, max_points=10**7, threads=2)
    print("completed", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
print(velkstan.search_groups(ids[:200], t[:200], y[:200], fmin=2, fmax=3)[0].best.label)
"""


def test_ctrl_c_interrupts_the_scans():
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "scanning\n"
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)  # generous: the scans alone would take far longer
    finally:
        child.kill()
        child.wait()
    assert out == "KeyboardInterrupt\nbest\n"
    assert child.returncode == 0


def test_multiband_false_alarm_probabilities_are_those_of_each_object_alone():
    obj, t, y, dy, bands = banded()
    found = velkstan.search_groups(obj, t, y, dy, bands, multiband=True, fap=30, **GRID)
    for o in range(3):
        rows = obj == o
        want = velkstan.search(t[rows], y[rows], dy[rows], name=str(o), bands=bands[rows], multiband=True, fap=30,
                               **GRID)
        assert want.significance["permutations"] == 30
        assert found[o].significance == want.significance
        assert [p.fap for p in found[o].peaks] == [p.fap for p in want.peaks]
        assert all(0 < p.fap <= 1 and p.fap_method in ("fit", "empirical") for p in want.peaks)
