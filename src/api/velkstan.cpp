#include "velkstan/velkstan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "lightcurve/error.hpp"
#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"

static_assert(velkstan::MAX_PEAKS == velkstan::lightcurve::MAX_PEAKS, "one bound on the peaks for every caller");
static_assert(velkstan::MAX_GRID_POINTS == velkstan::lightcurve::MAX_GRID_POINTS, "one bound on the grid for every caller");
static_assert(velkstan::DEFAULT_PEAKS == velkstan::lightcurve::DEFAULT_PEAKS, "one default for every caller");
static_assert(velkstan::DEFAULT_REFINE_FACTOR == velkstan::lightcurve::REFINE_FACTOR, "one default for every caller");
static_assert(velkstan::MAX_PERMUTATIONS == velkstan::lightcurve::MAX_PERMUTATIONS, "one bound for every caller");
static_assert(velkstan::DEFAULT_PERMUTATIONS == velkstan::lightcurve::DEFAULT_PERMUTATIONS, "one default for every caller");
static_assert(velkstan::DEFAULT_SEED == velkstan::lightcurve::DEFAULT_SIGNIFICANCE_SEED, "one default for every caller");
static_assert(velkstan::DEFAULT_MAX_POINTS == velkstan::lightcurve::DEFAULT_MAX_POINTS, "one default for every caller");

namespace velkstan {

struct Summary::Record {
  lightcurve::SummaryRecord record;
};

namespace {

namespace lc = lightcurve;

constexpr double SINGLE_MAX = static_cast<double>(std::numeric_limits<float>::max());

[[noreturn]] void fail(Error::Kind kind, const std::string& sentence) { throw Error(kind, sentence); }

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

Message messageOf(const lc::Sentence& s) {
  Message m;
  for (const lc::Sentence::Piece& p : s.pieces()) {
    m.pieces.push_back({p.text, p.parameter ? std::optional<Parameter>(parameterOf(*p.parameter)) : std::nullopt});
  }
  return m;
}

/// The observations as the light-curve scan holds a file's rows: NaN times or
/// values skipped and counted, each value rounded once to single precision.
lc::LightCurve curveOf(const Observations& o) {
  const std::size_t n = o.times.size();
  if (o.values.size() != n) {
    fail(Error::Kind::Usage, o.name + ": " + std::to_string(n) + " times but " + std::to_string(o.values.size()) +
                                 " values");
  }
  if (!o.errors.empty() && o.errors.size() != n) {
    fail(Error::Kind::Usage, o.name + ": " + std::to_string(n) + " times but " + std::to_string(o.errors.size()) +
                                 " errors");
  }
  if (!o.singleValues.empty() && o.singleValues.size() != n) {
    fail(Error::Kind::Usage, o.name + ": " + std::to_string(n) + " times but " +
                                 std::to_string(o.singleValues.size()) + " single-precision values");
  }
  lc::LightCurve c;
  c.format = "arrays";
  c.timeColumn = "times";
  c.valueColumn = "values";
  if (!o.errors.empty()) c.errorColumn = "errors";
  c.rowsRead = n;
  c.times.reserve(n);
  c.values.reserve(n);
  c.searchValues.reserve(n);
  if (!o.errors.empty()) c.errors.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = o.times[i], v = o.values[i];
    if (std::isnan(t) || std::isnan(v)) {
      ++c.rowsSkipped;
      continue;
    }
    const std::string where = o.name + ": observation " + std::to_string(i + 1);
    if (std::isinf(t)) fail(Error::Kind::Input, where + " has an infinite time");
    if (std::isinf(v)) fail(Error::Kind::Input, where + " has an infinite value");
    if (!(std::fabs(v) <= SINGLE_MAX)) fail(Error::Kind::Input, where + " has a value beyond the single-precision range");
    const float single = o.singleValues.empty() ? static_cast<float>(v) : o.singleValues[i];
    if (!std::isfinite(single)) fail(Error::Kind::Input, where + " has a single-precision value that is not finite");
    c.times.push_back(t);
    c.values.push_back(v);
    c.searchValues.push_back(single);
    if (!o.errors.empty()) c.errors.push_back(o.errors[i]);
  }
  return c;
}

/// An explicit grid as the scan plans one: the frequencies rounded once,
/// strictly increasing, refined at their mean step.
lc::GridPlan explicitGrid(const Grid& g) {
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
    if (!(std::isfinite(f) && f >= 0.0 && f <= SINGLE_MAX)) {
      fail(Error::Kind::Usage, "frequency " + std::to_string(i + 1) + " of the grid is not a number from 0 to the "
                                                                        "single-precision range");
    }
    const float single = static_cast<float>(f);
    if (i > 0 && !(single > plan.frequencies.back())) {
      fail(Error::Kind::Usage, "frequency " + std::to_string(i + 1) + " of the grid is not above the one before "
                                                                        "once both are rounded to single precision");
    }
    plan.frequencies.push_back(single);
  }
  plan.fmin = g.frequencies.front();
  plan.fmax = g.frequencies.back();
  const std::size_t n = g.frequencies.size();
  plan.df = n > 1 ? (plan.fmax - plan.fmin) / static_cast<double>(n - 1) : 0.0;
  return plan;
}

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
  if (!o.grid.frequencies.empty()) r.plannedGrid = std::make_shared<const lightcurve::GridPlan>(explicitGrid(o.grid));
  r.peaks = o.peaks;
  r.refineFactor = o.refineFactor;
  r.bins.count = o.bins.count;
  r.bins.rule = o.bins.rule == Bins::Rule::Fixed      ? lc::BinChoice::Rule::Fixed
                : o.bins.rule == Bins::Rule::Dialogue ? lc::BinChoice::Rule::Dialogue
                                                      : lc::BinChoice::Rule::Default;
  r.processors = o.threads;
  r.progress = o.progress;
  return r;
}

