// The cost of the period search: the reference evaluation, the fast
// evaluation on one thread and the scan on all threads, for N = 100 and 1024
// observations over 10,000 and 1,000,000 trial frequencies, and a whole run
// of the executable with its standard output redirected to a file, beside the
// write(2) calls alone that such a run must make.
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
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "analysis/observations.hpp"
#include "analysis/results.hpp"
#include "search/reference.hpp"
#include "textio/line_writer.hpp"
#include "textio/units.hpp"
#include "util/processors.hpp"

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
struct Synthetic {
  std::vector<Real> times, values;
  Real fLow = 0.01f, fHigh = 0.0f, df = 0.0f;
};

Synthetic makeCurve(int n, std::int64_t points) {
  Synthetic c;
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  float time = 0.0f;
  for (int i = 1; i <= n; ++i) {
    time += 0.05f + 0.3f * unit(rng);
    c.times.push_back(time);
    c.values.push_back(std::sin(6.2831853f * time / 0.7f) + 0.2f * unit(rng));
  }
  c.df = 3.0f / static_cast<float>(points);
  c.fHigh = storeReal(static_cast<Extended>(c.fLow) + static_cast<Extended>(points - 1) * c.df + 0.5L * c.df);
  return c;
}

// The working set of a run over the synthetic curve, loaded and prepared.
std::unique_ptr<WorkingSet> makeWorkingSet(const Synthetic& c) {
  auto ws = std::make_unique<WorkingSet>();
  ObservationTable& t = ws->observations;
  t.observationCount = static_cast<Integer>(c.times.size());
  for (std::size_t i = 0; i < c.times.size(); ++i) {
    t.times[i + 1] = c.times[i];
    t.values[i + 1] = c.values[i];
  }
  normaliseTable(*ws);
  prepareAnalysis(*ws);
  ws->shape = sizeNetwork(t.observationCount);
  return ws;
}

// The workers a scan starts on this machine by default.
int defaultWorkers() {
  const int processors = availableProcessors();
  return processors > 2 ? processors - 1 : processors;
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
  const Synthetic c = makeCurve(n, points);
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(c.fLow, c.fHigh, c.df);
  ReferenceEvaluator reference(setup);
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    for (std::int64_t k = 1; k <= points; ++k) benchmark::DoNotOptimize(reference.evaluate(grid.at(k)));
    evaluations += points;
  }
  setRate(state, n, evaluations);
}

// An observer that keeps nothing: the scan's merits alone.
class Discard final : public ScanObserver {
 public:
  void take(const ScanPoint& point, const std::byte*) override { benchmark::DoNotOptimize(point.merit); }
};

// The merits of the grid on one thread with the kernel range(2) (0: the
// automatic choice, 1: the x87 kernel), without lines.
void BM_FastEvaluationOneThread(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t points = state.range(1);
  const MeritKernel kernel = state.range(2) == 0 ? MeritKernel::Automatic : MeritKernel::Portable;
  const Synthetic c = makeCurve(n, points);
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(c.fLow, c.fHigh, c.df);
  Discard discard;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    scanGrid(setup, grid, discard, {.threads = 1, .kernel = kernel});
    evaluations += points;
  }
  setRate(state, n, evaluations);
}

// The merits of the grid on range(2) threads (0: all), without lines.
void BM_MeritsOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::int64_t points = state.range(1);
  const int threads = static_cast<int>(state.range(2));
  const Synthetic c = makeCurve(n, points);
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values);
  const FrequencyGrid grid = FrequencyGrid::stepped(c.fLow, c.fHigh, c.df);
  Discard discard;
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    scanGrid(setup, grid, discard, {.threads = threads, .processors = availableProcessors()});
    evaluations += points;
  }
  state.counters["threads"] = threads > 0 ? threads : defaultWorkers();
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
    const Synthetic c = makeCurve(n, points);
    auto ws = makeWorkingSet(c);
    const FrequencyGrid grid = FrequencyGrid::stepped(c.fLow, c.fHigh, c.df);
    NullHost host;
    auto io = std::make_unique<TextIo>(host, "");
    openUnit(*io, MERIT_UNIT, "g.out", false);
    ListLineWriter writer(*io);
    state.ResumeTiming();
    scanFrequencies(writer, *ws, grid, {.threads = threads, .processors = availableProcessors()});
    evaluations += points;
  }
  state.counters["threads"] = threads > 0 ? threads : defaultWorkers();
  setRate(state, n, evaluations);
}

