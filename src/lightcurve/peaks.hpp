// The peaks of a periodogram: the strongest local maxima at least a peak width
// apart, each refined by a finer scan around it, its half width at half
// maximum as the uncertainty, and a label relating it to the best peak
// (harmonic, daily or yearly alias). The merits come from a caller-given
// evaluator, so this module knows nothing of how G(f) is computed.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velkstan::lightcurve {

/// The refinement scan steps df / REFINE_FACTOR around each peak.
inline constexpr int REFINE_FACTOR = 20;
inline constexpr int DEFAULT_PEAKS = 5;
/// Harmonic labels try n/m x f1 for 1 <= n, m <= MAX_HARMONIC.
inline constexpr int MAX_HARMONIC = 4;
/// Daily aliases f1 +- k c/d for k = 1..MAX_DAILY_ALIAS; yearly ones for k = 1..MAX_YEARLY_ALIAS.
inline constexpr int MAX_DAILY_ALIAS = 4;
inline constexpr int MAX_YEARLY_ALIAS = 2;
inline constexpr double DAYS_PER_YEAR = 365.25;

/// The merits at the given single-precision frequencies, in their order.
using MeritEvaluator = std::function<std::vector<float>(const std::vector<float>& frequencies)>;

enum class PeakRelation { Best, Harmonic, DailyAlias, YearlyAlias, None };

struct PeakLabel {
  PeakRelation relation = PeakRelation::None;
  int n = 0, m = 0;  // Harmonic: frequency = n/m x f1
  int k = 0;         // aliases: frequency = |f1 + k| c/d or f1 + k/365.25 c/d (k signed)
  /// "best", "harmonic 2/1 of 1", "subharmonic 1/2 of 1", "daily alias of 1 (-1 c/d)",
  /// "yearly alias of 1 (+1/365.25 c/d)", "none".
  std::string text() const;
};

struct Peak {
  std::size_t gridIndex = 0;   // 0-based index of the grid point it was found at
  float coarseFrequency = 0.0f;
  float coarseMerit = 0.0f;
  float frequency = 0.0f;      // the refined maximum
  float merit = 0.0f;
  /// Half width at half maximum in c/d, and the period's 1/f^2 x that; NaN
  /// when G(f) stays above half the peak to both ends of the grid.
  double hwhm = 0.0, periodHwhm = 0.0;
  double period() const { return 1.0 / static_cast<double>(frequency); }
  PeakLabel label;
};

/// 0-based indices of the grid's local maxima, strongest first: points whose
/// merit is above the point before and not below the point after (the two
/// ends of the grid are not peaks), taken greedily by merit (ties: lower
/// index) when at least `minSeparation` from every one already taken, until
/// `count`. Example: merits 0 3 1 5 2 at spacing 1, separation 1.5: {3, 1}.
std::vector<std::size_t> selectPeaks(std::span<const float> frequencies, std::span<const float> merits,
                                     double minSeparation, std::size_t count);

/// Refines one selected peak: a scan of the grid step df around it at df /
/// refineFactor gives the maximum, then the half-maximum crossings on each
/// side (found on the grid, placed at df / refineFactor and interpolated
/// linearly) give the HWHM. One side that never falls below half uses the
/// other side's width alone.
Peak refinePeak(std::span<const float> frequencies, std::span<const float> merits, std::size_t index, double df,
                int refineFactor, const MeritEvaluator& evaluate);

/// The label of a frequency f relative to the best f1: the nearest candidate
/// within `tolerance` c/d among n/m x f1, |f1 +- k| and f1 +- k/365.25
/// (ties in that order), else None.
PeakLabel labelFor(double f, double f1, double tolerance);

/// Everything above: selection (separation 1/span), refinement, labels
/// (tolerance half a peak width, 0.5/span), ranked by refined merit.
std::vector<Peak> findPeaks(std::span<const float> frequencies, std::span<const float> merits, double span, double df,
                            std::size_t count, int refineFactor, const MeritEvaluator& evaluate);

}  // namespace velkstan::lightcurve
