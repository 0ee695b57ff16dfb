// The ordered scan: every point handed over once, in grid order, with the
// same merits on any number of threads and with any kernel; a failure at
// point k after exactly k - 1 points, carrying k; an observer's own failure
// likewise; and two searches side by side in one process.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

using velkstan::testing::catchFailure;

struct Seen {
  std::int64_t index;
  std::uint32_t frequency;
  std::uint32_t merit;
  bool operator==(const Seen&) const = default;
};

// Collects the points; its prepared bytes are the merit's bits, checked in take.
class Collector final : public ScanObserver {
 public:
  std::vector<Seen> points;
  std::int64_t failAt = 0;

  std::size_t preparedBytes() const override { return sizeof(std::uint32_t); }
  void prepare(const ScanPoint& p, std::byte* out) const override {
    const auto bits = std::bit_cast<std::uint32_t>(p.merit);
    std::memcpy(out, &bits, sizeof bits);
  }
  void take(const ScanPoint& p, const std::byte* prepared) override {
    std::uint32_t bits;
    std::memcpy(&bits, prepared, sizeof bits);
    EXPECT_EQ(bits, std::bit_cast<std::uint32_t>(p.merit));
    if (p.index == failAt) raiseFailure("observer", 1234, 0, FailureSite::None);
    points.push_back({p.index, std::bit_cast<std::uint32_t>(p.frequency), bits});
  }
};

struct Curve {
  std::vector<Real> times, values;
};

Curve randomCurve(std::uint32_t seed, int n) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Curve c;
  for (int i = 0; i < n; ++i) {
    const float t = 100.0f * unit(rng);
    c.times.push_back(t);
    c.values.push_back(std::sin(6.2831853f * t / 0.7f) + 0.5f * unit(rng));
  }
  return c;
}

std::vector<Seen> scanWith(const SearchSetup& setup, const FrequencyGrid& grid, ScanOptions options) {
  Collector c;
  scanGrid(setup, grid, c, options);
  return c.points;
}

TEST(Scan, SamePointsOnAnyThreadsAndKernel) {
  const Curve c = randomCurve(11, 300);
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 5.0f, 0.0007f);
  const auto reference = scanWith(setup, grid, {.threads = 1, .kernel = MeritKernel::Reference});
  ASSERT_EQ(static_cast<std::int64_t>(reference.size()), grid.pointCount());
  for (std::size_t i = 0; i < reference.size(); ++i) ASSERT_EQ(reference[i].index, static_cast<std::int64_t>(i + 1));
  for (const int threads : {1, 2, 7}) {
    for (const MeritKernel kernel : {MeritKernel::Automatic, MeritKernel::Avx2, MeritKernel::Portable}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(scanWith(setup, grid, {.threads = threads, .kernel = kernel, .parallelThreshold = 0}) == reference);
    }
  }
}

// The unfolded phase leaves the REAL range at a point inside a later block:
// the points before it are taken, none after, and the failure carries its index.
TEST(Scan, FailureAtPointKAfterTheFirstKMinusOne) {
  std::vector<Real> times, values;
  for (int i = 0; i < 300; ++i) {
    times.push_back(static_cast<Real>(i) * 1.0e30f);
    values.push_back(static_cast<Real>((i * 7) % 11));
  }
  const SearchSetup setup = SearchSetup::prepare(times, values);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.0f, 1.0e9f, 1000.0f);
  Collector first;
  const auto one = catchFailure([&] { scanGrid(setup, grid, first, {.threads = 1, .kernel = MeritKernel::Reference}); });
  ASSERT_EQ(one.code, 2101);
  ASSERT_GT(first.points.size(), 1000u);
  EXPECT_EQ(one.index, first.points.size() + 1);
  for (const int threads : {1, 2, 7}) {
    Collector c;
    const auto caught = catchFailure([&] { scanGrid(setup, grid, c, {.threads = threads, .parallelThreshold = 0}); });
    EXPECT_EQ(caught.code, 2101);
    EXPECT_EQ(caught.index, one.index);
    EXPECT_TRUE(c.points == first.points) << threads;
  }
}

