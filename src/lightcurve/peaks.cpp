#include "lightcurve/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velkstan::lightcurve {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// The frequencies from `from` towards `to` (excluded: from is the peak)
/// in steps of `step`, `to` itself last, each rounded to single.
std::vector<float> walk(double from, double to, double step) {
  std::vector<float> out;
  const double direction = to > from ? 1.0 : -1.0;
  for (int j = 1;; ++j) {
    const double x = from + direction * step * j;
    if ((to - x) * direction <= 0.0) break;
    out.push_back(static_cast<float>(x));
  }
  out.push_back(static_cast<float>(to));
  return out;
}

/// Where G(f) first falls below `half` going from the refined peak peakF
/// (found near grid point `index`) towards side `direction`; NaN when it
/// never does before the end of the grid.
double halfCrossing(std::span<const float> f, std::span<const float> g, std::size_t index, int direction, float peakF,
                    float half, double df, int refineFactor, const MeritEvaluator& evaluate) {
  // 1. On the grid: the first point below half, beyond the refined peak on this side.
  std::ptrdiff_t i = static_cast<std::ptrdiff_t>(index);
  const std::ptrdiff_t end = direction < 0 ? -1 : static_cast<std::ptrdiff_t>(f.size());
  while (i != end && (direction < 0 ? !(f[static_cast<std::size_t>(i)] < peakF) : !(f[static_cast<std::size_t>(i)] > peakF))) {
    i += direction;
  }
  while (i != end && !(g[static_cast<std::size_t>(i)] < half)) i += direction;
  if (i == end) return NaN;
  // 2. Between the peak and that point at the fine step.
  const std::vector<float> fine = walk(peakF, f[static_cast<std::size_t>(i)], df / refineFactor);
  const std::vector<float> fineG = evaluate(fine);
  double previousF = peakF, previousG = 2.0 * static_cast<double>(half);
  for (std::size_t j = 0; j < fine.size(); ++j) {
    const double fj = fine[j], gj = fineG[j];
    if (gj < static_cast<double>(half)) {
      // 3. Linear interpolation between the last point above and the first below.
      const double t = (previousG - static_cast<double>(half)) / (previousG - gj);
      return previousF + t * (fj - previousF);
    }
    previousF = fj;
    previousG = gj;
  }
  return fine.back();
}

int greatestCommonDivisor(int a, int b) { return b == 0 ? a : greatestCommonDivisor(b, a % b); }

/// The refinement window f(k) +- df at df / refineFactor, in increasing
/// frequency, without negative frequencies.
void appendWindow(std::vector<float>& out, float centre, double df, int refineFactor) {
  for (int j = -refineFactor; j <= refineFactor; ++j) {
    const float x = static_cast<float>(static_cast<double>(centre) + df * j / refineFactor);
    if (x >= 0.0f) out.push_back(x);
  }
}

/// The grid point as a peak whose maximum is the highest of its window
/// (equal merits keep the lower frequency; the grid point itself unless the
/// window rises above it).
Peak maximumOf(std::span<const float> f, std::span<const float> g, std::size_t index, std::span<const float> window,
               std::span<const float> windowG) {
  Peak peak;
  peak.gridIndex = index;
  peak.gridFrequency = f[index];
  peak.gridMerit = g[index];
  peak.frequency = peak.gridFrequency;
  peak.merit = peak.gridMerit;
  for (std::size_t j = 0; j < window.size(); ++j) {
    if (windowG[j] > peak.merit) {
      peak.frequency = window[j];
      peak.merit = windowG[j];
    }
  }
  return peak;
}

