// The trial-frequency grid of a light-curve scan: the range from the options
// (frequencies in cycles per day or periods in days) or the defaults, the step
// from --df or the oversampling of the peak width 1/span, the points formed
// in double precision and rounded to single. Knows nothing of the search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkstan::lightcurve {

/// The default oversampling: ten grid points per peak width 1/span.
inline constexpr double DEFAULT_OVERSAMPLE = 10.0;
/// The default highest frequency, in cycles per day (periods down to 0.1 d).
inline constexpr double DEFAULT_FMAX = 10.0;
/// The default largest number of grid points (--max-points raises it).
inline constexpr std::int64_t DEFAULT_MAX_POINTS = 5'000'000;
/// The largest --max-points taken: 10^12 points would need 8 TB.
inline constexpr std::int64_t MAX_GRID_POINTS = 1'000'000'000'000;
/// A point within this fraction of a step above fmax still counts as inside.
inline constexpr double GRID_END_TOLERANCE = 1e-9;

struct GridOptions {
  std::optional<double> fmin, fmax, df, pmin, pmax, oversample;
  std::int64_t maxPoints = DEFAULT_MAX_POINTS;
};

struct GridPlan {
  double fmin = 0.0, fmax = 0.0, df = 0.0;
  /// The oversampling that gave df; 0 when --df was given.
  double oversample = 0.0;
  bool fminDefault = false, fmaxDefault = false;
  /// fmin + k df for k = 0, 1, ... while inside [fmin, fmax], each rounded to single.
  std::vector<float> frequencies;
  std::int64_t points() const { return static_cast<std::int64_t>(frequencies.size()); }
};

/// Plans the grid for observations spanning `span` days. Defaults: fmin =
/// 1/span, fmax = DEFAULT_FMAX, df = 1/(oversample x span). Throws ScanError:
/// Usage for contradictory or out-of-range options (--fmin with --pmax,
/// fmax <= fmin, a step of zero), Usage for a grid above maxPoints or one whose
/// neighbouring points round to the same single-precision frequency (each
/// message says what to change), Search for span 0 without --df.
/// Example: fmin 0, fmax 1, df 0.125 gives the 9 points 0, 0.125, ..., 1.
GridPlan planGrid(const GridOptions& options, double span);

/// The spacing of single-precision numbers at |x| (the unit in the last place).
double singleSpacingAt(double x);

}  // namespace velkstan::lightcurve
