#include "lightcurve/scan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <span>

#include "numeric/failure.hpp"
#include "numeric/real.hpp"
#include "search/multiband.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan::lightcurve {
namespace {

/// The scan reports its progress every this many points.
constexpr std::int64_t PROGRESS_INTERVAL = 4096;
/// The default bin rule: one bin per this many observations, at least DEFAULT_FEWEST_BINS.
constexpr std::size_t DEFAULT_OBSERVATIONS_PER_BIN = 30;
constexpr std::size_t DEFAULT_FEWEST_BINS = 5;
/// Single-precision times may blur the phase at fmax by at most this many cycles before a warning.
constexpr double PHASE_BLUR_LIMIT = 0.01;

std::string number(double x, int digits = 6) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

/// Collects every merit of a scan by its grid index.
class MeritCollector : public ScanObserver {
 public:
  MeritCollector(std::vector<float>& merits, const std::function<void(std::int64_t, std::int64_t)>* progress)
      : merits_(merits), progress_(progress) {}
  void take(const ScanPoint& point, const std::byte*) override {
    merits_[static_cast<std::size_t>(point.index - 1)] = point.merit;
    if (progress_ != nullptr && *progress_ && point.index % PROGRESS_INTERVAL == 0) {
      (*progress_)(point.index, static_cast<std::int64_t>(merits_.size()));
    }
  }

 private:
  std::vector<float>& merits_;
  const std::function<void(std::int64_t, std::int64_t)>* progress_;
};

/// Collects the joint merits of a scan over the bands by grid index, and
/// each band's best and its merit at the joint best.
class BandMeritCollector final : public BandScanObserver {
 public:
  BandMeritCollector(std::vector<float>& merits, std::size_t bands,
                     const std::function<void(std::int64_t, std::int64_t)>* progress)
      : bests(bands), merits_(merits), progress_(progress) {}
  void take(const ScanPoint& point, std::span<const Real> bandMerits, const std::byte* prepared) override {
    merits_[static_cast<std::size_t>(point.index - 1)] = point.merit;
    bests.take(point, bandMerits, prepared);
    if (progress_ != nullptr && *progress_ && point.index % PROGRESS_INTERVAL == 0) {
      (*progress_)(point.index, static_cast<std::int64_t>(merits_.size()));
    }
  }
  BandBests bests;

 private:
  std::vector<float>& merits_;
  const std::function<void(std::int64_t, std::int64_t)>* progress_;
};

/// The names joined as a sentence lists them: "g, r, z".
std::string listed(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

/// Puts the observations in time order; equal times keep their file order.
void sortByTime(LightCurve& c) {
  std::vector<std::size_t> order(c.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.times[a] < c.times[b]; });
  if (std::is_sorted(order.begin(), order.end())) return;
  auto permute = [&](auto& v) {
    if (v.empty()) return;
    auto copy = v;
    for (std::size_t i = 0; i < order.size(); ++i) v[i] = copy[order[i]];
  };
  permute(c.times);
  permute(c.values);
  permute(c.searchValues);
  permute(c.errors);
  permute(c.bandOf);
}

/// The search's arithmetic failures as the sentence a user of this tool reads.
[[noreturn]] void failSearch(const Failure& f, const std::string& name, std::size_t n, const char* during) {
  std::string why;
  switch (f.code()) {
    case 2136:
      why = "all " + std::to_string(n) + " values are equal, so there is nothing to fold";
      break;
    case 2100:
      why = "the values differ too little for single precision (their variance is below its range)";
      break;
    case 2101:
      why = std::string("a number left the single-precision range ") + during;
      break;
    default:
      why = "the search failed " + std::string(during) + " (code " + std::to_string(f.code()) + ")";
      break;
  }
  throw ScanError(ErrorKind::Search, name + ": " + why);
}

LightCurve readInput(const ScanRequest& request, const std::string& name) {
  const std::string bytes = readWholeFile(request.input);
  const bool fits = request.format == InputFormat::Fits || (request.format == InputFormat::Detect && looksLikeFits(bytes));
  // A joint search takes the bands from the column that names them when none is given.
  if (fits) {
    FitsOptions options = request.fits;
    options.findBand = options.findBand || request.multiband;
    return readFitsTable(bytes, name, options);
  }
  TextOptions options = request.text;
  options.findBand = options.findBand || request.multiband;
  return readTextTable(bytes, name, options);
}

}  // namespace

