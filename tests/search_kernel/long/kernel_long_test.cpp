// The long checks of the merit kernels, run once in a Release tree (ctest
// label `long`): the differential over millions of trial frequencies, and the
// fast power against velkstan::pow for every REAL of its range at the
// integer exponents 3 and 10 and on a dense sample at every non-integer
// exponent N^0.333 of N = 28..1006.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "kernel_fixture.hpp"

namespace velkstan::kernel {
namespace {

using namespace velkstan::kernel::testing;

// The work of `tasks` items spread over six threads.
void parallelFor(int tasks, const std::function<void(int)>& work) {
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = next++; i < tasks; i = next++) work(i);
    });
  }
  for (std::thread& t : threads) t.join();
}

// Each path this processor has; the others are skipped, saying so.
class KernelDifferentialLong : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!pathSupported(GetParam())) GTEST_SKIP() << pathName(GetParam()) << ": " << pathMissing(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, KernelDifferentialLong, ::testing::ValuesIn(ALL_PATHS),
                         [](const ::testing::TestParamInfo<KernelPath>& p) { return std::string(pathName(p.param)); });

// Ten kinds of data set at several sizes, over 4 million trial frequencies
// for each kernel: not one merit differs from the reference evaluation.
TEST_P(KernelDifferentialLong, MillionsOfFrequencies) {
  const Shape shapes[] = {Shape::Random, Shape::Sorted, Shape::IntegerTimes, Shape::Lattice, Shape::ZeroOne,
                          Shape::LongSpan, Shape::Nights, Shape::EarlierFirst, Shape::MixedExponents};
  const int sizes[] = {3, 30, 100, 200, 400, 1024, 2000};
  struct Task {
    Shape shape;
    int n;
  };
  std::vector<Task> tasks;
  for (Shape s : shapes) {
    for (int n : sizes) tasks.push_back({s, n});
  }
  const KernelPath path = GetParam();
  {
    const Kernel k = kernelOf(path);
    std::atomic<std::int64_t> frequencies{0}, mismatches{0}, left{0};
    std::vector<KernelCounters> counters(tasks.size());
    std::vector<std::string> first(tasks.size());
    parallelFor(static_cast<int>(tasks.size()), [&](int i) {
      const Task& task = tasks[static_cast<std::size_t>(i)];
      auto d = makeDataSet(task.shape, task.n, 977u * static_cast<std::uint32_t>(i) + 5u);
      // About 2 x 10^7 presentations per data set, at least 20,000 points.
      const int points = std::max(20000, 20000000 / task.n);
      const Real fLow = (i % 3 == 0) ? -0.3f : 0.001f * static_cast<Real>(i);
      const Real df = (i % 4 == 1 ? -1.0f : 1.0f) * 20.0f / static_cast<Real>(points);
      KernelScratch scratch{};
      const DiffResult r = differential(*d, k, scratch, steppedGrid(fLow, df, points), 64);
      frequencies += r.frequencies;
      mismatches += r.mismatches;
      left += r.leftToCaller;
      counters[static_cast<std::size_t>(i)] = scratch.counters;
      first[static_cast<std::size_t>(i)] = r.firstMismatch;
    });
    KernelCounters total;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      EXPECT_TRUE(first[i].empty()) << first[i];
      total.foldExactInWindow += counters[i].foldExactInWindow;
      total.foldX87 += counters[i].foldX87;
      total.changeX87 += counters[i].changeX87;
      total.powerInWindow += counters[i].powerInWindow;
      total.powerOutsideRange += counters[i].powerOutsideRange;
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(left.load(), 0);
    EXPECT_GE(frequencies.load(), 4000000);
    std::printf("%s: %lld frequencies, fold exact-in-window %llu, fold x87 %llu, "
                "change x87 %llu, power in window %llu, power outside range %llu\n",
                pathName(path), static_cast<long long>(frequencies.load()),
                static_cast<unsigned long long>(total.foldExactInWindow), static_cast<unsigned long long>(total.foldX87),
                static_cast<unsigned long long>(total.changeX87),
                static_cast<unsigned long long>(total.powerInWindow),
                static_cast<unsigned long long>(total.powerOutsideRange));
  }
}

// Every REAL x in [low, 2^12] (every `stride`-th) for one exponent: the fast
// power is velkstan::pow's REAL. Returns how often powl was needed.
std::uint64_t checkEveryReal(Real y, std::uint32_t stride, Real low) {
  const std::uint32_t first = std::bit_cast<std::uint32_t>(low);
  const std::uint32_t last = std::bit_cast<std::uint32_t>(0x1p12f);
  constexpr int slices = 240;
  std::atomic<std::uint64_t> mismatches{0}, inWindow{0};
  parallelFor(slices, [&](int s) {
    const std::uint64_t span = last - first + 1u;
    const auto from = static_cast<std::uint32_t>(first + span * static_cast<std::uint64_t>(s) / slices);
    const auto to = static_cast<std::uint32_t>(first + span * static_cast<std::uint64_t>(s + 1) / slices);
    KernelCounters counters;
    std::uint64_t wrong = 0;
    for (std::uint32_t bits = from; bits < to; bits += stride) {
      const Real x = std::bit_cast<Real>(bits);
      bool taken;
      const Real fast = detail::fastPower(x, y, counters, taken);
      if (!taken || std::bit_cast<std::uint32_t>(fast) != std::bit_cast<std::uint32_t>(velkstan::pow(x, y))) {
        if (wrong++ == 0) ADD_FAILURE() << "x " << hexBits(x) << " y " << hexBits(y);
      }
    }
    mismatches += wrong;
    inWindow += counters.powerInWindow;
  });
  EXPECT_EQ(mismatches.load(), 0u) << hexBits(y);
  return inWindow.load();
}

TEST(KernelPowerLong, EveryRealForIntegerExponents) {
  // The fast path's range: the power at least 2^-125, the sum at most 2^12.
  const std::uint64_t cubes = checkEveryReal(3.0f, 1, 0x1p-42f);
  const std::uint64_t tenths = checkEveryReal(10.0f, 1, 0x1p-13f);
  std::printf("every REAL in [2^-42, 2^12] cubed: powl near a halfway point %llu times; every REAL in "
              "[2^-13, 2^12] to the 10th: %llu times\n",
              static_cast<unsigned long long>(cubes), static_cast<unsigned long long>(tenths));
}

TEST(KernelPowerLong, NonIntegerExponentsSampled) {
  std::uint64_t window = 0;
  int exponents = 0;
  Real previous = 0.0f;
  for (int n = 28; n <= 1006; ++n) {
    const Real y = velkstan::pow(static_cast<Real>(n), std::bit_cast<Real>(0x3EAA7EFAu));
    if (y == previous) continue;
    previous = y;
    ++exponents;
    window += checkEveryReal(y, 9973, 0x1p-42f);  // a prime stride: about 45,000 REALs per exponent
  }
  std::printf("%d non-integer exponents, powl near a halfway point %llu times\n", exponents,
              static_cast<unsigned long long>(window));
}

}  // namespace
}  // namespace velkstan::kernel
