"""Period search by phase binning for unevenly sampled time series.

The same search, with the same merit G(f) and the same numbers bit for bit,
as the velkstan-scan program: times are float64 (full Julian dates are fine;
the epoch is subtracted in double precision), the search works in single
precision, so frequencies and G come back as float32.

    >>> import numpy as np, velkstan
    >>> t = np.sort(np.random.default_rng(1).uniform(0, 30, 200))
    >>> y = 12 + 0.3 * np.sin(2 * np.pi * t / 0.37)
    >>> r = velkstan.search(t, y, fmin=0.5, fmax=5)
    >>> round(1 / r.best.frequency, 3)
    0.37

Functions: periodogram, search, scan_file, and search_groups for a survey's
long-format table of many objects. Results: SearchResult, Peak, Fold, Band,
and Failure for an object search_groups could not search. Errors: velkstan.Error (a ValueError) and its kinds UsageError,
InputError, SearchError; a file that cannot be opened raises the OSError
open() would (FileNotFoundError, PermissionError, ...), running out of memory
MemoryError, and Ctrl-C stops a scan with KeyboardInterrupt.
"""

__all__ = [
    "periodogram", "search", "scan_file", "search_groups",
    "SearchResult", "Peak", "Fold", "Band", "Failure",
    "Error", "UsageError", "InputError", "SearchError",
    "__version__",
]


# The exceptions come first: the compiled module raises these classes and
# takes them from this package when it is imported.
class Error(ValueError):
    """A failure of the search: a plain sentence naming the curve (a ValueError)."""


class UsageError(Error):
    """Options that contradict each other or are out of range; arrays of different lengths."""


class InputError(Error):
    """A malformed file, an infinite time or value, a value beyond single precision."""


class SearchError(Error):
    """Valid input on which the search fails: fewer than two observations, all values equal,
    no peak inside the grid."""


import math  # noqa: E402

import numpy as np  # noqa: E402

from ._velkstan import Band, Fold, Peak, SearchResult, __version__  # noqa: E402
from ._velkstan import _periodogram, _scan_file, _search, _search_groups  # noqa: E402
# The keywords' defaults are the library's (velkstan.hpp), not copies of them.
from ._velkstan import DEFAULT_MAX_POINTS as _DEFAULT_MAX_POINTS  # noqa: E402
from ._velkstan import DEFAULT_PEAKS as _DEFAULT_PEAKS  # noqa: E402
from ._velkstan import DEFAULT_REFINE as _DEFAULT_REFINE  # noqa: E402

# The classes are velkstan.Peak, velkstan.Fold and velkstan.SearchResult, where
# pickles name them (as they did when the module was a single extension).
for _class in (Peak, Fold, Band, SearchResult):
    _class.__module__ = __name__
del _class

_GRID_DOC = """
Grid (cycles per day): fmin, fmax (or pmax, pmin in days) and df (or
oversample K: df = 1/(K x span)); defaults fmin = 1/span, fmax = 10, K = 10.
Or frequencies=array, strictly increasing once rounded to float32 (the peaks
are refined at its mean step). max_points (default 5,000,000, at least 1)
bounds the grid.
epoch: subtracted from t before the search (default: the earliest time).
bins: the phase bins, a whole number 3..10 (the merit's exponent is then that
count), 'dialogue' (the dialogue program's rule N**0.333 held to 3..10, its G
bit for bit) or None for the default rule, N/30 held to 5..10 (see docs/recovery.md).
threads: processors to use, 0 to 1024 (0: all this process may run on); the
results are the same for every count.
An integer keyword outside its range raises UsageError.
"""

_BANDS_DOC = """
bands: the band (filter) of each observation (str, bytes or ints; None, NaN
or an empty name skips the row, counted in skipped). Values of different
bands are not comparable: observations of several bands raise UsageError
unless multiband=True, which searches them together (each band normalised
and binned on its own, the joint G the mean of the bands' G weighted by
their observations; result.bands holds each band's Band). One band alone is
that band's curve.
"""

