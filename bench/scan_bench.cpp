// The cost of the period search: the reference evaluation, the fast
// evaluation on one thread and the scan on all threads, for N = 100 and 1024
// observations over 10,000 and 1,000,000 trial frequencies, and a whole run
// of the executable with its standard output redirected to a file.
//
// Run: build/bench/bench/scan_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "analysis/fast_merit.hpp"
#include "analysis/merit.hpp"
#include "analysis/network.hpp"
#include "analysis/observations.hpp"
#include "analysis/scan.hpp"
#include "textio/line_writer.hpp"
#include "textio/units.hpp"

extern char** environ;

namespace velkstan {
namespace {

// A host whose writes go nowhere: the scan's lines are formatted and put into
// their buffers, but no system call is made.
class NullHost final : public HostFiles {
 public:
  HostStatus open(const char*, OpenAccess, int& handle) override {
    handle = 3;
    return HostStatus::success();
  }
  HostStatus create(const char*) override { return HostStatus::success(); }
  HostStatus read(int, void*, std::size_t, std::size_t& got) override {
    got = 0;
    return HostStatus::success();
  }
  HostStatus write(int, const void*, std::size_t) override { return HostStatus::success(); }
  HostStatus cutAtPosition(int) override { return HostStatus::success(); }
  HostStatus close(int) override { return HostStatus::success(); }
  HostStatus remove(const char*) override { return HostStatus::success(); }
};

// A synthetic light curve: a sinusoid of period 0.7 with noise at uneven,
// increasing times; normalised and sized as a run does it.
std::unique_ptr<WorkingSet> makeWorkingSet(int n, std::int64_t points) {
  auto ws = std::make_unique<WorkingSet>();
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ObservationTable& t = ws->observations;
  t.observationCount = n;
  float time = 0.0f;
  for (int i = 1; i <= n; ++i) {
    time += 0.05f + 0.3f * unit(rng);
    t.times[i] = time;
    t.values[i] = std::sin(6.2831853f * time / 0.7f) + 0.2f * unit(rng);
  }
  normaliseObservations(*ws);
  prepareAnalysis(*ws);
  sizeNetwork(*ws);
  ws->fLow = 0.01f;
  ws->df = 3.0f / static_cast<float>(points);
  ws->fHigh = storeReal(static_cast<Extended>(ws->fLow) + static_cast<Extended>(points - 1) * ws->df +
                        0.5L * ws->df);
  setUpGrid(*ws);
  return ws;
}

void setRate(benchmark::State& state, int n, std::int64_t evaluations) {
  state.counters["evaluations"] = benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate);
  // Observation presentations per second: 1e9 / obs_per_s is the cost of
  // one observation at one trial frequency in nanoseconds.
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(evaluations) * n, benchmark::Counter::kIsRate);
}

void BM_ReferenceEvaluation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t points = state.range(1);
  auto ws = makeWorkingSet(n, points);
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    for (std::int64_t k = 1; k <= points; ++k) {
      benchmark::DoNotOptimize(evaluateFrequency(*ws, trialFrequencyOf(*ws, static_cast<Integer>(k))));
    }
    evaluations += points;
  }
  setRate(state, n, evaluations);
}

void BM_FastEvaluationOneThread(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t points = state.range(1);
  auto ws = makeWorkingSet(n, points);
  auto data = std::make_unique<FastScanData>();
  prepareFastScan(*ws, *data);
  FastBins bins[FAST_LANES];
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    for (std::int64_t k = 1; k <= points; k += FAST_LANES) {
      Real f[FAST_LANES];
      Real merits[FAST_LANES];
      const int count = static_cast<int>(points - k + 1 < FAST_LANES ? points - k + 1 : FAST_LANES);
      for (int l = 0; l < count; ++l) f[l] = trialFrequencyOf(*ws, static_cast<Integer>(k + l));
      int done = 0;
      evaluateFrequencies(*data, bins, f, count, merits, done);
      benchmark::DoNotOptimize(merits);
    }
    evaluations += points;
  }
  setRate(state, n, evaluations);
}

// The whole scan of a run (merits, fields, best update and both lines per
// point) into a host that makes no system call: range(2) threads, 0 = all.
void BM_Scan(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t points = state.range(1);
  const int threads = static_cast<int>(state.range(2));
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ws = makeWorkingSet(n, points);
    NullHost host;
    auto io = std::make_unique<TextIo>(host, "");
    openUnit(*io, MERIT_UNIT, "g.out", false);
    ListLineWriter writer(*io);
    state.ResumeTiming();
    scanFrequencies(writer, *ws, {.threads = threads});
    evaluations += points;
  }
  state.counters["threads"] = threads > 0 ? threads : defaultScanThreads();
  setRate(state, n, evaluations);
}

// A whole run of the executable: 1024 observations, the answers piped in,
// standard output redirected to a file.
void BM_WholeRun(benchmark::State& state) {
  const std::int64_t points = state.range(0);
  char dir[] = "/tmp/velkstan-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::string base(dir);
  {
    auto ws = makeWorkingSet(1024, points);
    std::FILE* f = std::fopen((base + "/obs.dat").c_str(), "wb");
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    float time = 0.0f;
    for (int i = 1; i <= 1024; ++i) {
      time += 0.05f + 0.3f * unit(rng);
      std::fprintf(f, "%.7g %.7g\r\n", static_cast<double>(time),
                   static_cast<double>(std::sin(6.2831853f * time / 0.7f) + 0.2f * unit(rng)));
    }
    std::fclose(f);
    f = std::fopen((base + "/answers").c_str(), "wb");
    std::fprintf(f, "obs.dat\ng.out\np.out\n0.01\n%.9g\n%.9g\n", static_cast<double>(ws->fHigh),
                 static_cast<double>(ws->df));
    std::fclose(f);
  }
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (base + "/answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (base + "/console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (chdir(dir) != 0) state.SkipWithError("chdir");
    char program[] = VELKSTAN_BINARY;
    char* argv[] = {program, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("run failed");
  }
  state.counters["threads"] = defaultScanThreads();
  setRate(state, 1024, static_cast<std::int64_t>(state.iterations()) * points);
  std::system(("rm -rf " + base).c_str());
}

BENCHMARK(BM_ReferenceEvaluation)->Args({100, 10000})->Args({1024, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastEvaluationOneThread)
    ->Args({100, 10000})
    ->Args({1024, 10000})
    ->Args({100, 1000000})
    ->Args({1024, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_Scan)
    ->Args({100, 10000, 1})
    ->Args({100, 10000, 0})
    ->Args({1024, 10000, 1})
    ->Args({1024, 10000, 0})
    ->Args({100, 1000000, 1})
    ->Args({100, 1000000, 0})
    ->Args({1024, 1000000, 1})
    ->Args({1024, 1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WholeRun)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
