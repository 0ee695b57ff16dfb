// The joint search over several bands: one band is the single-curve search
// bit for bit; every band's merit in a joint scan is that band's own scan;
// the joint merit is the weighted mean as stated; bands left out are counted
// with their reasons and change nothing; all bands fold from one origin;
// sparse bands find together a period none finds alone; the points are the
// same on one and on many threads, and a failure leaves as scanGrid's does.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/multiband.hpp"
#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

// Every processor of the machine: these tests link the search core alone,
// which asks for no processor count itself.
int allProcessors() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

using velkstan::testing::catchFailure;

std::uint32_t bits(Real x) { return std::bit_cast<std::uint32_t>(x); }

struct Seen {
  std::int64_t index;
  std::uint32_t frequency;
  std::uint32_t merit;
  std::vector<std::uint32_t> bands;
  bool operator==(const Seen&) const = default;
};

class Collector final : public ScanObserver {
 public:
  std::vector<Seen> points;
  void take(const ScanPoint& p, const std::byte*) override {
    points.push_back({p.index, bits(p.frequency), bits(p.merit), {}});
  }
};

// Collects joint points with the bands' merits; its prepared bytes are the
// joint merit's bits, checked in take.
class BandCollector final : public BandScanObserver {
 public:
  std::vector<Seen> points;
  std::size_t preparedBytes() const override { return sizeof(std::uint32_t); }
  void prepare(const ScanPoint& p, std::span<const Real>, std::byte* out) const override {
    const std::uint32_t b = bits(p.merit);
    std::memcpy(out, &b, sizeof b);
  }
  void take(const ScanPoint& p, std::span<const Real> bandMerits, const std::byte* prepared) override {
    std::uint32_t b;
    std::memcpy(&b, prepared, sizeof b);
    EXPECT_EQ(b, bits(p.merit));
    Seen s{p.index, bits(p.frequency), bits(p.merit), {}};
    for (const Real m : bandMerits) s.bands.push_back(bits(m));
    points.push_back(std::move(s));
  }
};

struct Curve {
  std::vector<Real> times, values;
  Band band() const { return {times, values}; }
};

// Uniform in [0, 1) from the generator's own 32 bits, the same everywhere.
double unit(std::mt19937& rng) { return static_cast<double>(rng()) / 4294967296.0; }

// A band of a pulsating star: mean + amplitude x sin(2 pi f0 (t - 0.3)) plus
// noise, at n random times in [start, start + span), in time order.
Curve sineBand(std::mt19937& rng, int n, double start, double span, double f0, double mean, double amplitude,
               double noise) {
  std::vector<double> t(static_cast<std::size_t>(n));
  for (double& x : t) x = start + span * unit(rng);
  std::sort(t.begin(), t.end());
  Curve c;
  for (const double x : t) {
    const double v = mean + amplitude * std::sin(6.283185307179586 * f0 * (x - 0.3)) + noise * (2.0 * unit(rng) - 1.0);
    c.times.push_back(static_cast<Real>(x));
    c.values.push_back(static_cast<Real>(v));
  }
  return c;
}

std::vector<Seen> scanOne(const SearchSetup& setup, const FrequencyGrid& grid, const ScanOptions& options) {
  Collector c;
  scanGrid(setup, grid, c, options);
  return c.points;
}

std::vector<Seen> scanJoint(const MultibandSetup& setup, const FrequencyGrid& grid, const ScanOptions& options) {
  BandCollector c;
  scanBands(setup, grid, c, options);
  return c.points;
}

const MeritKernel ALL_KERNELS[] = {MeritKernel::Reference, MeritKernel::Portable, MeritKernel::Avx2,
                                   MeritKernel::Automatic};

