// velkstan-scan's costs beside each other: reading a 100,000-row text table
// (time as a full Julian date, value, error), the scan of those 100,000
// observations over a modest grid of 10,000 trial frequencies on every
// processor, and the whole one-curve scan of that file (read, sort, epoch,
// scan, peaks with their refinement, fold).
//
// Run: build/bench/bench/lightcurve_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

constexpr int ROWS = 100'000;
constexpr int GRID_POINTS = 10'000;

/// 100,000 rows over 1000 days of a 0.37-day sine, fixed seed.
const std::string& table() {
  // Built once, on the first call, and shared by the three benchmarks; each calls table() before
  // its timing loop, so generating the text is not timed.
  static const std::string text = [] {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string s;
    char line[96];
    for (int i = 0; i < ROWS; ++i) {
      // Rows lie 0.01 day apart and the jitter stays below 0.001, so times rise strictly and the
      // table is already in time order.
      const double t = 2459000.0 + 1000.0 * i / ROWS + 0.001 * u(random);
      const double v = 12.0 + 0.3 * std::sin(2 * 3.14159265358979 * t / 0.37) + 0.05 * u(random);
      std::snprintf(line, sizeof line, "%.6f %.5f %.4f\n", t, v, 0.01 + 0.01 * u(random));
      s += line;
    }
    return s;
  }();
  return text;
}

// Parses the table from memory, so no disk access enters the time.
void BM_ReadText100k(benchmark::State& state) {
  const std::string& bytes = table();
  for (auto _ : state) {
    const lightcurve::LightCurve c = lightcurve::readTextTable(bytes, "bench.dat", {});
    benchmark::DoNotOptimize(c.times.data());
  }
  state.counters["rows_per_s"] = benchmark::Counter(ROWS, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_ReadText100k)->Unit(benchmark::kMillisecond);

// Drops each point as it arrives, so that the scan's time holds no cost of keeping results.
class Discard : public ScanObserver {
 public:
  void take(const ScanPoint& p, const std::byte*) override { benchmark::DoNotOptimize(p.merit); }
};

void BM_ScanModestGrid100k(benchmark::State& state) {
  const lightcurve::LightCurve c = lightcurve::readTextTable(table(), "bench.dat", {});
  std::vector<float> t(c.size());
  // Subtract in double before narrowing: near 2459000 neighbouring floats are 0.25 day apart, too
  // coarse for a 0.37-day period, while offsets up to 1000 days keep steps below 0.0001.
  for (std::size_t i = 0; i < c.size(); ++i) t[i] = static_cast<float>(c.times[i] - c.times.front());
  const SearchSetup setup = SearchSetup::prepare(t, c.searchValues);
  // 10,000 points have 9,999 gaps, hence the minus one. The counters below ask the grid for its
  // count, since float rounding could shift it.
  const FrequencyGrid grid = FrequencyGrid::stepped(0.1f, 10.0f, 9.9f / (GRID_POINTS - 1));
  ScanOptions options;
  options.processors = availableProcessors();
  for (auto _ : state) {
    Discard observer;
    scanGrid(setup, grid, observer, options);
  }
  state.counters["points"] = static_cast<double>(grid.pointCount());
  // About 10,000 x 100,000 = 1e9 presentations per iteration.
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(grid.pointCount()) * ROWS,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time, because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_ScanModestGrid100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeScan100k(benchmark::State& state) {
  // The process id keeps simultaneous runs from sharing a file.
  const std::string path = (std::filesystem::temp_directory_path() / ("velkstan-bench-" + std::to_string(::getpid()) + ".dat")).string();
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // first scan opens it.
  std::ofstream(path, std::ios::binary) << table();
  lightcurve::ScanRequest request;
  request.input = path;
  request.grid.fmin = 0.1;
  request.grid.fmax = 10.0;
  // The same grid as the scan-only benchmark, so the two times can be compared.
  request.grid.df = 9.9 / (GRID_POINTS - 1);
  for (auto _ : state) {
    const lightcurve::ScanResult r = lightcurve::runScan(request);
    benchmark::DoNotOptimize(r.peaks.data());
  }
  // Only after the loop, as every iteration is given the same path.
  std::filesystem::remove(path);
}
BENCHMARK(BM_WholeScan100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
