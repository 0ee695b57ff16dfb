// The significance of peaks by permutation: the portable draw, the Gumbel
// fit and its goodness-of-fit statistic, the FAP of a merit, the calibration
// on pure noise at survey cadences (modest here; bench/fap_calibration_bench
// has the fuller one), a strong signal's small fitted FAP, and the same
// numbers on one processor and on all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "lightcurve/scan.hpp"
#include "lightcurve/significance.hpp"
#include "search/search.hpp"
#include "support/cadences.hpp"
#include "util/processors.hpp"

namespace velkstan::lightcurve {
namespace {

using velkstan::testing::Cadence;
using velkstan::testing::Draw;

TEST(SignificanceDraw, SeedsAndOrdersAreFixedByTheirDefinition) {
  // The values any standard library must give: FNV-1a, splitmix64 and
  // std::mt19937_64 are all fixed, and the shuffle uses no distribution.
  EXPECT_EQ(curveSeed("star.dat", DEFAULT_SIGNIFICANCE_SEED), 5430529511324922555ull);
  std::vector<std::uint32_t> order(10);
  drawPermutation(5430529511324922555ull, 3, order);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 8, 6, 0, 4, 5, 3, 7, 9, 1}));
  EXPECT_NE(curveSeed("star.dat", 1), curveSeed("star.dat", 2));
  EXPECT_NE(curveSeed("star.dat", 1), curveSeed("star2.dat", 1));
}

TEST(SignificanceDraw, EveryOrderIsAPermutationAndPositionsAreUniform) {
  const std::size_t n = 7;
  const int draws = 7000;
  std::vector<int> count(n * n, 0);  // count[i * n + value]
  std::vector<std::uint32_t> order(n);
  for (int p = 0; p < draws; ++p) {
    drawPermutation(99, p, order);
    std::vector<std::uint32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
    for (std::size_t i = 0; i < n; ++i) ++count[i * n + order[i]];
  }
  // Each cell is binomial(7000, 1/7): 1000 +- 29.3; five sigma.
  for (const int c : count) EXPECT_NEAR(c, 1000, 147);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}}) {
    std::vector<std::uint32_t> tiny(size);
    drawPermutation(1, 0, tiny);
    for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(tiny[i], i);
  }
}

std::vector<float> gumbelSample(double location, double scale, int n, std::uint64_t seed, bool exponentiate) {
  Draw draw(seed);
  std::vector<float> x;
  for (int i = 0; i < n; ++i) {
    const double g = location - scale * std::log(-std::log(1.0 - draw.uniform()));
    x.push_back(static_cast<float>(exponentiate ? std::exp(g) : g));
  }
  return x;
}

TEST(SignificanceFit, RecoversAGumbelOnEachScaleAndRejectsWhatIsNotOne) {
  struct Row {
    const char* name;
    MaximaScale on;
    double exponent;
    std::vector<float> sample;
    bool gumbel;
  };
  std::vector<float> normal;
  Draw draw(4);
  for (int i = 0; i < 4000; ++i) normal.push_back(static_cast<float>(3.0 + draw.normal()));
  std::vector<float> squares;  // Gumbel in the root of G with the exponent 2
  for (const float g : gumbelSample(2.0, 0.5, 4000, 5, false)) squares.push_back(g * g);
  const Row rows[] = {
      {"merit scale", MaximaScale::Merit, 1.0, gumbelSample(2.0, 0.5, 4000, 1, false), true},
      {"log scale", MaximaScale::Log, 1.0, gumbelSample(2.0, 0.5, 4000, 2, true), true},
      {"root scale", MaximaScale::Root, 2.0, squares, true},
      {"normal on the merit scale", MaximaScale::Merit, 1.0, normal, false},
  };
  for (const Row& r : rows) {
    const GumbelFit fit = fitGumbel(r.sample, r.on, r.exponent);
    ASSERT_TRUE(fit.valid) << r.name;
    EXPECT_EQ(fit.count, 4000);
    if (r.gumbel) {
      // Standard errors about 0.009 (location) and 0.006 (scale): five of them.
      EXPECT_NEAR(fit.location, 2.0, 0.045) << r.name;
      EXPECT_NEAR(fit.scale, 0.5, 0.03) << r.name;
      // Below the 1 % critical value (1.038): a true Gumbel passes that but once in a hundred.
      EXPECT_LT(fit.andersonDarling, 1.038) << r.name;
    } else {
      EXPECT_TRUE(fit.rejected) << r.name << ": A2* = " << fit.andersonDarling;
      EXPECT_GT(fit.andersonDarling, 3.0) << r.name;
    }
  }
  EXPECT_FALSE(fitGumbel(std::vector<float>{1.0f, 1.0f, 2.0f}, MaximaScale::Merit, 1.0).valid);
  EXPECT_FALSE(fitGumbel(std::vector<float>{}, MaximaScale::Merit, 1.0).valid);
}

