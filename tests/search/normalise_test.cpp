// Normalising the observations: the running mean and population variance,
// the earliest time as origin, and the failures of degenerate data with the
// index of the observation they were met at.
#include <gtest/gtest.h>

#include <vector>

#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

using velkstan::testing::catchFailure;

TEST(Normalisation, TwoValuesAndTheEarliestTime) {
  std::vector<Real> times{5.0f, 2.0f, 9.0f};
  std::vector<Real> values{1.0f, 3.0f, 2.0f};
  const Normalisation s = normaliseObservations(times, values);
  EXPECT_EQ(s.valueMean, 2.0f);
  EXPECT_EQ(s.timeOrigin, 2.0f);
  EXPECT_EQ(times, (std::vector<Real>{3.0f, 0.0f, 7.0f}));  // the first observation keeps its place

  std::vector<Real> t2{0.0f, 0.0f};
  std::vector<Real> v2{1.0f, 3.0f};
  const Normalisation two = normaliseObservations(t2, v2);
  EXPECT_EQ(two.valueMean, 2.0f);
  EXPECT_EQ(two.valueVariance, 1.0f);  // the population variance
  EXPECT_EQ(two.valueSigma, 1.0f);
  EXPECT_EQ(two.valueScale, 3.0f);
  EXPECT_EQ(v2[0], -1.0f / 3.0f);
  EXPECT_EQ(v2[1], 1.0f / 3.0f);
}

TEST(Normalisation, DegenerateDataFailAtTheirObservation) {
  struct Case {
    const char* what;
    std::vector<Real> values;
    std::uint16_t code;
    std::uint32_t index;
  };
  const Case cases[] = {
      {"one observation", {4.0f}, 2136, 1},
      {"all values equal", {2.5f, 2.5f, 2.5f}, 2136, 1},
      {"deviations whose squares underflow", {1.0e-30f, -1.0e-30f}, 2100, 1},
      {"a squared deviation beyond the REAL range", {-3.0e19f, 3.0e19f}, 2101, 1},
      {"the second squared deviation beyond the REAL range", {1.0e19f, -3.0e19f, 2.0e19f}, 2101, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Real> values = c.values;
    std::vector<Real> times(values.size(), 0.0f);
    const auto caught = catchFailure([&] { normaliseObservations(times, values); });
    EXPECT_EQ(caught.code, c.code);
    EXPECT_EQ(caught.index, c.index);
  }
}

TEST(Normalisation, MeritFactor) {
  EXPECT_EQ(meritFactorOf(4), 0.0625f);
  EXPECT_EQ(meritFactorOf(3), static_cast<Real>(1.0L / 9.0L));
  EXPECT_EQ(catchFailure([] { meritFactorOf(0); }).code, 2100);  // 1 / 0 for an empty file
}

// The best rule: strictly greater by compareReal; ties keep the earlier
// frequency, zero never becomes best, a non-number fails.
TEST(BestRule, StrictlyGreaterOnly) {
  BestFrequency best;
  EXPECT_FALSE(best.consider(1.0f, 0.0f));
  EXPECT_TRUE(best.consider(2.0f, 0.5f));
  EXPECT_FALSE(best.consider(3.0f, 0.5f));
  EXPECT_FALSE(best.consider(4.0f, 0.25f));
  EXPECT_TRUE(best.consider(5.0f, 0.75f));
  EXPECT_EQ(best.frequency, 5.0f);
  EXPECT_EQ(best.merit, 0.75f);
  EXPECT_EQ(catchFailure([&] { best.consider(6.0f, NAN); }).code, 2136);
}

}  // namespace
}  // namespace velkstan
