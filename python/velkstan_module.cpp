// The extension velkstan._velkstan of the Python package velkstan: numpy
// arrays in, the periodogram, the peaks and the fold out, computed by
// velkstan::search (the same numbers as velkstan-scan). Input arrays are read
// in place when they are 1-D float64 (other dtypes are converted once); output
// arrays are views of the result's own vectors, kept alive by the object they
// came from. The GIL is released while a curve is scanned, so threads of one
// process scan in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkstan/velkstan.hpp"

namespace py = pybind11;
using namespace py::literals;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Floats = py::array_t<float, py::array::c_style>;

/// A read-only 1-D array over `v`, which `owner` keeps alive.
template <typename T>
py::array_t<T> view(const std::vector<T>& v, py::handle owner) {
  // Passing an owner makes numpy use the vector's memory in place and hold a reference to the
  // owner; without one pybind11 would copy the data. The vector must not be resized while such an
  // array is alive, since that could move its buffer.
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()), v.data(), owner);
  // The memory belongs to the result itself, so a write through one array would change what every
  // later access to the attribute shows.
  a.attr("flags").attr("writeable") = false;
  return a;
}

/// A read-only 1-D array that owns `v` (moved, not copied).
template <typename T>
py::array_t<T> owning(std::vector<T>&& v) {
  // The vector moves to the heap so that it outlives this call. The capsule is its only owner from
  // the next line on, and its destructor deletes the vector once the last array referring to the
  // capsule is gone. Size and pointer below are read from the moved vector, not from v, which is
  // left without its contents.
  auto* held = new std::vector<T>(std::move(v));
  py::capsule owner(held, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  py::array_t<T> a(static_cast<py::ssize_t>(held->size()), held->data(), owner);
  a.attr("flags").attr("writeable") = false;
  return a;
}

// The library marks a missing number by NaN, such as a half width when G never falls to half.
// Python callers get None instead, which they can test with "is None"; infinities pass through as
// floats.
py::object orNone(double x) { return std::isnan(x) ? py::none() : py::cast(x); }

// ensure() returns the caller's own array when it is already contiguous float64 and a converted
// copy otherwise. When no conversion works it clears numpy's error and returns null, which becomes
// a ValueError naming the argument. A bare number converts to an array of 0 dimensions and is
// refused by the second check.
Doubles oneDimensional(const py::handle& x, const char* what) {
  Doubles a = Doubles::ensure(x);
  if (!a) throw py::value_error(std::string(what) + " must be an array of numbers");
  if (a.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional, not " +
                                           std::to_string(a.ndim()) + "-dimensional");
  return a;
}

/// An integer keyword in [low, high]: any integer (int, bool, numpy integers)
/// is taken and one outside the range is a UsageError naming the keyword and
/// its range; anything else is a TypeError.
long long integerKeyword(const py::handle& x, const char* name, long long low,
                         long long high = std::numeric_limits<long long>::max()) {
  // PyNumber_Index accepts only objects that are integers by their own account, so 5 and a numpy
  // integer pass while 5.0 and "5" fail, where int() would have converted them.
  const py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(x.ptr()));
  if (!i) {
    // The failed call left a Python exception pending. It has to be cleared before the type's name
    // is looked up, as Python calls must not be made with one set.
    PyErr_Clear();
    throw py::type_error(std::string(name) + " must be an integer, not " +
                         py::str(py::type::handle_of(x).attr("__name__")).cast<std::string>());
  }
  int overflow = 0;
  // An integer too large for long long sets overflow to 1, one too small to -1, with no exception
  // raised; v is then -1 and means nothing. The test below therefore looks at overflow before v.
  const long long v = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
  if (overflow == 0 && v >= low && v <= high) return v;
  // Taken from the Python integer and not from v, so a number that overflowed is still printed in
  // full.
  const std::string given = py::str(i).cast<std::string>();
  // With no upper limit given, a value that is too low gets the shorter sentence: low 1 and value
  // 0 give "must be at least 1, not 0". A value of 2**70 has overflow 1 and falls through to the
  // sentence with both ends of the range.
  if (high == std::numeric_limits<long long>::max() && (overflow < 0 || (overflow == 0 && v < low))) {
    throw velkstan::Error(velkstan::Error::Kind::Usage,
                          std::string(name) + " must be at least " + std::to_string(low) + ", not " + given);
  }
  throw velkstan::Error(velkstan::Error::Kind::Usage, std::string(name) + " must be from " + std::to_string(low) +
                                                          " to " + std::to_string(high) + ", not " + given);
}

/// A path given as str, bytes or any os.PathLike, as the file system's bytes
/// (a str is encoded as os.fsencode does, so undecodable names survive).
std::string pathOf(const py::handle& path) {
  // PyOS_FSPath returns a str or bytes object, or null with a TypeError set for anything that is
  // not a path. The next line must test p before looking at its type.
  py::object p = py::reinterpret_steal<py::object>(PyOS_FSPath(path.ptr()));
  if (p && PyUnicode_Check(p.ptr())) p = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(p.ptr()));
  // One check serves both conversions, since either leaves p null with its own Python exception
  // set, and error_already_set carries that exception on unchanged.
  if (!p) throw py::error_already_set();
  return {PyBytes_AS_STRING(p.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(p.ptr()))};
}

/// Each parameter the library's sentences name, as the keyword that sets it
/// here ("raise max_points", "give either df or oversample").
std::string_view keywordName(velkstan::Parameter p) {
  using P = velkstan::Parameter;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new Parameter without a keyword. Delimiter leaves the switch for the final return, which also
  // answers a number outside the enumeration, as a pickled message could hold. Band and Bands
  // share one keyword because Python sets both through bands.
  switch (p) {
    case P::Fmin: return "fmin";
    case P::Fmax: return "fmax";
    case P::Df: return "df";
    case P::Pmin: return "pmin";
    case P::Pmax: return "pmax";
    case P::Oversample: return "oversample";
    case P::MaxPoints: return "max_points";
    case P::Epoch: return "epoch";
    case P::Peaks: return "peaks";
    case P::Bins: return "bins";
    case P::RefineFactor: return "refine";
    case P::Fap: return "fap";
    case P::Band: return "bands";
    case P::Bands: return "bands";
    case P::Multiband: return "multiband";
    case P::Id: return "ids";
    case P::Delimiter: break;
  }
  return "delimiter";
}

/// Python's signal handlers (Ctrl-C's KeyboardInterrupt among them) run while
/// a curve is scanned, not only once the call returns: now and then the scan's
/// progress callback takes the GIL for a moment and lets them run, and the
/// exception one raises stops the scan (the library joins its threads) and
/// leaves the call. Only the main thread runs handlers, so a call made on
/// another thread leaves the GIL alone.
unsigned long mainThread = 0;

