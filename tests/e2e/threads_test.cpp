// The scan runs on every processor the program may use, with the fastest
// exact merit kernel the processor has; the bytes it writes must depend on
// neither. The same runs on one processor (one thread, no worker), on two and
// on all of them, with the vector kernel, the x87 kernel and the reference
// evaluation (VELKSTAN_KERNEL), give identical console output, G(f) file and
// phased-data file, for a completed scan and for one that fails in the middle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "e2e/run_helper.hpp"
#include "search/kernel/kernel.hpp"

namespace velkstan::e2e {
namespace {

struct Outcome {
  int status;
  std::string console, merit, phased;
};

Outcome runOn(int processors, const std::string& data, const std::string& answers, const std::string& kernel = "") {
  TempDir dir;
  dir.write("obs.dat", data);
  RunOptions options;
  options.processors = processors;
  if (!kernel.empty()) options.environment.push_back("VELKSTAN_KERNEL=" + kernel);
  const RunResult r = runVelkstan(answers, {}, dir.path(), options);
  return {r.status, r.out, dir.exists("g.out") ? dir.read("g.out") : "<none>",
          dir.exists("p.out") ? dir.read("p.out") : "<none>"};
}

std::string lightCurve(int n, double timeScale) {
  std::string s;
  unsigned seed = 12345;
  double t = 0.0;
  for (int i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    t += (0.05 + 0.3 * ((seed >> 16) & 0x7fff) / 32768.0) * timeScale;
    char line[64];
    std::snprintf(line, sizeof line, "%.7g %.5f\r\n", t, std::sin(t / timeScale * 8.975979) + 0.1 * (i % 7));
    s += line;
  }
  return s;
}

// One instance per merit path; a vector path this processor lacks is
// skipped, saying so ("avx512" is the automatic choice where it exists).
class Threads : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Kernels, Threads, ::testing::Values("avx512", "avx2", "x87", "reference"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_P(Threads, OutputIsTheSameOnOneTwoAndAllProcessors) {
  const std::string kernel = GetParam();
  if (kernel == "avx512" && !velkstan::kernel::avx512Supported()) {
    GTEST_SKIP() << "this processor has no AVX-512 (F, VL, DQ, BW) with FMA";
  }
  if (kernel == "avx2" && !velkstan::kernel::avx2Supported()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  struct Case {
    const char* what;
    std::string data;
    std::string answers;
    int status;
  };
  const Case cases[] = {
      // 1024 x 2500 presentations: enough for the scan to start its workers.
      {"a completed scan", lightCurve(1024, 1.0), "obs.dat\ng.out\np.out\n0.02\n3\n0.0012\n", 0},
      // Times up to about 2e37: the unfolded phase leaves the REAL range
      // near f = 17, part way through the grid, in a block a worker computes.
      {"a scan failing in the middle", lightCurve(1024, 1.0e35), "obs.dat\ng.out\np.out\n0\n100\n0.04\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome one = runOn(1, c.data, c.answers);
    ASSERT_EQ(one.status, c.status) << one.console.substr(one.console.size() > 300 ? one.console.size() - 300 : 0);
    for (const int processors : {2, 0}) {
      SCOPED_TRACE(std::to_string(processors) + " processors, kernel " + kernel);
      const Outcome other = runOn(processors, c.data, c.answers, kernel);
      EXPECT_EQ(other.status, one.status);
      EXPECT_TRUE(other.console == one.console);
      EXPECT_TRUE(other.merit == one.merit);
      EXPECT_TRUE(other.phased == one.phased);
    }
  }
}

}  // namespace
}  // namespace velkstan::e2e