// One band (in time order, no origin given) is the single-curve search bit
// for bit, for the dialogue's bins and fixed ones, with every kernel, also
// beside bands that are left out.
TEST(Multiband, OneBandIsTheSingleCurveSearch) {
  struct Case {
    int n;
    BinRule rule;
  };
  const Case cases[] = {{2, sizeNetwork},
                        {7, sizeNetwork},
                        {100, sizeNetwork},
                        {1000, sizeNetwork},
                        {40, [](std::int64_t) { return fixedNetwork(3); }},
                        {300, [](std::int64_t) { return fixedNetwork(10); }}};
  const std::vector<Real> oneTime{5.0f}, oneValue{1.0f};
  const std::vector<Real> flatTimes{1.0f, 2.0f, 3.0f}, flatValues{4.0f, 4.0f, 4.0f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::mt19937 rng(static_cast<std::uint32_t>(c.n));
    const Curve curve = sineBand(rng, c.n, 1000.0, 80.0, 1.3, 12.0, 0.4, 0.2);
    const SearchSetup single = SearchSetup::prepare(curve.times, curve.values, c.rule(c.n));
    // Alone, and with a band of one observation before it and one of equal values after it.
    const std::vector<Band> alone{curve.band()};
    const std::vector<Band> withLeftOut{{oneTime, oneValue}, curve.band(), {flatTimes, flatValues}};
    for (const auto* bands : {&alone, &withLeftOut}) {
      const MultibandSetup joint = MultibandSetup::prepare(*bands, c.rule);
      ASSERT_EQ(joint.bandCount(), 1u);
      EXPECT_EQ(joint.leftOut().size(), bands->size() - 1);
      const SearchSetup& band = joint.band(0);
      EXPECT_EQ(bits(joint.timeOrigin()), bits(single.normalisation().timeOrigin));
      ASSERT_EQ(band.observationCount(), single.observationCount());
      for (std::int64_t i = 0; i < single.observationCount(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        ASSERT_EQ(bits(band.times()[k]), bits(single.times()[k])) << i;
        ASSERT_EQ(bits(band.values()[k]), bits(single.values()[k])) << i;
      }
      EXPECT_EQ(band.shape().hiddenCount, single.shape().hiddenCount);
      EXPECT_EQ(bits(band.meritFactor()), bits(single.meritFactor()));
      const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 4.0f, 0.003f);
      for (const MeritKernel kernel : ALL_KERNELS) {
        const ScanOptions options{.threads = 3, .kernel = kernel, .parallelThreshold = 0};
        const std::vector<Seen> expected = scanOne(single, grid, options);
        const std::vector<Seen> seen = scanJoint(joint, grid, options);
        ASSERT_EQ(seen.size(), expected.size());
        for (std::size_t p = 0; p < seen.size(); ++p) {
          ASSERT_EQ(seen[p].index, expected[p].index);
          ASSERT_EQ(seen[p].frequency, expected[p].frequency);
          ASSERT_EQ(seen[p].merit, expected[p].merit) << "point " << seen[p].index;
          ASSERT_EQ(seen[p].bands, std::vector<std::uint32_t>{expected[p].merit});
        }
      }
      std::vector<Real> phases(curve.times.size()), expected(curve.times.size());
      foldPhases(band, 1.3f, phases);
      foldPhases(single, 1.3f, expected);
      for (std::size_t i = 0; i < phases.size(); ++i) ASSERT_EQ(bits(phases[i]), bits(expected[i])) << i;
    }
  }
}