void checkRequest(const ScanRequest& request) {
  if (request.peaks < 1) throw ScanError(ErrorKind::Usage, Sentence(Parameter::Peaks) + " must be at least 1");
  if (request.peaks > MAX_PEAKS) {
    throw ScanError(ErrorKind::Usage, Sentence(Parameter::Peaks) + " must be at most " + std::to_string(MAX_PEAKS) +
                                          ", not " + std::to_string(request.peaks));
  }
  if (request.bins.rule == BinChoice::Rule::Fixed && (request.bins.count < MIN_BINS || request.bins.count > MAX_BINS)) {
    throw ScanError(ErrorKind::Usage, Sentence(Parameter::Bins) + " must be from 3 to 10, not " + std::to_string(request.bins.count));
  }
  if (request.refineFactor < 2) throw ScanError(ErrorKind::Usage, Sentence(Parameter::Refine) + " must be at least 2");
  if (request.permutations < 0 || request.permutations > MAX_PERMUTATIONS) {
    throw ScanError(ErrorKind::Usage, Sentence(Parameter::Permutations) + " must be from 1 to " +
                                          std::to_string(MAX_PERMUTATIONS) + " (0: no false-alarm probability), not " +
                                          std::to_string(request.permutations));
  }
}

namespace {

ScanResult scanStamped(LightCurve curve, const ScanRequest& request, std::optional<FileStamp> stamp);

NetworkShape shapeFor(const BinChoice& bins, std::size_t n) {
  switch (bins.rule) {
    case BinChoice::Rule::Dialogue: return sizeNetwork(static_cast<std::int64_t>(n));
    case BinChoice::Rule::Fixed: return fixedNetwork(bins.count);
    case BinChoice::Rule::Default: break;
  }
  return fixedNetwork(defaultBinsFor(n));
}

}  // namespace

int defaultBinsFor(std::size_t observations) {
  // One bin per 30 observations, held to 5..10: bins of fewer observations
  // have means so noisy that a weak signal drowns, and fewer than 5 bins
  // cannot tell the true period from its aliases one day away.
  return static_cast<int>(std::clamp<std::size_t>(observations / DEFAULT_OBSERVATIONS_PER_BIN,
                                                  DEFAULT_FEWEST_BINS, MAX_BINS));
}

const char* binRuleName(BinChoice::Rule rule) {
  switch (rule) {
    case BinChoice::Rule::Fixed: return "fixed";
    case BinChoice::Rule::Dialogue: return "dialogue";
    case BinChoice::Rule::Default: break;
  }
  return "default";
}

BinChoice parseBinChoice(const std::string& text) {
  if (text == "dialogue") return {BinChoice::Rule::Dialogue, 0};
  if (text == "default") return {BinChoice::Rule::Default, 0};
  const bool digits = !text.empty() && text.size() <= 3 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int count = digits ? std::stoi(text) : 0;
  if (!digits || count < MIN_BINS || count > MAX_BINS) {
    throw ScanError(ErrorKind::Usage, Sentence(Parameter::Bins) +
                                          " must be a whole number from 3 to 10, \"default\" or \"dialogue\", not \"" +
                                          text + "\"");
  }
  return {BinChoice::Rule::Fixed, count};
}

std::string significanceNameOf(const std::string& input) {
  if (input == "-") return displayNameOf(input);
  const std::size_t slash = input.find_last_of('/');
  return slash == std::string::npos ? input : input.substr(slash + 1);
}

ScanResult runScan(const ScanRequest& request) {
  checkRequest(request);
  std::optional<FileStamp> stamp = fileStampOf(request.input);
  return scanStamped(readInput(request, displayNameOf(request.input)), request, stamp);
}

ScanResult scanCurve(LightCurve curve, const ScanRequest& request) {
  return scanStamped(std::move(curve), request, std::nullopt);
}

