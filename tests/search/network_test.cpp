// Network sizing and the frequency grid: the hidden-neuron count at the
// boundaries of its table, the clamps, the step count truncated from the
// extended quotient, the wrap of stepCount + 1, and trial frequencies formed
// with one rounding.
#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

using velkstan::testing::failureCode;

// The bin count changes where N^0.333 crosses a whole number; 64 and 1000
// fall just short of 4 and 10 because the exponent is below one third.
TEST(Network, HiddenCountAtEveryBoundary) {
  struct Case {
    Integer n;
    Integer hidden;
  };
  const Case cases[] = {{1, 3},   {27, 3},  {28, 3},  {64, 3},   {65, 4},    {125, 4},   {126, 5},  {217, 5},
                        {218, 6}, {345, 6}, {346, 7}, {515, 7},  {516, 8},   {733, 8},   {734, 9},  {1000, 9},
                        {1006, 9}, {1007, 10}, {1024, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(sizeNetwork(c.n).hiddenCount, c.hidden);
  }
}

// Below N = 28 the unrounded count is held at 3.0, from 1007 on at 10.0;
// between, it is N^0.333 itself and is not the bin count.
TEST(Network, UnroundedCountIsClampedOnlyAtTheEnds) {
  for (Integer n : {1, 2, 26, 27}) EXPECT_EQ(sizeNetwork(n).hiddenCountReal, 3.0f) << n;
  for (Integer n : {1007, 1008, 1024, 1000000}) EXPECT_EQ(sizeNetwork(n).hiddenCountReal, 10.0f) << n;
  const NetworkShape hundred = sizeNetwork(100);
  EXPECT_EQ(hundred.hiddenCount, 4);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(hundred.hiddenCountReal), std::bit_cast<std::uint32_t>(4.6344695f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(sizeNetwork(64).hiddenCountReal), std::bit_cast<std::uint32_t>(3.9944587f));
}

// A fixed network: B bins with the divisor and exponent exactly B, for B in
// 3..10 only (the reference's tables hold 10). Where the N^0.333 rule is
// held at a whole count (N = 27 gives 3.0, N = 1024 gives 10.0) the two
// shapes are one and give the same merits.
TEST(Network, FixedCountIsItsOwnExponent) {
  for (Integer b = MIN_BINS; b <= MAX_BINS; ++b) {
    const NetworkShape shape = fixedNetwork(b);
    EXPECT_EQ(shape.hiddenCount, b);
    EXPECT_EQ(shape.hiddenCountReal, static_cast<Real>(b));
  }
  for (Integer b : {-1, 0, 2, 11, 1000}) EXPECT_THROW(fixedNetwork(b), std::invalid_argument) << b;
  for (const auto& [n, b] : {std::pair<Integer, Integer>{27, 3}, {1024, 10}}) {
    SCOPED_TRACE(n);
    std::vector<Real> t, v;
    for (Integer i = 0; i < n; ++i) {
      t.push_back(static_cast<Real>(i) * 0.37f);
      v.push_back(static_cast<Real>((i * 7) % 5) - 2.0f);
    }
    const SearchSetup dialogue = SearchSetup::prepare(t, v);
    const SearchSetup fixed = SearchSetup::prepare(t, v, fixedNetwork(b));
    for (Real f : {0.25f, 1.1f, 2.7f}) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(meritAt(dialogue, f)), std::bit_cast<std::uint32_t>(meritAt(fixed, f)));
    }
  }
}

TEST(Grid, StepCountFromTheExtendedQuotient) {
  struct Case {
    Real low, high, step;
    Integer steps;
    std::int64_t points;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.1f, 9, 10},          // 1/0.1 of REALs is 9.99999985...: 1.0 is not tried
      {0.0f, 1.0f, 0.125f, 8, 9},         // exact: both ends
      {1.0f, 0.0f, -0.25f, 4, 5},         // downward
      {2.0f, 2.0f, 0.5f, 0, 1},           // one point
      {2.0f, 1.75f, 0.5f, 0, 1},          // below by less than a step: still f(low)
      {2.0f, 1.5f, 0.5f, -1, 0},          // below by a step: no point
      {2.0f, -3.0f, 0.5f, -10, 0},        //
      {0.5f, 2147483648.0f, 1.0f, 2147483647, 0},  // stepCount + 1 wraps: no point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.low << " " << c.high << " " << c.step);
    const FrequencyGrid grid = FrequencyGrid::stepped(c.low, c.high, c.step);
    EXPECT_EQ(grid.stepCount(), c.steps);
    EXPECT_EQ(grid.pointCount(), c.points);
  }
}

TEST(Grid, FailuresOfTheStepCount) {
  EXPECT_EQ(failureCode([] { FrequencyGrid::stepped(0.0f, 1.0f, 0.0f); }), 2100);  // x / 0
  EXPECT_EQ(failureCode([] { FrequencyGrid::stepped(1.0f, 1.0f, 0.0f); }), 2136);  // 0 / 0
  EXPECT_EQ(failureCode([] { FrequencyGrid::stepped(0.0f, 2147483648.0f, 1.0f); }), 2136);
  EXPECT_EQ(failureCode([] { FrequencyGrid::stepped(0.0f, -2147483648.0f, 1.0f); }), 0);
  EXPECT_EQ(failureCode([] { FrequencyGrid::stepped(0.0f, -2147483904.0f, 1.0f); }), 2136);
}

// REAL(k - 1) x df + f(low) is rounded once: rounding the product to a REAL
// before the sum would give a different REAL in these cases.
TEST(Grid, TrialFrequencyIsRoundedOnce) {
  struct Case {
    Real low, step;
    Integer k;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {0.0f, 0.1f, 10, 0x3F666667u},  // 0.90000004
      {1.0f, 0.1f, 10, 0x3FF33333u},  // 1.8999999762, not 1.9000000954
      {2.5f, 0.1f, 14, 0x40733333u},  // 3.7999999523, not 3.8000001907
      {0.0f, 0.1f, 1, 0x00000000u},   // the first point is f(low)
  };
  for (const Case& c : cases) {
    const FrequencyGrid grid = FrequencyGrid::stepped(c.low, 1.0e6f, c.step);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(grid.at(c.k)), c.bits) << c.low << " " << c.k;
  }
  const FrequencyGrid down = FrequencyGrid::stepped(1.0f, 0.0f, -0.25f);
  const Real expected[] = {1.0f, 0.75f, 0.5f, 0.25f, 0.0f};
  for (Integer k = 1; k <= 5; ++k) EXPECT_EQ(down.at(k), expected[k - 1]);
  // An explicit grid hands back its points in the order given.
  const FrequencyGrid given = FrequencyGrid::explicitPoints({3.0f, 1.0f, 2.0f});
  EXPECT_EQ(given.pointCount(), 3);
  EXPECT_EQ(given.at(1), 3.0f);
  EXPECT_EQ(given.at(3), 2.0f);
}

}  // namespace
}  // namespace velkstan