// With one band the joint merit is the band's merit for every REAL merit and
// count below 2^29; with several it is the weighted mean, formed in double.
TEST(Multiband, JointMeritIsTheWeightedMean) {
  std::mt19937 rng(7);
  for (const std::int64_t n : {std::int64_t{2}, std::int64_t{3}, std::int64_t{1000}, (std::int64_t{1} << 29) - 1}) {
    // A setup of n observations is too big to build for the largest n; the
    // arithmetic is the same double expression, so it is checked directly.
    const double w = static_cast<double>(n);
    for (int i = 0; i < 200000; ++i) {
      const Real g = std::bit_cast<Real>(static_cast<std::uint32_t>(rng() % 0x7F800000u));  // any finite, non-negative REAL
      ASSERT_EQ(bits(static_cast<Real>((0.0 + w * static_cast<double>(g)) / w)), bits(g)) << n << " " << g;
    }
  }
  for (const Real g : {0.0f, 1.0e-45f, 1.17549435e-38f, 0.3f, 3.4028235e38f}) {
    const std::vector<Real> t{0.0f, 1.0f, 2.5f}, v{1.0f, 2.0f, 0.5f};
    const std::vector<Band> one{{t, v}};
    const MultibandSetup setup = MultibandSetup::prepare(one);
    EXPECT_EQ(bits(setup.jointMerit(std::vector<Real>{g})), bits(g));
  }
  // Three bands of 2, 3 and 5 observations.
  const std::vector<Real> t{0.0f, 1.0f, 2.0f, 3.0f, 4.0f}, v{1.0f, 2.0f, 0.0f, 5.0f, 3.0f};
  const std::vector<Band> bands{{std::span(t).first(2), std::span(v).first(2)},
                                {std::span(t).first(3), std::span(v).first(3)},
                                {t, v}};
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  ASSERT_EQ(setup.bandCount(), 3u);
  EXPECT_EQ(setup.observationCount(), 10);
  struct Case {
    Real g[3];
    Real expected;
  };
  const Case cases[] = {
      {{1.0f, 1.0f, 1.0f}, 1.0f},
      {{0.0f, 0.0f, 0.0f}, 0.0f},
      {{1.0f, 2.0f, 3.0f}, 2.3f},   // (2 + 6 + 15) / 10, 2.3 rounded once from double
      {{0.0f, 0.0f, 7.0f}, 3.5f},   // (35) / 10
      {{1.0e-45f, 0.0f, 0.0f}, 0.0f},  // 2 x 2^-149 / 10 is below half the smallest REAL
      {{3.4028235e38f, 3.4028235e38f, 3.4028235e38f}, 3.4028235e38f},
  };
  for (const Case& c : cases) {
    const double exact = (2.0 * double{c.g[0]} + 3.0 * double{c.g[1]} + 5.0 * double{c.g[2]}) / 10.0;
    EXPECT_EQ(bits(setup.jointMerit(c.g)), bits(static_cast<Real>(exact)));
    EXPECT_EQ(bits(setup.jointMerit(c.g)), bits(c.expected)) << c.g[0] << " " << c.g[1] << " " << c.g[2];
  }
}

// Every band's merit in a joint scan is its own scan's, the joint merit is
// jointMerit of them, and the points are the same on one processor and on
// many, with every kernel.
TEST(Multiband, BandMeritsAreEachBandsOwnOnAnyThreads) {
  std::mt19937 rng(21);
  std::vector<Curve> curves;
  for (int b = 0; b < 5; ++b) curves.push_back(sineBand(rng, 20 + 17 * b, 3.0 * b, 150.0, 0.9, b, 0.3 + 0.2 * b, 0.3));
  std::vector<Band> bands;
  for (const Curve& c : curves) bands.push_back(c.band());
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  ASSERT_EQ(setup.bandCount(), 5u);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.02f, 6.0f, 0.0011f);
  const std::vector<Seen> one = scanJoint(setup, grid, {.processors = 1});
  ASSERT_EQ(static_cast<std::int64_t>(one.size()), grid.pointCount());
  for (std::size_t b = 0; b < 5; ++b) {
    const std::vector<Seen> own = scanOne(setup.band(b), grid, {.threads = 1, .kernel = MeritKernel::Reference});
    for (std::size_t p = 0; p < one.size(); ++p) ASSERT_EQ(one[p].bands[b], own[p].merit) << b << " " << p;
  }
  for (const Seen& s : one) {
    std::vector<Real> m;
    for (const std::uint32_t x : s.bands) m.push_back(std::bit_cast<Real>(x));
    ASSERT_EQ(s.merit, bits(setup.jointMerit(m))) << s.index;
  }
  for (const MeritKernel kernel : ALL_KERNELS) {
    for (const int threads : {0, 2, 7}) {
      SCOPED_TRACE(threads);
      const ScanOptions options{
          .threads = threads, .processors = allProcessors(), .kernel = kernel, .parallelThreshold = 0};
      EXPECT_TRUE(scanJoint(setup, grid, options) == one);
    }
  }
  // The observer of joint points alone sees the same points.
  Collector joint;
  scanBands(setup, grid, joint, {.threads = 3, .parallelThreshold = 0});
  ASSERT_EQ(joint.points.size(), one.size());
  for (std::size_t p = 0; p < one.size(); ++p) ASSERT_EQ(joint.points[p].merit, one[p].merit);
}