TEST(SignificanceFap, EmpiricalCountsFittedBeyondTheMaximaNeverZero) {
  const std::vector<float> maxima = gumbelSample(1.0, 0.1, 99, 7, false);
  const GumbelFit fit = fitGumbel(maxima, MaximaScale::Merit, 1.0);
  std::vector<float> sorted = maxima;
  std::sort(sorted.begin(), sorted.end());
  struct Row {
    float merit;
    std::int64_t exceeded;
    FapMethod method;
  };
  const Row rows[] = {
      {sorted.front() - 1.0f, 99, FapMethod::Empirical},  // below every maximum: (99 + 1) / 100 = 1
      {sorted[49], 50, FapMethod::Empirical},             // ties count as reached
      {sorted.back(), 1, FapMethod::Empirical},
      {sorted.back() + 0.01f, 0, FapMethod::Fitted},
      {100.0f, 0, FapMethod::Fitted},                     // the fit's tail is far below DBL_MIN
  };
  for (const Row& r : rows) {
    const PeakFap f = fapOf(r.merit, maxima, fit);
    EXPECT_EQ(f.exceeded, r.exceeded) << r.merit;
    EXPECT_DOUBLE_EQ(f.empirical, static_cast<double>(r.exceeded + 1) / 100.0);
    EXPECT_EQ(f.method, r.method);
    EXPECT_GT(f.fap, 0.0);
    EXPECT_GT(f.fitted, 0.0);
    EXPECT_EQ(f.fap, r.method == FapMethod::Fitted ? f.fitted : f.empirical);
  }
  const PeakFap far = fapOf(100.0f, maxima, fit);
  EXPECT_TRUE(far.floored);
  EXPECT_EQ(far.fitted, DBL_MIN);
  const PeakFap near = fapOf(sorted.back() + 0.01f, maxima, fit);
  EXPECT_FALSE(near.floored);
  EXPECT_LT(near.fitted, 0.05);
  // Without a fit the number is the empirical one, 1 / (P + 1) at the least.
  const GumbelFit none = fitGumbel(std::vector<float>{1.0f}, MaximaScale::Merit, 1.0);
  const PeakFap alone = fapOf(5.0f, std::vector<float>{1.0f}, none);
  EXPECT_EQ(alone.method, FapMethod::Empirical);
  EXPECT_DOUBLE_EQ(alone.fap, 0.5);
  EXPECT_TRUE(std::isnan(alone.fitted));
}

struct Curve {
  std::vector<float> times, values;
};

Curve curveOf(Cadence cadence, int n, Draw& draw, double amplitude, double period) {
  const std::vector<double> t = velkstan::testing::cadenceTimes(cadence, n, draw);
  Curve c;
  for (const double x : t) {
    c.times.push_back(static_cast<float>(x - t.front()));
    c.values.push_back(static_cast<float>(amplitude * std::sin(6.283185307179586 * x / period) + draw.normal()));
  }
  return c;
}

class Highest final : public ScanObserver {
 public:
  Real best = 0.0f;
  void take(const ScanPoint& p, const std::byte*) override { best = std::max(best, p.merit); }
};

struct Assessed {
  Significance significance;
  Real highest = 0.0f;
};