/// The half width at half maximum of a refined peak, and the period's.
void measureWidth(Peak& peak, std::span<const float> f, std::span<const float> g, double df, int refineFactor,
                  const MeritEvaluator& evaluate) {
  const float half = peak.merit / 2.0f;
  const double low = halfCrossing(f, g, peak.gridIndex, -1, peak.frequency, half, df, refineFactor, evaluate);
  const double high = halfCrossing(f, g, peak.gridIndex, +1, peak.frequency, half, df, refineFactor, evaluate);
  const double fp = peak.frequency;
  if (!std::isnan(low) && !std::isnan(high)) {
    peak.frequencyHwhm = (high - low) / 2.0;
  } else if (!std::isnan(low)) {
    peak.frequencyHwhm = fp - low;
  } else if (!std::isnan(high)) {
    peak.frequencyHwhm = high - fp;
  } else {
    peak.frequencyHwhm = NaN;
  }
  peak.periodHwhm = peak.frequencyHwhm / (fp * fp);
}

/// The grid points above the one before and not below the one after, in grid order.
std::vector<std::size_t> maximaInGridOrder(std::span<const float> g) {
  std::vector<std::size_t> maxima;
  for (std::size_t k = 1; k + 1 < g.size(); ++k) {
    if (g[k] > g[k - 1] && g[k] >= g[k + 1]) maxima.push_back(k);
  }
  return maxima;
}

/// Whether local maximum a ranks before b: the higher merit first, equal
/// merits in grid order.
bool ranksBefore(std::span<const float> g, std::size_t a, std::size_t b) { return g[a] > g[b] || (g[a] == g[b] && a < b); }

/// The local maxima of G(f), put in rank order only as far as they are
/// asked for: a search takes a few hundred of thousands, and ordering the
/// rest would cost more than finding the peaks. The first count() are in
/// the order localMaxima gives them.
class RankedMaxima {
 public:
  explicit RankedMaxima(std::span<const float> g) : g_(g), maxima_(maximaInGridOrder(g)) {}
  std::size_t size() const { return maxima_.size(); }
  /// The maximum of rank r (from 0); ranks up to r are ordered first.
  std::size_t operator[](std::size_t r) {
    if (r >= ranked_) {
      const std::size_t through = std::min(maxima_.size(), std::max(r + 1, ranked_ + RANK_STEP));
      std::partial_sort(maxima_.begin() + static_cast<std::ptrdiff_t>(ranked_),
                        maxima_.begin() + static_cast<std::ptrdiff_t>(through), maxima_.end(),
                        [this](std::size_t a, std::size_t b) { return ranksBefore(g_, a, b); });
      ranked_ = through;
    }
    return maxima_[r];
  }

 private:
  static constexpr std::size_t RANK_STEP = 64;
  std::span<const float> g_;
  std::vector<std::size_t> maxima_;
  std::size_t ranked_ = 0;
};

/// How many of the maxima (strongest first) are refined before the ranking.
std::size_t candidateCount(std::span<const float> g, RankedMaxima& maxima) {
  if (maxima.size() == 0) return 0;
  const double threshold = CANDIDATE_FRACTION * static_cast<double>(g[maxima[0]]);
  // Counting stops at the most that are ever taken.
  std::size_t n = 0;
  while (n < maxima.size() && n < MAX_CANDIDATES && static_cast<double>(g[maxima[n]]) >= threshold) ++n;
  return std::min(maxima.size(), std::clamp(n, MIN_CANDIDATES, MAX_CANDIDATES));
}

}  // namespace

std::string PeakLabel::text() const {
  auto signedK = [](int step, const char* unit) {
    return std::string(step < 0 ? "-" : "+") + std::to_string(std::abs(step)) + unit;
  };
  switch (relation) {
    case PeakRelation::Best:
      return "best";
    case PeakRelation::Harmonic:
      return std::string(n > m ? "harmonic " : "subharmonic ") + std::to_string(n) + "/" + std::to_string(m) + " of 1";
    case PeakRelation::DailyAlias:
      return "daily alias of 1 (" + signedK(k, sidereal ? " sidereal c/d" : " c/d") + ")";
    case PeakRelation::YearlyAlias:
      return "yearly alias of 1 (" + signedK(k, "/365.25 c/d") + ")";
    case PeakRelation::None:
      break;
  }
  return "none";
}

