/*
 * Turns the highest merits of permuted copies of a curve into a false-alarm probability for each
 * peak. Both assessSignificance overloads take the same path: a seed is mixed from the name and
 * the user's seed, permutationMaxima collects one maximum per permutation through a drawing
 * callback, a Gumbel distribution is fitted to the maxima, and each peak is then rated against
 * both. The maxima must be in place before the fit, and the fit before the peaks. Nothing is
 * shared between calls, and the random numbers follow from the seed alone.
 */
#include "lightcurve/significance.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

namespace velkstan::lightcurve {

namespace {

std::uint64_t splitmix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// An index below `bound` (>= 1) from the raw outputs: the draws at or above
// the largest multiple of `bound` are rejected, so every index is equally likely.
std::uint64_t below(std::mt19937_64& random, std::uint64_t bound) {
  // Built on the raw generator output because the standard leaves the algorithms of std::shuffle
  // and uniform_int_distribution to each library, which would change the permutations between
  // platforms.
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  for (;;) {
    const std::uint64_t x = random();
    if (x < limit) return x % bound;
  }
}

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

}  // namespace

std::uint64_t curveSeed(std::string_view name, std::uint64_t seed) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : name) {
    // Whether plain char is signed varies by platform; without the cast, names with bytes above
    // 127 would seed differently.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return splitmix64(hash ^ splitmix64(seed));
}

// Fisher-Yates shuffle whose result depends only on `seed`, `p` and the length, so permutations
// can be drawn in any sequence. Resetting `order` to the identity first makes its old contents
// irrelevant. For length 3, the swaps choose among 3 and then 2 places, giving the 6 orders equal
// chances.
void drawPermutation(std::uint64_t seed, std::int64_t p, std::span<std::uint32_t> order) {
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::mt19937_64 random(splitmix64(seed + static_cast<std::uint64_t>(p) * 0x9E3779B97F4A7C15ull));
  for (std::size_t i = order.size(); i > 1; --i) {
    const auto j = static_cast<std::size_t>(below(random, i));
    std::swap(order[i - 1], order[j]);
  }
}

void drawBandPermutation(std::uint64_t seed, std::size_t band, std::int64_t p, std::span<std::uint32_t> order) {
  // The band number sits above the low 32 bits, so bands never share a stream while p stays below
  // 2^32: band 1, p = 5 draws as 4294967301. Band 0 draws exactly what a single curve would.
  drawPermutation(seed, p + static_cast<std::int64_t>(band << 32), order);
}

double GumbelFit::transform(double merit) const {
  switch (on) {
    case MaximaScale::Merit: return merit;
    case MaximaScale::Root: return std::pow(merit, 1.0 / exponent);
    // A merit of 0 becomes minus infinity, which exceedance turns into a probability of 1 and
    // fitGumbel answers with an invalid fit.
    case MaximaScale::Log: return merit > 0.0 ? std::log(merit) : -std::numeric_limits<double>::infinity();
  }
  return merit;
}

double GumbelFit::exceedance(double merit, bool* floored) const {
  if (floored != nullptr) *floored = false;
  if (!valid) return NOT_A_NUMBER;
  const double z = (transform(merit) - location) / scale;
  // 1 - exp(-exp(-z)), accurate where it is tiny.
  const double p = -std::expm1(-std::exp(-z));
  // Reached once z passes about 708; the floor keeps the result above zero, and `floored` tells
  // the caller it is only a bound.
  if (!(p >= DBL_MIN)) {
    if (floored != nullptr) *floored = true;
    return DBL_MIN;
  }
  return std::min(p, 1.0);
}

