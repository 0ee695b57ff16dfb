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
      return "daily alias of 1 (" + signedK(k, " c/d") + ")";
    case PeakRelation::YearlyAlias:
      return "yearly alias of 1 (" + signedK(k, "/365.25 c/d") + ")";
    case PeakRelation::None:
      break;
  }
  return "none";
}

std::vector<std::size_t> selectPeaks(std::span<const float> f, std::span<const float> g, double minSeparation,
                                     std::size_t count) {
  std::vector<std::size_t> maxima;
  for (std::size_t k = 1; k + 1 < g.size(); ++k) {
    if (g[k] > g[k - 1] && g[k] >= g[k + 1]) maxima.push_back(k);
  }
  std::stable_sort(maxima.begin(), maxima.end(), [&](std::size_t a, std::size_t b) { return g[a] > g[b]; });
  std::vector<std::size_t> taken;
  for (std::size_t k : maxima) {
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
  Peak peak;
  peak.gridIndex = index;
  peak.coarseFrequency = f[index];
  peak.coarseMerit = g[index];
  // 1. The maximum on f(k) +- df at df / refineFactor, in increasing frequency
  //    (equal merits keep the lower frequency).
  std::vector<float> window;
  const double centre = f[index];
  for (int j = -refineFactor; j <= refineFactor; ++j) {
    const float x = static_cast<float>(centre + df * j / refineFactor);
    if (x >= 0.0f) window.push_back(x);
  }
  const std::vector<float> windowG = evaluate(window);
  peak.frequency = peak.coarseFrequency;
  peak.merit = peak.coarseMerit;
  for (std::size_t j = 0; j < window.size(); ++j) {
    if (windowG[j] > peak.merit) {
      peak.frequency = window[j];
      peak.merit = windowG[j];
    }
  }
  // 2. The half-maximum crossings below and above.
  const float half = peak.merit / 2.0f;
  const double low = halfCrossing(f, g, index, -1, peak.frequency, half, df, refineFactor, evaluate);
  const double high = halfCrossing(f, g, index, +1, peak.frequency, half, df, refineFactor, evaluate);
  const double fp = peak.frequency;
  if (!std::isnan(low) && !std::isnan(high)) {
    peak.hwhm = (high - low) / 2.0;
  } else if (!std::isnan(low)) {
    peak.hwhm = fp - low;
  } else if (!std::isnan(high)) {
    peak.hwhm = high - fp;
  } else {
    peak.hwhm = NaN;
  }
  peak.periodHwhm = peak.hwhm / (fp * fp);
  return peak;
}

PeakLabel labelFor(double f, double f1, double tolerance) {
  PeakLabel best;
  double nearest = tolerance;
  auto consider = [&](double candidate, PeakLabel label) {
    const double d = std::fabs(f - candidate);
    if (d <= nearest && (best.relation == PeakRelation::None || d < nearest)) {
      nearest = d;
      best = label;
    }
  };
  for (int n = 1; n <= MAX_HARMONIC; ++n) {
    for (int m = 1; m <= MAX_HARMONIC; ++m) {
      if (n == m || greatestCommonDivisor(n, m) != 1) continue;
      consider(f1 * n / m, {PeakRelation::Harmonic, n, m, 0});
    }
  }
  for (int k = 1; k <= MAX_DAILY_ALIAS; ++k) {
    consider(f1 + k, {PeakRelation::DailyAlias, 0, 0, k});
    consider(std::fabs(f1 - k), {PeakRelation::DailyAlias, 0, 0, -k});
  }
  for (int k = 1; k <= MAX_YEARLY_ALIAS; ++k) {
    consider(f1 + k / DAYS_PER_YEAR, {PeakRelation::YearlyAlias, 0, 0, k});
    consider(f1 - k / DAYS_PER_YEAR, {PeakRelation::YearlyAlias, 0, 0, -k});
  }
  return best;
}

std::vector<Peak> findPeaks(std::span<const float> frequencies, std::span<const float> merits, double span, double df,
                            std::size_t count, int refineFactor, const MeritEvaluator& evaluate) {
  const double width = span > 0.0 ? 1.0 / span : df;
  std::vector<Peak> peaks;
  for (std::size_t index : selectPeaks(frequencies, merits, width, count)) {
    peaks.push_back(refinePeak(frequencies, merits, index, df, refineFactor, evaluate));
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.merit > b.merit; });
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    peaks[i].label = i == 0 ? PeakLabel{PeakRelation::Best}
                            : labelFor(peaks[i].frequency, peaks[0].frequency, 0.5 * width);
  }
  return peaks;
}

}  // namespace velkstan::lightcurve