std::string SamplingAlias::text() const { return std::to_string(k) + (sidereal ? " sidereal c/d" : " c/d"); }

std::vector<std::size_t> localMaxima(std::span<const float> g) {
  std::vector<std::size_t> maxima = maximaInGridOrder(g);
  std::sort(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) { return ranksBefore(g, a, b); });
  return maxima;
}

std::vector<std::size_t> selectPeaks(std::span<const float> f, std::span<const float> g, double minSeparation,
                                     std::size_t count) {
  std::vector<std::size_t> taken;
  for (std::size_t k : localMaxima(g)) {
    if (taken.size() >= count) break;
    const bool apart = std::all_of(taken.begin(), taken.end(), [&](std::size_t t) {
      return std::fabs(static_cast<double>(f[k]) - static_cast<double>(f[t])) >= minSeparation;
    });
    if (apart) taken.push_back(k);
  }
  return taken;
}

Peak refinePeak(std::span<const float> f, std::span<const float> g, std::size_t index, double df, int refineFactor,
                const MeritEvaluator& evaluate) {
  // 1. The maximum on f(k) +- df at df / refineFactor.
  std::vector<float> window;
  appendWindow(window, f[index], df, refineFactor);
  const std::vector<float> windowG = evaluate(window);
  Peak peak = maximumOf(f, g, index, window, windowG);
  // 2. The half-maximum crossings below and above.
  measureWidth(peak, f, g, df, refineFactor, evaluate);
  return peak;
}

PeakLabel labelFor(double f, double f1, double tolerance) {
  // The nearest candidate of one kind within the tolerance (ties: the first considered).
  struct Nearest {
    PeakLabel label;
    double distance = std::numeric_limits<double>::infinity();
    void consider(double candidate, double at, double tolerance, PeakLabel l) {
      const double d = std::fabs(at - candidate);
      if (d <= tolerance && d < distance) {
        distance = d;
        label = l;
      }
    }
  };
  Nearest harmonic, daily, yearly;
  for (int n = 1; n <= MAX_HARMONIC; ++n) {
    for (int m = 1; m <= MAX_HARMONIC; ++m) {
      if (n == m || greatestCommonDivisor(n, m) != 1) continue;
      harmonic.consider(f1 * n / m, f, tolerance, {PeakRelation::Harmonic, n, m, 0, false});
    }
  }
  // The smallest shift that fits names a daily alias: a large k whose shift
  // below zero reflects near f is a coincidence of the fold, not the alias.
  for (int k = 1; k <= MAX_DAILY_ALIAS && daily.label.relation == PeakRelation::None; ++k) {
    const double solar = k, sidereal = k * SIDEREAL_CYCLES_PER_DAY;
    daily.consider(f1 + solar, f, tolerance, {PeakRelation::DailyAlias, 0, 0, k, false});
    daily.consider(std::fabs(f1 - solar), f, tolerance, {PeakRelation::DailyAlias, 0, 0, -k, false});
    daily.consider(f1 + sidereal, f, tolerance, {PeakRelation::DailyAlias, 0, 0, k, true});
    daily.consider(std::fabs(f1 - sidereal), f, tolerance, {PeakRelation::DailyAlias, 0, 0, -k, true});
  }
  for (int k = 1; k <= MAX_YEARLY_ALIAS; ++k) {
    yearly.consider(f1 + k / DAYS_PER_YEAR, f, tolerance, {PeakRelation::YearlyAlias, 0, 0, k, false});
    yearly.consider(f1 - k / DAYS_PER_YEAR, f, tolerance, {PeakRelation::YearlyAlias, 0, 0, -k, false});
  }
  const Nearest* best = &harmonic;
  for (const Nearest* kind : {&daily, &yearly}) {
    if (kind->distance < best->distance) best = kind;
  }
  return best->label;
}

double widthOf(const Peak& peak, double span) {
  if (std::isfinite(peak.frequencyHwhm)) return peak.frequencyHwhm;
  return span > 0.0 ? 0.5 / span : 0.0;
}