void checkSignalsWhileScanning(velkstan::Options& o) {
  // Compared with the identity recorded when the module was imported. On another thread o.progress
  // stays as Options made it.
  if (PyThread_get_thread_ident() != mainThread) return;
  // The scan runs with the GIL released, so the callback must take it before calling into Python.
  // The exception is thrown while held is still in scope, because error_already_set fetches the
  // pending exception when it is made and that needs the GIL.
  o.progress = [](std::int64_t, std::int64_t) {
    py::gil_scoped_acquire held;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  };
}

// Points into the array's memory without copying, so the array must outlive the span. The c_style
// flag of Doubles guarantees contiguous elements, without which a pointer and a size would not
// describe them.
std::span<const double> spanOf(const Doubles& a) {
  return {a.data(), static_cast<std::size_t>(a.size())};
}

/// A column of names (bands, ids) as the library's bytes: str as UTF-8,
/// bytes as they are, None and NaN as "" (no name), anything else (ints,
/// numpy scalars) as str() writes it.
std::vector<std::string> textsOf(const py::handle& column, const char* what) {
  // The column first becomes a Python list, so any iterable will do and each item can be tested by
  // its type. A plain string is iterable as well: bands="gr" gives the two names "g" and "r".
  std::vector<std::string> out;
  const py::list items = py::module_::import("builtins").attr("list")(column);
  out.reserve(items.size());
  for (const py::handle& x : items) {
    if (PyUnicode_Check(x.ptr())) {
      Py_ssize_t size = 0;
      // The UTF-8 text is cached inside the str object, so it is not freed here but must be copied
      // while the object lives. A string holding a lone surrogate has no UTF-8 form; the call then
      // returns null and its UnicodeEncodeError is passed on.
      const char* text = PyUnicode_AsUTF8AndSize(x.ptr(), &size);
      if (!text) throw py::error_already_set();
      out.emplace_back(text, static_cast<std::size_t>(size));
    } else if (PyBytes_Check(x.ptr())) {
      // The length comes from the object, so a name with a zero byte in it is kept whole.
      out.emplace_back(PyBytes_AS_STRING(x.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(x.ptr())));
    } else if (x.is_none() || (PyFloat_Check(x.ptr()) && std::isnan(PyFloat_AS_DOUBLE(x.ptr())))) {
      out.emplace_back();
    } else if (py::isinstance<py::list>(x)) {
      // Nested lists are refused because the branch below would otherwise accept a row and make
      // its printed form, such as "['g', 'r']", a name.
      throw py::type_error(std::string(what) + " must hold one name per row, not lists");
    } else {
      out.push_back(py::str(x).cast<std::string>());
    }
  }
  return out;
}

/// The arrays a call searches, held for as long as the call runs.
struct Arrays {
  // Each is either a reference to the caller's own array or a converted copy. Holding them here
  // keeps alive the memory that observations() points into. y stays empty when the values came as
  // float32, and dy when no errors were given.
  Doubles t, y, dy;
  Floats y32;                   // y as given when it is float32: the search's values exactly
  // single tells observations() whether the values are in y32 or in y; withErrors tells it whether
  // dy was filled.
  bool single = false, withErrors = false;
  // A member and not a local of observations(), since the returned observations refer to it after
  // that call ends.
  std::vector<double> widened;  // y32 widened, when y32 is used
  std::vector<std::string> bands;

  // Creates and converts Python objects, so it must run with the GIL held, before the caller
  // releases it for the scan. A wrong shape or type is thrown from here, before any searching
  // starts.
  Arrays(const py::handle& times, const py::handle& values, const py::handle& errors,
         const py::handle& bandColumn = py::none()) {
    if (!bandColumn.is_none()) bands = textsOf(bandColumn, "bands");
    t = oneDimensional(times, "t");
    // The array test comes first, so a list of numbers goes to the float64 branch. The dtype is
    // compared by identity, which matches float32 in the machine's own byte order; a byte-swapped
    // float32 array has another dtype object and is converted to float64 below.
    if (py::isinstance<py::array>(values) && py::array::ensure(values).dtype().is(py::dtype::of<float>())) {
      // Floats asks for contiguous memory, so an array with gaps, such as every second element of
      // another, is copied into a packed one here. A contiguous array is used in place.
      y32 = Floats::ensure(values);
      if (y32.ndim() != 1) throw py::value_error("y must be one-dimensional");
      single = true;
    } else {
      y = oneDimensional(values, "y");
    }
    withErrors = !errors.is_none();
    if (withErrors) dy = oneDimensional(errors, "dy");
  }

  /// Called without the GIL: only reads the arrays' memory.
  velkstan::Observations observations(const std::string& name) {
    // What is returned points into this object, so the Arrays must stay alive and unmoved until
    // the search is over. A second call refills widened and so would disturb observations still in
    // use from the first.
    velkstan::Observations o;
    o.name = name;
    o.times = spanOf(t);
    if (single) {
      const float* p = y32.data();
      // Every float is exactly representable as a double, so widening loses nothing: the float
      // nearest 0.1 becomes 0.100000001490116..., not 0.1. The original floats go along in
      // singleValues.
      widened.assign(p, p + y32.size());
      o.values = widened;
      o.singleValues = {p, static_cast<std::size_t>(y32.size())};
    } else {
      o.values = spanOf(y);
    }
    if (withErrors) o.errors = spanOf(dy);
    o.bands = bands;
    return o;
  }
};

/// bins=None (the default rule), a whole number 3..10, "default" or "dialogue".
velkstan::Bins binsOf(const py::object& bins) {
  if (bins.is_none()) return {};
  // Strings are handled before the number test, so a digit string such as "5" is refused with the
  // sentence that lists the choices and is not read as a count.
  if (py::isinstance<py::str>(bins)) {
    const std::string rule = bins.cast<std::string>();
    if (rule == "dialogue") return velkstan::Bins::dialogue();
    if (rule == "default") return {};
    throw velkstan::Error(velkstan::Error::Kind::Usage,
                          "bins must be a whole number from 3 to 10, 'default' or 'dialogue', not '" + rule + "'");
  }
  // bool is a subclass of int in Python, so True would otherwise count as the integer 1; it is
  // ruled out by name. numbers.Integral covers numpy's integers too, which register themselves
  // with it, while 5.0 is not Integral and is refused.
  if (py::isinstance<py::bool_>(bins) || !py::isinstance(bins, py::module_::import("numbers").attr("Integral"))) {
    throw velkstan::Error(velkstan::Error::Kind::Usage,
                          "bins must be a whole number from 3 to 10, 'default' or 'dialogue', not " +
                              py::repr(bins).cast<std::string>());
  }
  // The range is the library's to check; a count no int holds is out of it too.
  const py::object count = py::int_(bins);
  // The comparison is made between Python integers, so 2**100 is rejected here with its value in
  // the sentence, before the cast to int below could fail on it. Both ends are allowed: 3 and 10
  // pass, 2 and 11 do not.
  if (count.attr("__lt__")(3).cast<bool>() || count.attr("__gt__")(10).cast<bool>()) {
    throw velkstan::Error(velkstan::Error::Kind::Usage,
                          "bins must be from 3 to 10, not " + py::repr(count).cast<std::string>());
  }
  return velkstan::Bins::fixed(count.cast<int>());
}