namespace {

ScanResult scanStamped(LightCurve curve, const ScanRequest& request, std::optional<FileStamp> stamp) {
  checkRequest(request);
  ScanResult r;
  r.input = request.input;
  r.inputStamp = stamp;
  r.displayName = displayNameOf(request.input);
  r.curve = std::move(curve);
  LightCurve& c = r.curve;
  const std::size_t n = c.size();
  if (n < 2) {
    const std::vector<std::string>& kept = c.format == "fits" ? request.fits.bands : request.text.bands;
    const std::string ofBands = kept.empty() ? "" : (kept.size() == 1 ? " of the band " : " of the bands ") + listed(kept);
    const std::string others = c.rowsOtherBands == 0 ? "" : ", " + std::to_string(c.rowsOtherBands) + " of other bands";
    throw ScanError(ErrorKind::Search, r.displayName + ": " + std::to_string(n) + " observation" +
                                           (n == 1 ? "" : "s") + ofBands + (n == 1 ? " was" : " were") + " read (" +
                                           std::to_string(c.rowsSkipped) + " rows skipped" + others +
                                           "), but the search needs at least two");
  }
  // The values of different bands are on different scales: one curve of
  // them would fold offsets between bands, not the star's variation.
  if (!request.multiband && c.bandNames.size() > 1) {
    throw ScanError(ErrorKind::Usage, r.displayName + ": the band column " + c.bandColumn + " holds " +
                                          std::to_string(c.bandNames.size()) + " bands (" + listed(c.bandNames) +
                                          "), whose values are not comparable: give " + Sentence(Parameter::Multiband) +
                                          " to search them together or name one band with " + Parameter::Bands);
  }
  if (request.multiband && c.bandOf.size() != n) {
    throw ScanError(ErrorKind::Usage, r.displayName + ": a joint search over bands needs the band of every "
                                                      "observation: give " + Sentence(Parameter::Band) + " COLUMN");
  }
  if (!c.bandLikeColumn.empty()) {
    r.warnings.push_back(Sentence("the column " + c.bandLikeColumn +
                                  " looks like a band column, and the values of all its bands are mixed into one "
                                  "curve: give ") +
                         Parameter::Bands + " to search one band or " + Parameter::Multiband +
                         " to search them together");
  }
  sortByTime(c);

  // 1. The epoch, subtracted in double before the times are rounded to single.
  r.epochGiven = request.epoch.has_value();
  if (r.epochGiven && !std::isfinite(*request.epoch)) throw ScanError(ErrorKind::Usage, Sentence(Parameter::Epoch) + " must be a number");
  r.epoch = r.epochGiven ? *request.epoch : c.times.front();
  r.span = c.times.back() - c.times.front();
  std::vector<float> times(n);
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = c.times[i] - r.epoch;
    if (!(std::fabs(t) <= static_cast<double>(std::numeric_limits<float>::max()))) {
      throw ScanError(ErrorKind::Input, r.displayName + ": the time " + number(c.times[i], 17) +
                                            " is beyond the single-precision range after the epoch is subtracted");
    }
    times[i] = static_cast<float>(t);
    largest = std::max(largest, std::fabs(t));
  }

  // 2. The grid.
  try {
    r.grid = request.plannedGrid ? *request.plannedGrid : planGrid(request.grid, r.span);
  } catch (const ScanError& e) {
    // The grid's own sentences name options; one the data caused names the file.
    if (e.kind() != ErrorKind::Search) throw;
    throw ScanError(ErrorKind::Search, r.displayName + ": " + e.sentence());
  }
  const double fmax = r.grid.fmax;
  // The phase (t - t1) f is formed from single-precision times (each within
  // half a spacing of the true one at |t - epoch|, and once more at the span)
  // and stored in single precision: the worst blur at fmax, in cycles.
  const double blur = 0.5 * (fmax * (singleSpacingAt(largest) + singleSpacingAt(r.span)) + singleSpacingAt(fmax * r.span));
  Sentence blurred;  // why the phases may be meaningless, when they may be
  if (blur > PHASE_BLUR_LIMIT) {
    blurred = Sentence("single-precision times blur the phase at " + number(fmax) + " c/d by up to " + number(blur, 2) +
                       " cycles over the span of " + number(r.span) + " d: give ") +
              Parameter::Epoch + " in the middle of the data or scan to a lower " + Parameter::Fmax;
    r.warnings.push_back(blurred);
  }

