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

Functions: periodogram, search, scan_file. Results: SearchResult, Peak,
Fold. Errors: velkstan.Error (a ValueError) and its kinds UsageError,
InputError, SearchError; a file that cannot be opened raises the OSError
open() would (FileNotFoundError, PermissionError, ...), running out of memory
MemoryError, and Ctrl-C stops a scan with KeyboardInterrupt.
"""

__all__ = [
    "periodogram", "search", "scan_file",
    "SearchResult", "Peak", "Fold",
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


from ._velkstan import Fold, Peak, SearchResult, __version__  # noqa: E402
from ._velkstan import _periodogram, _scan_file, _search  # noqa: E402
# The keywords' defaults are the library's (velkstan.hpp), not copies of them.
from ._velkstan import DEFAULT_MAX_POINTS as _DEFAULT_MAX_POINTS  # noqa: E402
from ._velkstan import DEFAULT_PEAKS as _DEFAULT_PEAKS  # noqa: E402
from ._velkstan import DEFAULT_REFINE as _DEFAULT_REFINE  # noqa: E402

# The classes are velkstan.Peak, velkstan.Fold and velkstan.SearchResult, where
# pickles name them (as they did when the module was a single extension).
for _class in (Peak, Fold, SearchResult):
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
           bins=None, fap=0, seed=None):
    return _search(t, y, dy, fmin=fmin, fmax=fmax, df=df, pmin=pmin, pmax=pmax, oversample=oversample,
                   frequencies=frequencies, max_points=max_points, epoch=epoch, peaks=peaks, refine=refine,
                   threads=threads, name=name, bins=bins, fap=fap, seed=seed)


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
""" + _GRID_DOC + _FAP_DOC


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