// A number outside the enumeration, which a cast from a pickled integer could give, leaves the
// switch and reads as "default".
const char* ruleOf(velkstan::Bins::Rule r) {
  switch (r) {
    case velkstan::Bins::Rule::Fixed: return "fixed";
    case velkstan::Bins::Rule::Dialogue: return "dialogue";
    case velkstan::Bins::Rule::Default: break;
  }
  return "default";
}

// Turns the keywords of a call into the library's options. It reads Python objects and may raise
// Python errors, so it runs with the GIL held, before the scan. Grid limits that were not given
// stay empty, and no combination of them is checked here. The trailing defaults serve callers
// without those keywords: _periodogram passes no fap, seed or multiband, and _scan_file no
// multiband.
velkstan::Options optionsOf(std::optional<double> fmin, std::optional<double> fmax, std::optional<double> df,
                            std::optional<double> pmin, std::optional<double> pmax, std::optional<double> oversample,
                            const py::object& frequencies, const py::object& maxPoints, std::optional<double> epoch,
                            const py::object& peaks, const py::object& refine, const py::object& threads,
                            const py::object& bins, const py::object& fap = py::int_(0),
                            const py::object& seed = py::none(), bool multiband = false) {
  velkstan::Options o;
  o.multiband = multiband;
  // fap=True draws the default count, fap=False or 0 none.
  if (py::isinstance<py::bool_>(fap)) {
    // The bool case has to come before the integer one: integerKeyword takes True as 1, which
    // would ask for a single permutation.
    o.fap = fap.cast<bool>() ? velkstan::DEFAULT_PERMUTATIONS : 0;
  } else {
    // The range is checked as long long first, so the narrowing to int cannot change the number.
    // The same pattern is used for refine and threads below.
    o.fap = static_cast<int>(integerKeyword(fap, "fap", 0, velkstan::MAX_PERMUTATIONS));
  }
  if (!seed.is_none()) {
    // Unlike fap, a seed of True has no meaning of its own, so bools are refused along with floats
    // and strings.
    if (py::isinstance<py::bool_>(seed) || !py::isinstance(seed, py::module_::import("numbers").attr("Integral"))) {
      throw py::type_error("seed must be an integer, not " +
                           py::str(py::type::handle_of(seed).attr("__name__")).cast<std::string>());
    }
    const py::object n = py::int_(seed);
    // integerKeyword cannot check this range, because seeds above 2**63 - 1 do not fit its long
    // long. The comparison is done on Python integers instead: 1 << 64 is 18446744073709551616, so
    // the largest seed accepted is 18446744073709551615, which just fits the 64-bit cast below.
    if (n.attr("__lt__")(0).cast<bool>() || n.attr("__ge__")(py::int_(1).attr("__lshift__")(64)).cast<bool>()) {
      throw velkstan::Error(velkstan::Error::Kind::Usage,
                            "seed must be from 0 to 2**64 - 1, not " + py::repr(n).cast<std::string>());
    }
    o.seed = n.cast<std::uint64_t>();
  }
  o.bins = binsOf(bins);
  o.grid.fmin = fmin;
  o.grid.fmax = fmax;
  o.grid.df = df;
  o.grid.pmin = pmin;
  o.grid.pmax = pmax;
  o.grid.oversample = oversample;
  // The lower limit is 1, so a limit of 0 is refused as a usage error rather than standing for "no
  // limit".
  o.grid.maxPoints = integerKeyword(maxPoints, "max_points", 1, velkstan::MAX_GRID_POINTS);
  if (!frequencies.is_none()) {
    const Doubles f = oneDimensional(frequencies, "frequencies");
    // An empty array would leave the options exactly as if the keyword had not been given, and a
    // grid from the other keywords would be searched without a word. It is refused instead.
    if (f.size() == 0) throw py::value_error("frequencies must not be empty");
    // Copied, because f may be a converted array that is released at the end of this block, long
    // before the scan reads the frequencies.
    o.grid.frequencies.assign(f.data(), f.data() + f.size());
  }
  o.epoch = epoch;
  o.peaks = static_cast<std::size_t>(integerKeyword(peaks, "peaks", 1, static_cast<long long>(velkstan::MAX_PEAKS)));
  o.refineFactor = static_cast<int>(integerKeyword(refine, "refine", 2, velkstan::MAX_REFINE_FACTOR));
  o.threads = static_cast<int>(integerKeyword(threads, "threads", 0, velkstan::MAX_THREADS));
  // Depends on the calling thread, so options should be made on the thread that then runs the scan
  // with them.
  checkSignalsWhileScanning(o);
  return o;
}

// Pickling (for process pools and Dask): every field of a result as a tuple.
template <typename T>
py::bytes bytesOf(const std::vector<T>& v) {
  // The elements' memory as it stands, in this machine's byte order and with the size of T. The
  // reader must ask for the same T: a vector of 5 floats gives 20 bytes, which vectorOf reads as 5
  // floats again but as 2 doubles if asked for those.
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// The reverse of bytesOf, with the element count taken from the length in bytes. memcpy is used
// because a string's buffer need not be aligned for T; it is skipped for an empty vector, whose
// data pointer may be null.
template <typename T>
std::vector<T> vectorOf(const py::handle& b) {
  const std::string s = b.cast<std::string>();
  std::vector<T> v(s.size() / sizeof(T));
  if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * sizeof(T));
  return v;
}

// The position in the tuple is the format: peakFromState reads each field by its number. A new
// field belongs at the end, together with a new accepted size there, or pickles made earlier would
// be read into the wrong fields.
py::tuple peakState(const velkstan::Peak& p) {
  return py::make_tuple(p.rank, p.frequency, p.merit, p.period, p.frequencyHwhm, p.periodHwhm, p.gridFrequency,
                        p.gridMerit, p.gridIndex, p.label, static_cast<int>(p.relation), p.n, p.m, p.k, p.sidereal,
                        p.samplingAlias, p.fap, p.fapMethod, p.fapEmpirical, p.fapFit, p.fapExceeded, p.fapFloored);
}

