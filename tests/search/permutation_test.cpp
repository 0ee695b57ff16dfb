// The permutation scan: every merit of every permuted curve is the
// reference's G(f) for the setup's times with the values so exchanged, bit
// for bit, with every kernel; the maxima are those merits' maxima and do not
// depend on the thread count; the identity order gives the setup's own scan;
// orders that are not permutations are refused; a failure leaves with the
// lowest grid point carrying its index.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "search/search.hpp"
#include "support/failures.hpp"

namespace velkstan {
namespace {

// A fixed, portable order for permutation p: a Fisher-Yates shuffle from the
// raw outputs (modulo bias does not matter here).
void order(std::uint64_t seed, std::int64_t p, std::span<std::uint32_t> out) {
  // Start from 0..N-1, so the swaps below can only rearrange indices and the result is a
  // permutation whatever the generator returns.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
  // Seeding from both the seed and p makes each order depend on these two alone, not on which
  // orders were drawn before. The expected merits and the kernels' runs can therefore rebuild the
  // same order independently.
  std::mt19937_64 random(seed * 1000003u + static_cast<std::uint64_t>(p));
  // i is the number of slots still open: the draw lies in 0..i-1, so a slot may stay as it is.
  // Spans of length 0 or 1 skip the loop.
  for (std::size_t i = out.size(); i > 1; --i) std::swap(out[i - 1], out[random() % i]);
}

// The seed is captured by value and nothing is changed between calls, so the source outlives this
// function and may be asked for permutations in any order.
PermutationSource sourceOf(std::uint64_t seed) {
  return [seed](std::int64_t p, std::span<std::uint32_t> out) { order(seed, p, out); };
}

// Appends merits as the scan hands points over in grid order, so merits[k - 1] belongs to point k.
// Use a fresh one for each scan, since nothing clears it.
class Keep final : public ScanObserver {
 public:
  std::vector<Real> merits;
  void take(const ScanPoint& p, const std::byte*) override { merits.push_back(p.merit); }
};

// The slow, independent answer: exchange the values, keep the times, and run an ordinary scan.
// Observation i receives value o[i], so the order {2, 0, 1} gives v2, v0, v1.
std::vector<Real> referenceMerits(const SearchSetup& setup, const FrequencyGrid& grid, std::span<const std::uint32_t> o) {
  std::vector<Real> values;
  for (const std::uint32_t j : o) values.push_back(setup.values()[j]);
  // The values are already normalised and go in as they are. Normalising again would take the
  // running mean in the new order, which can round differently and spoil a comparison by bits.
  const SearchSetup permuted =
      SearchSetup::fromNormalised(std::vector<Real>(setup.times().begin(), setup.times().end()), values,
                                  setup.shape(), setup.meritFactor());
  Keep keep;
  ScanOptions options;
  options.kernel = MeritKernel::Reference;
  scanGrid(permuted, grid, keep, options);
  return keep.merits;
}

struct Case {
  const char* name;
  int n;
  NetworkShape shape;
  bool earlierThanFirst;  // times not in order: offsets below 0
  Real fLow, fHigh;       // fLow < 0: phases below 0
  int permutations;
  bool tinyValues = false;  // values near the REAL denormals: the bound of the changes fails
};

// Reads only n, shape, earlierThanFirst and tinyValues; the frequency range and permutation count
// are left to the caller. Equal arguments give the same curve.
SearchSetup setupOf(const Case& c, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Real> t, v;
  for (int i = 0; i < c.n; ++i) {
    // The ordered times step by 0.9 with less than 0.3 of jitter, so neighbours stay about 0.6 or
    // more apart and never change places.
    const float ti = c.earlierThanFirst ? 300.0f * unit(rng) : 0.9f * static_cast<float>(i) + 0.3f * unit(rng);
    t.push_back(ti);
    v.push_back(std::sin(6.2831853f * ti / 0.73f) + unit(rng));
  }
  if (!c.tinyValues) return SearchSetup::prepare(t, v, c.shape);
  // Normalised values given as they are, some zero and some tiny, so that
  // the weight changes may come near the REAL denormals.
  for (int i = 0; i < c.n; ++i) {
    const float x = v[static_cast<std::size_t>(i)] - 1.0f;
    // For i = 0..6 this gives zero, ordinary, ordinary, tiny, ordinary, zero, tiny: the multiples
    // of 5 are tested first, so 15 is zero and not tiny.
    v[static_cast<std::size_t>(i)] = i % 5 == 0 ? 0.0f : (i % 3 == 0 ? x * 1e-36f : x * 0.3f);
  }
  // This path skips the normalisation that moves the earliest time to 0, so the first time, the
  // earliest here, is put there by hand.
  t[0] = 0.0f;
  return SearchSetup::fromNormalised(t, v, c.shape, meritFactorOf(c.n));
}

// The permutation counts include 16 exactly and 17, 21 and 33, which leave a remainder over 16.
// Names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
const Case CASES[] = {
    {"few_observations_three_bins", 7, fixedNetwork(3), false, 0.0f, 3.0f, 5},
    {"one_pass_of_lanes_exactly", 40, fixedNetwork(5), false, 0.01f, 4.0f, 16},
    {"partial_last_pass", 150, fixedNetwork(10), false, 0.01f, 6.0f, 21},
    {"beyond_one_chunk_dialogue_shape", 300, sizeNetwork(300), false, 0.02f, 2.0f, 33},
    {"earlier_than_first_and_negative_f", 90, fixedNetwork(7), true, -1.5f, 1.5f, 18},
    {"changes_near_the_denormals", 60, fixedNetwork(4), false, 0.01f, 3.0f, 17, true},
};

class PermutationMerits : public ::testing::TestWithParam<Case> {};

TEST_P(PermutationMerits, EveryMeritIsTheReferenceOfThePermutedCurveWithEveryKernel) {
  const Case& c = GetParam();
  const SearchSetup setup = setupOf(c, 11);
  // About 98 points. The rounded step may truncate the step count to one less, so the number is
  // read from the grid and not assumed.
  const FrequencyGrid grid = FrequencyGrid::stepped(c.fLow, c.fHigh, (c.fHigh - c.fLow) / 97.0f);
  const std::int64_t points = grid.pointCount();
  std::vector<std::vector<Real>> expected;
  std::vector<std::uint32_t> o(static_cast<std::size_t>(c.n));
  for (int p = 0; p < c.permutations; ++p) {
    order(5, p, o);
    expected.push_back(referenceMerits(setup, grid, o));
  }
  for (const MeritKernel kernel : {MeritKernel::Automatic, MeritKernel::Avx2, MeritKernel::Portable, MeritKernel::Reference}) {
    ScanOptions options;
    options.kernel = kernel;
    options.threads = 3;
    // A threshold of 0 keeps these short grids from being too small to share among the threads.
    options.parallelThreshold = 0;
    const std::vector<Real> merits = permutationMerits(setup, grid, c.permutations, sourceOf(5), options);
    ASSERT_EQ(merits.size(), static_cast<std::size_t>(c.permutations * points));
    for (int p = 0; p < c.permutations; ++p) {
      for (std::int64_t k = 0; k < points; ++k) {
        // Merits lie permutation by permutation: with 98 points, p = 2 and k = 3 is element 199.
        // Comparing bits also tells 0.0 from -0.0, which == would not.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(merits[static_cast<std::size_t>(p * points + k)]),
                  std::bit_cast<std::uint32_t>(expected[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)]))
            << "kernel " << static_cast<int>(kernel) << " permutation " << p << " point " << k + 1;
      }
    }
    // The source is asked for the same orders a second time, so the maxima can be checked against
    // the merits already expected.
    const std::vector<Real> maxima = permutationMaxima(setup, grid, c.permutations, sourceOf(5), options);
    for (int p = 0; p < c.permutations; ++p) {
      const auto& e = expected[static_cast<std::size_t>(p)];
      EXPECT_EQ(std::bit_cast<std::uint32_t>(maxima[static_cast<std::size_t>(p)]),
                std::bit_cast<std::uint32_t>(*std::max_element(e.begin(), e.end())))
          << "permutation " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, PermutationMerits, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(PermutationMaxima, SameBitsOnAnyNumberOfThreads) {
  // The three zeros stand for the frequency range and permutation count, which setupOf does not
  // read.
  const SearchSetup setup = setupOf({"", 300, fixedNetwork(10), false, 0, 0, 0}, 3);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 8.0f, 0.0007f);
  ScanOptions one;
  one.threads = 1;
  const std::vector<Real> alone = permutationMaxima(setup, grid, 37, sourceOf(9), one);
  for (const int threads : {2, 5, 16}) {
    ScanOptions many;
    many.threads = threads;
    many.parallelThreshold = 0;
    // Over eleven thousand points are shared out here, so a maximum must come out the same
    // wherever the grid is divided.
    const std::vector<Real> shared = permutationMaxima(setup, grid, 37, sourceOf(9), many);
    ASSERT_EQ(shared.size(), alone.size());
    for (std::size_t p = 0; p < alone.size(); ++p) {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(shared[p]), std::bit_cast<std::uint32_t>(alone[p]))
          << threads << " threads, permutation " << p;
    }
  }
}

// All three permutations return the same order, so each maximum must equal that of the plain scan,
// which runs through a different entry point.
TEST(PermutationMaxima, IdentityOrderGivesTheSetupsOwnScan) {
  const SearchSetup setup = setupOf({"", 120, fixedNetwork(5), false, 0, 0, 0}, 4);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.01f, 5.0f, 0.001f);
  Keep keep;
  scanGrid(setup, grid, keep);
  const auto identity = [](std::int64_t, std::span<std::uint32_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
  };
  const std::vector<Real> maxima = permutationMaxima(setup, grid, 3, identity);
  for (const Real m : maxima) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(m),
              std::bit_cast<std::uint32_t>(*std::max_element(keep.merits.begin(), keep.merits.end())));
  }
}