/// Runs `scan`, turning the light-curve scan's errors into the library's.
template <typename F>
auto guarded(const std::string& name, F&& scan) {
  try {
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

void fillPeriodogram(Periodogram& p, lc::ScanResult& r) {
  p.frequencies = std::move(r.grid.frequencies);
  p.merits = std::move(r.merits);
  p.fmin = r.grid.fmin;
  p.fmax = r.grid.fmax;
  p.df = r.grid.df;
  p.oversample = r.grid.oversample;
  p.epoch = r.epoch;
  p.span = r.span;
  p.used = r.curve.size();
  p.skipped = r.curve.rowsSkipped;
  p.bins = r.bins;
  p.binsUnrounded = r.binsReal;
  p.binRule = r.binRule == lc::BinChoice::Rule::Fixed      ? Bins::Rule::Fixed
              : r.binRule == lc::BinChoice::Rule::Dialogue ? Bins::Rule::Dialogue
                                                           : Bins::Rule::Default;
  for (const lc::Sentence& w : r.warnings) {
    p.warningMessages.push_back(messageOf(w));
    p.warnings.push_back(p.warningMessages.back().render(fieldName));
  }
}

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

Result resultOf(lc::ScanResult&& r) {
  Result out;
  // The summary record first: it copies the grid and warnings that are moved below.
  out.summaryJson = Summary(std::make_shared<const Summary::Record>(Summary::Record{lc::summaryOf(r)}));
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const lc::Peak& p = r.peaks[i];
    Peak q;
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
    if (sig->fit.valid) out.significance.andersonDarling = sig->fit.andersonDarling;
    out.significance.fitRejected = sig->fit.valid && sig->fit.rejected;
  }
  fillPeriodogram(out, r);  // before the curve's vectors move into the fold
  out.fold.frequency = r.peaks.front().frequency;
  out.fold.phaseZeroTime = r.curve.times.front();
  out.fold.phases = std::move(r.phases);
  const std::size_t n = r.curve.size();
  out.fold.errors = r.curve.errors.empty() ? std::vector<double>(n, std::numeric_limits<double>::quiet_NaN())
                                           : std::move(r.curve.errors);
  out.fold.times = std::move(r.curve.times);
  out.fold.values = std::move(r.curve.values);
  return out;
}

/// A light-curve file that cannot be opened or read fails with its errno, so
/// that a caller can tell a missing or unreadable file from a malformed one.
/// The checks do not open the file: a FIFO must meet its writer only once.
void requireReadable(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    fail(Error::Kind::Usage, "the path of the light curve contains a NUL character");
  }
  if (path == "-") return;  // standard input
  int error = 0;
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) {
    error = errno;
  } else if (S_ISDIR(s.st_mode)) {
    error = EISDIR;
  } else if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    error = errno;
  }
  if (error != 0) throw Error(lc::displayNameOf(path) + ": " + std::strerror(error), error, path);
}

}  // namespace

const char* version() noexcept { return VELKSTAN_VERSION; }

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

Summary Summary::fromJson(std::string text) {
  Summary s;
  s.text_ = std::move(text);
  return s;
}

std::string Summary::json() const {
  if (!record_) return text_;
  // A file name is bytes; one that is not UTF-8 shows U+FFFD where JSON
  // cannot hold it, rather than failing a scan that succeeded.
  return lc::toJson(record_->record).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Periodogram periodogram(const Observations& observations, const Options& options) {
  return guarded(observations.name, [&] {
    lc::ScanRequest request = requestOf(observations.name, options);
    request.periodogramOnly = true;
    lc::ScanResult r = lc::scanCurve(curveOf(observations), request);
    Periodogram p;
    fillPeriodogram(p, r);
    return p;
  });
}

Result search(const Observations& observations, const Options& options) {
  return guarded(observations.name, [&] {
    return resultOf(lc::scanCurve(curveOf(observations), requestOf(observations.name, options)));
  });
}

Result scanFile(const std::string& path, const FileOptions& file, const Options& options) {
  return guarded(lc::displayNameOf(path), [&] {
    lc::ScanRequest request = requestOf(path, options);
    requireReadable(path);
    request.format = file.format == FileOptions::Format::Text   ? lc::InputFormat::Text
                     : file.format == FileOptions::Format::Fits ? lc::InputFormat::Fits
                                                                : lc::InputFormat::Detect;
    request.text.delimiter = file.delimiter;
    request.text.header = file.header == FileOptions::Header::Present  ? lc::HeaderMode::Present
                          : file.header == FileOptions::Header::Absent ? lc::HeaderMode::Absent
                                                                       : lc::HeaderMode::Detect;
    request.text.time.given = request.fits.time.given = file.time;
    request.text.value.given = request.fits.value.given = file.value;
    request.text.error.given = request.fits.error.given = file.error;
    request.text.noError = request.fits.noError = file.noError;
    request.fits.hdu = file.hdu;
    request.text.quality.given = request.fits.quality.given = file.quality;
    return resultOf(lc::runScan(request));
  });
}

}  // namespace velkstan