_FAP_DOC = """
fap: the false-alarm probability of every peak from this many permutations
of the values (0, the default: none; True: 100; at most 100000); P = 100
costs about 25 scans of the curve on one processor. seed (default 20240611)
is mixed with the curve's name, the last component of `name` (search) or of
the path (scan_file), so a file gives the FAPs velkstan-scan --fap gives it,
on any number of threads. Each peak then has fap (never 0), fap_method
('fit' or 'empirical'), fap_empirical, fap_fit, fap_exceeded; the result has
significance. What the number means and what it does not: docs/significance.md.
"""


# The public functions are Python functions over the compiled ones: they
# pickle by name (process pools and Dask send the function they map to their
# workers that way) and show their keywords to help() and inspect.
def periodogram(t, y, *, fmin=None, fmax=None, df=None, pmin=None, pmax=None, oversample=None, frequencies=None,
                max_points=_DEFAULT_MAX_POINTS, epoch=None, threads=0, bins=None):
    return _periodogram(t, y, fmin=fmin, fmax=fmax, df=df, pmin=pmin, pmax=pmax, oversample=oversample,
                        frequencies=frequencies, max_points=max_points, epoch=epoch, threads=threads, bins=bins)


periodogram.__doc__ = """G(f) of the observations over the grid: (frequency, G), two float32 arrays.

t in days, y in any unit; rows with a NaN time or value are skipped.

    >>> f, G = velkstan.periodogram([0, 0.25, 0.5, 0.75, 1.1], [1, -1, 1, -1, 0.5],
    ...                             fmin=0.5, fmax=3, df=0.5)
    >>> f
    array([0.5, 1. , 1.5, 2. , 2.5, 3. ], dtype=float32)
""" + _GRID_DOC


def search(t, y, dy=None, *, fmin=None, fmax=None, df=None, pmin=None, pmax=None, oversample=None,
           frequencies=None, max_points=_DEFAULT_MAX_POINTS, epoch=None, peaks=_DEFAULT_PEAKS, refine=_DEFAULT_REFINE,
           threads=0, name="observations",
           bins=None, fap=0, seed=None, bands=None, multiband=False):
    return _search(t, y, dy, fmin=fmin, fmax=fmax, df=df, pmin=pmin, pmax=pmax, oversample=oversample,
                   frequencies=frequencies, max_points=max_points, epoch=epoch, peaks=peaks, refine=refine,
                   threads=threads, name=name, bins=bins, fap=fap, seed=seed, bands=_names(bands),
                   multiband=multiband)


search.__doc__ = """The periodogram, its peaks and the fold at the best: a SearchResult.

The periodogram, its strongest `peaks` (1 to 100) local maxima at least a
peak width (1/span) apart, each refined at df/refine (refine: 2 to 10000)
with its half width at half maximum and a label relating it to the best
(harmonic, daily alias at the solar or sidereal day, yearly alias; the
ranking does not depend on `peaks`), and the observations folded at the best
frequency. A float32 y is searched as given. `name` names the curve in error
messages.

dy, the errors of y (optional, the same length), is not a weight: G(f), the
peaks and their labels are the same with or without it. It is carried into
the fold (result.fold.error, NaN without dy), as velkstan-scan carries a
file's error column into its folded output.

    >>> import numpy as np
    >>> t = np.sort(np.random.default_rng(1).uniform(0, 30, 200))
    >>> y = 12 + 0.3 * np.sin(2 * np.pi * t / 0.37)
    >>> r = velkstan.search(t, y, fmin=0.5, fmax=5, peaks=3)
    >>> [(p.rank, p.label) for p in r.peaks]
    [(1, 'best'), (2, 'subharmonic 1/3 of 1'), (3, 'subharmonic 1/2 of 1')]
    >>> r.fold.phase[:3]
    array([0.        , 0.10281014, 0.8841687 ], dtype=float32)
""" + _BANDS_DOC + _GRID_DOC + _FAP_DOC


