#include "plot/scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velkstan::plot {
namespace {

std::vector<std::string> labels(const std::vector<Tick>& ticks) {
  std::vector<std::string> out;
  for (const Tick& t : ticks) out.push_back(t.label);
  return out;
}

// The step is the 1-2-5 value nearest span / target on a log scale.
TEST(Scale, NiceStepIsOneTwoOrFive) {
  struct Case {
    double span;
    int target;
    double expected;
  };
  const Case cases[] = {
      {2.95, 6, 0.5}, {0.06, 6, 0.01}, {100, 5, 20},  {1, 1, 1},     {7.0, 1, 5},   {7.1, 1, 10},
      {1.4, 1, 1},    {1.5, 1, 2},     {3.1, 1, 2},   {3.2, 1, 5},   {2e-6, 4, 5e-7}, {3e7, 3, 1e7},
      {0, 5, 1},      {-1, 5, 1},      {std::numeric_limits<double>::infinity(), 5, 1},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(niceStep(cases[i].span, cases[i].target), cases[i].expected);
  }
}

TEST(Scale, TickLabelsUseTheDecimalsOfTheStep) {
  EXPECT_EQ(labels(linearTicks(0, 3, 6)), (std::vector<std::string>{"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}));
  EXPECT_EQ(labels(linearTicks(0.05, 3, 6)), (std::vector<std::string>{"0.5", "1.0", "1.5", "2.0", "2.5", "3.0"}));
  // No "-0" at the zero tick of an axis that starts below zero.
  EXPECT_EQ(labels(linearTicks(-1, 1, 4)), (std::vector<std::string>{"-1.0", "-0.5", "0.0", "0.5", "1.0"}));
  EXPECT_EQ(labels(linearTicks(0, 0.002, 4)),
            (std::vector<std::string>{"0.0000", "0.0005", "0.0010", "0.0015", "0.0020"}));
  EXPECT_EQ(labels(linearTicks(10, 100, 5)), (std::vector<std::string>{"20", "40", "60", "80", "100"}));
  // Ends that are a rounding error off a tick still get it.
  EXPECT_EQ(labels(linearTicks(0.1 + 0.2, 0.7, 4)).front(), "0.3");
}

TEST(Scale, DegenerateAxesGiveNoTicks) {
  EXPECT_TRUE(linearTicks(1, 1, 5).empty());
  EXPECT_TRUE(linearTicks(2, 1, 5).empty());
  EXPECT_TRUE(linearTicks(0, std::numeric_limits<double>::quiet_NaN(), 5).empty());
  EXPECT_TRUE(periodTicks(1, 1, 700, 40).empty());
  EXPECT_TRUE(periodTicks(-2, 0, 700, 40).empty());
}

TEST(Scale, LinearScaleMapsAndInverts) {
  LinearScale up{0, 10, 300, 100};  // grows upwards
  EXPECT_DOUBLE_EQ(up(0), 300);
  EXPECT_DOUBLE_EQ(up(10), 100);
  EXPECT_DOUBLE_EQ(up(2.5), 250);
  LinearScale flat{5, 5, 0, 100};
  EXPECT_DOUBLE_EQ(flat(123), 50);
}

TEST(Scale, PeriodTicksExample) {
  std::vector<Tick> ticks = periodTicks(0.05, 3, 700, 40);
  EXPECT_EQ(labels(ticks), (std::vector<std::string>{"5", "2", "1", "0.5"}));
  EXPECT_DOUBLE_EQ(ticks.front().value, 0.2);
  EXPECT_EQ(labels(periodTicks(10, 100, 700, 40)), (std::vector<std::string>{"0.1", "0.05", "0.02", "0.01"}));
  // Too narrow for two 1-2-5 periods: the periods at the frequency ticks 7.0,
  // 7.1, ..., 8.0 (expected labels from python3: "%.4g" % (1 / f)).
  EXPECT_EQ(labels(periodTicks(7, 8, 700, 40)),
            (std::vector<std::string>{"0.1429", "0.1408", "0.1389", "0.137", "0.1351", "0.1333", "0.1316",
                                      "0.1299", "0.1282", "0.1266", "0.125"}));
}

// Over many axes, every tick is on the axis, at the frequency of its period,
// in increasing frequency, and at least the spacing from its neighbour.
TEST(Scale, PeriodTicksAreSpacedAndOnTheAxis) {
  const double lows[] = {0.0, 1e-4, 0.003, 0.05, 0.9, 7.0};
  const double widths[] = {1.0, 3.0, 20.0, 400.0};
  for (double lo : lows) {
    for (double w : widths) {
      SCOPED_TRACE(std::to_string(lo) + " + " + std::to_string(w));
      double hi = lo + w;
      std::vector<Tick> ticks = periodTicks(lo, hi, 700, 44);
      EXPECT_GE(ticks.size(), 2u);
      LinearScale x{lo, hi, 0, 700};
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_GE(ticks[i].value, lo);
        EXPECT_LE(ticks[i].value, hi);
        // The label is the period to at least 4 significant digits.
        EXPECT_NEAR(1.0 / std::stod(ticks[i].label), ticks[i].value, 5e-4 * ticks[i].value);
        if (i > 0) {
          EXPECT_GE(x(ticks[i].value) - x(ticks[i - 1].value), 44 - 1e-9);
        }
      }
    }
  }
}

}  // namespace
}  // namespace velkstan::plot
