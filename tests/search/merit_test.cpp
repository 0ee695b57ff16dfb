// The phase-bin network: bins of phases at their edges, negative phases, the
// four-observation example, and the output weights that are never reset.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {
namespace {

TEST(Merit, BinOfPhase) {
  struct Case {
    Integer bins;
    Real phase;
    Integer bin;
  };
  const Case cases[] = {
      {10, 0.9999999f, 10},  // just below 1 stays in the last bin
      {10, 0.1f, 2},         // the REAL 0.1 is slightly above a tenth
      {10, 0.0f, 1},
      {3, 0.3333333f, 1},
      {3, 0.33333334f, 2},   // the REAL nearest a third is above it
      {3, -0.05f, 1},        // above -1/3: truncation toward zero keeps bin 1
      {3, -0.3333333f, 1},
      {3, -0.33333334f, 2},  // at or below -1/3: the bin of phase + 1 (0.6666666)
      {3, -0.5f, 2},
      {4, -0.9999999f, 1},
      {10, -0.95f, 1},
      {10, -0.05f, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(binOf(c.bins, c.phase), c.bin) << c.bins << " " << c.phase;
  }
}

SearchSetup fourObservations(std::vector<Real> times = {0.0f, 0.25f, 0.5f, 0.75f}) {
  const std::vector<Real> values{1.0f, -1.0f, 1.0f, -1.0f};
  return SearchSetup::prepare(times, values);
}

std::uint32_t bitsOf(Real x) { return std::bit_cast<std::uint32_t>(x); }

// The expected merits were computed with exact rational arithmetic, every
// store rounded to a REAL and every extended step to a 64-bit significand.
TEST(Merit, FourObservationExample) {
  const SearchSetup setup = fourObservations();
  EXPECT_EQ(setup.shape().hiddenCount, 3);
  EXPECT_EQ(setup.shape().hiddenCountReal, 3.0f);
  EXPECT_EQ(setup.meritFactor(), 0.0625f);
  ReferenceEvaluator ws(setup);
  EXPECT_EQ(bitsOf(ws.evaluate(0.0f)), 0u);
  for (const Real phase : ws.phases()) EXPECT_EQ(bitsOf(phase), 0u);
  EXPECT_EQ(bitsOf(ws.evaluate(1.0f)), 0x37D517BDu);  // 2.540263E-005
  EXPECT_EQ(ws.hiddenHits()[1], 2);  // {1/3, -1/3}, {1/3}, {-1/3}
  EXPECT_EQ(ws.hiddenHits()[2], 1);
  EXPECT_EQ(ws.hiddenHits()[3], 1);
  EXPECT_EQ(bitsOf(ws.evaluate(2.0f)), 0x395517BDu);  // 2.032211E-004
  EXPECT_EQ(ws.hiddenHits()[3], 0);  // {1/3, 1/3}, {-1/3, -1/3} and nothing
  EXPECT_EQ(ws.phases()[1], 0.5f);
  EXPECT_EQ(bitsOf(meritAt(setup, 2.0f)), 0x395517BDu);
}

// The output weight of a bin without a hit keeps its value from an earlier
// frequency; its zero weight keeps it out of the sum.
TEST(Merit, OutputWeightsAreNotReset) {
  const SearchSetup setup = fourObservations();
  ReferenceEvaluator ws(setup);
  ws.evaluate(1.0f);
  const Real stale = ws.outputWeights()[3];
  EXPECT_NE(stale, 0.0f);
  const Real g2 = ws.evaluate(2.0f);
  EXPECT_EQ(ws.outputWeights()[3], stale);
  EXPECT_EQ(ws.hiddenWeights()[3], 0.0f);
  ReferenceEvaluator fresh(setup);
  EXPECT_EQ(bitsOf(fresh.evaluate(2.0f)), bitsOf(g2));
}

// An unfolded phase beyond the REAL range ends the run with the overflow failure.
TEST(Merit, UnfoldedPhaseOverflow) {
  const SearchSetup setup = fourObservations({0.0f, 0.25f, 0.5f, 3.0e38f});
  try {
    meritAt(setup, 10.0f);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 2101);
  }
}

}  // namespace
}  // namespace velkstan
