// The permutation scan of a joint search over bands: with one band it is the
// single curve's, bit for bit, with every kernel; every joint merit is the
// joint merit of the bands' own permuted merits, each band permuted by its
// own orders; the maxima do not depend on the thread count; bad orders of
// any band are refused; a failure leaves with the lowest grid point.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "search/multiband.hpp"
#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

std::uint32_t bits(Real x) { return std::bit_cast<std::uint32_t>(x); }

// A fixed order for (band, p): a Fisher-Yates shuffle from the raw outputs.
void order(std::size_t band, std::int64_t p, std::span<std::uint32_t> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
  std::mt19937_64 random(1000003u * (band + 1) + static_cast<std::uint64_t>(p));
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[random() % i]);
}

// One band's observations: a sine of the band's amplitude and offset over
// noise, the times spread over `span` days.
struct BandData {
  std::vector<Real> t, v;
};

BandData bandOf(int n, float amplitude, float offset, float span, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  BandData b;
  for (int i = 0; i < n; ++i) {
    const float t = span * unit(rng);
    b.t.push_back(t);
    b.v.push_back(offset + amplitude * std::sin(6.2831853f * t / 0.61f) + unit(rng));
  }
  return b;
}

MultibandSetup setupOf(const std::vector<BandData>& data, const std::vector<int>& bins) {
  std::vector<Band> bands;
  for (const BandData& d : data) bands.push_back({d.t, d.v});
  std::size_t next = 0;
  return MultibandSetup::prepare(bands, [&](std::int64_t) { return fixedNetwork(bins[next++ % bins.size()]); });
}

const MeritKernel KERNELS[] = {MeritKernel::Automatic, MeritKernel::Avx2, MeritKernel::Portable, MeritKernel::Reference};

ScanOptions optionsOf(MeritKernel kernel, int threads) {
  ScanOptions o;
  o.kernel = kernel;
  o.threads = threads;
  o.parallelThreshold = 0;
  return o;
}

// One band (a second band left out for its equal values changes nothing):
// the same orders give the single curve's maxima, bit for bit.
TEST(BandPermutationMaxima, OneBandIsTheSingleCurveBitForBit) {
  BandData sorted = bandOf(150, 0.8f, 12.0f, 200.0f, 5);
  std::vector<std::size_t> byTime(sorted.t.size());
  for (std::size_t i = 0; i < byTime.size(); ++i) byTime[i] = i;
  std::sort(byTime.begin(), byTime.end(), [&](std::size_t a, std::size_t b) { return sorted.t[a] < sorted.t[b]; });
  BandData one;
  for (const std::size_t i : byTime) {
    one.t.push_back(sorted.t[i]);
    one.v.push_back(sorted.v[i]);
  }
  const BandData flat{{1.0f, 2.0f, 3.0f}, {4.0f, 4.0f, 4.0f}};
  const SearchSetup curve = SearchSetup::prepare(one.t, one.v, fixedNetwork(7));
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 4.0f, 0.003f);
  const PermutationSource single = [](std::int64_t p, std::span<std::uint32_t> o) { order(0, p, o); };
  for (const auto& bands : {std::vector<BandData>{one}, std::vector<BandData>{one, flat}}) {
    const MultibandSetup joint = setupOf(bands, {7});
    ASSERT_EQ(joint.bandCount(), 1u);
    for (const MeritKernel kernel : KERNELS) {
      const ScanOptions options = optionsOf(kernel, 3);
      const std::vector<Real> expected = permutationMaxima(curve, grid, 21, single, options);
      const std::vector<Real> got = permutationMaxima(joint, grid, 21, order, options);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t p = 0; p < got.size(); ++p) {
        EXPECT_EQ(bits(got[p]), bits(expected[p])) << "kernel " << static_cast<int>(kernel) << " permutation " << p;
      }
    }
  }
}

