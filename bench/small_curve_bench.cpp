// Where a small light curve's time goes, stage by stage, on one thread: a
// survey curve of 300 observations over 200 days (three columns, a sine in
// noise, as bench/compare.py makes them) at velkstan-scan's default grid
// (about 19,900 points). Each benchmark is one stage of the one-curve scan
// with its inputs made beforehand, so the stages add up to the whole
// (BM_SmallWholeScan, the library's scanCurve with one processor, and
// BM_SmallWholeScanAndOutputs, which also writes the periodogram, folded
// data and JSON files through the atomic writer).
//
// Run pinned to one processor, e.g.
//   taskset -c 3 build/rel/bench/small_curve_bench --benchmark_repetitions=5
//       (with --benchmark_report_aggregates_only=true)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "lightcurve/grid.hpp"
#include "lightcurve/peaks.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"
#include "scantool/outputs.hpp"
#include "search/search.hpp"

namespace velkstan {
namespace {

// BM_SmallMerits multiplies its grid points by this constant rather than by the size of the curve
// it read, so its rate is right as long as the reader keeps every row that table() writes.
constexpr int N = 300;
constexpr double SPAN = 200.0;

/// The curve's file: uneven times over the span, a 3.7-day sine of 0.1 mag in noise.
const std::string& table() {
  // Built on the first call and kept, so later calls pay only for reading it. The fixed seed
  // repeats the same curve from run to run with one standard library; the distributions'
  // algorithms are not fixed by the C++ standard, so another library may give other rows.
  static const std::string text = [] {
    std::mt19937_64 random(300);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> t(N);
    for (double& x : t) x = SPAN * u(random);
    // The uniform draws come in no order. Sorting them here, before the errors and noise are
    // drawn, makes the first and last rows the earliest and latest times, which timesOf and gridOf
    // rely on.
    std::sort(t.begin(), t.end());
    std::string s;
    char line[96];
    for (double x : t) {
      // The error lies between 0.01 and 0.05 (a draw of 0.5 gives 0.03), and the same number
      // scales the noise below, so the third column is the true standard deviation of its row.
      const double dy = 0.01 + 0.04 * u(random);
      const double y = 12.0 + 0.1 * std::sin(2 * 3.14159265358979 * x / 3.7) + dy * noise(random);
      std::snprintf(line, sizeof line, "%.6f %.5f %.4f\n", x, y, dy);
      s += line;
    }
    return s;
  }();
  return text;
}

// Parses the text afresh on each call. A benchmark that calls this inside its loop therefore times
// the reading too; the others call it once before the loop.
lightcurve::LightCurve curve() { return lightcurve::readTextTable(table(), "small.dat", {}); }

std::vector<float> timesOf(const lightcurve::LightCurve& c) {
  std::vector<float> t(c.size());
  // The first time is subtracted in double and only the difference is narrowed. Narrowing first
  // would lose time resolution on large dates: near 2450000 neighbouring floats are 0.25 days
  // apart. Needs a curve with at least one row, the earliest first.
  for (std::size_t i = 0; i < c.size(); ++i) t[i] = static_cast<float>(c.times[i] - c.times.front());
  return t;
}

lightcurve::GridPlan gridOf(const lightcurve::LightCurve& c) {
  return lightcurve::planGrid({}, c.times.back() - c.times.front());
}

SearchSetup setupOf(const lightcurve::LightCurve& c) {
  return SearchSetup::prepare(timesOf(c), c.searchValues, fixedNetwork(lightcurve::defaultBinsFor(c.size())));
}

ScanOptions oneThread() {
  ScanOptions options;
  options.processors = 1;
  return options;
}

// Stores each point's merit by the point's own index, which counts from 1, so index 1 lands in
// element 0 and the order of arrival does not matter. It holds a reference and never grows the
// vector, which must already have one element per grid point and outlive the scan.
class Collect : public ScanObserver {
 public:
  explicit Collect(std::vector<float>& g) : g_(g) {}
  void take(const ScanPoint& p, const std::byte*) override { g_[static_cast<std::size_t>(p.index - 1)] = p.merit; }