// Five bands of 12 observations each (means 0..3 mag, amplitudes 0.3..1):
// no band alone has its best at the period; the five together do, and each
// band's merit there and its own best are reported.
TEST(Multiband, SparseBandsTogetherFindThePeriod) {
  const double f0 = 1.0 / 0.7;
  const double means[] = {0.0, 0.75, 1.5, 2.25, 3.0};
  const double amplitudes[] = {0.3, 0.475, 0.65, 0.825, 1.0};
  std::mt19937 rng(2024);
  std::vector<Curve> curves;
  for (int b = 0; b < 5; ++b) {
    curves.push_back(sineBand(rng, 12, 2.0 * b, 200.0, f0, means[b], amplitudes[b], 0.35 * amplitudes[b]));
  }
  std::vector<Band> bands;
  for (const Curve& c : curves) bands.push_back(c.band());
  const FrequencyGrid grid = FrequencyGrid::stepped(0.05f, 5.0f, 0.0005f);
  const ScanOptions options{.processors = allProcessors()};
  auto near = [&](Real f) { return std::fabs(static_cast<double>(f) - f0) < 0.002; };
  for (const Curve& c : curves) {
    const SearchSetup alone = SearchSetup::prepare(c.times, c.values);
    BestFrequency best;
    class Best final : public ScanObserver {
     public:
      explicit Best(BestFrequency& b) : b_(b) {}
      void take(const ScanPoint& p, const std::byte*) override { b_.consider(p.frequency, p.merit); }
      BestFrequency& b_;
    } observer(best);
    scanGrid(alone, grid, observer, options);
    EXPECT_FALSE(near(best.frequency)) << best.frequency;
  }
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  ASSERT_EQ(setup.bandCount(), 5u);
  BandBests bests(setup.bandCount());
  scanBands(setup, grid, bests, options);
  EXPECT_TRUE(near(bests.joint.frequency)) << bests.joint.frequency;
  for (std::size_t b = 0; b < 5; ++b) {
    EXPECT_EQ(bits(bests.atJointBest[b]), bits(meritAt(setup.band(b), bests.joint.frequency))) << b;
    // A band's own best in the joint scan is its best folded from the common origin.
    EXPECT_GE(bests.ownBest[b].merit, bests.atJointBest[b]);
    EXPECT_EQ(bits(bests.ownBest[b].merit), bits(meritAt(setup.band(b), bests.ownBest[b].frequency)));
    EXPECT_FALSE(near(bests.ownBest[b].frequency)) << b << ": " << bests.ownBest[b].frequency;
  }
}

