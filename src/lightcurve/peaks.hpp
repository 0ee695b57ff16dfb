// The peaks of a periodogram: the grid's strongest local maxima refined by a
// finer scan around each, ranked by their refined merit and taken at least a
// peak width apart, their half width at half maximum as the uncertainty, a
// label relating each to the best peak (harmonic, daily or yearly alias) and
// a flag when the best lies on a multiple of the solar or sidereal day. The
// merits come from a caller-given evaluator, so this module knows nothing of
// how G(f) is computed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velkstan::lightcurve {

/// The refinement scan steps df / REFINE_FACTOR around each peak.
inline constexpr int REFINE_FACTOR = 20;
inline constexpr int DEFAULT_PEAKS = 5;
/// Harmonic labels try n/m x f1 for 1 <= n, m <= MAX_HARMONIC.
inline constexpr int MAX_HARMONIC = 4;
/// Daily aliases f1 +- k c/d and f1 +- k sidereal c/d for k = 1..MAX_DAILY_ALIAS;
/// yearly ones f1 +- k/365.25 c/d for k = 1..MAX_YEARLY_ALIAS.
inline constexpr int MAX_DAILY_ALIAS = 4;
inline constexpr int MAX_YEARLY_ALIAS = 2;
inline constexpr double DAYS_PER_YEAR = 365.25;
/// One cycle per sidereal day in cycles per solar day: ground-based data
/// taken near the same sidereal time each night alias at this step.
inline constexpr double SIDEREAL_CYCLES_PER_DAY = 1.0027379093;

/// The grid maxima refined before the peaks are ranked. G(f) of few
/// observations over a long span is spiky: a peak's top can be much narrower
/// than the grid step, so a maximum low on the grid may refine to the
/// highest. Refined are every local maximum whose grid merit is at least
/// CANDIDATE_FRACTION of the highest one, at least MIN_CANDIDATES and at most
/// MAX_CANDIDATES of them (strongest on the grid first); when these give
/// fewer separated peaks than asked for, the next CANDIDATE_CHUNK maxima follow.
inline constexpr double CANDIDATE_FRACTION = 0.25;
inline constexpr std::size_t MIN_CANDIDATES = 20;
inline constexpr std::size_t MAX_CANDIDATES = 200;
inline constexpr std::size_t CANDIDATE_CHUNK = 20;
/// The floor of a label's tolerance, the larger of: this fraction of the
/// peak width 1/span (an alias sits off the exact shift by noise, often by
/// more than its own half width), and this many fine steps df / refineFactor
/// (the resolution of two refined frequencies).
inline constexpr double TOLERANCE_FLOOR_WIDTH = 0.5;
inline constexpr double TOLERANCE_FLOOR_STEPS = 2.0;

/// The merits at the given single-precision frequencies, in their order.
using MeritEvaluator = std::function<std::vector<float>(const std::vector<float>& frequencies)>;

enum class PeakRelation { Best, Harmonic, DailyAlias, YearlyAlias, None };

struct PeakLabel {
  PeakRelation relation = PeakRelation::None;
  int n = 0, m = 0;  // Harmonic: frequency = n/m x f1
  /// Aliases: frequency = |f1 + k| c/d (sidereal: |f1 + k x SIDEREAL_CYCLES_PER_DAY|)
  /// or f1 + k/365.25 c/d (k signed).
  int k = 0;
  bool sidereal = false;
  /// "best", "harmonic 2/1 of 1", "subharmonic 1/2 of 1", "daily alias of 1 (-1 c/d)",
  /// "daily alias of 1 (+1 sidereal c/d)", "yearly alias of 1 (+1/365.25 c/d)", "none".
  std::string text() const;
};

/// A frequency on k cycles per solar or per sidereal day (k >= 1): a best
/// peak there is likely the sampling's period, not the star's.
struct SamplingAlias {
  int k = 0;
  bool sidereal = false;
  double frequency() const { return sidereal ? k * SIDEREAL_CYCLES_PER_DAY : k; }
  /// "1 c/d", "2 sidereal c/d".
  std::string text() const;
};

struct Peak {
  std::size_t gridIndex = 0;   // 0-based index of the grid point it was found at
  float gridFrequency = 0.0f;
  float gridMerit = 0.0f;
  float frequency = 0.0f;      // the refined maximum
  float merit = 0.0f;
  /// Half width at half maximum in c/d, and the period's 1/f^2 x that; NaN
  /// when G(f) stays above half the peak to both ends of the grid.
  double frequencyHwhm = 0.0, periodHwhm = 0.0;
  double period() const { return 1.0 / static_cast<double>(frequency); }
  PeakLabel label;
  /// The best peak only: set when it lies on a multiple of the day.
  std::optional<SamplingAlias> sampling;
};

/// 0-based indices of the grid's local maxima, strongest first (ties: lower
/// index): points whose merit is above the point before and not below the
/// point after (the two ends of the grid are not peaks).
std::vector<std::size_t> localMaxima(std::span<const float> merits);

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

/// The label of a frequency f relative to the best f1, among the candidates
/// within `tolerance` c/d: the nearest harmonic n/m x f1; the daily alias of
/// the smallest k that has one, |f1 +- k| or |f1 +- k sidereal c/d| (the
/// nearest of these four; a shift below zero reflects at 0); the nearest
/// yearly alias f1 +- k/365.25. The nearest of these three wins (ties in that
/// order), else None. Example: f1 2.499, f 1.5003, tolerance 0.002 is the
/// -1 c/d alias (1.499), not the -4 one (|2.499 - 4| = 1.501).
PeakLabel labelFor(double f, double f1, double tolerance);

/// A peak's width for its label and flag: its HWHM, or half the peak width
/// 1/span when it has none.
double widthOf(const Peak& peak, double span);

/// The least tolerance of a label or flag: TOLERANCE_FLOOR_WIDTH / span, at
/// least TOLERANCE_FLOOR_STEPS fine steps df / refineFactor.
double toleranceFloor(double span, double df, int refineFactor);

/// The tolerance of a label between two peaks: their widths combined in
/// quadrature (the uncertainty of their difference), at least the floor.
double labelTolerance(const Peak& a, const Peak& b, double span, double df, int refineFactor);

/// The multiple of the solar or sidereal day (k >= 1) within `tolerance` of
/// f, the nearer when both are (ties: the solar).
std::optional<SamplingAlias> samplingAliasOf(double f, double tolerance);

/// Everything above: the candidates refined (see CANDIDATE_FRACTION), ranked
/// by refined merit (ties: the stronger on the grid), taken greedily at least
/// a peak width 1/span apart until `count`, then their half widths, labels
/// (labelTolerance) and, for the best, the sampling flag (its own width, at
/// least the floor). The first k peaks are the same for every count >= k.
std::vector<Peak> findPeaks(std::span<const float> frequencies, std::span<const float> merits, double span, double df,
                            std::size_t count, int refineFactor, const MeritEvaluator& evaluate);

}  // namespace velkstan::lightcurve
