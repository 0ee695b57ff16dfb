// A large light curve in the search core: 10^6 observations over 1000 days
// (a weak sine in noise, as bench/compare.py makes it), its setup, and the
// merits of 1600 trial frequencies on one thread and on every processor,
// with presentations per second. Beside them the same scan at 10^4
// observations, whose tables stay in the first cache levels, so that the
// rate per processor of a curve that does not fit in cache can be read
// against one that does.
//
// Run: build/rel/bench/large_curve_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

constexpr std::int64_t POINTS = 1600;

struct Curve {
  std::vector<Real> times, values;
};

const Curve& curveOf(std::int64_t n) {
  static Curve large, small;
  Curve& c = n >= 1000000 ? large : small;
  if (c.times.empty()) {
    std::mt19937_64 random(99);
    std::uniform_real_distribution<double> u(0.0, 1000.0);
    std::normal_distribution<double> noise(0.0, 0.05);
    std::vector<double> t(static_cast<std::size_t>(n));
    for (double& x : t) x = u(random);
    std::sort(t.begin(), t.end());
    for (double x : t) {
      c.times.push_back(static_cast<Real>(x - t.front()));
      c.values.push_back(static_cast<Real>(12.0 + 0.01 * std::sin(2 * 3.14159265358979 * x / 0.37) + noise(random)));
    }
  }
  return c;
}

class Discard : public ScanObserver {
 public:
  void take(const ScanPoint& p, const std::byte*) override { benchmark::DoNotOptimize(p.merit); }
};

void BM_Setup(benchmark::State& state) {
  const Curve& c = curveOf(state.range(0));
  for (auto _ : state) {
    const SearchSetup setup = SearchSetup::prepare(c.times, c.values, fixedNetwork(10));
    benchmark::DoNotOptimize(&setup);
  }
}
BENCHMARK(BM_Setup)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Arguments: observations, threads (0: one worker per processor but one).
void BM_Merits(benchmark::State& state) {
  const Curve& c = curveOf(state.range(0));
  const SearchSetup setup = SearchSetup::prepare(c.times, c.values, fixedNetwork(10));
  const std::int64_t points = POINTS * 1000000 / state.range(0) * (state.range(1) == 1 ? 1 : 4);
  const FrequencyGrid grid = FrequencyGrid::stepped(0.05f, 0.05f + 1e-4f * static_cast<float>(points - 1), 1e-4f);
  ScanOptions options;
  options.processors = availableProcessors();
  options.threads = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Discard discard;
    scanGrid(setup, grid, discard, options);
  }
  state.counters["points"] = static_cast<double>(grid.pointCount());
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(grid.pointCount()) * static_cast<double>(state.range(0)),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Merits)
    ->Args({1000000, 1})
    ->Args({10000, 1})
    ->Args({1000000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