// Bands left out are counted in the order given, with their reasons; the
// others are searched as if the left-out ones were not there.
TEST(Multiband, BandsLeftOutAreCounted) {
  const std::vector<Real> none;
  const std::vector<Real> t1{-3.0f}, v1{2.0f};
  const std::vector<Real> tEarly{-9.0f, -8.0f, -7.0f, -6.0f, -5.0f};
  const std::vector<Real> t5{0.5f, 1.0f, 2.0f, 3.0f, 4.0f}, v5{1.0f, 3.0f, 2.0f, 5.0f, 4.0f};
  const std::vector<Real> flat{7.5f, 7.5f, 7.5f, 7.5f, 7.5f};
  const std::vector<Real> signedZeros{0.0f, -0.0f, 0.0f};
  const std::vector<Real> tiny{0.0f, 1.0e-30f, 0.0f, 1.0e-30f, 0.0f};  // a variance below the REAL range
  const std::vector<Band> bands{
      {none, none},                                   // 0: no observations
      {t1, v1},                                       // 1: one
      {t5, v5},                                       // 2: searched
      {t5, flat},                                     // 3: equal values
      {t5, std::span(v5).first(1)},                   // 4: five times, one value: one observation
      {std::span(t5).first(3), signedZeros},          // 5: +0 and -0 are equal
      {tEarly, tiny},                                 // 6: the normalisation fails
      {std::span(t5).subspan(1), std::span(v5).subspan(1)},  // 7: searched
  };
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  ASSERT_EQ(setup.bandCount(), 2u);
  EXPECT_EQ(setup.bandIndex(0), 2u);
  EXPECT_EQ(setup.bandIndex(1), 7u);
  EXPECT_EQ(setup.observationCount(), 9);
  EXPECT_EQ(setup.timeOrigin(), 0.5f);  // band 1's 3.0 and band 6's times do not count
  struct Expected {
    std::size_t band;
    std::int64_t observations;
    BandLeftOut reason;
    bool failureCode;
  };
  const Expected expected[] = {{0, 0, BandLeftOut::TooFewObservations, false},
                               {1, 1, BandLeftOut::TooFewObservations, false},
                               {3, 5, BandLeftOut::EqualValues, false},
                               {4, 1, BandLeftOut::TooFewObservations, false},
                               {5, 3, BandLeftOut::EqualValues, false},
                               {6, 5, BandLeftOut::NormalisationFailed, true}};
  ASSERT_EQ(setup.leftOut().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const LeftOutBand& l = setup.leftOut()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(l.band, expected[i].band);
    EXPECT_EQ(l.observations, expected[i].observations);
    EXPECT_EQ(l.reason, expected[i].reason);
    EXPECT_EQ(l.failureCode != 0, expected[i].failureCode);
    EXPECT_EQ(l.failureIndex != 0, expected[i].failureCode);
    EXPECT_NE(std::string(describe(l.reason)), "");
  }
  // The failure the single-curve search meets on band 6.
  const auto caught = catchFailure([&] { (void)SearchSetup::prepare(tEarly, tiny); });
  EXPECT_EQ(setup.leftOut().back().failureCode, caught.code);
  EXPECT_EQ(setup.leftOut().back().failureIndex, caught.index);

  // The two searched bands as the only bands given: the same points.
  const std::vector<Band> searched{bands[2], bands[7]};
  const MultibandSetup alone = MultibandSetup::prepare(searched);
  EXPECT_TRUE(alone.leftOut().empty());
  const FrequencyGrid grid = FrequencyGrid::stepped(0.0f, 3.0f, 0.01f);
  EXPECT_TRUE(scanJoint(setup, grid, {}) == scanJoint(alone, grid, {}));

  // No band at all: a joint merit of 0 everywhere, nothing best.
  const std::vector<Band> nothing{{t1, v1}, {t5, flat}};
  const MultibandSetup empty = MultibandSetup::prepare(nothing);
  EXPECT_EQ(empty.bandCount(), 0u);
  EXPECT_EQ(empty.leftOut().size(), 2u);
  BandBests bests(0);
  scanBands(empty, grid, bests);
  EXPECT_EQ(bests.joint.merit, 0.0f);
}

// Every band folds from the earliest time over the bands: its phases at the
// joint best are those of the bands' union folded as one curve in time
// order (whose earliest time is that origin), and a band whose own earliest
// time is later is not folded from it.
TEST(Multiband, BandsFoldFromTheCommonOrigin) {
  std::mt19937 rng(5);
  const Curve early = sineBand(rng, 40, 100.0, 60.0, 2.1, 10.0, 0.5, 0.1);
  const Curve late = sineBand(rng, 50, 117.3, 60.0, 2.1, 11.5, 0.9, 0.1);
  const std::vector<Band> bands{late.band(), early.band()};
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  ASSERT_EQ(setup.bandCount(), 2u);
  EXPECT_EQ(setup.timeOrigin(), early.times.front());
  BandBests bests(2);
  scanBands(setup, FrequencyGrid::stepped(0.5f, 4.0f, 0.0002f), bests, {.processors = allProcessors()});
  const Real f = bests.joint.frequency;
  EXPECT_NEAR(f, 2.1, 0.005);  // within the peak, about 1 / 77 d wide

  // The union in time order, folded as one curve.
  std::vector<std::pair<Real, std::size_t>> all;  // time, position in the concatenation late, early
  for (std::size_t i = 0; i < late.times.size(); ++i) all.emplace_back(late.times[i], i);
  for (std::size_t i = 0; i < early.times.size(); ++i) all.emplace_back(early.times[i], late.times.size() + i);
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Real> t, v;
  for (const auto& [time, at] : all) {
    t.push_back(time);
    v.push_back(at < late.times.size() ? late.values[at] : early.values[at - late.times.size()]);
  }
  const SearchSetup joined = SearchSetup::prepare(t, v);
  std::vector<Real> joinedPhases(t.size());
  foldPhases(joined, f, joinedPhases);
  std::vector<Real> expected(t.size());
  for (std::size_t j = 0; j < all.size(); ++j) expected[all[j].second] = joinedPhases[j];

  std::vector<Real> latePhases(late.times.size()), earlyPhases(early.times.size());
  foldPhases(setup.band(0), f, latePhases);
  foldPhases(setup.band(1), f, earlyPhases);
  for (std::size_t i = 0; i < latePhases.size(); ++i) ASSERT_EQ(bits(latePhases[i]), bits(expected[i])) << i;
  for (std::size_t i = 0; i < earlyPhases.size(); ++i) {
    ASSERT_EQ(bits(earlyPhases[i]), bits(expected[late.times.size() + i])) << i;
  }
  // The late band folded from its own earliest time is a different fold.
  std::vector<Real> own(late.times.size());
  foldPhases(SearchSetup::prepare(late.times, late.values), f, own);
  EXPECT_NE(own, latePhases);
  // The bands' times are measured from the origin, their normalisation says so.
  for (std::size_t b = 0; b < 2; ++b) EXPECT_EQ(setup.band(b).normalisation().timeOrigin, setup.timeOrigin());
  EXPECT_EQ(bits(setup.band(0).times()[0]), bits(storeReal(static_cast<Extended>(late.times[0]) - early.times[0])));
}