// A fresh directory under /tmp, removed with what it holds at the end; the
// benchmark is skipped when none can be made.
class BenchDirectory {
 public:
  explicit BenchDirectory(benchmark::State& state) {
    char name[] = "/tmp/velkstan-bench-XXXXXX";
    if (mkdtemp(name) != nullptr) {
      path_ = name;
    } else {
      state.SkipWithError("mkdtemp");
    }
  }
  ~BenchDirectory() {
    if (made()) std::system(("rm -rf " + path_).c_str());
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A whole run of the executable: 1024 observations, the answers piped in,
// standard output redirected to a file.
void BM_WholeRun(benchmark::State& state) {
  const std::int64_t points = state.range(0);
  const BenchDirectory directory(state);
  if (!directory.made()) return;
  const std::string& base = directory.path();
  {
    const Synthetic c = makeCurve(1024, points);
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
    std::fprintf(f, "obs.dat\ng.out\np.out\n0.01\n%.9g\n%.9g\n", static_cast<double>(c.fHigh),
                 static_cast<double>(c.df));
    std::fclose(f);
  }
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (base + "/answers").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (base + "/console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (chdir(base.c_str()) != 0) state.SkipWithError("chdir");
    char program[] = VELKSTAN_BINARY;
    char* argv[] = {program, nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) state.SkipWithError("spawn");
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("run failed");
  }
  state.counters["threads"] = defaultWorkers();
  setRate(state, 1024, static_cast<std::int64_t>(state.iterations()) * points);
}

// The floor the whole run's writing stands on: the write(2) calls a run of
// `points` trial frequencies makes, in its order, and nothing else. Each
// point gives a console line (CR LF and 33 bytes) and a G(f) line (34 bytes,
// then CR LF) into the 512-byte buffer; before every write-out of that
// buffer the console lines gathered since the last one are written, so that
// no G(f) line reaches the file before its console line.
void BM_OrderedWriteFloor(benchmark::State& state) {
  const std::int64_t points = state.range(0);
  const BenchDirectory directory(state);
  if (!directory.made()) return;
  const std::string& base = directory.path();
  const std::string consoleLine = "\r\n" + std::string(33, 'c');
  const std::string meritLine(34, 'g');
  std::int64_t writes = 0;
  for (auto _ : state) {
    const int console = open((base + "/console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int merit = open((base + "/g.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string gathered;
    char buffer[512];
    std::size_t fill = 0;
    auto put = [&](const char* bytes, std::size_t size) {
      if (fill + size > sizeof buffer) {
        if (::write(console, gathered.data(), gathered.size()) < 0) state.SkipWithError("write");
        if (::write(merit, buffer, fill) < 0) state.SkipWithError("write");
        writes += 2;
        gathered.clear();
        fill = 0;
      }
      std::memcpy(buffer + fill, bytes, size);
      fill += size;
    };
    for (std::int64_t k = 0; k < points; ++k) {
      gathered += consoleLine;
      put(meritLine.data(), meritLine.size());
      put("\r\n", 2);
    }
    close(console);
    close(merit);
  }
  state.counters["writes"] = static_cast<double>(writes) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ReferenceEvaluation)->Args({100, 10000})->Args({1024, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastEvaluationOneThread)
    ->Args({100, 10000, 0})
    ->Args({1024, 10000, 0})
    ->Args({100, 1000000, 0})
    ->Args({1024, 1000000, 0})
    ->Args({100, 1000000, 1})
    ->Args({1024, 1000000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_MeritsOnly)
    ->Args({100, 1000000, 1})
    ->Args({100, 1000000, 0})
    ->Args({1024, 1000000, 1})
    ->Args({1024, 1000000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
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
BENCHMARK(BM_OrderedWriteFloor)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
