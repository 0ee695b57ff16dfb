/*
 * Turns the caller's columns, tables and files into requests for the light-curve scan, and that
 * scan's results and errors into the library's own types. In-memory observations are
 * length-checked, filtered into a curve, given a request built from the options and scanned; files
 * take the same request but are read by the scan itself. A table is first grouped by object id,
 * then a pool of threads searches the objects one by one, sharing an atomic counter, a stop flag
 * and one entry per object. Filling the result moves the vectors out of the scan's result, so the
 * summary record has to be copied first and the curve's vectors moved last.
 */
#include "velkstan/velkstan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "lightcurve/error.hpp"
#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"
#include "util/processors.hpp"

// The same constants exist in both namespaces, so changing one of them alone stops the build here
// instead of letting two callers see different limits or defaults.
static_assert(velkstan::MAX_PEAKS == velkstan::lightcurve::MAX_PEAKS, "one bound on the peaks for every caller");
static_assert(velkstan::MAX_GRID_POINTS == velkstan::lightcurve::MAX_GRID_POINTS, "one bound on the grid for every caller");
static_assert(velkstan::DEFAULT_PEAKS == velkstan::lightcurve::DEFAULT_PEAKS, "one default for every caller");
static_assert(velkstan::DEFAULT_REFINE_FACTOR == velkstan::lightcurve::REFINE_FACTOR, "one default for every caller");
static_assert(velkstan::MAX_PERMUTATIONS == velkstan::lightcurve::MAX_PERMUTATIONS, "one bound for every caller");
static_assert(velkstan::DEFAULT_PERMUTATIONS == velkstan::lightcurve::DEFAULT_PERMUTATIONS, "one default for every caller");
static_assert(velkstan::DEFAULT_SEED == velkstan::lightcurve::DEFAULT_SIGNIFICANCE_SEED, "one default for every caller");
static_assert(velkstan::DEFAULT_MAX_POINTS == velkstan::lightcurve::DEFAULT_MAX_POINTS, "one default for every caller");