// Of the trial frequencies 0, 1 and 2 the last wins: its phases are 0, 0.5, 0, 0.5, which part the
// values 1 and -1 completely.
TEST(PermutationMaxima, WorkedExample) {
  const std::vector<Real> t{0.0f, 0.25f, 0.5f, 0.75f}, y{1.0f, -1.0f, 1.0f, -1.0f};
  const SearchSetup setup = SearchSetup::prepare(t, y);
  const auto identity = [](std::int64_t, std::span<std::uint32_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
  };
  const std::vector<Real> maxima = permutationMaxima(setup, FrequencyGrid::stepped(0.0f, 2.0f, 1.0f), 1, identity);
  ASSERT_EQ(maxima.size(), 1u);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(maxima[0]), std::bit_cast<std::uint32_t>(meritAt(setup, 2.0f)));
  // An absolute tolerance, about seven REAL steps at this size; the line above already demands
  // equal bits against meritAt.
  EXPECT_NEAR(maxima[0], 2.032211E-004f, 1e-10f);
}

TEST(PermutationMaxima, OrdersThatAreNotPermutationsAreRefused) {
  const SearchSetup setup = setupOf({"", 10, fixedNetwork(3), false, 0, 0, 0}, 1);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.1f, 1.0f, 0.1f);
  struct Bad {
    const char* name;
    PermutationSource source;
  };
  // The two orders break different rules. The first stays in range but repeats 0; the second has
  // no repeats, but runs 1..10 for N = 10, so it leaves out 0 and ends one past the last index.
  const Bad bad[] = {
      {"repeated index", [](std::int64_t, std::span<std::uint32_t> o) { std::fill(o.begin(), o.end(), 0u); }},
      {"index beyond N", [](std::int64_t, std::span<std::uint32_t> o) {
         for (std::size_t i = 0; i < o.size(); ++i) o[i] = static_cast<std::uint32_t>(i + 1);
       }},
  };
  for (const Bad& b : bad) EXPECT_THROW(permutationMaxima(setup, grid, 2, b.source), std::invalid_argument) << b.name;
}

