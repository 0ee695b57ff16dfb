// The grid: points formed in double and rounded once, both ends included,
// the defaults, periods as the range, and the stops with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lightcurve/grid.hpp"
#include "lightcurve/error.hpp"

namespace velkstan::lightcurve {
namespace {

GridOptions range(double fmin, double fmax, double df) {
  GridOptions o;
  o.fmin = fmin;
  o.fmax = fmax;
  o.df = df;
  return o;
}

std::string errorOf(const GridOptions& o, double span = 10.0) {
  try {
    planGrid(o, span);
  } catch (const ScanError& e) {
    return e.what();
  }
  return "";
}

// fmin + k df in double: 0.1 steps reach 1.0 (the dialogue's REAL steps
// stop at 0.90000004), and an end within a billionth of a step counts.
TEST(Grid, PointsFormedInDoubleWithBothEnds) {
  EXPECT_EQ(planGrid(range(0, 1, 0.125), 1).frequencies,
            (std::vector<float>{0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f}));
  const GridPlan tenth = planGrid(range(0, 1, 0.1), 1);
  ASSERT_EQ(tenth.points(), 11);
  EXPECT_EQ(tenth.frequencies[9], 0.9f);
  EXPECT_EQ(tenth.frequencies[10], 1.0f);
  // (10 - 0.05) / 0.05 is 198.99999999999997 in double: 10 is still inside.
  const GridPlan issue = planGrid(range(0.05, 10, 0.05), 1);
  EXPECT_EQ(issue.points(), 200);
  EXPECT_EQ(issue.frequencies.back(), 10.0f);
  // An upper end between two points: the last point is below it.
  EXPECT_EQ(planGrid(range(1, 1.3, 0.25), 1).frequencies, (std::vector<float>{1.0f, 1.25f}));
}

TEST(Grid, DefaultsFromTheSpan) {
  const GridPlan plan = planGrid({}, 20.0);
  EXPECT_EQ(plan.fmin, 0.05);
  EXPECT_EQ(plan.fmax, DEFAULT_FMAX);
  EXPECT_EQ(plan.df, 1.0 / (DEFAULT_OVERSAMPLE * 20.0));
  EXPECT_EQ(plan.oversample, DEFAULT_OVERSAMPLE);
  EXPECT_TRUE(plan.fminDefault && plan.fmaxDefault);
  EXPECT_EQ(plan.points(), 1991);  // 0.05 .. 10 by 0.005
  GridOptions o;
  o.oversample = 4.0;
  EXPECT_EQ(planGrid(o, 20.0).df, 1.0 / 80.0);
}

TEST(Grid, PeriodsSetTheRange) {
  GridOptions o;
  o.pmin = 0.5;
  o.pmax = 4.0;
  o.df = 0.25;
  const GridPlan plan = planGrid(o, 1.0);
  EXPECT_EQ(plan.fmin, 0.25);
  EXPECT_EQ(plan.fmax, 2.0);
  EXPECT_EQ(plan.points(), 8);
}

// The size limit at, one below and one above the grid's size.
TEST(Grid, MaxPointsLimit) {
  GridOptions o = range(0, 1, 0.125);  // 9 points
  o.maxPoints = 9;
  EXPECT_EQ(planGrid(o, 1).points(), 9);
  o.maxPoints = 10;
  EXPECT_EQ(planGrid(o, 1).points(), 9);
  o.maxPoints = 8;
  EXPECT_EQ(errorOf(o),
            "the grid 0 to 1 c/d by 0.125 c/d would have 9 points, more than the limit of 8: narrow the range, use a "
            "larger --df or a smaller --oversample, or raise --max-points");
}

TEST(Grid, StepFinerThanSinglePrecisionStops) {
  // Near 10 c/d neighbouring singles are 2^-20 = 9.5e-7 apart.
  EXPECT_EQ(errorOf(range(9.99, 10, 1e-7)),
            "the step 1e-07 c/d is finer than single precision can tell apart: from 9.99 c/d neighbouring trial "
            "frequencies round to one, and at the top of the grid, 10 c/d, single-precision frequencies are "
            "9.53674e-07 c/d apart: use a --df of at least 9.53674e-07 c/d, a smaller --oversample, or a lower --fmax");
  EXPECT_EQ(errorOf(range(9.99, 10, 1e-6)), "");
}

TEST(Grid, ContradictoryOrBadOptions) {
  const struct Case {
    GridOptions options;
    const char* message;
  } cases[] = {
      {[] { GridOptions o; o.fmin = 1; o.pmax = 2; return o; }(),
       "give the lower end of the range either as --fmin or as --pmax, not both"},
      {[] { GridOptions o; o.fmax = 1; o.pmin = 2; return o; }(),
       "give the upper end of the range either as --fmax or as --pmin, not both"},
      {range(-1, 2, 0.1), "--fmin must be 0 or more, not -1"},
      {range(0, 2, 0), "--df must be a positive number, not 0"},
      {range(3, 2, 0.1), "the highest frequency 2 c/d is not above the lowest 3 c/d: give --fmin and --fmax"},
      {[] { GridOptions o = range(0, 1, 0.1); o.oversample = 5; return o; }(), "give either --df or --oversample, not both"},
      {[] { GridOptions o; o.fmax = 0.05; return o; }(),
       "the highest frequency 0.05 c/d is not above the lowest 0.1 c/d (the default lowest is 1/span): give --fmin "
       "and --fmax"},
      {[] { GridOptions o = range(0, 1, 0.1); o.maxPoints = 0; return o; }(), "--max-points must be at least 1"},
      {[] { GridOptions o = range(0, 1, 0.1); o.maxPoints = MAX_GRID_POINTS + 1; return o; }(),
       "--max-points must be at most 1000000000000, not 1000000000001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(errorOf(c.options), c.message);
  }
}

TEST(Grid, NoSpanNeedsAnExplicitGrid) {
  try {
    planGrid({}, 0.0);
    FAIL();
  } catch (const ScanError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Search);
  }
  EXPECT_EQ(planGrid(range(1, 2, 0.5), 0.0).points(), 3);
}

}  // namespace
}  // namespace velkstan::lightcurve