// Every joint merit is jointMerit of the bands' own permuted merits at that
// point, each band permuted by its own orders (bands of different sizes and
// bins, so that an order of the wrong band is caught), and every maximum is
// the largest of them.
TEST(BandPermutationMaxima, EveryJointMeritIsTheJointOfEachBandsOwnPermutation) {
  struct Case {
    const char* name;
    std::vector<BandData> bands;
    std::vector<int> bins;
    int permutations;
  };
  const std::vector<Case> cases{
      {"two bands, one pass of lanes", {bandOf(40, 1.0f, 16.5f, 90.0f, 1), bandOf(23, 0.7f, 15.2f, 90.0f, 2)}, {5, 3}, 16},
      {"three bands, a partial pass",
       {bandOf(120, 0.5f, 16.0f, 300.0f, 3), bandOf(31, 0.4f, 14.0f, 300.0f, 4), bandOf(77, 0.9f, 18.0f, 250.0f, 6)},
       {10, 4, 6},
       19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MultibandSetup joint = setupOf(c.bands, c.bins);
    ASSERT_EQ(joint.bandCount(), c.bands.size());
    const FrequencyGrid grid = FrequencyGrid::stepped(-0.5f, 3.0f, 3.5f / 83.0f);
    const std::int64_t points = grid.pointCount();
    // Each band's permuted merits, from the single-curve scan of its setup
    // with the x87 kernel (which folds from the common origin from its own
    // tables, so that the reference path of the joint scan is checked too).
    std::vector<std::vector<Real>> each;
    for (std::size_t b = 0; b < joint.bandCount(); ++b) {
      const PermutationSource own = [b](std::int64_t p, std::span<std::uint32_t> o) { order(b, p, o); };
      each.push_back(permutationMerits(joint.band(b), grid, c.permutations, own, optionsOf(MeritKernel::Portable, 1)));
    }
    std::vector<Real> expected(static_cast<std::size_t>(c.permutations * points));
    std::vector<Real> merits(joint.bandCount());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      for (std::size_t b = 0; b < merits.size(); ++b) merits[b] = each[b][i];
      expected[i] = joint.jointMerit(merits);
    }
    for (const MeritKernel kernel : KERNELS) {
      const ScanOptions options = optionsOf(kernel, 3);
      const std::vector<Real> got = permutationMerits(joint, grid, c.permutations, order, options);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(bits(got[i]), bits(expected[i]))
            << "kernel " << static_cast<int>(kernel) << " permutation " << i / static_cast<std::size_t>(points)
            << " point " << i % static_cast<std::size_t>(points) + 1;
      }
      const std::vector<Real> maxima = permutationMaxima(joint, grid, c.permutations, order, options);
      for (int p = 0; p < c.permutations; ++p) {
        const auto from = expected.begin() + p * points;
        EXPECT_EQ(bits(maxima[static_cast<std::size_t>(p)]), bits(*std::max_element(from, from + points)))
            << "kernel " << static_cast<int>(kernel) << " permutation " << p;
      }
    }
  }
}

TEST(BandPermutationMaxima, SameBitsOnAnyNumberOfThreads) {
  const MultibandSetup joint =
      setupOf({bandOf(200, 0.3f, 16.0f, 600.0f, 7), bandOf(90, 0.3f, 15.0f, 600.0f, 8)}, {8, 5});
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 6.0f, 0.0009f);
  const std::vector<Real> alone = permutationMaxima(joint, grid, 37, order, optionsOf(MeritKernel::Automatic, 1));
  for (const int threads : {2, 5, 16}) {
    const std::vector<Real> shared = permutationMaxima(joint, grid, 37, order, optionsOf(MeritKernel::Automatic, threads));
    ASSERT_EQ(shared.size(), alone.size());
    for (std::size_t p = 0; p < alone.size(); ++p) {
      EXPECT_EQ(bits(shared[p]), bits(alone[p])) << threads << " threads, permutation " << p;
    }
  }
}

TEST(BandPermutationMaxima, BadOrdersEmptyWorkAndFailures) {
  const MultibandSetup joint = setupOf({bandOf(50, 0.5f, 16.0f, 60.0f, 9), bandOf(30, 0.5f, 15.0f, 60.0f, 10)}, {5, 4});
  const FrequencyGrid small = FrequencyGrid::stepped(0.1f, 1.0f, 0.1f);
  // A bad order in the second band only is refused.
  const BandPermutationSource badSecond = [](std::size_t band, std::int64_t p, std::span<std::uint32_t> o) {
    order(band, p, o);
    if (band == 1) o[0] = o[1];
  };
  EXPECT_THROW(permutationMaxima(joint, small, 2, badSecond), std::invalid_argument);
  EXPECT_TRUE(permutationMaxima(joint, small, 0, order).empty());
  EXPECT_EQ(permutationMaxima(joint, FrequencyGrid::explicitPoints({}), 2, order), (std::vector<Real>{0.0f, 0.0f}));
  // No band searched: every maximum is 0.
  const BandData flat{{1.0f, 2.0f}, {3.0f, 3.0f}};
  EXPECT_EQ(permutationMaxima(setupOf({flat}, {5}), small, 2, order), (std::vector<Real>{0.0f, 0.0f}));

  // The unfolded phase of a huge frequency leaves the REAL range in every
  // band: the scan leaves with that point's index.
  std::vector<Real> fs;
  for (int k = 0; k < 200; ++k) fs.push_back(0.01f * static_cast<float>(k + 1));
  fs[150] = 1e37f;
  fs[170] = 3e37f;
  const FrequencyGrid grid = FrequencyGrid::explicitPoints(fs);
  for (const int threads : {1, 4}) {
    for (const MeritKernel kernel : {MeritKernel::Automatic, MeritKernel::Portable, MeritKernel::Reference}) {
      const testing::Caught caught =
          testing::catchFailure([&] { permutationMaxima(joint, grid, 20, order, optionsOf(kernel, threads)); });
      ASSERT_TRUE(caught.thrown);
      EXPECT_EQ(caught.index, 151u) << threads << " threads, kernel " << static_cast<int>(kernel);
      EXPECT_EQ(caught.code, CODE_OVERFLOW);
    }
  }
}

}  // namespace
}  // namespace velkstan