velkstan::Peak peakFromState(const py::tuple& s) {
  // Two lengths are known: 16 fields end with the sampling alias and 22 add the six about the
  // false-alarm probability. From the shorter form those six keep the values a new Peak starts
  // with. Another length is refused before any field is read.
  if (s.size() != 16 && s.size() != 22) throw std::runtime_error("not the pickled state of a velkstan.Peak");
  velkstan::Peak p;
  p.rank = s[0].cast<int>();
  p.frequency = s[1].cast<float>();
  p.merit = s[2].cast<float>();
  p.period = s[3].cast<double>();
  p.frequencyHwhm = s[4].cast<double>();
  p.periodHwhm = s[5].cast<double>();
  p.gridFrequency = s[6].cast<float>();
  p.gridMerit = s[7].cast<float>();
  p.gridIndex = s[8].cast<std::size_t>();
  p.label = s[9].cast<std::string>();
  // The relation is stored as its number, so giving Relation's members other values would change
  // what existing pickles mean. The same holds for the bin rule and for the parameters inside
  // messages.
  p.relation = static_cast<velkstan::Relation>(s[10].cast<int>());
  p.n = s[11].cast<int>();
  p.m = s[12].cast<int>();
  p.k = s[13].cast<int>();
  p.sidereal = s[14].cast<bool>();
  p.samplingAlias = s[15].cast<std::string>();
  if (s.size() == 22) {  // pickled with the false-alarm probability
    p.fap = s[16].cast<double>();
    p.fapMethod = s[17].cast<std::string>();
    p.fapEmpirical = s[18].cast<double>();
    p.fapFit = s[19].cast<double>();
    p.fapExceeded = s[20].cast<std::int64_t>();
    p.fapFloored = s[21].cast<bool>();
  }
  return p;
}

/// A message as a list of its pieces: a text, or the parameter's number.
py::list messageState(const velkstan::Message& m) {
  // The Python type of a piece tells its kind: an int is a parameter, bytes are text. Text goes as
  // bytes because it can contain a file name that is not UTF-8. Keeping the parameter apart from
  // the text lets an unpickled message still be worded in either the keywords' or the library's
  // names.
  py::list pieces;
  for (const velkstan::Message::Piece& p : m.pieces) {
    if (p.parameter) pieces.append(static_cast<int>(*p.parameter));
    else pieces.append(py::bytes(p.text));
  }
  return pieces;
}

velkstan::Message messageFromState(const py::handle& state) {
  velkstan::Message m;
  // Pickles made before warnings kept their parameters hold the sentence as text.
  if (py::isinstance<py::str>(state)) return {{{state.cast<std::string>(), std::nullopt}}};
  for (const py::handle& p : state.cast<py::list>()) {
    if (py::isinstance<py::int_>(p)) m.pieces.push_back({{}, static_cast<velkstan::Parameter>(p.cast<int>())});
    else m.pieces.push_back({p.cast<std::string>(), std::nullopt});
  }
  return m;
}

// The name and the reason are stored as bytes, so a band name that is not UTF-8 survives pickling.
// The nine entries follow the order in which bandFromState reads them.
py::tuple bandState(const velkstan::BandResult& b) {
  return py::make_tuple(py::bytes(b.name), b.observations, b.searched, py::bytes(b.leftOut), b.bins, b.binsUnrounded,
                        b.bestFrequency, b.bestMerit, b.meritAtBest);
}

velkstan::BandResult bandFromState(const py::tuple& s) {
  if (s.size() != 9) throw std::runtime_error("not the pickled state of a velkstan.Band");
  // Initialises the members by position, so this list must follow the order in which BandResult
  // declares them. Swapping two members of one type there, such as the frequency and a merit,
  // would still compile and exchange their values.
  return {s[0].cast<std::string>(), s[1].cast<std::size_t>(), s[2].cast<bool>(), s[3].cast<std::string>(),
          s[4].cast<int>(),         s[5].cast<float>(),       s[6].cast<float>(), s[7].cast<float>(),
          s[8].cast<float>()};
}

// Twenty entries in a fixed order, which resultFromState reads by number. The significance at 17
// and the bands at 18 and 19 come last because shorter, earlier states end before them. Only the
// structured warning messages are stored; their rendered sentences are made again on loading.
py::tuple resultState(const velkstan::Result& r) {
  py::list warnings;
  for (const velkstan::Message& m : r.warningMessages) warnings.append(messageState(m));
  py::list peaks;
  for (const velkstan::Peak& p : r.peaks) peaks.append(peakState(p));
  py::list bands;
  for (const velkstan::BandResult& b : r.bands) bands.append(bandState(b));
  const velkstan::Fold& f = r.fold;
  return py::make_tuple(bytesOf(r.frequencies), bytesOf(r.merits), r.fmin, r.fmax, r.df, r.oversample, r.epoch,
                        r.span, r.used, r.skipped, r.bins, warnings, peaks,
                        py::make_tuple(f.frequency, f.phaseZeroTime, bytesOf(f.times), bytesOf(f.values),
                                       bytesOf(f.errors), bytesOf(f.phases)),
                        r.summaryJson.json(), r.binsUnrounded, static_cast<int>(r.binRule),
                        py::make_tuple(r.significance.permutations, r.significance.seed, r.significance.name,
                                       r.significance.fitValid, r.significance.andersonDarling,
                                       r.significance.fitRejected),
                        r.multiband, bands);
}

velkstan::Result resultFromState(const py::tuple& s) {
  // 17 entries stop at the bin rule, 18 add the significance and 20 add multiband with its bands.
  // What a shorter state lacks keeps the values a new Result starts with.
  if (s.size() != 17 && s.size() != 18 && s.size() != 20) throw std::runtime_error("not the pickled state of a velkstan.SearchResult");
  velkstan::Result r;
  r.frequencies = vectorOf<float>(s[0]);
  r.merits = vectorOf<float>(s[1]);
  r.fmin = s[2].cast<double>();
  r.fmax = s[3].cast<double>();
  r.df = s[4].cast<double>();
  r.oversample = s[5].cast<double>();
  r.epoch = s[6].cast<double>();
  r.span = s[7].cast<double>();
  r.used = s[8].cast<std::size_t>();
  r.skipped = s[9].cast<std::size_t>();
  r.bins = s[10].cast<int>();
  for (const py::handle& w : s[11].cast<py::list>()) {
    r.warningMessages.push_back(messageFromState(w));
    // Fills the library's own list of sentences with its field names. The Python property warnings
    // does not use this list: it renders the messages again with the keywords' names.
    r.warnings.push_back(r.warningMessages.back().render(velkstan::fieldName));
  }
  // Each peak checks its own length, so the short and long peak states are told apart there,
  // independently of this tuple's size.
  for (const py::handle& p : s[12].cast<py::list>()) r.peaks.push_back(peakFromState(p.cast<py::tuple>()));
  const py::tuple f = s[13].cast<py::tuple>();
  r.fold.frequency = f[0].cast<float>();
  r.fold.phaseZeroTime = f[1].cast<double>();
  r.fold.times = vectorOf<double>(f[2]);
  r.fold.values = vectorOf<double>(f[3]);
  r.fold.errors = vectorOf<double>(f[4]);
  r.fold.phases = vectorOf<float>(f[5]);
  r.summaryJson = velkstan::Summary::fromJson(s[14].cast<std::string>());
  r.binsUnrounded = s[15].cast<float>();
  r.binRule = static_cast<velkstan::Bins::Rule>(s[16].cast<int>());
  if (s.size() >= 18) {
    const py::tuple q = s[17].cast<py::tuple>();
    r.significance.permutations = q[0].cast<int>();
    r.significance.seed = q[1].cast<std::uint64_t>();
    r.significance.name = q[2].cast<std::string>();
    r.significance.fitValid = q[3].cast<bool>();
    r.significance.andersonDarling = q[4].cast<double>();
    r.significance.fitRejected = q[5].cast<bool>();
  }
  if (s.size() == 20) {  // pickled with the bands
    r.multiband = s[18].cast<bool>();
    for (const py::handle& b : s[19].cast<py::list>()) r.bands.push_back(bandFromState(b.cast<py::tuple>()));
  }
  return r;
}