 private:
  std::vector<float>& g_;
};

std::vector<float> merits(const SearchSetup& setup, const std::vector<float>& f) {
  // Sized before the scan because Collect writes by index. The allocation happens on each call, so
  // it counts in the time of BM_SmallMerits and of the refinement in BM_SmallPeaks.
  std::vector<float> g(f.size());
  Collect collect(g);
  scanGrid(setup, FrequencyGrid::explicitPoints(f), collect, oneThread());
  return g;
}

void BM_SmallRead(benchmark::State& state) {
  for (auto _ : state) {
    const lightcurve::LightCurve c = curve();
    // Handing the pointer to DoNotOptimize keeps the compiler from dropping work whose result is
    // not otherwise used.
    benchmark::DoNotOptimize(c.times.data());
  }
}
BENCHMARK(BM_SmallRead)->Unit(benchmark::kMicrosecond);

// The time order as the scan checks it (the file is in order already).
void BM_SmallSort(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  for (auto _ : state) {
    std::vector<std::size_t> order(c.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return c.times[a] < c.times[b]; });
    benchmark::DoNotOptimize(std::is_sorted(order.begin(), order.end()));
  }
}
BENCHMARK(BM_SmallSort)->Unit(benchmark::kMicrosecond);

void BM_SmallGrid(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  for (auto _ : state) {
    const lightcurve::GridPlan g = gridOf(c);
    benchmark::DoNotOptimize(g.frequencies.data());
  }
  // The grid is planned once more here, after the loop, so reading the count adds nothing to the
  // measured time.
  state.counters["points"] = static_cast<double>(gridOf(c).points());
}
BENCHMARK(BM_SmallGrid)->Unit(benchmark::kMicrosecond);

void BM_SmallSetup(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  const std::vector<float> t = timesOf(c);
  // The shape is chosen before the loop, so only prepare() is timed.
  const NetworkShape shape = fixedNetwork(lightcurve::defaultBinsFor(c.size()));
  for (auto _ : state) {
    const SearchSetup setup = SearchSetup::prepare(t, c.searchValues, shape);
    benchmark::DoNotOptimize(&setup);
  }
}
BENCHMARK(BM_SmallSetup)->Unit(benchmark::kMicrosecond);

void BM_SmallMerits(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  const SearchSetup setup = setupOf(c);
  const lightcurve::GridPlan grid = gridOf(c);
  for (auto _ : state) benchmark::DoNotOptimize(merits(setup, grid.frequencies).data());
  // The rate is this count times the iterations over the elapsed time. With 19,900 points and 300
  // observations one iteration counts 5,970,000, so at 10 ms an iteration the counter would read
  // 597 million a second.
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(grid.points()) * N,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SmallMerits)->Unit(benchmark::kMicrosecond);

// The peaks found, refined (finer scans about the candidates) and labelled.
void BM_SmallPeaks(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  const SearchSetup setup = setupOf(c);
  const lightcurve::GridPlan grid = gridOf(c);
  const std::vector<float> g = merits(setup, grid.frequencies);
  // Sums over all the iterations; kAvgIterations divides it again at the end. Three iterations
  // refining 500 points each would sum to 1500 and report 500.
  std::int64_t refined = 0;
  const lightcurve::MeritEvaluator evaluate = [&](const std::vector<float>& f) {
    refined += static_cast<std::int64_t>(f.size());
    return merits(setup, f);
  };
  const double span = c.times.back() - c.times.front();
  for (auto _ : state) {
    const std::vector<lightcurve::Peak> peaks =
        lightcurve::findPeaks(grid.frequencies, g, span, grid.df, lightcurve::DEFAULT_PEAKS, lightcurve::REFINE_FACTOR, evaluate);
    benchmark::DoNotOptimize(peaks.data());
  }
  state.counters["refined_points"] =
      benchmark::Counter(static_cast<double>(refined), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmallPeaks)->Unit(benchmark::kMicrosecond);

void BM_SmallFold(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  const SearchSetup setup = setupOf(c);
  // Allocated once and overwritten by each fold, so no allocation is timed. The frequency 0.27 is
  // close to the curve's own 1/3.7 = 0.27027.
  std::vector<float> phases(c.size());
  for (auto _ : state) {
    foldPhases(setup, 0.27f, phases);
    benchmark::DoNotOptimize(phases.data());
  }
}
BENCHMARK(BM_SmallFold)->Unit(benchmark::kMicrosecond);

lightcurve::ScanRequest oneProcessor() {
  lightcurve::ScanRequest request;
  request.input = "small.dat";
  request.processors = 1;
  return request;
}

void BM_SmallSummary(benchmark::State& state) {
  const lightcurve::ScanResult r = lightcurve::scanCurve(curve(), oneProcessor());
  for (auto _ : state) {
    const std::string json = lightcurve::toJson(lightcurve::summaryOf(r)).dump();
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_SmallSummary)->Unit(benchmark::kMicrosecond);

void BM_SmallPeriodogramText(benchmark::State& state) {
  const lightcurve::ScanResult r = lightcurve::scanCurve(curve(), oneProcessor());
  for (auto _ : state) {
    const std::string text = lightcurve::periodogramText(r);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_SmallPeriodogramText)->Unit(benchmark::kMicrosecond);

void BM_SmallWholeScan(benchmark::State& state) {
  for (auto _ : state) {
    const lightcurve::ScanResult r = lightcurve::scanCurve(curve(), oneProcessor());
    benchmark::DoNotOptimize(r.peaks.data());
  }
}
BENCHMARK(BM_SmallWholeScan)->Unit(benchmark::kMicrosecond);

void BM_SmallWholeScanAndOutputs(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velkstan-small-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  lightcurve::OutputRequest outputs;
  outputs.outputDir = dir.string();
  for (auto _ : state) {
    lightcurve::ScanResult r = lightcurve::scanCurve(curve(), oneProcessor());
    lightcurve::writeScanOutputs(r, outputs);
  }
  std::filesystem::remove_all(dir);
}
// Writing files can wait on the disk, which processor time does not show, so this benchmark is
// measured by wall time.
BENCHMARK(BM_SmallWholeScanAndOutputs)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
