// The phase-bin network: bins of phases at their edges, negative phases, the
// four-observation example, and the output weights that are never reset.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "analysis/merit.hpp"
#include "analysis/network.hpp"
#include "analysis/observations.hpp"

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

std::unique_ptr<WorkingSet> fourObservations() {
  auto ws = std::make_unique<WorkingSet>();
  ObservationTable& t = ws->observations;
  t.observationCount = 4;
  const Real times[] = {0.0f, 0.25f, 0.5f, 0.75f};
  const Real values[] = {1.0f, -1.0f, 1.0f, -1.0f};
  for (int i = 0; i < 4; ++i) {
    t.times[i + 1] = times[i];
    t.values[i + 1] = values[i];
  }
  normaliseObservations(*ws);
  prepareAnalysis(*ws);
  sizeNetwork(*ws);
  return ws;
}

TEST(Merit, FourObservationExample) {
  auto ws = fourObservations();
  EXPECT_EQ(ws->hiddenCount, 3);
  EXPECT_EQ(ws->hiddenCountReal, 3.0f);
  EXPECT_EQ(evaluateFrequency(*ws, 0.0f), 0.0f);
  for (Integer i = 1; i <= 4; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(ws->phases[i]), 0u);
  const Real g1 = evaluateFrequency(*ws, 1.0f);
  EXPECT_NEAR(g1, 2.5403e-5, 1e-9);
  EXPECT_EQ(ws->hiddenHits[1], 2);  // {1/3, -1/3}, {1/3}, {-1/3}
  EXPECT_EQ(ws->hiddenHits[2], 1);
  EXPECT_EQ(ws->hiddenHits[3], 1);
  const Real g2 = evaluateFrequency(*ws, 2.0f);
  EXPECT_NEAR(g2, 2.0322e-4, 1e-8);
  EXPECT_EQ(ws->hiddenHits[3], 0);  // {1/3, 1/3}, {-1/3, -1/3} and nothing
  EXPECT_EQ(ws->phases[2], 0.5f);
}

// The output weight of a bin without a hit keeps its value from an earlier
// frequency; its zero weight keeps it out of the sum.
TEST(Merit, OutputWeightsAreNotReset) {
  auto ws = fourObservations();
  evaluateFrequency(*ws, 1.0f);
  const Real stale = ws->outputWeights[3];
  EXPECT_NE(stale, 0.0f);
  const Real g2 = evaluateFrequency(*ws, 2.0f);
  EXPECT_EQ(ws->outputWeights[3], stale);
  EXPECT_EQ(ws->hiddenWeights[3], 0.0f);
  auto fresh = fourObservations();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(evaluateFrequency(*fresh, 2.0f)), std::bit_cast<std::uint32_t>(g2));
}

// An unfolded phase beyond the REAL range ends the run with the overflow failure.
TEST(Merit, UnfoldedPhaseOverflow) {
  auto ws = fourObservations();
  ws->observations.times[4] = 3.0e38f;
  try {
    evaluateFrequency(*ws, 10.0f);
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 2101);
  }
}

}  // namespace
}  // namespace velkstan