  // 3. The search: normalisation, bins, the scan on every processor. Over
  //    bands, each band is normalised and binned on its own and all fold
  //    from the curve's earliest time, the origin of a single curve.
  std::optional<SearchSetup> setup;
  std::optional<MultibandSetup> joint;
  std::vector<std::vector<float>> bandTimes, bandValues;
  if (request.multiband) {
    const std::size_t count = c.bandNames.size();
    bandTimes.resize(count);
    bandValues.resize(count);
    for (std::size_t i = 0; i < n; ++i) {
      bandTimes[c.bandOf[i]].push_back(times[i]);
      bandValues[c.bandOf[i]].push_back(c.searchValues[i]);
    }
    std::vector<Band> bands;
    for (std::size_t b = 0; b < count; ++b) bands.push_back({bandTimes[b], bandValues[b]});
    const BinChoice bins = request.bins;
    joint.emplace(MultibandSetup::prepare(
        bands, [bins](std::int64_t observations) { return shapeFor(bins, static_cast<std::size_t>(observations)); },
        times.front()));
    r.bands.resize(count);
    for (std::size_t b = 0; b < count; ++b) {
      r.bands[b].name = c.bandNames[b];
      r.bands[b].observations = bandTimes[b].size();
    }
    for (const LeftOutBand& out : joint->leftOut()) r.bands[out.band].leftOut = describe(out.reason);
    if (joint->bandCount() == 0) {
      std::string why;
      for (const LeftOutBand& out : joint->leftOut()) {
        why += (why.empty() ? "" : ", ") + c.bandNames[out.band] + " (" + describe(out.reason) + ")";
      }
      throw ScanError(ErrorKind::Search, r.displayName + ": no band can be searched: " + why);
    }
    // The curve's bins are those of its largest band searched (the first of equals).
    std::size_t widest = 0;
    for (std::size_t i = 0; i < joint->bandCount(); ++i) {
      BandResult& band = r.bands[joint->bandIndex(i)];
      band.searched = true;
      band.bins = joint->band(i).shape().hiddenCount;
      band.binsReal = joint->band(i).shape().hiddenCountReal;
      if (joint->band(i).observationCount() > joint->band(widest).observationCount()) widest = i;
    }
    r.bins = joint->band(widest).shape().hiddenCount;
    r.binsReal = joint->band(widest).shape().hiddenCountReal;
  } else {
    try {
      setup.emplace(SearchSetup::prepare(times, c.searchValues, shapeFor(request.bins, n)));
    } catch (const Failure& f) {
      failSearch(f, r.displayName, n, "while the values were normalised");
    }
    r.bins = setup->shape().hiddenCount;
    r.binsReal = setup->shape().hiddenCountReal;
  }
  r.binRule = request.bins.rule;
  ScanOptions options;
  options.processors = request.processors > 0 ? request.processors : availableProcessors();
  if (request.chooseProcessors) options.processors = std::max(1, request.chooseProcessors(n, r.grid.points()));
  r.merits.assign(r.grid.frequencies.size(), 0.0f);
  // A failure met at a scan's point k: G(f) out of range is the usual one
  // (the merit is a power, up to the 10th, of bin sums that grow with N).
  auto scanFailure = [&](const Failure& f, const std::vector<float>& frequencies) -> ScanError {
    std::string where = "during the scan";
    if (f.index() >= 1 && f.index() <= frequencies.size()) {
      where = "at " + number(static_cast<double>(frequencies[f.index() - 1]), 8) + " c/d";
    }
    if (f.code() == CODE_OVERFLOW) {
      return ScanError(ErrorKind::Search, r.displayName + ": G(f) " + where +
                                              " is beyond the single-precision range (the merit grows as a power of "
                                              "the bin sums, and " + std::to_string(n) +
                                              " observations with a strong signal exceed it): scan fewer "
                                              "observations, for example a part of the light curve or binned values");
    }
    try {
      failSearch(f, r.displayName, n, where.c_str());
    } catch (const ScanError& e) {
      return e;
    }
  };
  std::optional<BandMeritCollector> bandCollector;
  try {
    if (joint) {
      bandCollector.emplace(r.merits, joint->bandCount(), &request.progress);
      scanBands(*joint, FrequencyGrid::explicitPoints(r.grid.frequencies), *bandCollector, options);
    } else {
      MeritCollector collector(r.merits, &request.progress);
      scanGrid(*setup, FrequencyGrid::explicitPoints(r.grid.frequencies), collector, options);
    }
  } catch (const Failure& f) {
    throw scanFailure(f, r.grid.frequencies);
  }
  if (request.progress) request.progress(r.grid.points(), r.grid.points());
  if (request.periodogramOnly) return r;

