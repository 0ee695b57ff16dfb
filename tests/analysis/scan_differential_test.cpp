// The fast scan against the reference evaluation: for seeded random data sets
// and grids, every byte of console output and of both result files must be
// identical, whether the merits come from the reference, from the fast
// evaluation on one thread or from the parallel scan.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "analysis/velk1.hpp"
#include "support/fake_host.hpp"

namespace velkstan {
namespace {

using velkstan::testing::FakeHost;

struct RunOutput {
  int status;
  std::string console;
  std::string merit;
  std::string phased;
};

RunOutput runWith(const std::string& data, const std::string& answers, const ScanOptions& options) {
  FakeHost host;
  host.files["obs.dat"].bytes = data;
  host.input = answers;
  auto io = std::make_unique<TextIo>(host, "");
  auto ws = std::make_unique<WorkingSet>();
  RunOutput out;
  out.status = velk1(*io, *ws, nullptr, options);
  out.console = host.output;
  out.merit = host.files.count("g.out") ? host.files["g.out"].bytes : "<none>";
  out.phased = host.files.count("p.out") ? host.files["p.out"].bytes : "<none>";
  return out;
}

std::string number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

struct DataSet {
  std::string file;
  std::string answers;
};

// N observations at uneven times (in or out of order, sometimes with an
// observation earlier than the first), values with ties, and a grid upward,
// downward or through zero.
DataSet randomDataSet(std::mt19937& rng, int n, int points) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const bool ordered = unit(rng) < 0.5;
  const double span = 1.0 + 200.0 * unit(rng);
  const double period = 0.2 + 3.0 * unit(rng);
  std::string file;
  double t = 1000.0 * unit(rng);
  for (int i = 0; i < n; ++i) {
    t = ordered ? t + span / n * (0.2 + 1.6 * unit(rng)) : 1000.0 + span * unit(rng);
    double v = std::sin(6.283185307179586 * t / period) + 0.3 * unit(rng);
    if (unit(rng) < 0.1) v = 1.0;  // ties
    file += number(t) + " " + number(v) + "\r\n";
  }
  double low = 0.5 * unit(rng);
  double step = (1.5 + unit(rng)) / points;
  double high = low + step * (points - 1) + step * 0.5;
  const double shape = unit(rng);
  if (shape < 0.25) {  // downward
    std::swap(low, high);
    step = -step;
  } else if (shape < 0.5) {  // through zero
    low -= step * (points / 2);
    high -= step * (points / 2);
  }
  return {file, "obs.dat\ng.out\np.out\n" + number(low) + "\n" + number(high) + "\n" + number(step) + "\n"};
}

TEST(ScanDifferential, FastAndParallelScansWriteTheReferenceBytes) {
  std::mt19937 rng(20261222);
  const int sizes[] = {1, 2, 3, 17, 64, 100, 333, 1024};
  for (const int n : sizes) {
    for (int round = 0; round < 3; ++round) {
      const int points = n >= 333 ? 1200 : 3000;
      const DataSet d = randomDataSet(rng, n, points);
      SCOPED_TRACE("N = " + std::to_string(n) + ", answers:\n" + d.answers);
      const RunOutput reference = runWith(d.file, d.answers, {.threads = 1, .kernel = MeritKernel::Reference});
      // One observation ends the run before the scan (0 / 0); every other set completes.
      ASSERT_EQ(reference.status, n == 1 ? 1 : 0)
          << reference.console.substr(reference.console.size() > 400 ? reference.console.size() - 400 : 0);
      for (const int threads : {1, 2, 7}) {
       for (const MeritKernel kernel : {MeritKernel::Automatic, MeritKernel::Avx2, MeritKernel::Portable}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const RunOutput fast = runWith(d.file, d.answers, {.threads = threads, .kernel = kernel, .parallelThreshold = 0});
        EXPECT_EQ(fast.status, reference.status);
        EXPECT_TRUE(fast.console == reference.console);
        EXPECT_TRUE(fast.merit == reference.merit);
        EXPECT_TRUE(fast.phased == reference.phased);
       }
      }
    }
  }
}

// A failure in mid-scan: the trial frequency overflows at a point inside a
// later block; the lines before it, the report and nothing after are the same.
TEST(ScanDifferential, MidScanFailureGivesTheReferenceOutput) {
  std::string file;
  for (int i = 0; i < 300; ++i) file += number(i * 1.0e30) + " " + number((i * 7) % 11) + "\r\n";
  // f grows by 1000 a point: the unfolded phase 3e32 x f leaves the REAL
  // range once f passes about 1.1e6, near point 1134, well after the first
  // block. (A trial frequency itself never overflows: it lies between f(low)
  // and f(high).)
  const std::string answers = "obs.dat\ng.out\np.out\n0\n1e9\n1000\n";
  const RunOutput reference = runWith(file, answers, {.threads = 1, .kernel = MeritKernel::Reference});
  ASSERT_EQ(reference.status, 1);
  ASSERT_NE(reference.console.find("math overflow"), std::string::npos);
  const MeritKernel kernel = MeritKernel::Automatic;
  for (const int threads : {1, 2, 7}) {
    const RunOutput fast = runWith(file, answers, {.threads = threads, .kernel = kernel, .parallelThreshold = 0});
    EXPECT_EQ(fast.status, 1);
    EXPECT_TRUE(fast.console == reference.console) << threads;
    EXPECT_TRUE(fast.merit == reference.merit) << threads;
    EXPECT_TRUE(fast.phased == reference.phased) << threads;
  }
}

}  // namespace
}  // namespace velkstan
