// The false-alarm probability of a light curve's peaks by permutation: the
// curve's normalised values exchanged among its times P times (a seeded,
// portable draw), the largest G(f) over the grid of each permuted curve
// (permutationMaxima in search/search.hpp), and for each peak the share of
// permuted curves whose maximum reaches the peak's G, with a Gumbel
// distribution fitted to the maxima for the peaks beyond them all.
// docs/significance.md says what the numbers mean and what they do not.
// Knows nothing of files, outputs or the command line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "search/multiband.hpp"
#include "search/search.hpp"

namespace velkstan::lightcurve {

/// The permutations drawn when none are asked for.
inline constexpr int DEFAULT_PERMUTATIONS = 100;
/// The seed mixed with each curve's name when none is given.
inline constexpr std::uint64_t DEFAULT_SIGNIFICANCE_SEED = 20240611;

/// The seed of one curve: the 64-bit FNV-1a hash of its name mixed with
/// `seed` by the splitmix64 finaliser. Fixed by its definition, so the same
/// name gives the same permutations on any machine, alone or in a batch.
std::uint64_t curveSeed(std::string_view name, std::uint64_t seed);

/// Permutation p of 0..order.size()-1 for a curve: a std::mt19937_64 (whose
/// sequence the C++ standard fixes) seeded with splitmix64(curveSeed + p x
/// 2^64/phi), and a Fisher-Yates shuffle drawing each index from the raw
/// 64-bit outputs by rejection (no standard distribution, whose results
/// differ between standard libraries). Example: sizes 0 and 1 give the
/// identity; the same arguments give the same order everywhere.
void drawPermutation(std::uint64_t curveSeed, std::int64_t p, std::span<std::uint32_t> order);

/// Permutation p of band `band` (its index among the object's bands) of an
/// object searched over its bands: the curve's permutation p + band x 2^32,
/// drawPermutation(curveSeed, p + band x 2^32, order). The bands' draws are
/// distinct members of the one stream (p stays below 2^31), each depends
/// only on (name, seed, band, p), and band 0 draws as a single curve does.
void drawBandPermutation(std::uint64_t curveSeed, std::size_t band, std::int64_t p, std::span<std::uint32_t> order);

/// The scale the extreme-value distribution is fitted on.
enum class MaximaScale {
  Merit,  // G itself
  Root,   // G^(1/B), B the merit's exponent: proportional to the bin sum
  Log,    // ln G
};

/// A Gumbel distribution, F(x) = exp(-exp(-(x - location) / scale)), fitted
/// by maximum likelihood to the permutation maxima on `on`'s scale, and its
/// Anderson-Darling statistic with estimated parameters.
struct GumbelFit {
  MaximaScale on = MaximaScale::Root;
  double exponent = 1.0;  // B, for the Root scale
  bool valid = false;     // false with fewer than 3 distinct maxima (no fit)
  double location = 0.0, scale = 0.0;
  int count = 0;
  /// A^2 (1 + 0.2 / sqrt(n)); above 0.757 the Gumbel is rejected at 5 %.
  double andersonDarling = 0.0;
  bool rejected = false;
  /// The merit on the fit's scale.
  double transform(double merit) const;
  /// P(max >= merit) under the fit, at least the smallest normal double;
  /// `floored` is set when the fit's own value was below it. NaN when not valid.
  double exceedance(double merit, bool* floored = nullptr) const;
};

/// The 5 % critical value of the modified Anderson-Darling statistic for a
/// Gumbel (extreme-value) distribution with both parameters estimated.
inline constexpr double ANDERSON_DARLING_5_PERCENT = 0.757;

/// Fits the Gumbel to the maxima on the given scale. Example: maxima spread
/// as a Gumbel of location 1 and scale 0.1 give about those parameters and a
/// statistic below the critical value.
GumbelFit fitGumbel(std::span<const float> maxima, MaximaScale on, double exponent);

enum class FapMethod {
  Empirical,  // (k + 1) / (P + 1)
  Fitted,     // the Gumbel fit: the peak is above every permutation maximum
};

/// The false-alarm probability of one peak.
struct PeakFap {
  float merit = 0.0f;        // the peak's G on the grid (not the refined G)
  std::int64_t exceeded = 0; // k: permutation maxima at or above it
  double empirical = 1.0;    // (k + 1) / (P + 1)
  double fitted = 0.0;       // the fit's P(max >= G); NaN without a fit
  bool floored = false;      // the fit gave less than the smallest normal double, which is given
  FapMethod method = FapMethod::Empirical;
  double fap = 1.0;          // the number to report: `fitted` when k = 0 and there is a fit, else `empirical`
};

struct SignificanceOptions {
  int permutations = DEFAULT_PERMUTATIONS;
  std::uint64_t seed = DEFAULT_SIGNIFICANCE_SEED;
  MaximaScale scale = MaximaScale::Root;
};

struct Significance {
  int permutations = 0;
  std::uint64_t seed = 0, curveSeed = 0;
  std::vector<float> maxima;  // by permutation number
  GumbelFit fit;
  std::vector<PeakFap> peaks;  // in the order of the merits given
};

/// The FAP of a merit against the permutation maxima and their fit.
PeakFap fapOf(float merit, std::span<const float> maxima, const GumbelFit& fit);

/// The whole assessment of one curve: options.permutations permutations of
/// the setup's normalised values drawn for `curveName`, their maxima over
/// `grid` on options' processors, the fit, and the FAP of each merit in
/// `peakMerits` (the peaks' G on that same grid). Throws what
/// permutationMaxima throws (a Failure of the merit rules, carrying the grid
/// index) and std::invalid_argument for fewer than 1 permutation.
Significance assessSignificance(const SearchSetup& setup, const FrequencyGrid& grid, std::span<const float> peakMerits,
                                std::string_view curveName, const SignificanceOptions& options,
                                const ScanOptions& scan = {});

/// The same for an object searched over its bands: each band's values
/// permuted among its own times (drawBandPermutation, the band numbered by
/// setup.bandIndex), the largest joint merit of each permuted object over
/// `grid`, and the fit on the scale G^(1/B) with B the largest exponent of
/// the bands searched (docs/significance.md says why). With one band it is
/// the single curve's assessment of that band, bit for bit.
Significance assessSignificance(const MultibandSetup& setup, const FrequencyGrid& grid,
                                std::span<const float> peakMerits, std::string_view objectName,
                                const SignificanceOptions& options, const ScanOptions& scan = {});

}  // namespace velkstan::lightcurve