/// The package's exception classes (velkstan/__init__.py), held for the life
/// of the process once the module is imported (never released: they outlive
/// the interpreter's teardown).
PyObject* usageError = nullptr;
// Null until the module's initialisation sets it together with the other two, which it does before
// registering the translator that reads them.
PyObject* inputError = nullptr;
// Also the class for the error kinds that exceptionParts does not single out.
PyObject* searchError = nullptr;

/// The class and the sentence, worded in the keywords, of a library error.
std::pair<PyObject*, py::object> exceptionParts(const velkstan::Error& e) {
  using Kind = velkstan::Error::Kind;
  // A kind added to the library later falls to searchError until it is listed here. Memory errors
  // use Python's own MemoryError. The pointer is borrowed, so callers must not release it.
  PyObject* type = e.kind() == Kind::Usage    ? usageError
                   : e.kind() == Kind::Input  ? inputError
                   : e.kind() == Kind::Memory ? PyExc_MemoryError
                                              : searchError;
  // Rendered with the keywords, so a Python caller reads "max_points" or "refine", names that can
  // be typed into the call.
  const std::string sentence = e.message().render(keywordName);
  // File names and ids are bytes: one that is not UTF-8 shows its bytes escaped.
  py::object text = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(sentence.data(), static_cast<py::ssize_t>(sentence.size()), "backslashreplace"));
  return {type, std::move(text)};
}

}  // namespace