class Failure:
    """An object search_groups could not search: ok is False, error the
    exception that search() would have raised for its rows alone (a
    UsageError, InputError or SearchError naming the object, or a
    MemoryError), id the object's id. Any attribute of a SearchResult
    (best, peaks, ...) raises that error, so a loop that does not look at ok
    stops with the object's own sentence."""

    ok = False

    def __init__(self, id, error):
        self.id = id
        self.error = error

    def __getattr__(self, name):
        # Private and special names stay unknown, for pickle, copy and
        # notebooks' display hooks, which look for them.
        if name.startswith("_"):
            raise AttributeError(name)
        raise self.error

    def __repr__(self):
        return "Failure(id=%r, error=%r)" % (self.id, self.error)


def _names(column):
    """A column of names (bands, ids) as a list: numpy arrays, pandas Series
    and pyarrow arrays through numpy, each element a plain Python value."""
    if column is None:
        return None
    a = np.asarray(column)
    if a.ndim != 1:
        raise UsageError("bands must be one-dimensional, not %d-dimensional" % a.ndim)
    return a.tolist()


def _objects_of(ids):
    """The table's ids as (int64 codes, names or None, keys): integer ids go
    to the library as they are (names None, keys by the integer); any other
    id is numbered in order of first appearance, keys[code] the id as a plain
    Python value and names[code] its text for messages."""
    a = np.asarray(ids)
    if a.ndim != 1:
        raise UsageError("ids must be one-dimensional, not %d-dimensional" % a.ndim)
    if not hasattr(ids, "__array__") and a.dtype.kind not in "iu":
        # A list of ids: numpy would make text of mixed ones (b"x", 3 -> "x", "3").
        a = np.empty(len(a), dtype=object)
        a[:] = list(ids)
    if a.dtype.kind == "i" or (a.dtype.kind == "u" and (a.size == 0 or int(a.max()) < 2**63)):
        return a.astype(np.int64, copy=False), None, None
    try:
        # Sortable ids (str, bytes, floats): one vectorised pass.
        unique, first, inverse = np.unique(a, return_index=True, return_inverse=True)
        order = np.argsort(first, kind="stable")
        rank = np.empty(order.size, dtype=np.int64)
        rank[order] = np.arange(order.size, dtype=np.int64)
        codes = rank[inverse.reshape(-1)]
        keys = unique[order].tolist()
    except TypeError:
        # Ids numpy cannot order (None among strings, mixed types): by hashing.
        index = {}
        codes = np.fromiter((index.setdefault(k, len(index)) for k in a.tolist()), dtype=np.int64, count=a.size)
        keys = list(index)
    keys = [k.item() if isinstance(k, np.generic) else k for k in keys]
    for code, key in enumerate(keys):
        if key is None or (isinstance(key, float) and math.isnan(key)):
            row = int(np.flatnonzero(codes == code)[0]) + 1
            raise UsageError("the table: row %d has no id (%r)" % (row, key))
    names = [k if isinstance(k, (str, bytes)) else str(k) for k in keys]
    return codes, names, keys


def search_groups(ids, t, y, dy=None, bands=None, *, fmin=None, fmax=None, df=None, pmin=None, pmax=None,
                  oversample=None, frequencies=None, max_points=_DEFAULT_MAX_POINTS, epoch=None, peaks=_DEFAULT_PEAKS,
                  refine=_DEFAULT_REFINE, threads=0, bins=None, fap=0, seed=None, multiband=False):
    codes, names, keys = _objects_of(ids)
    found = _search_groups(codes, names, t, y, dy, _names(bands), fmin=fmin, fmax=fmax, df=df, pmin=pmin,
                           pmax=pmax, oversample=oversample, frequencies=frequencies, max_points=max_points,
                           epoch=epoch, peaks=peaks, refine=refine, threads=threads, bins=bins, fap=fap, seed=seed,
                           multiband=multiband)
    results = {}
    for code, result, error in found:
        key = code if keys is None else keys[code]
        results[key] = result if error is None else Failure(key, error)
    return results