// No permutations give an empty result, while an empty grid still gives one entry per permutation,
// each 0.0 because no merit was met.
TEST(PermutationMaxima, NothingToDoGivesNothing) {
  const SearchSetup setup = setupOf({"", 10, fixedNetwork(3), false, 0, 0, 0}, 1);
  EXPECT_TRUE(permutationMaxima(setup, FrequencyGrid::stepped(0.1f, 1.0f, 0.1f), 0, sourceOf(1)).empty());
  const std::vector<Real> none = permutationMaxima(setup, FrequencyGrid::explicitPoints({}), 2, sourceOf(1));
  EXPECT_EQ(none, (std::vector<Real>{0.0f, 0.0f}));
}

TEST(PermutationMaxima, AFailureLeavesWithTheLowestPointItWasMetAt) {
  // The unfolded phase of a huge frequency leaves the REAL range: every
  // permutation fails there, and the scan leaves with that point's index.
  const SearchSetup setup = setupOf({"", 50, fixedNetwork(5), false, 0, 0, 0}, 2);
  std::vector<Real> fs;
  for (int k = 0; k < 200; ++k) fs.push_back(0.01f * static_cast<float>(k + 1));
  // The times reach about 44, so the product is near 4.4e38, beyond the REAL limit of about
  // 3.4e38. Element 150 is grid point 151, as points count from 1.
  fs[150] = 1e37f;
  // A second failing point, 171, which another thread may reach first; the failure reported must
  // still be that of 151.
  fs[170] = 3e37f;
  const FrequencyGrid grid = FrequencyGrid::explicitPoints(fs);
  for (const int threads : {1, 4}) {
    for (const MeritKernel kernel : {MeritKernel::Automatic, MeritKernel::Portable, MeritKernel::Reference}) {
      ScanOptions options;
      options.threads = threads;
      options.kernel = kernel;
      options.parallelThreshold = 0;
      const testing::Caught caught = testing::catchFailure([&] { permutationMaxima(setup, grid, 20, sourceOf(3), options); });
      // Stops here if nothing was thrown, as the index and code would then mean nothing.
      ASSERT_TRUE(caught.thrown);
      EXPECT_EQ(caught.index, 151u) << threads << " threads, kernel " << static_cast<int>(kernel);
      EXPECT_EQ(caught.code, CODE_OVERFLOW);
    }
  }
}

}  // namespace
}  // namespace velkstan
