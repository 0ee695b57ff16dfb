// The significance of a joint search over bands: the bands' draws are the
// curve's stream offset by band, a strong signal shared by two bands gets a
// small fitted FAP, and the empirical FAPs of pure-noise objects spread over
// (0, 1] as a uniform does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lightcurve/scan.hpp"
#include "lightcurve/significance.hpp"
#include "search/multiband.hpp"
#include "search/search.hpp"
#include "support/cadences.hpp"
#include "util/processors.hpp"

namespace velkstan::lightcurve {
namespace {

using velkstan::testing::Cadence;
using velkstan::testing::Draw;

TEST(BandSignificanceDraw, EachBandIsTheCurvesStreamOffsetByTwoToThe32) {
  const std::uint64_t seed = curveSeed("object.csv", DEFAULT_SIGNIFICANCE_SEED);
  std::vector<std::uint32_t> band(25), curve(25), other(25);
  for (const std::int64_t p : {std::int64_t{0}, std::int64_t{7}, std::int64_t{99}}) {
    drawBandPermutation(seed, 0, p, band);
    drawPermutation(seed, p, curve);
    EXPECT_EQ(band, curve) << p;
    drawBandPermutation(seed, 3, p, band);
    drawPermutation(seed, p + (std::int64_t{3} << 32), curve);
    EXPECT_EQ(band, curve) << p;
    drawBandPermutation(seed, 1, p, other);
    EXPECT_NE(band, other) << p;
  }
}

// The bands of one object: each its own mean, scale and number of
// observations, all on one cadence, a sine of `amplitude` (in noise sigmas)
// at 0.61 d.
struct Object {
  std::vector<std::vector<float>> times, values;
  std::vector<Band> bands() const {
    std::vector<Band> b;
    for (std::size_t i = 0; i < times.size(); ++i) b.push_back({times[i], values[i]});
    return b;
  }
};

Object objectOf(const std::vector<int>& counts, double amplitude, Draw& draw) {
  int n = 0;
  for (const int c : counts) n += c;
  const std::vector<double> t = velkstan::testing::cadenceTimes(Cadence::Seasons, n, draw);
  Object o;
  o.times.resize(counts.size());
  o.values.resize(counts.size());
  std::size_t next = 0;
  for (std::size_t b = 0; b < counts.size(); ++b) {
    const double mean = 15.0 + static_cast<double>(b), scale = 0.5 + 0.3 * static_cast<double>(b);
    for (int i = 0; i < counts[b]; ++i, ++next) {
      // Bands take the nights in turn, as one filter a night.
      const double x = t[next];
      o.times[b].push_back(static_cast<float>(x - t.front()));
      o.values[b].push_back(static_cast<float>(
          mean + scale * (amplitude * std::sin(6.283185307179586 * x / 0.61) + draw.normal())));
    }
  }
  return o;
}

class Highest final : public ScanObserver {
 public:
  Real best = 0.0f;
  void take(const ScanPoint& p, const std::byte*) override { best = std::max(best, p.merit); }
};

PeakFap bestPeakFap(const Object& o, const std::string& name, int permutations, const FrequencyGrid& grid) {
  const std::vector<Band> bands = o.bands();
  const MultibandSetup setup = MultibandSetup::prepare(bands, [](std::int64_t n) {
    return fixedNetwork(defaultBinsFor(static_cast<std::size_t>(n)));
  });
  ScanOptions options;
  options.processors = availableProcessors();
  Highest highest;
  scanBands(setup, grid, highest, options);
  SignificanceOptions so;
  so.permutations = permutations;
  const std::vector<float> peaks{highest.best};
  return assessSignificance(setup, grid, peaks, name, so, options).peaks.front();
}

TEST(BandSignificance, AStrongSignalInTwoBandsGetsASmallFapFromTheFit) {
  Draw draw(91);
  const Object o = objectOf({70, 50}, 1.5, draw);
  const PeakFap f = bestPeakFap(o, "signal.csv", 100, FrequencyGrid::stepped(0.01f, 5.0f, 0.0005f));
  EXPECT_EQ(f.method, FapMethod::Fitted);
  EXPECT_EQ(f.exceeded, 0);
  EXPECT_LT(f.fap, 1e-4);
  EXPECT_GT(f.fap, 0.0);
}

// Pure noise in both bands (of different bins: 240 observations take 8, 40
// take 5): the empirical FAP of the best peak is uniform on the grid of
// (k + 1) / (P + 1) under the null, so over 40 objects its distribution
// stays within a loose Kolmogorov distance of the uniform one, and no FAP
// leaves (0, 1].
TEST(BandSignificance, NoiseObjectsGiveFapsSpreadOverZeroToOne) {
  constexpr int OBJECTS = 40;
  const FrequencyGrid grid = FrequencyGrid::stepped(0.05f, 5.0f, 4.95f / 300.0f);
  std::vector<double> faps;
  Draw draw(4242);
  for (int i = 0; i < OBJECTS; ++i) {
    const Object o = objectOf({240, 40}, 0.0, draw);
    const PeakFap f = bestPeakFap(o, "noise" + std::to_string(i) + ".csv", 49, grid);
    EXPECT_GT(f.empirical, 0.0);
    EXPECT_LE(f.empirical, 1.0);
    faps.push_back(f.empirical);
  }
  std::sort(faps.begin(), faps.end());
  double distance = 0.0;
  for (std::size_t i = 0; i < faps.size(); ++i) {
    const double below = static_cast<double>(i) / OBJECTS, atOrBelow = static_cast<double>(i + 1) / OBJECTS;
    distance = std::max({distance, std::fabs(faps[i] - below), std::fabs(faps[i] - atOrBelow)});
  }
  // 0.30 is about the 0.1 % point of the distance for 40 draws.
  EXPECT_LT(distance, 0.30);
  EXPECT_GT(faps.back() - faps.front(), 0.5);
}

}  // namespace
}  // namespace velkstan::lightcurve
