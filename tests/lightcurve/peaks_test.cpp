// Peaks on merits given by a formula: selection and separation, the refined
// maximum and its half width, the ranking by refined merit whatever the count
// asked for, the labels relative to the best peak and the sampling flag.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "lightcurve/peaks.hpp"

namespace velkstan::lightcurve {
namespace {

/// G(f) as a sum of Gaussians (centre, height, sigma): the HWHM of a lone one
/// is sigma x sqrt(2 ln 2).
struct Gaussians {
  std::vector<std::array<double, 3>> terms;
  float operator()(double f) const {
    double g = 0.0;
    for (const auto& [c, h, s] : terms) g += h * std::exp(-0.5 * (f - c) * (f - c) / (s * s));
    return static_cast<float>(g);
  }
  MeritEvaluator evaluator(int* calls = nullptr) const {
    return [this, calls](const std::vector<float>& fs) {
      if (calls != nullptr) ++*calls;
      std::vector<float> g;
      for (float f : fs) g.push_back((*this)(f));
      return g;
    };
  }
};

struct Grid {
  std::vector<float> f, g;
  Grid(const Gaussians& model, double fmin, double df, int points) {
    for (int k = 0; k < points; ++k) {
      f.push_back(static_cast<float>(fmin + k * df));
      g.push_back(model(f.back()));
    }
  }
};

TEST(Peaks, SelectionStrongestFirstAndApart) {
  const std::vector<float> f{0, 1, 2, 3, 4};
  const std::vector<float> g{0, 3, 1, 5, 2};
  EXPECT_EQ(selectPeaks(f, g, 1.5, 5), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(selectPeaks(f, g, 2.5, 5), (std::vector<std::size_t>{3}));
  EXPECT_EQ(selectPeaks(f, g, 1.0, 1), (std::vector<std::size_t>{3}));
  // The ends of the grid are never peaks; a plateau counts once, at its start.
  EXPECT_TRUE(selectPeaks(f, std::vector<float>{5, 4, 3, 2, 1}, 0.5, 5).empty());
  EXPECT_EQ(selectPeaks(f, std::vector<float>{0, 2, 2, 2, 0}, 0.5, 5), (std::vector<std::size_t>{1}));
  // Equal merits: the lower frequency first.
  EXPECT_EQ(selectPeaks(f, std::vector<float>{0, 2, 0, 2, 0}, 0.5, 5), (std::vector<std::size_t>{1, 3}));
}

// A peak between grid points: the refined maximum within the fine step, the
// HWHM within 1 % of sigma x sqrt(2 ln 2), the period's from 1/f^2.
TEST(Peaks, RefinementFindsMaximumAndHalfWidth) {
  const double sigma = 0.02, centre = 1.23456;
  const Gaussians model{{{centre, 1.0, sigma}}};
  const double df = 0.01;
  const Grid grid(model, 1.0, df, 50);
  const std::vector<std::size_t> selected = selectPeaks(grid.f, grid.g, 0.05, 1);
  ASSERT_EQ(selected.size(), 1u);
  const Peak p = refinePeak(grid.f, grid.g, selected[0], df, REFINE_FACTOR, model.evaluator());
  EXPECT_NEAR(p.frequency, centre, df / REFINE_FACTOR / 2 + 1e-7);
  EXPECT_GE(p.merit, p.gridMerit);
  const double expected = sigma * std::sqrt(2.0 * std::log(2.0));
  EXPECT_NEAR(p.frequencyHwhm, expected, 0.01 * expected);
  const double fp = p.frequency;
  EXPECT_NEAR(p.periodHwhm, p.frequencyHwhm / (fp * fp), 1e-12);
}

// A peak next to the end of the grid uses the side that falls to half; one
// that never falls on either side has no width.
TEST(Peaks, HalfWidthAtTheEndsOfTheGrid) {
  const Gaussians model{{{1.02, 1.0, 0.02}}};
  const Grid grid(model, 1.0, 0.01, 20);
  const Peak p = refinePeak(grid.f, grid.g, 2, 0.01, REFINE_FACTOR, model.evaluator());
  EXPECT_NEAR(p.frequencyHwhm, 0.02 * std::sqrt(2.0 * std::log(2.0)), 0.001);
  const Gaussians wide{{{1.05, 1.0, 5.0}}};
  const Grid flat(wide, 1.0, 0.01, 11);
  EXPECT_TRUE(std::isnan(refinePeak(flat.f, flat.g, 5, 0.01, REFINE_FACTOR, wide.evaluator()).frequencyHwhm));
}

// Each kind of relation, within the tolerance (0.02 here); of a solar and a
// sidereal daily alias that both fit, the nearer.
TEST(Peaks, LabelsRelativeToTheBest) {
  const double f1 = 1.8, tolerance = 0.02;
  const struct Case {
    double f;
    const char* text;
  } cases[] = {
      {0.8, "daily alias of 1 (-1 c/d)"},
      {2.798, "daily alias of 1 (+1 c/d)"},
      {2.803, "daily alias of 1 (+1 sidereal c/d)"},   // 1.8 + 1.0027379
      {0.7973, "daily alias of 1 (-1 sidereal c/d)"},
      {3.8055, "daily alias of 1 (+2 sidereal c/d)"},
      {0.2, "daily alias of 1 (-2 c/d)"},          // |1.8 - 2|: the alias reflected at 0
      {0.2055, "daily alias of 1 (-2 sidereal c/d)"},  // |1.8 - 2.0054758|
      {3.6, "harmonic 2/1 of 1"},
      {0.9, "subharmonic 1/2 of 1"},
      {0.6, "subharmonic 1/3 of 1"},
      {2.7, "harmonic 3/2 of 1"},
      {1.85, "none"},
      {5.0, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(labelFor(c.f, f1, tolerance).text(), c.text);
  }
  // A yearly alias needs a tolerance below 1/365.25 (a span beyond two years).
  EXPECT_EQ(labelFor(1.8 + 2 / 365.25, 1.8, 0.001).text(), "yearly alias of 1 (+2/365.25 c/d)");
  EXPECT_EQ(labelFor(1.8 - 1 / 365.25, 1.8, 0.001).text(), "yearly alias of 1 (-1/365.25 c/d)");
  // Two relations at the same distance: the harmonic is named (f1 = 1: 2 = 2 f1 = f1 + 1).
  EXPECT_EQ(labelFor(2.0, 1.0, 0.01).relation, PeakRelation::Harmonic);
}

// A daily alias is named by the smallest shift that fits, even when a larger
// one folded through zero lands nearer; the fold wins where it is the smallest.
TEST(Peaks, DailyAliasTakesTheSmallestShift) {
  const struct Case {
    double f, f1, tolerance;
    const char* text;
  } cases[] = {
      {1.5003, 2.4990, 0.002, "daily alias of 1 (-1 c/d)"},   // not |2.499 - 4| = 1.501
      {1.5010, 2.4990, 0.001, "daily alias of 1 (-4 c/d)"},   // -1 (1.499) is beyond the tolerance
      {0.7, 0.3, 0.01, "daily alias of 1 (-1 c/d)"},          // |0.3 - 1|, reflected at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    EXPECT_EQ(labelFor(c.f, c.f1, c.tolerance).text(), c.text);
  }
}

// The whole step: three peaks, ranked by refined merit, the strongest best.
TEST(Peaks, FindPeaksRanksAndLabels) {
  const double span = 50.0;  // peak width 0.02 c/d
  const Gaussians model{{{0.8, 0.6, 0.004}, {1.8, 1.0, 0.004}, {2.8, 0.5, 0.004}}};
  const double df = 0.002;
  const Grid grid(model, 0.5, df, 1500);
  int calls = 0;
  const std::vector<Peak> peaks = findPeaks(grid.f, grid.g, span, df, 5, REFINE_FACTOR, model.evaluator(&calls));
  ASSERT_EQ(peaks.size(), 3u);
  EXPECT_NEAR(peaks[0].frequency, 1.8, 1e-4);
  EXPECT_EQ(peaks[0].label.text(), "best");
  EXPECT_EQ(peaks[1].label.text(), "daily alias of 1 (-1 c/d)");
  EXPECT_EQ(peaks[2].label.text(), "daily alias of 1 (+1 c/d)");
  EXPECT_EQ(calls, 7);  // the windows of every candidate at once, then per peak one walk to each side
}

// A narrow peak falling between two grid points is low on the grid but
// refines to the highest: it is the best whatever the count asked for, and
// the first k peaks are the same for every count of at least k.
TEST(Peaks, RankingDoesNotDependOnTheCount) {
  const double span = 50.0;  // peak width 0.02 c/d
  Gaussians model{{{1.005, 2.0, 0.002}}};  // between the grid points 1.00 and 1.01
  for (int i = 0; i < 8; ++i) model.terms.push_back({2.0 + 0.3 * i, 1.0 - 0.05 * i, 0.05});
  const double df = 0.01;
  const Grid grid(model, 0.5, df, 500);
  ASSERT_LT(grid.g[50], 0.1f);  // on the grid it is below every broad peak
  ASSERT_EQ(selectPeaks(grid.f, grid.g, 1 / span, 1).front(), 150u);
  const std::vector<Peak> all = findPeaks(grid.f, grid.g, span, df, 9, REFINE_FACTOR, model.evaluator());
  ASSERT_EQ(all.size(), 9u);
  EXPECT_NEAR(all[0].frequency, 1.005, 1e-6);
  EXPECT_GT(all[0].merit, 1.99f);
  for (std::size_t count = 1; count <= all.size(); ++count) {
    SCOPED_TRACE(count);
    const std::vector<Peak> some = findPeaks(grid.f, grid.g, span, df, count, REFINE_FACTOR, model.evaluator());
    ASSERT_EQ(some.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(some[i].frequency, all[i].frequency) << i;
      EXPECT_EQ(some[i].merit, all[i].merit) << i;
      EXPECT_EQ(some[i].label.text(), all[i].label.text()) << i;
    }
  }
}

// Beyond the first candidates further grid maxima are refined in chunks
// until the count asked for is met, still strongest-refined first within a chunk.
TEST(Peaks, MoreCandidatesWhenTheCountAsksForThem) {
  const double span = 10.0;  // peak width 0.1 c/d
  Gaussians model;
  // 47 maxima within CANDIDATE_FRACTION of the highest; the rest lower still.
  for (int i = 0; i < 60; ++i) model.terms.push_back({1.0 + 0.5 * i, 1.0 - 0.016 * i, 0.05});
  const double df = 0.01;
  const Grid grid(model, 0.5, df, 3100);
  const std::vector<Peak> peaks = findPeaks(grid.f, grid.g, span, df, 50, REFINE_FACTOR, model.evaluator());
  ASSERT_EQ(peaks.size(), 50u);
  for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i].frequency, 1.0 + 0.5 * static_cast<double>(i), 1e-3) << i;
}

// The tolerance of a label follows the two peaks' widths; a peak without a
// width counts half the peak width 1/span; never below half the peak width
// nor two fine steps.
TEST(Peaks, LabelToleranceFollowsTheWidths) {
  Peak a, b;
  a.frequencyHwhm = 3e-3;
  b.frequencyHwhm = 4e-3;
  EXPECT_DOUBLE_EQ(labelTolerance(a, b, 1000.0, 1e-3, 20), 5e-3);
  b.frequencyHwhm = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(labelTolerance(a, b, 100.0, 1e-3, 20), std::hypot(3e-3, 5e-3));
  a.frequencyHwhm = b.frequencyHwhm = 1e-6;
  EXPECT_DOUBLE_EQ(labelTolerance(a, b, 1000.0, 1e-4, 20), 5e-4);  // 0.5 / span
  EXPECT_DOUBLE_EQ(labelTolerance(a, b, 1000.0, 1e-2, 20), 1e-3);  // 2 x df / 20
}

// The best frequency on a multiple of the solar or the sidereal day, within
// the tolerance, is flagged with the nearer of the two; elsewhere it is not.
TEST(Peaks, SamplingAliasOfTheBest) {
  const struct Case {
    double f, tolerance;
    const char* text;  // nullptr: not flagged
  } cases[] = {
      {1.0, 1e-4, "1 c/d"},
      {1.00274, 1e-4, "1 sidereal c/d"},
      {2.00548, 1e-3, "2 sidereal c/d"},
      {1.0012, 2e-3, "1 c/d"},              // both fit: the solar day is the nearer
      {1.0016, 2e-3, "1 sidereal c/d"},
      {0.9999, 1e-3, "1 c/d"},
      {1.5, 1e-3, nullptr},
      {0.3, 1e-3, nullptr},
      {1.0 / 365.25, 1e-4, nullptr},        // yearly multiples are not the sampling's day
      {1.001, 1e-4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const auto s = samplingAliasOf(c.f, c.tolerance);
    if (c.text == nullptr) {
      EXPECT_FALSE(s.has_value()) << s->text();
    } else {
      ASSERT_TRUE(s.has_value());
      EXPECT_EQ(s->text(), c.text);
    }
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
