// Peaks on merits given by a formula: selection and separation, the refined
// maximum and its half width, and the labels relative to the best peak.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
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
  EXPECT_GE(p.merit, p.coarseMerit);
  const double expected = sigma * std::sqrt(2.0 * std::log(2.0));
  EXPECT_NEAR(p.hwhm, expected, 0.01 * expected);
  const double fp = p.frequency;
  EXPECT_NEAR(p.periodHwhm, p.hwhm / (fp * fp), 1e-12);
}

// A peak next to the end of the grid uses the side that falls to half; one
// that never falls on either side has no width.
TEST(Peaks, HalfWidthAtTheEndsOfTheGrid) {
  const Gaussians model{{{1.02, 1.0, 0.02}}};
  const Grid grid(model, 1.0, 0.01, 20);
  const Peak p = refinePeak(grid.f, grid.g, 2, 0.01, REFINE_FACTOR, model.evaluator());
  EXPECT_NEAR(p.hwhm, 0.02 * std::sqrt(2.0 * std::log(2.0)), 0.001);
  const Gaussians wide{{{1.05, 1.0, 5.0}}};
  const Grid flat(wide, 1.0, 0.01, 11);
  EXPECT_TRUE(std::isnan(refinePeak(flat.f, flat.g, 5, 0.01, REFINE_FACTOR, wide.evaluator()).hwhm));
}

// Each kind of relation, within half a peak width (tolerance 0.02 here).
TEST(Peaks, LabelsRelativeToTheBest) {
  const double f1 = 1.8, tolerance = 0.02;
  const struct Case {
    double f;
    const char* text;
  } cases[] = {
      {0.8, "daily alias of 1 (-1 c/d)"},
      {2.805, "daily alias of 1 (+1 c/d)"},
      {0.2, "daily alias of 1 (-2 c/d)"},          // |1.8 - 2|: the alias reflected at 0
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
  EXPECT_EQ(calls, 9);  // per peak: the window and one walk to each side
}

}  // namespace
}  // namespace velkstan::lightcurve