namespace velkstan {

// Holds the scan's record behind a pointer. It is rendered to JSON only when the text is asked
// for.
struct Summary::Record {
  lightcurve::SummaryRecord record;
};

namespace {

namespace lc = lightcurve;

/// An object whose observations times grid points reach this scans on every
/// processor of searchGroups, not only its worker's share (velkstan-scan's
/// batch draws the line at the same work).
constexpr std::int64_t LARGE_OBJECT_WORK = std::int64_t{1} << 28;

// The largest finite float, held as a double so that a value can be compared before it is
// narrowed; converting a double beyond the float range is undefined.
constexpr double SINGLE_MAX = static_cast<double>(std::numeric_limits<float>::max());

[[noreturn]] void fail(Error::Kind kind, const std::string& sentence) { throw Error(kind, sentence); }

// Delimiter leaves the switch by break and shares the final return, so the function returns on
// every path and needs no default label that would hide an unhandled enumerator from compiler
// warnings. Two names change on the way: Refine becomes RefineFactor and Permutations becomes Fap.
Parameter parameterOf(lc::Parameter p) {
  switch (p) {
    case lc::Parameter::Fmin: return Parameter::Fmin;
    case lc::Parameter::Fmax: return Parameter::Fmax;
    case lc::Parameter::Df: return Parameter::Df;
    case lc::Parameter::Pmin: return Parameter::Pmin;
    case lc::Parameter::Pmax: return Parameter::Pmax;
    case lc::Parameter::Oversample: return Parameter::Oversample;
    case lc::Parameter::MaxPoints: return Parameter::MaxPoints;
    case lc::Parameter::Epoch: return Parameter::Epoch;
    case lc::Parameter::Peaks: return Parameter::Peaks;
    case lc::Parameter::Bins: return Parameter::Bins;
    case lc::Parameter::Refine: return Parameter::RefineFactor;
    case lc::Parameter::Permutations: return Parameter::Fap;
    case lc::Parameter::Band: return Parameter::Band;
    case lc::Parameter::Bands: return Parameter::Bands;
    case lc::Parameter::Multiband: return Parameter::Multiband;
    case lc::Parameter::Id: return Parameter::Id;
    case lc::Parameter::Delimiter: break;
  }
  return Parameter::Delimiter;
}

// A piece that names a parameter keeps it as an enumerator instead of fixed text, so that the
// words for it are chosen at rendering, as fillPeriodogram does with fieldName.
Message messageOf(const lc::Sentence& s) {
  Message m;
  for (const lc::Sentence::Piece& p : s.pieces()) {
    m.pieces.push_back({p.text, p.parameter ? std::optional<Parameter>(parameterOf(*p.parameter)) : std::nullopt});
  }
  return m;
}

/// The columns of observations, one entry per row.
struct Columns {
  // Views into the caller's storage, which has to outlive every use of them. In the columns other
  // than times and values, an empty span means that the column was not given.
  std::span<const double> times, values, errors;
  std::span<const float> singleValues;
  std::span<const std::string> bands;
};

/// Refuses columns whose lengths differ from the times'.
void requireLengths(const std::string& name, const Columns& c) {
  const std::size_t n = c.times.size();
  auto check = [&](std::size_t size, const char* what) {
    if (size != n) {
      fail(Error::Kind::Usage, name + ": " + std::to_string(n) + " times but " + std::to_string(size) + " " + what);
    }
  };
  // Values are required, so an empty column fails here unless there are no times either. The
  // columns after it are optional and are compared only when they hold something.
  check(c.values.size(), "values");
  if (!c.errors.empty()) check(c.errors.size(), "errors");
  if (!c.singleValues.empty()) check(c.singleValues.size(), "single-precision values");
  if (!c.bands.empty()) check(c.bands.size(), "bands");
}

/// The rows `rows` of the columns (all of them when null, in order) as the
/// light-curve scan holds a file's rows: NaN times or values and empty bands
/// skipped and counted, each value rounded once to single precision, the
/// bands of the rows kept in byte order of their names. `row` words a row's
/// place in messages ("observation", "row").
lc::LightCurve curveOf(const std::string& name, const Columns& o, std::optional<std::span<const std::size_t>> rows,
                       const char* row) {
  const std::size_t n = rows ? rows->size() : o.times.size();
  const bool banded = !o.bands.empty();
  lc::LightCurve c;
  c.format = "arrays";
  c.timeColumn = "times";
  c.valueColumn = "values";
  if (!o.errors.empty()) c.errorColumn = "errors";
  if (banded) c.bandColumn = "bands";
  // Counts the rows offered, including those skipped below; rowsSkipped tells the two apart.
  c.rowsRead = n;
  c.times.reserve(n);
  c.values.reserve(n);
  c.searchValues.reserve(n);
  if (!o.errors.empty()) c.errors.reserve(n);
  // Points at the caller's strings instead of copying a name per row; the names are turned into
  // codes once all the rows are known.
  std::vector<const std::string*> bandOfRow;
  if (banded) bandOfRow.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // k counts within the chosen rows while i is the place in the full columns. Messages use i +
    // 1, so a user finds the row in the table and not in the object's subset.
    const std::size_t i = rows ? (*rows)[k] : k;
    const double t = o.times[i], v = o.values[i];
    // Tested before the checks for infinity, so a row with a NaN time and an infinite value is
    // skipped rather than refused.
    if (std::isnan(t) || std::isnan(v) || (banded && o.bands[i].empty())) {
      ++c.rowsSkipped;
      continue;
    }
    const std::string where = name + ": " + row + " " + std::to_string(i + 1);
    if (std::isinf(t)) fail(Error::Kind::Input, where + " has an infinite time");
    if (std::isinf(v)) fail(Error::Kind::Input, where + " has an infinite value");
    // The comparison is made in double, ahead of the cast below, so that the cast stays within the
    // range of float.
    if (!(std::fabs(v) <= SINGLE_MAX)) fail(Error::Kind::Input, where + " has a value beyond the single-precision range");
    // A single-precision value supplied by the caller takes the place of the rounded double. It
    // went through none of the checks above, hence the test for finiteness that follows.
    const float single = o.singleValues.empty() ? static_cast<float>(v) : o.singleValues[i];
    if (!std::isfinite(single)) fail(Error::Kind::Input, where + " has a single-precision value that is not finite");
    c.times.push_back(t);
    c.values.push_back(v);
    c.searchValues.push_back(single);
    if (!o.errors.empty()) c.errors.push_back(o.errors[i]);
    if (banded) bandOfRow.push_back(&o.bands[i]);
  }
  // Names are sorted and made unique, then each kept row gets the index of its name. Rows in bands
  // V, B, V give the names B, V and the codes 1, 0, 1. A band whose rows were all skipped gets no
  // name.
  if (banded) {
    std::vector<const std::string*> names = bandOfRow;
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    names.erase(std::unique(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
                names.end());
    // Codes are stored in 16 bits, so a larger number of names would wrap in the cast below and
    // merge different bands.
    if (names.size() > std::numeric_limits<std::uint16_t>::max()) {
      fail(Error::Kind::Usage, name + ": " + std::to_string(names.size()) + " bands, more than the " +
                                   std::to_string(std::numeric_limits<std::uint16_t>::max()) + " a curve may hold");
    }
    for (const std::string* b : names) c.bandNames.push_back(*b);
    c.bandOf.reserve(bandOfRow.size());
    for (const std::string* b : bandOfRow) {
      // The search finds an exact match, because the names were built from these same rows and
      // std::string's operator< orders both.
      const auto at = std::lower_bound(c.bandNames.begin(), c.bandNames.end(), *b);
      c.bandOf.push_back(static_cast<std::uint16_t>(at - c.bandNames.begin()));
    }
  }
  return c;
}

/// Values of different bands are not comparable (a star is brighter in one
/// filter than another): several bands in one curve are searched only
/// together, band by band.
void requireComparable(const std::string& name, const lc::LightCurve& c, bool multiband) {
  // Counts the bands of the rows that were kept, so a second band found only in skipped rows does
  // not cause a refusal.
  if (multiband || c.bandNames.size() < 2) return;
  std::string listed;
  // Lists at most five names to keep the message short; with seven bands the first five are
  // followed by an ellipsis.
  for (std::size_t b = 0; b < c.bandNames.size() && b < 5; ++b) listed += (b ? ", " : "") + c.bandNames[b];
  if (c.bandNames.size() > 5) listed += ", ...";
  // The middle piece has no text but a parameter, which lets each front end show its own name for
  // the option.
  throw Error(Error::Kind::Usage,
              Message{{{name + ": its observations hold " + std::to_string(c.bandNames.size()) + " bands (" + listed +
                            "), whose values are not comparable; give ",
                        std::nullopt},
                       {{}, Parameter::Multiband},
                       {" to search them together, or the observations of one band only", std::nullopt}}});
}

// The advice names both options as parameters rather than as text, as in requireComparable, so
// that rendering decides what they are called.
[[noreturn]] void requireBands() {
  throw Error(Error::Kind::Usage, Message{{{{}, Parameter::Multiband},
                                           {" needs the band of every observation: give ", std::nullopt},
                                           {{}, Parameter::Bands}}});
}

Columns columnsOf(const Observations& o) { return {o.times, o.values, o.errors, o.singleValues, o.bands}; }

/// The observations as the light-curve scan holds a file's rows.
lc::LightCurve curveOf(const Observations& o, const Options& options) {
  const Columns columns = columnsOf(o);
  // Has to come before the curve is built, since the loop there indexes every given column by the
  // position of the time.
  requireLengths(o.name, columns);
  if (options.multiband && o.bands.empty()) requireBands();
  lc::LightCurve c = curveOf(o.name, columns, std::nullopt, "observation");
  // Runs on the finished curve because only then are the distinct bands of the kept rows known.
  requireComparable(o.name, c, options.multiband);
  return c;
}

/// An explicit grid as the scan plans one: the frequencies rounded once,
/// strictly increasing, refined at their mean step.
lc::GridPlan explicitGrid(const Grid& g) {
  // A range and a list of frequencies would be two answers to one question, so any range field
  // that is set is refused. The list must not be empty, since its first and last entries are read
  // below; requestOf calls this only when it has entries.
  if (g.fmin || g.fmax || g.df || g.pmin || g.pmax || g.oversample) {
    fail(Error::Kind::Usage, "give either explicit frequencies or a range and step, not both");
  }
  if (static_cast<std::int64_t>(g.frequencies.size()) > g.maxPoints) {
    fail(Error::Kind::Usage, "the grid has " + std::to_string(g.frequencies.size()) +
                                 " frequencies, more than the limit of " + std::to_string(g.maxPoints));
  }
  lc::GridPlan plan;
  plan.frequencies.reserve(g.frequencies.size());
  for (std::size_t i = 0; i < g.frequencies.size(); ++i) {
    const double f = g.frequencies[i];
    // Written as a negated condition so that NaN, for which every comparison is false, is refused
    // as well.
    if (!(std::isfinite(f) && f >= 0.0 && f <= SINGLE_MAX)) {
      fail(Error::Kind::Usage, "frequency " + std::to_string(i + 1) + " of the grid is not a number from 0 to the "
                                                                        "single-precision range");
    }
    const float single = static_cast<float>(f);
    // Order is tested after rounding, because two different doubles can become the same float: 1.0
    // and 1.00000001 both round to 1.0, and the second is refused.
    if (i > 0 && !(single > plan.frequencies.back())) {
      fail(Error::Kind::Usage, "frequency " + std::to_string(i + 1) + " of the grid is not above the one before "
                                                                        "once both are rounded to single precision");
    }
    plan.frequencies.push_back(single);
  }
  // The ends keep the caller's double precision, while the frequencies of the plan are the rounded
  // ones.
  plan.fmin = g.frequencies.front();
  plan.fmax = g.frequencies.back();
  const std::size_t n = g.frequencies.size();
  // The mean step: 0.1, 0.2 and 0.5 give (0.5 - 0.1) / 2 = 0.2. A single frequency has no step,
  // and 0 avoids dividing by zero.
  plan.df = n > 1 ? (plan.fmax - plan.fmin) / static_cast<double>(n - 1) : 0.0;
  return plan;
}

// Checks the thread count, refinement factor and permutation count here, with messages in the
// library's terms, and copies the remaining settings unchecked, apart from an explicit grid, which
// explicitGrid validates.
lc::ScanRequest requestOf(const std::string& name, const Options& o) {
  if (o.threads < 0 || o.threads > MAX_THREADS) {
    fail(Error::Kind::Usage, "threads must be from 0 (every processor) to " + std::to_string(MAX_THREADS) + ", not " +
                                 std::to_string(o.threads));
  }
  if (o.refineFactor < 2 || o.refineFactor > MAX_REFINE_FACTOR) {
    fail(Error::Kind::Usage, "the refinement factor must be from 2 to " + std::to_string(MAX_REFINE_FACTOR) +
                                 ", not " + std::to_string(o.refineFactor));
  }
  if (o.fap < 0 || o.fap > MAX_PERMUTATIONS) {
    fail(Error::Kind::Usage, "fap must be from 0 (none) to " + std::to_string(MAX_PERMUTATIONS) +
                                 " permutations, not " + std::to_string(o.fap));
  }
  lc::ScanRequest r;
  r.input = name;
  r.permutations = o.fap;
  r.seed = o.seed;
  r.epoch = o.epoch;
  r.grid.fmin = o.grid.fmin;
  r.grid.fmax = o.grid.fmax;
  r.grid.df = o.grid.df;
  r.grid.pmin = o.grid.pmin;
  r.grid.pmax = o.grid.pmax;
  r.grid.oversample = o.grid.oversample;
  r.grid.maxPoints = o.grid.maxPoints;
  // The plan is shared and constant, so copies of the request, one per object in searchGroups,
  // refer to the same frequencies instead of duplicating them. Without explicit frequencies the
  // pointer stays unset and the range fields above describe the grid.
  if (!o.grid.frequencies.empty()) r.plannedGrid = std::make_shared<const lightcurve::GridPlan>(explicitGrid(o.grid));
  r.peaks = o.peaks;
  r.refineFactor = o.refineFactor;
  r.bins.count = o.bins.count;
  r.bins.rule = o.bins.rule == Bins::Rule::Fixed      ? lc::BinChoice::Rule::Fixed
                : o.bins.rule == Bins::Rule::Dialogue ? lc::BinChoice::Rule::Dialogue
                                                      : lc::BinChoice::Rule::Default;
  r.processors = o.threads;
  r.progress = o.progress;
  r.multiband = o.multiband;
  return r;
}

/// Runs `scan`, turning the light-curve scan's errors into the library's.
template <typename F>
auto guarded(const std::string& name, F&& scan) {
  try {
    // Only the scan's own errors and a failed allocation are translated. An Error raised inside,
    // or the Stopped that ends a worker's scan, passes through unchanged.
    return scan();
  } catch (const lc::ScanError& e) {
    const Error::Kind kind = e.kind() == lc::ErrorKind::Usage   ? Error::Kind::Usage
                             : e.kind() == lc::ErrorKind::Input ? Error::Kind::Input
                                                                : Error::Kind::Search;
    throw Error(kind, messageOf(e.sentence()));
  } catch (const std::bad_alloc&) {
    throw Error(Error::Kind::Memory, name + ": not enough memory for this light curve and grid");
  }
}

// Moves the frequencies and merits out of the scan's result, so whatever still needs them has to
// be taken from it beforehand.
void fillPeriodogram(Periodogram& p, lc::ScanResult& r) {
  p.frequencies = std::move(r.grid.frequencies);
  p.merits = std::move(r.merits);
  p.fmin = r.grid.fmin;
  p.fmax = r.grid.fmax;
  p.df = r.grid.df;
  p.oversample = r.grid.oversample;
  p.epoch = r.epoch;
  p.span = r.span;
  // The curve holds only the rows that were kept, so used and skipped do not overlap.
  p.used = r.curve.size();
  p.skipped = r.curve.rowsSkipped;
  p.bins = r.bins;
  p.binsUnrounded = r.binsReal;
  p.binRule = r.binRule == lc::BinChoice::Rule::Fixed      ? Bins::Rule::Fixed
              : r.binRule == lc::BinChoice::Rule::Dialogue ? Bins::Rule::Dialogue
                                                           : Bins::Rule::Default;
  for (const lc::Sentence& w : r.warnings) {
    // Each warning is stored twice, at matching positions: as pieces for callers that name
    // parameters their own way, and as text already using this library's field names.
    p.warningMessages.push_back(messageOf(w));
    p.warnings.push_back(p.warningMessages.back().render(fieldName));
  }
}

// Translates back to the scan's enumeration so that relationKind can use the scan's own wording;
// the overload below goes the other way for results.
lc::PeakRelation relationOf(Relation relation) {
  switch (relation) {
    case Relation::Best: return lc::PeakRelation::Best;
    case Relation::Harmonic: return lc::PeakRelation::Harmonic;
    case Relation::DailyAlias: return lc::PeakRelation::DailyAlias;
    case Relation::YearlyAlias: return lc::PeakRelation::YearlyAlias;
    case Relation::None: break;
  }
  return lc::PeakRelation::None;
}

Relation relationOf(lc::PeakRelation relation) {
  switch (relation) {
    case lc::PeakRelation::Best: return Relation::Best;
    case lc::PeakRelation::Harmonic: return Relation::Harmonic;
    case lc::PeakRelation::DailyAlias: return Relation::DailyAlias;
    case lc::PeakRelation::YearlyAlias: return Relation::YearlyAlias;
    case lc::PeakRelation::None: break;
  }
  return Relation::None;
}

// Consumes the scan's result piece by piece, so the order of the steps matters. It expects at
// least one peak and one observation, since the fold is taken from the first of each.
Result resultOf(lc::ScanResult&& r, bool multiband) {
  Result out;
  // The summary record first: it copies the grid and warnings that are moved below.
  out.summaryJson = Summary(std::make_shared<const Summary::Record>(Summary::Record{lc::summaryOf(r)}));
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const lc::Peak& p = r.peaks[i];
    Peak q;
    // Ranks start at 1 and follow the order in which the scan lists its peaks.
    q.rank = static_cast<int>(i + 1);
    q.frequency = p.frequency;
    q.merit = p.merit;
    q.period = p.period();
    q.frequencyHwhm = p.frequencyHwhm;
    q.periodHwhm = p.periodHwhm;
    q.gridFrequency = p.gridFrequency;
    q.gridMerit = p.gridMerit;
    q.gridIndex = p.gridIndex;
    q.label = p.label.text();
    q.relation = relationOf(p.label.relation);
    q.n = p.label.n;
    q.m = p.label.m;
    q.k = p.label.k;
    q.sidereal = p.label.sidereal;
    if (p.sampling) q.samplingAlias = p.sampling->text();
    // The significance list may be shorter than the list of peaks; a peak beyond its end keeps the
    // default values of its significance fields.
    if (r.significance && i < r.significance->peaks.size()) {
      const lc::PeakFap& f = r.significance->peaks[i];
      q.fap = f.fap;
      q.fapMethod = lc::fapMethodName(f.method);
      q.fapEmpirical = f.empirical;
      q.fapFit = f.fitted;
      q.fapExceeded = f.exceeded;
      q.fapFloored = f.floored;
    }
    out.peaks.push_back(std::move(q));
  }
  if (const auto& sig = r.significance) {
    out.significance.permutations = sig->permutations;
    out.significance.seed = sig->seed;
    out.significance.name = lc::significanceNameOf(r.input);
    out.significance.fitValid = sig->fit.valid;
    // The goodness-of-fit figure is copied only for a valid fit, and the fit counts as rejected
    // only if it was valid to begin with.
    if (sig->fit.valid) out.significance.andersonDarling = sig->fit.andersonDarling;
    out.significance.fitRejected = sig->fit.valid && sig->fit.rejected;
  }
  out.multiband = multiband;
  for (const lc::BandResult& b : r.bands) {
    out.bands.push_back({b.name, b.observations, b.searched, b.leftOut, b.bins, b.binsReal, b.bestFrequency,
                         b.bestMerit, b.meritAtBest});
  }
  fillPeriodogram(out, r);  // before the curve's vectors move into the fold
  out.fold.frequency = r.peaks.front().frequency;
  out.fold.phaseZeroTime = r.curve.times.front();
  out.fold.phases = std::move(r.phases);
  // Taken before the curve's vectors are moved from, after which their sizes can no longer be
  // relied on.
  const std::size_t n = r.curve.size();
  // Without an error column every observation gets NaN, so errors has as many entries as times and
  // values, and missing errors cannot be mistaken for zero.
  out.fold.errors = r.curve.errors.empty() ? std::vector<double>(n, std::numeric_limits<double>::quiet_NaN())
                                           : std::move(r.curve.errors);
  out.fold.times = std::move(r.curve.times);
  // These are the double-precision values, not the rounded ones used in the search.
  out.fold.values = std::move(r.curve.values);
  return out;
}

/// A light-curve file that cannot be opened or read fails with its errno, so
/// that a caller can tell a missing or unreadable file from a malformed one.
/// The checks do not open the file: a FIFO must meet its writer only once.
void requireReadable(const std::string& path) {
  // A std::string may hold a NUL, but c_str() ends at it for the system calls below, which would
  // then check a different, shorter path.
  if (path.find('\0') != std::string::npos) {
    fail(Error::Kind::Usage, "the path of the light curve contains a NUL character");
  }
  if (path == "-") return;  // standard input
  int error = 0;
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    error = errno;
  } else if (S_ISDIR(s.st_mode)) {
    // stat succeeds on a directory, so the error code that reading one would give is set by hand.
    error = EISDIR;
  } else if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    // AT_EACCESS asks with the effective user and group, the ones that opening a file uses; the
    // plain access call would ask with the real ones.
    error = errno;
  }
  if (error != 0) throw Error(lc::displayNameOf(path) + ": " + std::strerror(error), error, path);
}

}  // namespace