Assessed assess(const Curve& c, const std::string& name, int permutations, const FrequencyGrid& grid, int processors) {
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values, fixedNetwork(defaultBinsFor(c.times.size())));
  ScanOptions options;
  options.processors = processors;
  Highest highest;
  scanGrid(setup, grid, highest, options);
  SignificanceOptions so;
  so.permutations = permutations;
  const std::vector<float> peaks{highest.best};
  return {assessSignificance(setup, grid, peaks, name, so, options), highest.best};
}

TEST(SignificanceCalibration, NoiseCurvesAtSurveyCadencesGiveFapAtMostAWithShareA) {
  // 300 pure-noise curves, 40 observations in clumps of a scanning mission,
  // 99 permutations, 400 trial frequencies: the share of curves whose best
  // peak has a FAP at most a is a within three binomial sigmas.
  constexpr int CURVES = 300;
  const FrequencyGrid grid = FrequencyGrid::stepped(0.05f, 5.0f, 4.95f / 400.0f);
  const double levels[] = {0.01, 0.05, 0.1};
  int empirical[3] = {}, fitted[3] = {};
  Draw draw(2024);
  for (int i = 0; i < CURVES; ++i) {
    const Curve c = curveOf(Cadence::Clumps, 40, draw, 0.0, 1.0);
    const Assessed a = assess(c, "noise" + std::to_string(i) + ".dat", 99, grid, availableProcessors());
    const PeakFap& f = a.significance.peaks.front();
    for (int l = 0; l < 3; ++l) {
      empirical[l] += f.empirical <= levels[l] + 1e-12 ? 1 : 0;
      fitted[l] += f.fitted <= levels[l] ? 1 : 0;
    }
  }
  for (int l = 0; l < 3; ++l) {
    const double expected = CURVES * levels[l];
    const double sigma = std::sqrt(CURVES * levels[l] * (1.0 - levels[l]));
    EXPECT_NEAR(empirical[l], expected, 3.0 * sigma) << "empirical, a = " << levels[l];
    EXPECT_NEAR(fitted[l], expected, 3.0 * sigma) << "fitted, a = " << levels[l];
  }
}

TEST(SignificanceCalibration, AStrongSignalGetsASmallFapFromTheFit) {
  Draw draw(77);
  const Curve c = curveOf(Cadence::Seasons, 120, draw, 1.5, 0.61);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 5.0f, 0.0005f);
  const Assessed a = assess(c, "signal.dat", 100, grid, availableProcessors());
  const PeakFap& f = a.significance.peaks.front();
  EXPECT_EQ(f.method, FapMethod::Fitted);
  EXPECT_EQ(f.exceeded, 0);
  EXPECT_LT(f.fap, 1e-6);
  EXPECT_GT(f.fap, 0.0);
  EXPECT_DOUBLE_EQ(f.empirical, 1.0 / 101.0);
}

TEST(SignificanceCalibration, SameNumbersOnOneProcessorAndOnAll) {
  Draw draw(31);
  const Curve c = curveOf(Cadence::Seasons, 300, draw, 0.3, 0.47);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 6.0f, 0.0004f);
  const Assessed one = assess(c, "same.dat", 64, grid, 1);
  const Assessed all = assess(c, "same.dat", 64, grid, std::max(availableProcessors(), 4));
  EXPECT_EQ(one.significance.curveSeed, all.significance.curveSeed);
  ASSERT_EQ(one.significance.maxima.size(), 64u);
  EXPECT_EQ(one.significance.maxima, all.significance.maxima);
  EXPECT_EQ(one.significance.fit.location, all.significance.fit.location);
  EXPECT_EQ(one.significance.fit.scale, all.significance.fit.scale);
  EXPECT_EQ(one.significance.peaks.front().fap, all.significance.peaks.front().fap);
  // Another name draws other permutations.
  const Assessed other = assess(c, "other.dat", 64, grid, 1);
  EXPECT_NE(one.significance.maxima, other.significance.maxima);
}

}  // namespace
}  // namespace velkstan::lightcurve