// The compiled part of the package velkstan (velkstan/__init__.py), which
// defines the exception classes this module raises, the public functions over
// the bound ones and the docstrings.
PYBIND11_MODULE(_velkstan, m) {
  m.doc() = "The compiled part of velkstan: use the package (import velkstan).";
  m.attr("__version__") = velkstan::version();
  // The defaults of the keywords, the library's own, for the package's signatures.
  m.attr("DEFAULT_PEAKS") = velkstan::DEFAULT_PEAKS;
  m.attr("DEFAULT_REFINE") = velkstan::DEFAULT_REFINE_FACTOR;
  m.attr("DEFAULT_MAX_POINTS") = velkstan::DEFAULT_MAX_POINTS;

  // The package's exceptions, every one a ValueError, told apart by kind; the
  // package defines them before it imports this module. Held for the life of
  // the process (never released: they outlive the interpreter's teardown).
  const py::module_ package = py::module_::import("velkstan");
  // attr() gives a lazy accessor; wrapping it in py::object looks the class up and takes a
  // reference, and release() hands that reference over without dropping it. The package is still
  // being imported at this point, so the name must already be defined in it or the import fails
  // here.
  usageError = py::object(package.attr("UsageError")).release().ptr();
  inputError = py::object(package.attr("InputError")).release().ptr();
  searchError = py::object(package.attr("SearchError")).release().ptr();
  // pybind11 calls this for C++ exceptions that leave a bound function. Only the library's Error
  // is caught; another type passes out of the rethrow and is offered to the translators registered
  // earlier. By then unwinding has destroyed the scan's GIL release, so Python can be called
  // again.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const velkstan::Error& e) {
      const auto [type, text] = exceptionParts(e);
      PyErr_SetObject(type, text.ptr());
    }
  });
  // Asked of the threading module and not taken from the current thread, since the package may be
  // imported on a thread other than the main one.
  mainThread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();

  // No constructor is bound, so Python code gets a Peak only from a search or from unpickling, and
  // its fields are read-only. Numbers that may be missing go through orNone, while n, m and k are
  // plain integers whose meaning depends on kind.
  py::class_<velkstan::Peak>(m, "Peak", "One peak of G(f): the refined maximum, its half width and its label.")
      .def_readonly("rank", &velkstan::Peak::rank, "1 for the best peak")
      .def_readonly("frequency", &velkstan::Peak::frequency, "the refined maximum, c/d (a float32 value)")
      .def_readonly("G", &velkstan::Peak::merit, "G(f) at the refined maximum (a float32 value)")
      .def_readonly("period", &velkstan::Peak::period, "1 / frequency, days")
      .def_property_readonly("frequency_hwhm", [](const velkstan::Peak& p) { return orNone(p.frequencyHwhm); },
                             "half width at half maximum in c/d; None when G never falls to half")
      .def_property_readonly("period_hwhm", [](const velkstan::Peak& p) { return orNone(p.periodHwhm); },
                             "frequency_hwhm / frequency**2, days; None with it")
      .def_readonly("grid_frequency", &velkstan::Peak::gridFrequency, "the grid point the peak was found at")
      .def_readonly("grid_G", &velkstan::Peak::gridMerit, "G there")
      .def_readonly("grid_index", &velkstan::Peak::gridIndex, "its 0-based index in the grid")
      .def_readonly("label", &velkstan::Peak::label,
                    "'best', 'harmonic 2/1 of 1', 'daily alias of 1 (-1 c/d)', 'yearly alias of 1 (+1/365.25 "
                    "c/d)', 'none', ...")
      .def_property_readonly("kind", [](const velkstan::Peak& p) { return velkstan::relationKind(p.relation); },
                             "'best', 'harmonic', 'daily_alias', 'yearly_alias' or 'none'")
      .def_readonly("n", &velkstan::Peak::n, "harmonic: frequency = n/m x the best")
      .def_readonly("m", &velkstan::Peak::m)
      .def_readonly("k", &velkstan::Peak::k, "aliases: |f1 + k| c/d (sidereal: k x 1.0027379093) or f1 + k/365.25 c/d")
      .def_readonly("sidereal", &velkstan::Peak::sidereal, "a daily alias at the sidereal day")
      .def_property_readonly("sampling_alias", [](const velkstan::Peak& p) {
        // An empty text means there is no alias. Both arms are wrapped in py::object because the
        // conditional operator needs one common type and None and str are different classes here.
        return p.samplingAlias.empty() ? py::object(py::none()) : py::object(py::str(p.samplingAlias));
      }, "the best peak only: '1 c/d', '2 sidereal c/d', ... when it lies within its width of that multiple of "
         "the solar or sidereal day (the period is likely the sampling's, not the star's); else None")
      .def_property_readonly("fap", [](const velkstan::Peak& p) { return orNone(p.fap); },
                             "the false-alarm probability (search(fap=P)): never 0; None without fap")
      .def_property_readonly("fap_method", [](const velkstan::Peak& p) {
        return p.fapMethod.empty() ? py::object(py::none()) : py::object(py::str(p.fapMethod));
      }, "'fit' (above every permutation's maximum: the Gumbel fit's tail) or 'empirical' ((k+1)/(P+1)); None without fap")
      .def_property_readonly("fap_empirical", [](const velkstan::Peak& p) { return orNone(p.fapEmpirical); },
                             "(k+1)/(P+1); None without fap")
      .def_property_readonly("fap_fit", [](const velkstan::Peak& p) { return orNone(p.fapFit); },
                             "the Gumbel fit's P(max >= G); None without fap or without a fit")
      .def_property_readonly("fap_exceeded", [](const velkstan::Peak& p) {
        // Whether k exists is judged by the method's name, since k itself cannot tell: 0 is a real
        // count, when no permutation's maximum reached the peak.
        return p.fapMethod.empty() ? py::object(py::none()) : py::object(py::int_(p.fapExceeded));
      }, "k, the permutation maxima at or above the peak's grid G; None without fap")
      .def_readonly("fap_floored", &velkstan::Peak::fapFloored,
                    "the fit went below the smallest normal double, which fap_fit then is")
      .def(py::pickle(&peakState, &peakFromState))
      .def("__repr__", [](const velkstan::Peak& p) {
        // The formatting is done by Python's str.format, where {!r} puts the label in quotes.
        return py::str("Peak(rank={}, frequency={}, period={}, G={}, frequency_hwhm={}, label={!r})")
            .format(p.rank, p.frequency, p.period, p.merit, orNone(p.frequencyHwhm), p.label);
      });

  // The array getters take the Python object itself, which view() needs as the owner. The arrays
  // hold this Fold, and a Fold reached through a result's fold holds that result, so an array
  // stays valid after the caller has dropped both. Each access makes a new array over the same
  // memory.
  py::class_<velkstan::Fold>(m, "Fold", "The observations folded at the best frequency, in time order.")
      .def_readonly("frequency", &velkstan::Fold::frequency, "the frequency folded at, c/d")
      .def_readonly("phase_zero_time", &velkstan::Fold::phaseZeroTime, "the time of phase 0 (the earliest)")
      .def_property_readonly("time", [](py::object self) { return view(self.cast<const velkstan::Fold&>().times, self); })
      .def_property_readonly("phase", [](py::object self) { return view(self.cast<const velkstan::Fold&>().phases, self); },
                             "float32, as the search folds them")
      .def_property_readonly("value", [](py::object self) { return view(self.cast<const velkstan::Fold&>().values, self); })
      .def_property_readonly("error", [](py::object self) { return view(self.cast<const velkstan::Fold&>().errors, self); },
                             "NaN where there is none");

  py::class_<velkstan::BandResult>(m, "Band", "One band of a joint search over the bands (multiband=True).")
      .def_readonly("name", &velkstan::BandResult::name)
      .def_readonly("observations", &velkstan::BandResult::observations, "its observations searched")
      .def_readonly("searched", &velkstan::BandResult::searched, "False: left out of the joint search")
      .def_property_readonly("left_out", [](const velkstan::BandResult& b) {
        // The reason is shown only for a band that was left out, whatever leftOut holds otherwise.
        return b.searched ? py::object(py::none()) : py::object(py::str(b.leftOut));
      }, "why it was left out ('fewer than 2 observations', ...); None when searched")
      .def_readonly("bins", &velkstan::BandResult::bins, "its phase bins, from its own observations")
      .def_readonly("bins_unrounded", &velkstan::BandResult::binsUnrounded)
      .def_readonly("best_frequency", &velkstan::BandResult::bestFrequency, "its own best over the grid, c/d (float32)")
      .def_readonly("best_G", &velkstan::BandResult::bestMerit, "its G there")
      .def_readonly("G_at_best", &velkstan::BandResult::meritAtBest, "its G at the joint best peak's frequency")
      .def(py::pickle(&bandState, &bandFromState))
      .def("__repr__", [](const velkstan::BandResult& b) {
        return py::str("Band(name={!r}, observations={}, searched={}, best_frequency={}, G_at_best={})")
            .format(b.name, b.observations, b.searched, b.bestFrequency, b.meritAtBest);
      });

  // The periodogram is exposed as views tied to the result, so reading frequency or G copies
  // nothing. peaks and bands are converted into a new Python list at each access, so appending to
  // such a list leaves the result as it was; code that reads them in a loop does better to keep
  // the list. summary() likewise parses the JSON text anew each time and gives a dict the caller
  // may change.
  py::class_<velkstan::Result>(m, "SearchResult", R"(The result of search() or scan_file().

frequency, G: the periodogram (float32 arrays); peaks: the strongest first
(best = peaks[0]); fold: the data folded at the best frequency; epoch, span,
used, skipped, bins, bin_rule, bins_unrounded, fmin, fmax, df, oversample, warnings: what the search
used; summary(): the JSON summary velkstan-scan --json prints, as a dict.)")
      .def_property_readonly("frequency", [](py::object self) { return view(self.cast<const velkstan::Result&>().frequencies, self); })
      .def_property_readonly("G", [](py::object self) { return view(self.cast<const velkstan::Result&>().merits, self); })
      .def_readonly("peaks", &velkstan::Result::peaks)
      .def_property_readonly("best", [](const velkstan::Result& r) { return r.peaks.front(); })
      .def_property_readonly("sampling_alias", [](const velkstan::Result& r) {
        // Reads the first peak, as best does, so both need a result with at least one.
        const std::string& s = r.peaks.front().samplingAlias;
        return s.empty() ? py::object(py::none()) : py::object(py::str(s));
      }, "best.sampling_alias: the multiple of the solar or sidereal day the best lies on, or None")
      .def_property_readonly("fold", [](const velkstan::Result& r) -> const velkstan::Fold& { return r.fold; },
                             py::return_value_policy::reference_internal)
      .def_readonly("epoch", &velkstan::Result::epoch)
      .def_readonly("span", &velkstan::Result::span, "latest minus earliest time, days")
      .def_readonly("used", &velkstan::Result::used, "observations searched")
      .def_readonly("skipped", &velkstan::Result::skipped, "observations skipped (NaN time or value)")
      .def_readonly("bins", &velkstan::Result::bins, "phase bins of the search")
      .def_property_readonly("bin_rule", [](const velkstan::Result& r) { return ruleOf(r.binRule); },
                             "'default', 'fixed' (bins=B) or 'dialogue'")
      .def_readonly("bins_unrounded", &velkstan::Result::binsUnrounded,
                    "the merit's divisor and exponent: bins, or N**0.333 held to 3..10 by the dialogue rule")
      .def_readonly("fmin", &velkstan::Result::fmin)
      .def_readonly("fmax", &velkstan::Result::fmax)
      .def_readonly("df", &velkstan::Result::df)
      .def_property_readonly("oversample", [](const velkstan::Result& r) {
        // A stored value of 0 or less stands for no oversampling factor and is shown as None.
        return r.oversample > 0.0 ? py::cast(r.oversample) : py::none();
      })
      .def_property_readonly("warnings", [](const velkstan::Result& r) {
        std::vector<std::string> w;
        // Worded at each access from the structured messages, so the sentences name Python's
        // keywords also in a result that was unpickled.
        for (const velkstan::Message& message : r.warningMessages) w.push_back(message.render(keywordName));
        return w;
      })
      .def_property_readonly("significance", [](const velkstan::Result& r) -> py::object {
        const velkstan::Significance& q = r.significance;
        // A count of 0 means no permutations were drawn, and the other fields then have nothing to
        // describe.
        if (q.permutations == 0) return py::none();
        return py::dict("permutations"_a = q.permutations, "seed"_a = q.seed, "name"_a = q.name,
                        "fit_valid"_a = q.fitValid, "anderson_darling"_a = orNone(q.andersonDarling),
                        "fit_rejected"_a = q.fitRejected);
      }, "with fap: a dict of permutations, seed, name (what they were seeded from), fit_valid, anderson_darling "
         "(A2* of the Gumbel fit) and fit_rejected; None without")
      .def_readonly("multiband", &velkstan::Result::multiband, "whether the bands were searched together")
      .def_readonly("bands", &velkstan::Result::bands,
                    "with multiband: each band's Band, in byte order of their names; else empty")
      .def_property_readonly("ok", [](const velkstan::Result&) { return true; },
                             "True: a search that succeeded (search_groups gives a Failure, whose ok is False, "
                             "for an object that did not)")
      .def_property_readonly("error", [](const velkstan::Result&) { return py::none(); }, "None: no error")
      .def("summary", [](const velkstan::Result& r) { return py::module_::import("json").attr("loads")(r.summaryJson.json()); },
           "The JSON summary velkstan-scan --json prints for the same scan, as a dict.")
      .def(py::pickle(&resultState, &resultFromState))
      .def("__repr__", [](const velkstan::Result& r) {
        return py::str("SearchResult(best={}, peaks={}, points={})")
            .format(r.peaks.empty() ? 0.0f : r.peaks.front().frequency, r.peaks.size(), r.frequencies.size());
      });

  m.def(
      "_periodogram",
      [](const py::object& t, const py::object& y, std::optional<double> fmin, std::optional<double> fmax,
         std::optional<double> df, std::optional<double> pmin, std::optional<double> pmax,
         std::optional<double> oversample, const py::object& frequencies, const py::object& maxPoints,
         std::optional<double> epoch, const py::object& threads, const py::object& bins) {
        // The columns and the options are both prepared while the GIL is held, because they read
        // and convert Python objects. The scan below needs only the memory they hold.
        Arrays arrays(t, y, py::none());
        // optionsOf requires a peak count and a refinement factor, so valid ones are filled in.
        // Neither is a keyword of this function, which returns only the frequencies and the
        // merits.
        const velkstan::Options options = optionsOf(fmin, fmax, df, pmin, pmax, oversample, frequencies, maxPoints,
                                                    epoch, py::int_(1), py::int_(velkstan::DEFAULT_REFINE_FACTOR), threads, bins);
        // Declared outside the block so that it is still there once the GIL is held again; the
        // arrays returned below can be made only then.
        velkstan::Periodogram p;
        {
          py::gil_scoped_release unlocked;
          p = velkstan::periodogram(arrays.observations("observations"), options);
        }
        // The vectors are moved into the arrays' owners, so a grid of millions of points is not
        // copied on the way out.
        return py::make_tuple(owning(std::move(p.frequencies)), owning(std::move(p.merits)));
      },
      "t"_a, "y"_a, py::kw_only(), "fmin"_a = py::none(), "fmax"_a = py::none(), "df"_a = py::none(),
      "pmin"_a = py::none(), "pmax"_a = py::none(), "oversample"_a = py::none(), "frequencies"_a = py::none(),
      "max_points"_a = velkstan::DEFAULT_MAX_POINTS, "epoch"_a = py::none(), "threads"_a = 0, "bins"_a = py::none());

  m.def(
      "_search",
      [](const py::object& t, const py::object& y, const py::object& dy, std::optional<double> fmin,
         std::optional<double> fmax, std::optional<double> df, std::optional<double> pmin,
         std::optional<double> pmax, std::optional<double> oversample, const py::object& frequencies,
         const py::object& maxPoints, std::optional<double> epoch, const py::object& peaks, const py::object& refine,
         const py::object& threads, const std::string& name, const py::object& bins, const py::object& fap,
         const py::object& seed, const py::object& bands, bool multiband) {
        Arrays arrays(t, y, dy, bands);
        const velkstan::Options options = optionsOf(fmin, fmax, df, pmin, pmax, oversample, frequencies, maxPoints,
                                                    epoch, peaks, refine, threads, bins, fap, seed, multiband);
        // Must come after arrays and options. Locals are destroyed in reverse order, so the GIL is
        // taken back first and only then are the Python arrays released, which changes their
        // reference counts. The returned Result holds no Python objects and is converted by
        // pybind11 after this function has ended.
        py::gil_scoped_release unlocked;
        return velkstan::search(arrays.observations(name), options);
      },
      "t"_a, "y"_a, "dy"_a = py::none(), py::kw_only(), "fmin"_a = py::none(), "fmax"_a = py::none(),
      "df"_a = py::none(), "pmin"_a = py::none(), "pmax"_a = py::none(), "oversample"_a = py::none(),
      "frequencies"_a = py::none(), "max_points"_a = velkstan::DEFAULT_MAX_POINTS, "epoch"_a = py::none(), "peaks"_a = velkstan::DEFAULT_PEAKS,
      "refine"_a = velkstan::DEFAULT_REFINE_FACTOR, "threads"_a = 0, "name"_a = "observations", "bins"_a = py::none(), "fap"_a = 0,
      "seed"_a = py::none(), "bands"_a = py::none(), "multiband"_a = false);

  // The objects of a long-format table: `ids` int64, each row's id (names
  // None) or its code into `names`, the id of each object. A list of
  // (integer id or code, SearchResult or None, exception or None), one per
  // object in order of first appearance.
  m.def(
      "_search_groups",
      [](const py::object& ids, const py::object& names, const py::object& t, const py::object& y,
         const py::object& dy, const py::object& bands, std::optional<double> fmin, std::optional<double> fmax,
         std::optional<double> df, std::optional<double> pmin, std::optional<double> pmax,
         std::optional<double> oversample, const py::object& frequencies, const py::object& maxPoints,
         std::optional<double> epoch, const py::object& peaks, const py::object& refine, const py::object& threads,
         const py::object& bins, const py::object& fap, const py::object& seed, bool multiband) {
        using Integers = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
        // The converted array is held for the whole call because the table points straight into
        // its memory.
        const Integers codes = Integers::ensure(ids);
        if (!codes || codes.ndim() != 1) throw py::value_error("ids must be a one-dimensional array");
        Arrays arrays(t, y, dy, bands);
        std::vector<std::string> objectNames;
        // Left empty when names is None; the integers are then the ids themselves and not codes
        // into a list.
        if (!names.is_none()) objectNames = textsOf(names, "ids");
        const velkstan::Options options = optionsOf(fmin, fmax, df, pmin, pmax, oversample, frequencies, maxPoints,
                                                    epoch, peaks, refine, threads, bins, fap, seed, multiband);
        std::vector<velkstan::ObjectResult> objects;
        {
          py::gil_scoped_release unlocked;
          // Kept in a variable until the search has finished, since the table's columns are taken
          // from it.
          const velkstan::Observations o = arrays.observations("the table");
          velkstan::Table table;
          // A pointer and a length over the int64 column, with no copy made.
          table.integerIds = {codes.data(), static_cast<std::size_t>(codes.size())};
          table.names = objectNames;
          table.times = o.times;
          table.values = o.values;
          table.errors = o.errors;
          table.singleValues = o.singleValues;
          table.bands = o.bands;
          objects = velkstan::searchGroups(table, options);
        }
        py::list out;
        // Runs with the GIL held again, as it builds Python objects. An object that failed gives
        // an entry of its own, so the results of the others are still returned.
        for (velkstan::ObjectResult& object : objects) {
          if (object.ok()) {
            // The result is moved into its Python object, which spares a copy of the whole
            // periodogram for each object. It may be dereferenced only because ok() was tested
            // first.
            out.append(py::make_tuple(object.integerId, py::cast(std::move(*object.result)), py::none()));
          } else {
            const auto [type, text] = exceptionParts(*object.error);
            // Calling the class makes the exception as a plain value without raising it, so the
            // caller can look at it or raise it later.
            out.append(py::make_tuple(object.integerId, py::none(), py::handle(type)(text)));
          }
        }
        return out;
      },
      "ids"_a, "names"_a, "t"_a, "y"_a, "dy"_a = py::none(), "bands"_a = py::none(), py::kw_only(),
      "fmin"_a = py::none(), "fmax"_a = py::none(), "df"_a = py::none(), "pmin"_a = py::none(),
      "pmax"_a = py::none(), "oversample"_a = py::none(), "frequencies"_a = py::none(),
      "max_points"_a = velkstan::DEFAULT_MAX_POINTS, "epoch"_a = py::none(), "peaks"_a = velkstan::DEFAULT_PEAKS,
      "refine"_a = velkstan::DEFAULT_REFINE_FACTOR, "threads"_a = 0, "bins"_a = py::none(), "fap"_a = 0,
      "seed"_a = py::none(), "multiband"_a = false);

  m.def(
      "_scan_file",
      [](const py::object& path, const std::string& time, const std::string& value, const std::string& errorColumn,
         bool noError, const std::string& delimiter, std::optional<bool> header, const std::string& format,
         const std::string& hdu, const std::string& quality, std::optional<double> fmin, std::optional<double> fmax,
         std::optional<double> df, std::optional<double> pmin, std::optional<double> pmax,
         std::optional<double> oversample, const py::object& frequencies, const py::object& maxPoints,
         std::optional<double> epoch, const py::object& peaks, const py::object& refine, const py::object& threads,
         const py::object& bins, const py::object& fap, const py::object& seed) {
        // Converted before the GIL is released, since it calls Python. The original path object is
        // still used below, so that an error shows the path as the caller gave it.
        const std::string bytes = pathOf(path);
        velkstan::FileOptions file;
        file.time = time;
        file.value = value;
        file.error = errorColumn;
        file.noError = noError;
        // Without a delimiter the field keeps the value FileOptions starts with. A name or
        // character that delimiterNamed does not know gives no value and becomes a ValueError.
        if (!delimiter.empty()) {
          const std::optional<char> named = velkstan::delimiterNamed(delimiter);
          if (!named) {
            throw py::value_error("delimiter must be 'comma', 'semicolon', 'tab', 'space' or one character, not '" +
                                  delimiter + "'");
          }
          file.delimiter = *named;
        }
        // The first test asks whether header was given at all, the second reads its value: None
        // detects, True means present and False absent. Testing *header first would read an empty
        // optional.
        file.header = !header ? velkstan::FileOptions::Header::Detect
                      : *header ? velkstan::FileOptions::Header::Present
                                : velkstan::FileOptions::Header::Absent;
        // "auto" changes nothing and leaves the format FileOptions starts with; a word other than
        // the three is refused.
        if (format == "text") file.format = velkstan::FileOptions::Format::Text;
        else if (format == "fits") file.format = velkstan::FileOptions::Format::Fits;
        else if (format != "auto") throw py::value_error("format must be 'auto', 'text' or 'fits', not '" + format + "'");
        file.hdu = hdu;
        file.quality = quality;
        const velkstan::Options options =
            optionsOf(fmin, fmax, df, pmin, pmax, oversample, frequencies, maxPoints, epoch, peaks, refine, threads, bins,
                      fap, seed);
        try {
          // Declared inside the try block, so when scanFile throws, the GIL is taken back before
          // the handler runs. The handler sets a Python exception and could not do so without it.
          py::gil_scoped_release unlocked;
          return velkstan::scanFile(bytes, file, options);
        } catch (const velkstan::Error& e) {
          // A code of 0 means the error did not come from the operating system. It is thrown on
          // unchanged and reaches the translator, which picks the class by its kind.
          if (e.systemError() == 0) throw;
          // FileNotFoundError, PermissionError, IsADirectoryError, ... as
          // open() raises them, with errno and the path as given.
          errno = e.systemError();
          // Reads errno, so no call that could change it may come between the assignment and this
          // line. OSError picks its own subclass from the number: ENOENT gives FileNotFoundError
          // and EACCES gives PermissionError. The function only sets the exception; the throw
          // below carries it out of the call.
          PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.ptr());
          throw py::error_already_set();
        }
      },
      "path"_a, py::kw_only(), "time"_a = "", "value"_a = "", "error"_a = "", "no_error"_a = false,
      "delimiter"_a = "", "header"_a = py::none(), "format"_a = "auto", "hdu"_a = "", "quality"_a = "",
      "fmin"_a = py::none(), "fmax"_a = py::none(), "df"_a = py::none(), "pmin"_a = py::none(),
      "pmax"_a = py::none(), "oversample"_a = py::none(), "frequencies"_a = py::none(), "max_points"_a = velkstan::DEFAULT_MAX_POINTS,
      "epoch"_a = py::none(), "peaks"_a = velkstan::DEFAULT_PEAKS, "refine"_a = velkstan::DEFAULT_REFINE_FACTOR, "threads"_a = 0, "bins"_a = py::none(), "fap"_a = 0,
      "seed"_a = py::none());
}