double toleranceFloor(double span, double df, int refineFactor) {
  return std::max(span > 0.0 ? TOLERANCE_FLOOR_WIDTH / span : 0.0, TOLERANCE_FLOOR_STEPS * df / refineFactor);
}

double labelTolerance(const Peak& a, const Peak& b, double span, double df, int refineFactor) {
  return std::max(toleranceFloor(span, df, refineFactor), std::hypot(widthOf(a, span), widthOf(b, span)));
}

std::optional<SamplingAlias> samplingAliasOf(double f, double tolerance) {
  std::optional<SamplingAlias> found;
  double nearest = std::numeric_limits<double>::infinity();
  for (const bool sidereal : {false, true}) {
    const double day = sidereal ? SIDEREAL_CYCLES_PER_DAY : 1.0;
    const double k = std::round(f / day);
    if (!(k >= 1.0 && k <= static_cast<double>(std::numeric_limits<int>::max()))) continue;
    const double d = std::fabs(f - k * day);
    if (d <= tolerance && d < nearest) {
      nearest = d;
      found = SamplingAlias{static_cast<int>(k), sidereal};
    }
  }
  return found;
}

std::vector<Peak> findPeaks(std::span<const float> frequencies, std::span<const float> merits, double span, double df,
                            std::size_t count, int refineFactor, const MeritEvaluator& evaluate) {
  const double width = span > 0.0 ? 1.0 / span : df;
  RankedMaxima maxima(merits);
  std::vector<Peak> peaks;
  // 1. The candidates, a chunk at a time (the first: candidateCount), each
  //    refined (every window of a chunk in one evaluation), ranked by refined
  //    merit, and taken when a peak width from every peak already taken. The
  //    chunks do not depend on `count`, so neither does any peak taken.
  std::size_t from = 0, to = candidateCount(merits, maxima);
  while (peaks.size() < count && from < maxima.size()) {
    std::vector<float> windows;
    std::vector<std::size_t> starts;
    for (std::size_t c = from; c < to; ++c) {
      starts.push_back(windows.size());
      appendWindow(windows, frequencies[maxima[c]], df, refineFactor);
    }
    starts.push_back(windows.size());
    const std::vector<float> windowsG = evaluate(windows);
    std::vector<Peak> chunk;
    for (std::size_t c = from; c < to; ++c) {
      const std::size_t a = starts[c - from], b = starts[c - from + 1];
      chunk.push_back(maximumOf(frequencies, merits, maxima[c], std::span(windows).subspan(a, b - a),
                                std::span(windowsG).subspan(a, b - a)));
    }
    std::stable_sort(chunk.begin(), chunk.end(), [](const Peak& x, const Peak& y) { return x.merit > y.merit; });
    for (Peak& p : chunk) {
      if (peaks.size() >= count) break;
      const bool apart = std::all_of(peaks.begin(), peaks.end(), [&](const Peak& t) {
        return std::fabs(static_cast<double>(p.frequency) - static_cast<double>(t.frequency)) >= width;
      });
      if (apart) peaks.push_back(std::move(p));
    }
    from = to;
    to = std::min(maxima.size(), to + CANDIDATE_CHUNK);
  }
  // 2. The half widths, the labels against the best and its sampling flag.
  for (Peak& p : peaks) measureWidth(p, frequencies, merits, df, refineFactor, evaluate);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    peaks[i].label = i == 0 ? PeakLabel{PeakRelation::Best}
                            : labelFor(peaks[i].frequency, peaks[0].frequency,
                                       labelTolerance(peaks[i], peaks[0], span, df, refineFactor));
  }
  if (!peaks.empty()) {
    peaks[0].sampling = samplingAliasOf(peaks[0].frequency,
                                        std::max(toleranceFloor(span, df, refineFactor), widthOf(peaks[0], span)));
  }
  return peaks;
}

}  // namespace velkstan::lightcurve
