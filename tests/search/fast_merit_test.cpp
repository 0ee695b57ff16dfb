// The fast evaluation against the reference, merit by merit and phase by
// phase, including the stale output weights the reference carries from one
// frequency to the next, and the fractional part against its extended
// definition.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <random>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/reference.hpp"

namespace velkstan {
namespace {

std::uint32_t bitsOf(Real x) { return std::bit_cast<std::uint32_t>(x); }

TEST(FastMerit, MatchesReferenceBitForBit) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int n : {1, 2, 5, 27, 28, 65, 200, 1007, 3000}) {
    SCOPED_TRACE(n);
    std::vector<Real> times(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      times[static_cast<std::size_t>(i)] = 50.0f * unit(rng) - 5.0f;  // out of order, some before the first
      values[static_cast<std::size_t>(i)] = unit(rng) < 0.2f ? 0.25f : unit(rng) - 0.5f;
    }
    const SearchSetup setup = SearchSetup::fromNormalised(times, values, sizeNetwork(n), meritFactorOf(n));
    ASSERT_TRUE(setup.tables().boundsHold);
    ReferenceEvaluator reference(setup);
    FastBins bins[FAST_LANES];
    std::vector<Real> phases(static_cast<std::size_t>(n));
    for (int k = 0; k < 400; k += FAST_LANES) {
      Real f[FAST_LANES];
      Real expected[FAST_LANES];
      for (int l = 0; l < FAST_LANES; ++l) {
        f[l] = storeReal(-3.0L + 0.0151L * (k + l));
        expected[l] = reference.evaluate(f[l]);
        Real one;
        ASSERT_EQ(evaluateFast(setup.tables(), bins, &f[l], 1, &one), 1);
        ASSERT_EQ(bitsOf(one), bitsOf(expected[l])) << "f " << f[l];
        foldPhases(setup, f[l], phases);
        for (std::size_t i = 0; i < phases.size(); ++i) ASSERT_EQ(bitsOf(phases[i]), bitsOf(reference.phases()[i])) << i;
      }
      // The interleaved evaluation of the same frequencies.
      Real merits[FAST_LANES];
      ASSERT_EQ(evaluateFast(setup.tables(), bins, f, FAST_LANES, merits), FAST_LANES);
      for (int l = 0; l < FAST_LANES; ++l) ASSERT_EQ(bitsOf(merits[l]), bitsOf(expected[l])) << "f " << f[l];
    }
  }
}

// A frequency whose unfolded phase leaves the REAL range is declined, in
// whichever lane it stands; the lanes before it are done.
TEST(FastMerit, DeclinesTheLaneThatOverflows) {
  const std::vector<Real> times{0.0f, 1.0e30f, 2.0e30f, 3.0e30f};
  const std::vector<Real> values{0.1f, -0.1f, 0.2f, -0.2f};
  const SearchSetup setup = SearchSetup::fromNormalised(times, values, sizeNetwork(4), meritFactorOf(4));
  FastBins bins[FAST_LANES];
  Real merits[FAST_LANES];
  const Real lane1[FAST_LANES] = {1.0f, 1.0e9f, 2.0f};
  EXPECT_EQ(evaluateFast(setup.tables(), bins, lane1, FAST_LANES, merits), 1);
  const Real lane2[FAST_LANES] = {1.0f, 2.0f, 1.0e9f};
  EXPECT_EQ(evaluateFast(setup.tables(), bins, lane2, FAST_LANES, merits), 2);
  EXPECT_EQ(bitsOf(merits[1]), bitsOf(meritAt(setup, 2.0f)));
}

// Values beyond the bound that makes the unchecked stores safe turn the fast
// evaluation off for the whole search.
TEST(FastMerit, BoundIsCheckedWhenTheTablesAreBuilt) {
  const std::vector<Real> times{0.0f, 1.0f, 2.0f};
  const auto shape = sizeNetwork(3);
  EXPECT_TRUE(SearchSetup::fromNormalised(times, {FLT_MAX / 4, 0.0f, -1.0f}, shape, 0.1f).tables().boundsHold);
  EXPECT_FALSE(SearchSetup::fromNormalised(times, {FLT_MAX / 2, 0.0f, -1.0f}, shape, 0.1f).tables().boundsHold);
  EXPECT_FALSE(SearchSetup::fromNormalised(times, {NAN, 0.0f, -1.0f}, shape, 0.1f).tables().boundsHold);
}

TEST(FastMerit, FractionalPartMatchesExtendedDefinition) {
  const std::uint32_t bits[] = {0x00000000u, 0x80000000u, 0x3f000000u, 0xbf000000u, 0xc0400000u, 0x40400000u,
                                0x4b000000u, 0xcb000000u, 0x4affffffu, 0xcaffffffu, 0x7f7fffffu, 0x00000001u,
                                0x80000001u, 0x3f7fffffu, 0xbf7fffffu, 0x4e800000u, 0xcf000000u};
  for (const std::uint32_t b : bits) {
    const Real raw = std::bit_cast<Real>(b);
    const Real expected = storeReal(static_cast<Extended>(raw) - truncateReal(raw));
    EXPECT_EQ(bitsOf(fractionalPart(raw)), bitsOf(expected)) << std::hex << b;
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    const Real raw = std::bit_cast<Real>(static_cast<std::uint32_t>(rng()) & 0xff7fffffu);
    const Real expected = storeReal(static_cast<Extended>(raw) - truncateReal(raw));
    ASSERT_EQ(bitsOf(fractionalPart(raw)), bitsOf(expected));
  }
}

}  // namespace
}  // namespace velkstan