search_groups.__doc__ = """Every object of a long-format table searched on its own: a dict from id to SearchResult.

One row per observation: ids[i] the object of row i, t[i], y[i], dy[i] and
bands[i] as search() takes them (numpy arrays, lists, pandas Series, pyarrow
arrays). The rows of an object may be anywhere and in any order; each
object's result is exactly search() of its rows alone, in their table order,
with name=str(id) (so its FAPs too). The dict's keys are the ids as plain
Python values (str, bytes, int, float: numpy scalars converted), in order of
first appearance. An id that is None or NaN is a UsageError.

An object that cannot be searched (too few observations, all values equal,
an infinite value, several bands without multiband) maps to a Failure, whose
ok is False and error the exception search() would raise, its sentence
naming the object; it never stops the others. Every SearchResult has ok True.
Arrays of different lengths, options out of range and multiband without
bands raise at once; no rows give {}.

threads: processors for all the objects (0: all this process may run on);
objects are searched at once, each on one processor (an object of 2**28 or
more observations x grid points on all); the results are the same for every
count. The GIL is released; Ctrl-C stops every scan with KeyboardInterrupt.

    >>> import numpy as np
    >>> rng = np.random.default_rng(2)
    >>> ids = np.repeat(["a", "b"], 100)
    >>> t = np.concatenate([np.sort(rng.uniform(0, 30, 100)) for _ in "ab"])
    >>> y = np.sin(2 * np.pi * t / np.where(ids == "a", 0.37, 1.3))
    >>> found = velkstan.search_groups(ids, t, y, fmin=0.5, fmax=5)
    >>> {id: round(1 / r.best.frequency, 2) for id, r in found.items()}
    {'a': 0.37, 'b': 1.3}
""" + _BANDS_DOC + _GRID_DOC + _FAP_DOC


def scan_file(path, *, time="", value="", error="", no_error=False, delimiter="", header=None, format="auto", hdu="",
              quality="", fmin=None, fmax=None, df=None, pmin=None, pmax=None, oversample=None, frequencies=None,
              max_points=_DEFAULT_MAX_POINTS, epoch=None, peaks=_DEFAULT_PEAKS, refine=_DEFAULT_REFINE, threads=0, bins=None, fap=0, seed=None):
    return _scan_file(path, time=time, value=value, error=error, no_error=no_error, delimiter=delimiter,
                      header=header, format=format, hdu=hdu, quality=quality, fmin=fmin, fmax=fmax, df=df, pmin=pmin,
                      pmax=pmax, oversample=oversample, frequencies=frequencies, max_points=max_points, epoch=epoch,
                      peaks=peaks, refine=refine, threads=threads, bins=bins, fap=fap, seed=seed)


scan_file.__doc__ = """Reads a light curve as velkstan-scan does and searches it as search() does: a SearchResult.

A text or FITS file: columns by 1-based number or name (time, value, error;
default 1, 2 and 3 when present), no_error, delimiter ('comma', 'semicolon',
'tab', 'space' or one character other than the comment and quote characters
'#', '%' and '"'), header (True, False or None to detect), format ('auto',
'text' or 'fits'), the FITS hdu and quality column (rows flagged in it are
dropped). The error column is carried into the fold, as dy in search().
path: a str, bytes or os.PathLike. result.summary() is the dict
velkstan-scan --json prints for the same file and options.

    >>> r = velkstan.scan_file("examples/variable.dat", fmin=0.05, fmax=10)
    >>> r.best.frequency, r.best.label, r.summary()["grid"]["points"]
    (1.4282640218734741, 'best', 2361)
""" + _GRID_DOC + _FAP_DOC