const char* version() noexcept { return VELKSTAN_VERSION; }

// Gives the name of the field a C++ caller sets, to put into messages. Band and Bands both map to
// the one field that carries bands here.
std::string_view fieldName(Parameter p) noexcept {
  switch (p) {
    case Parameter::Fmin: return "grid.fmin";
    case Parameter::Fmax: return "grid.fmax";
    case Parameter::Df: return "grid.df";
    case Parameter::Pmin: return "grid.pmin";
    case Parameter::Pmax: return "grid.pmax";
    case Parameter::Oversample: return "grid.oversample";
    case Parameter::MaxPoints: return "grid.maxPoints";
    case Parameter::Epoch: return "epoch";
    case Parameter::Peaks: return "peaks";
    case Parameter::Bins: return "bins";
    case Parameter::RefineFactor: return "refineFactor";
    case Parameter::Fap: return "fap";
    case Parameter::Band: return "bands";
    case Parameter::Bands: return "bands";
    case Parameter::Multiband: return "multiband";
    case Parameter::Id: return "ids";
    case Parameter::Delimiter: break;
  }
  return "delimiter";
}

const char* relationKind(Relation relation) noexcept { return lc::relationKind(relationOf(relation)); }

std::optional<char> delimiterNamed(const std::string& name) {
  return guarded(name, [&] { return lc::delimiterNamed(name); });
}