// An origin given by the caller, after some of the times: negative phases,
// which every kernel folds as the reference does.
TEST(Multiband, GivenOriginAndNegativePhases) {
  std::mt19937 rng(9);
  const Curve a = sineBand(rng, 120, 0.0, 50.0, 0.8, 3.0, 0.5, 0.2);
  const Curve b = sineBand(rng, 90, 10.0, 50.0, 0.8, 4.0, 0.7, 0.2);
  const std::vector<Band> bands{a.band(), b.band()};
  for (const Real origin : {-12.5f, 25.0f, 80.0f}) {
    SCOPED_TRACE(origin);
    const MultibandSetup setup = MultibandSetup::prepare(bands, sizeNetwork, origin);
    ASSERT_EQ(setup.bandCount(), 2u);
    EXPECT_EQ(setup.timeOrigin(), origin);
    EXPECT_EQ(setup.band(0).tables().merit.offsetBelowZero, origin > 0.0f);
    const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 3.0f, 0.0013f);
    const std::vector<Seen> reference = scanJoint(setup, grid, {.threads = 1, .kernel = MeritKernel::Reference});
    for (const MeritKernel kernel : ALL_KERNELS) {
      EXPECT_TRUE(scanJoint(setup, grid, {.threads = 4, .kernel = kernel, .parallelThreshold = 0}) == reference);
    }
  }
}

// A band whose unfolded phase leaves the REAL range fails the joint scan at
// that band's point k, after points 1..k-1, on any number of threads.
TEST(Multiband, FailureAtPointKAfterTheFirstKMinusOne) {
  std::vector<Real> times, values;
  for (int i = 0; i < 300; ++i) {
    times.push_back(static_cast<Real>(i) * 1.0e30f);
    values.push_back(static_cast<Real>((i * 7) % 11));
  }
  const std::vector<Real> t{0.0f, 0.3f, 0.7f, 1.1f}, v{1.0f, 0.0f, 2.0f, 1.5f};
  const std::vector<Band> bands{{t, v}, {times, values}};
  const MultibandSetup setup = MultibandSetup::prepare(bands);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.0f, 1.0e9f, 1000.0f);
  Collector single;
  const auto expected =
      catchFailure([&] { scanGrid(setup.band(1), grid, single, {.threads = 1, .kernel = MeritKernel::Reference}); });
  ASSERT_EQ(expected.code, 2101);
  ASSERT_GT(single.points.size(), 1000u);
  for (const int threads : {1, 2, 7}) {
    BandCollector c;
    const auto caught = catchFailure([&] { scanBands(setup, grid, c, {.threads = threads, .parallelThreshold = 0}); });
    EXPECT_EQ(caught.code, 2101);
    EXPECT_EQ(caught.index, expected.index);
    ASSERT_EQ(c.points.size(), single.points.size()) << threads;
    for (std::size_t p = 0; p < c.points.size(); ++p) ASSERT_EQ(c.points[p].bands[1], single.points[p].merit);
  }
}

}  // namespace
}  // namespace velkstan