  // 4. The peaks, refined by finer scans of explicit frequencies.
  const MeritEvaluator evaluate = [&](const std::vector<float>& fs) {
    std::vector<float> g(fs.size(), 0.0f);
    MeritCollector fine(g, nullptr);
    try {
      if (joint) scanBands(*joint, FrequencyGrid::explicitPoints(fs), fine, options);
      else scanGrid(*setup, FrequencyGrid::explicitPoints(fs), fine, options);
    } catch (const Failure& f) {
      throw scanFailure(f, fs);
    }
    return g;
  };
  r.refineFactor = request.refineFactor;
  r.peaks = findPeaks(r.grid.frequencies, r.merits, r.span, r.grid.df, request.peaks, request.refineFactor, evaluate);
  if (r.peaks.empty()) {
    // A blurred phase is the likelier cause than the range, and the warning
    // would be lost with the result: the failure carries it.
    const std::string why = r.displayName + ": G(f) has no peak inside the grid " + number(r.grid.fmin) + " to " +
                            number(r.grid.fmax) + " c/d (it rises or falls all the way)";
    throw ScanError(ErrorKind::Search, blurred.pieces().empty() ? Sentence(why + ": widen the range")
                                                                : (why + ", most likely because ") + blurred);
  }

  // 5. The false-alarm probability of each peak: its grid G against the
  //    largest G of permuted curves on the same grid and processors (over
  //    bands, each band's values permuted among its own times).
  if (request.permutations > 0) {
    std::vector<float> g;
    g.reserve(r.peaks.size());
    for (const Peak& p : r.peaks) g.push_back(p.gridMerit);
    SignificanceOptions asked;
    asked.permutations = request.permutations;
    asked.seed = request.seed;
    try {
      const FrequencyGrid grid = FrequencyGrid::explicitPoints(r.grid.frequencies);
      r.significance = joint ? assessSignificance(*joint, grid, g, significanceNameOf(request.input), asked, options)
                             : assessSignificance(*setup, grid, g, significanceNameOf(request.input), asked, options);
    } catch (const Failure& f) {
      throw scanFailure(f, r.grid.frequencies);
    }
  }

  // 6. The fold at the best frequency. Over bands, every band's own best,
  //    its merit at the joint best, and one fold of the whole curve from the
  //    common origin: the fold needs only the times, so its values are any
  //    two that differ (no band's values, nor all of them together, need
  //    normalise), and every band's phases line up as its setup folds them.
  r.phases.assign(n, 0.0f);
  const float best = r.peaks.front().frequency;
  if (joint) {
    for (std::size_t i = 0; i < joint->bandCount(); ++i) {
      BandResult& band = r.bands[joint->bandIndex(i)];
      band.bestFrequency = bandCollector->bests.ownBest[i].frequency;
      band.bestMerit = bandCollector->bests.ownBest[i].merit;
      try {
        band.meritAtBest = meritAt(joint->band(i), best);
      } catch (const Failure& f) {
        throw scanFailure(f, {});
      }
    }
    std::vector<float> alternating(n, 0.0f);
    for (std::size_t i = 1; i < n; i += 2) alternating[i] = 1.0f;
    try {
      const SearchSetup fold = SearchSetup::prepareFromOrigin(times, alternating, fixedNetwork(MIN_BINS),
                                                              joint->timeOrigin());
      foldPhases(fold, best, r.phases);
    } catch (const Failure& f) {
      failSearch(f, r.displayName, n, "while the phases were folded");
    }
  } else {
    foldPhases(*setup, best, r.phases);
  }

  return r;
}

}  // namespace

ScanOutcome scanLightCurve(const ScanRequest& request) noexcept {
  ScanOutcome outcome;
  try {
    outcome.result = runScan(request);
  } catch (const ScanError& e) {
    outcome.error = e.what();
    outcome.exitStatus = e.exitStatus();
  } catch (const std::bad_alloc&) {
    outcome.error = displayNameOf(request.input) + ": not enough memory for this light curve and grid";
    outcome.exitStatus = 2;
  } catch (const std::exception& e) {
    outcome.error = displayNameOf(request.input) + ": " + e.what();
    outcome.exitStatus = 2;
  }
  return outcome;
}

}  // namespace velkstan::lightcurve