TEST(Scan, ObserverFailureCarriesThePointIndex) {
  const Curve c = randomCurve(5, 200);
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.1f, 20.0f, 0.001f);
  for (const int threads : {1, 3}) {
    Collector collector;
    collector.failAt = 12345;
    const auto caught =
        catchFailure([&] { scanGrid(setup, grid, collector, {.threads = threads, .parallelThreshold = 0}); });
    EXPECT_EQ(caught.code, 1234);
    EXPECT_EQ(caught.index, 12345u);
    EXPECT_EQ(collector.points.size(), 12344u);
  }
}

// Values beyond the fast evaluation's bound are scanned by the reference.
TEST(Scan, BoundFailureFallsBackToTheReference) {
  const std::vector<Real> times{0.0f, 0.3f, 0.7f, 1.1f, 1.6f};
  const std::vector<Real> values{1.0e37f, -1.0e38f, 2.0e37f, 0.0f, 5.0e37f};
  const SearchSetup setup = SearchSetup::fromNormalised(times, values, sizeNetwork(5), meritFactorOf(5));
  ASSERT_FALSE(setup.tables().boundsHold);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.0f, 3.0f, 0.01f);
  Collector reference, automatic;
  const auto r = catchFailure([&] { scanGrid(setup, grid, reference, {.threads = 1, .kernel = MeritKernel::Reference}); });
  const auto a = catchFailure([&] { scanGrid(setup, grid, automatic, {.threads = 2, .parallelThreshold = 0}); });
  EXPECT_EQ(a.code, r.code);
  EXPECT_EQ(a.index, r.index);
  EXPECT_TRUE(automatic.points == reference.points);
}

// Two light curves searched at once on two threads give what each gives alone.
TEST(Scan, TwoSearchesSideBySide) {
  const Curve a = randomCurve(1, 500), b = randomCurve(2, 800);
  const SearchSetup sa = SearchSetup::prepare(a.times, a.values);
  const SearchSetup sb = SearchSetup::prepare(b.times, b.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.05f, 4.0f, 0.0005f);
  const ScanOptions options{.threads = 3, .parallelThreshold = 0};
  const auto aloneA = scanWith(sa, grid, options);
  const auto aloneB = scanWith(sb, grid, options);
  std::vector<Seen> togetherA, togetherB;
  std::thread ta([&] { togetherA = scanWith(sa, grid, options); });
  std::thread tb([&] { togetherB = scanWith(sb, grid, options); });
  ta.join();
  tb.join();
  EXPECT_TRUE(togetherA == aloneA);
  EXPECT_TRUE(togetherB == aloneB);
  EXPECT_FALSE(aloneA == aloneB);
}

// The worked example of the public header.
TEST(Scan, FourObservationExample) {
  const std::vector<Real> t{0.0f, 0.25f, 0.5f, 0.75f}, y{1.0f, -1.0f, 1.0f, -1.0f};
  const SearchSetup setup = SearchSetup::prepare(t, y);
  const auto points = scanWith(setup, FrequencyGrid::stepped(0.0f, 2.0f, 1.0f), {});
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].merit, 0u);
  EXPECT_EQ(points[1].merit, 0x37D517BDu);  // 2.540263E-005 (exact rational arithmetic)
  EXPECT_EQ(points[2].merit, 0x395517BDu);  // 2.032211E-004
  std::vector<Real> phases(4);
  foldPhases(setup, 2.0f, phases);
  EXPECT_EQ(phases, (std::vector<Real>{0.0f, 0.5f, 0.0f, 0.5f}));
  std::vector<Real> restored(4);
  restoreValues(setup, restored);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(restored[i], y[i], 1e-6) << i;
}

}  // namespace
}  // namespace velkstan