GumbelFit fitGumbel(std::span<const float> maxima, MaximaScale on, double exponent) {
  GumbelFit fit;
  fit.on = on;
  fit.exponent = exponent;
  fit.count = static_cast<int>(maxima.size());
  std::vector<double> x;
  x.reserve(maxima.size());
  for (const float m : maxima) x.push_back(fit.transform(static_cast<double>(m)));
  std::sort(x.begin(), x.end());
  std::size_t different = x.empty() ? 0 : 1;
  for (std::size_t i = 1; i < x.size(); ++i) different += x[i] != x[i - 1] ? 1 : 0;
  // Equal maxima would give sd = 0 and a division by zero below. After sorting, an infinity can
  // only be at an end. The fit returned here keeps its count but is not valid.
  if (different < 3 || !std::isfinite(x.front()) || !std::isfinite(x.back())) return fit;

  // Standardised, so that the scale equation is solved near 1.
  const double n = static_cast<double>(x.size());
  double mean = 0.0;
  for (const double v : x) mean += v;
  mean /= n;
  double var = 0.0;
  for (const double v : x) var += (v - mean) * (v - mean);
  const double sd = std::sqrt(var / n);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = (x[i] - mean) / sd;
  const double low = y.front();
  // The likelihood equation of the scale b: b = mean(y) - sum(y e^(-y/b)) / sum(e^(-y/b)),
  // mean(y) = 0; g(b) = b + sum(y w) / sum(w) rises from below 0 to above 0.
  auto g = [&](double b) {
    double sw = 0.0, syw = 0.0;
    for (const double v : y) {
      // Measuring from the smallest value makes the largest weight exactly 1, so sw cannot
      // underflow to 0 even at b = 1e-4.
      const double w = std::exp(-(v - low) / b);
      sw += w;
      syw += v * w;
    }
    return b + syw / sw;
  };
  double lo = 1e-4, hi = 10.0;
  // Bisection from a width of 10 needs about 54 halvings; the cap of 200 ends it where
  // neighbouring doubles lie further apart than 1e-15.
  for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
    const double mid = 0.5 * (lo + hi);
    (g(mid) < 0.0 ? lo : hi) = mid;
  }
  const double b = 0.5 * (lo + hi);
  double sw = 0.0;
  for (const double v : y) sw += std::exp(-(v - low) / b);
  // Adding `low` back undoes the shift in the weights; the next two lines undo the
  // standardisation.
  const double mu = low - b * std::log(sw / n);
  fit.location = mean + sd * mu;
  fit.scale = sd * b;
  fit.valid = true;

  // Anderson-Darling with the fitted parameters, from the logarithms of F
  // and 1 - F so that neither end loses its digits.
  double sum = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double zi = (x[i] - fit.location) / fit.scale;
    // Pairs the i-th smallest with the i-th largest value, which relies on x being sorted.
    const double zj = (x[x.size() - 1 - i] - fit.location) / fit.scale;
    const double logF = -std::exp(-zi);
    const double logSurvival = std::log(-std::expm1(-std::exp(-zj)));
    sum += (2.0 * static_cast<double>(i + 1) - 1.0) * (logF + logSurvival);
  }
  const double a2 = -n - sum / n;
  fit.andersonDarling = a2 * (1.0 + 0.2 / std::sqrt(n));
  // Only a flag: `valid` stays true, and fapOf still uses a rejected fit.
  fit.rejected = fit.andersonDarling > ANDERSON_DARLING_5_PERCENT;
  return fit;
}

PeakFap fapOf(float merit, std::span<const float> maxima, const GumbelFit& fit) {
  PeakFap r;
  r.merit = merit;
  r.exceeded = std::count_if(maxima.begin(), maxima.end(), [&](float m) { return m >= merit; });
  // Adding 1 to both counts keeps this above zero: with 999 permutations, none exceeding gives
  // 0.001 and four give 0.005.
  r.empirical = static_cast<double>(r.exceeded + 1) / static_cast<double>(maxima.size() + 1);
  r.fitted = fit.exceedance(static_cast<double>(merit), &r.floored);
  // The fit is used only beyond the largest maximum, where counting can no longer resolve the
  // probability.
  if (r.exceeded == 0 && fit.valid) {
    r.method = FapMethod::Fitted;
    r.fap = r.fitted;
  } else {
    r.method = FapMethod::Empirical;
    r.fap = r.empirical;
  }
  return r;
}

namespace {

Significance started(std::string_view name, const SignificanceOptions& options) {
  if (options.permutations < 1) throw std::invalid_argument("the significance needs at least one permutation");
  Significance s;
  s.permutations = options.permutations;
  s.seed = options.seed;
  s.curveSeed = curveSeed(name, options.seed);
  return s;
}

void finish(Significance& s, std::span<const float> peakMerits, const SignificanceOptions& options, double exponent) {
  s.fit = fitGumbel(s.maxima, options.scale, exponent);
  for (const float m : peakMerits) s.peaks.push_back(fapOf(m, s.maxima, s.fit));
}

}  // namespace

Significance assessSignificance(const SearchSetup& setup, const FrequencyGrid& grid, std::span<const float> peakMerits,
                                std::string_view curveName, const SignificanceOptions& options,
                                const ScanOptions& scan) {
  Significance s = started(curveName, options);
  const std::uint64_t seed = s.curveSeed;
  s.maxima = permutationMaxima(setup, grid, options.permutations,
                               [seed](std::int64_t p, std::span<std::uint32_t> order) { drawPermutation(seed, p, order); },
                               scan);
  finish(s, peakMerits, options, static_cast<double>(setup.shape().hiddenCountReal));
  return s;
}

Significance assessSignificance(const MultibandSetup& setup, const FrequencyGrid& grid,
                                std::span<const float> peakMerits, std::string_view objectName,
                                const SignificanceOptions& options, const ScanOptions& scan) {
  Significance s = started(objectName, options);
  const std::uint64_t seed = s.curveSeed;
  s.maxima = permutationMaxima(
      setup, grid, options.permutations,
      [seed, &setup](std::size_t band, std::int64_t p, std::span<std::uint32_t> order) {
        // Keyed by bandIndex(band), not by the loop position the callback receives.
        drawBandPermutation(seed, setup.bandIndex(band), p, order);
      },
      scan);
  // The joint merit is a weighted mean of powers S_b^B_b: where it is large
  // the band of the largest exponent grows fastest, so G^(1/max B) is the
  // scale whose tail is closest to exponential; with equal exponents it is
  // the single curve's scale.
  Real exponent = 1.0f;
  for (std::size_t b = 0; b < setup.bandCount(); ++b) {
    exponent = std::max(exponent, setup.band(b).shape().hiddenCountReal);
  }
  finish(s, peakMerits, options, static_cast<double>(exponent));
  return s;
}

}  // namespace velkstan::lightcurve