// Keeps the text exactly as given, without parsing it; json() later returns it unchanged because
// no record is set.
Summary Summary::fromJson(std::string text) {
  Summary s;
  s.text_ = std::move(text);
  return s;
}

std::string Summary::json() const {
  // The record pointer tells the two kinds of summary apart: with a record the JSON is produced
  // anew on each call, without one the stored text is returned, which may be empty.
  if (!record_) return text_;
  // A file name is bytes; one that is not UTF-8 shows U+FFFD where JSON
  // cannot hold it, rather than failing a scan that succeeded.
  return lc::toJson(record_->record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Periodogram periodogram(const Observations& observations, const Options& options) {
  return guarded(observations.name, [&] {
    lc::ScanRequest request = requestOf(observations.name, options);
    // Only the grid and its merits are wanted, so the result goes straight to fillPeriodogram;
    // resultOf would read the first peak.
    request.periodogramOnly = true;
    lc::ScanResult r = lc::scanCurve(curveOf(observations, options), request);
    Periodogram p;
    fillPeriodogram(p, r);
    return p;
  });
}

Result search(const Observations& observations, const Options& options) {
  return guarded(observations.name, [&] {
    return resultOf(lc::scanCurve(curveOf(observations, options), requestOf(observations.name, options)), options.multiband);
  });
}

Result scanFile(const std::string& path, const FileOptions& file, const Options& options) {
  return guarded(lc::displayNameOf(path), [&] {
    // The options are checked before the file system is touched, so a bad option is reported even
    // if the file is missing too.
    lc::ScanRequest request = requestOf(path, options);
    requireReadable(path);
    request.format = file.format == FileOptions::Format::Text   ? lc::InputFormat::Text
                     : file.format == FileOptions::Format::Fits ? lc::InputFormat::Fits
                                                                : lc::InputFormat::Detect;
    request.text.delimiter = file.delimiter;
    request.text.header = file.header == FileOptions::Header::Present  ? lc::HeaderMode::Present
                          : file.header == FileOptions::Header::Absent ? lc::HeaderMode::Absent
                                                                       : lc::HeaderMode::Detect;
    // The column choices go to both the text and the FITS settings, because with Detect the format
    // is not yet known here. The delimiter and header apply to text alone, and the HDU to FITS
    // alone.
    request.text.time.given = request.fits.time.given = file.time;
    request.text.value.given = request.fits.value.given = file.value;
    request.text.error.given = request.fits.error.given = file.error;
    request.text.noError = request.fits.noError = file.noError;
    request.fits.hdu = file.hdu;
    request.text.quality.given = request.fits.quality.given = file.quality;
    return resultOf(lc::runScan(request), options.multiband);
  });
}

namespace {

/// Thrown into an object's scan to stop it when the call is being left.
struct Stopped {};

/// What searchGroups shares among its workers: the table, the objects and
/// the rows of each (indices into the table, in their given order).
struct Groups {
  // Views of the caller's table; they stay valid for the workers because searchGroups joins its
  // threads before it returns or throws.
  Columns columns;
  // Filled with ids and row counts before any thread starts. Afterwards a worker writes only to
  // the entry it has taken, so the vector needs no lock but must not be resized.
  std::vector<ObjectResult> objects;
  std::vector<std::size_t> start;  // object k's rows are rows[start[k] .. start[k + 1])
  std::vector<std::size_t> rows;

  std::span<const std::size_t> rowsOf(std::size_t k) const {
    return std::span<const std::size_t>(rows).subspan(start[k], start[k + 1] - start[k]);
  }
};

/// Each row's object, numbered in order of first appearance of its id.
template <typename Key, typename IdOf>
std::vector<std::size_t> groupRows(std::span<const Key> keys, std::vector<ObjectResult>& objects, IdOf&& idOf) {
  // Ids 7, 3, 7 give the objects 7 and 3 and the row numbers 0, 1, 0. idOf receives the row where
  // an id first appears and builds the entry for it.
  std::vector<std::size_t> objectOf(keys.size());
  std::unordered_map<Key, std::size_t> index;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Offers the next free number for the key; if the key is already known, the offer is dropped
    // and the stored number is used.
    const auto [at, fresh] = index.try_emplace(keys[i], objects.size());
    if (fresh) objects.push_back(idOf(i));
    objectOf[i] = at->second;
  }
  return objectOf;
}

// Takes one of three paths: text ids, integer ids shown in decimal, or integer codes that index a
// list of names. All three number the objects by first appearance, which fixes the order of the
// results.
std::vector<std::size_t> objectsOf(const Table& table, std::vector<ObjectResult>& objects) {
  if (!table.ids.empty()) {
    // The map is keyed by views of the table's strings, so ids are hashed without being copied for
    // every row.
    std::vector<std::string_view> keys(table.ids.begin(), table.ids.end());
    return groupRows(std::span<const std::string_view>(keys), objects, [&](std::size_t i) {
      ObjectResult o;
      o.id = table.ids[i];
      return o;
    });
  }
  if (table.names.empty()) {
    return groupRows(table.integerIds, objects, [&](std::size_t i) {
      ObjectResult o;
      o.integerId = table.integerIds[i];
      o.id = std::to_string(o.integerId);
      return o;
    });
  }
  const std::size_t names = table.names.size();
  // Codes are small indices, so a plain array replaces the hash map; the value names, one past the
  // last code, marks a code not yet seen. With names a, b, c and codes 2, 0, 2 the objects are c
  // and a, and b gets no entry.
  std::vector<std::size_t> objectOfCode(names, names), objectOf(table.integerIds.size());
  for (std::size_t i = 0; i < table.integerIds.size(); ++i) {
    const std::int64_t code = table.integerIds[i];
    if (code < 0 || static_cast<std::uint64_t>(code) >= names) {
      fail(Error::Kind::Usage, "the table: row " + std::to_string(i + 1) + " has the id code " + std::to_string(code) +
                                   ", outside the " + std::to_string(names) + " names");
    }
    // A reference, so that numbering a new object below also records it for later rows with the
    // same code.
    std::size_t& object = objectOfCode[static_cast<std::size_t>(code)];
    if (object == names) {
      object = objects.size();
      ObjectResult o;
      o.integerId = code;
      o.id = table.names[static_cast<std::size_t>(code)];
      objects.push_back(std::move(o));
    }
    objectOf[i] = object;
  }
  return objectOf;
}

/// Object k of the groups searched alone, its outcome in its entry.
void searchObject(Groups& groups, std::size_t k, const lc::ScanRequest& base, bool multiband, int share, int all,
                  const std::function<void(std::int64_t, std::int64_t)>& checkStop) {
  // Failures of one object are stored in its entry and do not end the call, so the other objects
  // are still searched.
  ObjectResult& o = groups.objects[k];
  try {
    o.result = guarded(o.id, [&] {
      lc::LightCurve c = curveOf(o.id, groups.columns, groups.rowsOf(k), "row");
      requireComparable(o.id, c, multiband);
      lc::ScanRequest request = base;
      request.input = o.id;
      // The scan reports its progress through this callback, and a Stopped thrown from it abandons
      // the scan part-way instead of waiting for a long object to finish.
      request.progress = checkStop;
      // One processor for each object, as many as there are for one whose
      // scan alone is long: the system shares them with the other workers.
      request.chooseProcessors = [share, all](std::size_t observations, std::int64_t points) {
        // The limit is 2^28 = 268435456 presentations: 10000 observations on 26844 points make
        // 268440000 and get all processors, while 26843 points make 268430000 and get the worker's
        // share. The product is formed in 64 bits.
        return static_cast<std::int64_t>(observations) * points >= LARGE_OBJECT_WORK ? all : share;
      };
      return resultOf(lc::scanCurve(std::move(c), request), multiband);
    });
  } catch (const Error& e) {
    o.error = e;
  } catch (const Stopped&) {
    // Passed on to the worker's loop, which ends on it; being stopped is not an outcome of this
    // object and is not recorded as one.
    throw;
  } catch (const std::exception& e) {
    o.error = Error(Error::Kind::Search, o.id + ": " + e.what());
  }
}

}  // namespace

std::vector<ObjectResult> searchGroups(const Table& table, const Options& options) {
  const std::string name = "the table";
  return guarded(name, [&] {
    // The two checks here leave the combinations that objectsOf can tell apart; it looks at text
    // ids first and would otherwise ignore integer ids given beside them.
    if (!table.ids.empty() && !table.integerIds.empty()) fail(Error::Kind::Usage, "give either ids or integerIds, not both");
    if (!table.names.empty() && table.integerIds.empty()) {
      fail(Error::Kind::Usage, "names are the ids of the codes in integerIds: give integerIds with them");
    }
    Groups groups;
    groups.columns = {table.times, table.values, table.errors, table.singleValues, table.bands};
    requireLengths(name, groups.columns);
    // With neither kind of id this is 0, so a table that has rows but no ids is refused below.
    const std::size_t idCount = table.ids.empty() ? table.integerIds.size() : table.ids.size();
    if (idCount != table.times.size()) {
      fail(Error::Kind::Usage, name + ": " + std::to_string(table.times.size()) + " times but " +
                                   std::to_string(idCount) + " ids");
    }
    if (options.multiband && table.bands.empty()) requireBands();
    lc::ScanRequest base = requestOf(name, options);
    // Checked once for the whole table, so that a wrong option fails the call instead of being
    // repeated as the error of every object.
    lc::checkRequest(base);
    // The caller's progress counts objects and runs on the calling thread below. The scans inside
    // the workers must not call it; searchObject gives them the stop check instead.
    base.progress = nullptr;

    // The rows of each object, in their given order, by a counting sort.
    const std::vector<std::size_t> objectOf = objectsOf(table, groups.objects);
    const std::size_t count = groups.objects.size();
    // start[k + 1] first counts the rows of object k, and the running sum then turns the counts
    // into offsets. Row numbers 0, 1, 0 count as 0, 2, 1, become the offsets 0, 2, 3, and give the
    // rows 0, 2, 1.
    groups.start.assign(count + 1, 0);
    for (const std::size_t k : objectOf) ++groups.start[k + 1];
    for (std::size_t k = 0; k < count; ++k) {
      // The count has to be read before the next line adds the offset to it.
      groups.objects[k].rows = groups.start[k + 1];
      groups.start[k + 1] += groups.start[k];
    }
    groups.rows.resize(objectOf.size());
    {
      // A separate copy of the offsets advances as rows are placed, leaving start intact for
      // rowsOf. Going through the rows upwards keeps each object's rows in the table's order.
      std::vector<std::size_t> fill(groups.start.begin(), groups.start.end() - 1);
      for (std::size_t i = 0; i < objectOf.size(); ++i) groups.rows[fill[objectOf[i]]++] = i;
    }
    // An empty table ends here with an empty list; further on there would be no workers, and the
    // share of processors is found by dividing by their number.
    if (count == 0) return std::move(groups.objects);

    // A pool of workers takes the objects in order; the calling thread waits,
    // calling the caller's progress, which may stop them all.
    const int all = options.threads > 0 ? options.threads : availableProcessors();
    // No more workers than objects; spare processors go into the shares instead.
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(all), count));
    // next hands out object numbers, each to a single worker, and may run past count as workers
    // find nothing left. done counts finished objects, whether they succeeded or failed.
    std::atomic<std::size_t> next{0}, done{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    // Relaxed order is enough, since the flag carries no other data: a scan that sees it a little
    // late just stops a little later.
    const std::function<void(std::int64_t, std::int64_t)> checkStop = [&stop](std::int64_t, std::int64_t) {
      if (stop.load(std::memory_order_relaxed)) throw Stopped{};
    };
    auto work = [&](int worker) {
      // Splits the processors as evenly as whole numbers allow, with the remainder going to the
      // first workers: 8 processors for 3 workers give 3, 3 and 2.
      const int share = std::max(all / workers + (worker < all % workers ? 1 : 0), 1);
      // Stopped is caught inside the worker because an exception that leaves a thread's function
      // terminates the process.
      try {
        // The flag is tested before a number is taken, so no new object is started once the call
        // is being left.
        for (std::size_t k; !stop && (k = next.fetch_add(1)) < count;) {
          searchObject(groups, k, base, options.multiband, share, all, checkStop);
          {
            // The counter changes under the mutex so that the calling thread cannot test it, miss
            // the notification and then go to sleep; it holds the same mutex from its test until
            // it waits.
            const std::lock_guard<std::mutex> held(mutex);
            done.fetch_add(1);
          }
          changed.notify_one();
        }
      } catch (const Stopped&) {
      }
    };
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(workers));  // no allocation once a thread runs
    for (int w = 0; w < workers; ++w) {
      // Caught here because leaving this scope with joinable threads in the vector would terminate
      // the process.
      try {
        threads.emplace_back(work, w);
      } catch (const std::system_error&) {
        break;  // the system refused a thread: the ones started do the work
      }
    }
    // Needed on both ways out: the workers refer to locals of this call, and destroying a joinable
    // thread terminates the process. After a normal finish the flag changes nothing, as no objects
    // are left; after an exception it ends the scans under way.
    auto joinAll = [&] {
      stop = true;
      for (std::thread& t : threads) t.join();
    };
    if (threads.empty()) {
      work(0);  // not even one thread: the calling thread does it all
      return std::move(groups.objects);
    }
    try {
      std::unique_lock<std::mutex> lock(mutex);
      while (done.load() < count) {
        // The time limit lets the caller's progress run about every 20 ms even while a long object
        // is searched, so it can stop the call in between. Early or spurious wake-ups do no harm,
        // as the loop tests the count again.
        changed.wait_for(lock, std::chrono::milliseconds(20));
        if (options.progress) {
          const std::int64_t finished = static_cast<std::int64_t>(done.load());
          // The mutex is released during the callback, so a slow one does not hold up workers that
          // want to record a finished object.
          lock.unlock();
          options.progress(finished, static_cast<std::int64_t>(count));
          lock.lock();
        }
      }
    } catch (...) {
      // The lock is already released by the time this runs, since unwinding destroyed it. Were it
      // still held, a worker waiting to record its object could not finish and the join would
      // hang.
      joinAll();
      throw;
    }
    joinAll();
    // The explicit move matters: a member of a local object is not moved by a plain return, and
    // all results would be copied.
    return std::move(groups.objects);
  });
}

}  // namespace velkstan
