// The cost of the false-alarm probability beside the scan it qualifies: a
// full one-curve scan (sort, epoch, setup, the scan of the grid, the peaks
// with their refinement, the fold; and, in the "outputs" variant, the
// periodogram, fold and JSON files written) against 100 permutations of the
// same curve (the permutation scan on the curve's setup, the Gumbel fit and
// the FAPs of five peaks). N = 300 observations of a three-season cadence,
// 100,000 trial frequencies, on one processor and on all.
//
// Run, pinned and interleaved:
//   taskset -c 0-13 build/rel/bench/fap_bench --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
// The permutation cost per permutation against one full scan is the ratio of
// the two medians divided by 100 (docs/significance.md).
//
// The joint search over bands: the same 300 observations as two bands (g on
// two nights of three, r on the third, each its own mean and amplitude), a
// full joint scan (scanCurve with multiband) with no permutations and with
// 100, on one processor and on all: velkstan-scan --multiband against
// --multiband --fap 100 (docs/performance.md).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/cadences.hpp"
#include "lightcurve/scan.hpp"
#include "lightcurve/significance.hpp"
#include "scantool/outputs.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

constexpr int OBSERVATIONS = 300;
constexpr int PERMUTATIONS = 100;
constexpr double FMIN = 0.01, FMAX = 10.0;
constexpr int POINTS = 100'000;

lightcurve::LightCurve curve() {
  testing::Draw draw(12345);
  lightcurve::LightCurve c;
  c.times = testing::cadenceTimes(testing::Cadence::Seasons, OBSERVATIONS, draw);
  for (const double t : c.times) {
    const double v = 15.0 + 0.1 * std::sin(6.283185307179586 * t / 0.61) + 0.1 * draw.normal();
    c.values.push_back(v);
    c.searchValues.push_back(static_cast<float>(v));
  }
  c.format = "text";
  return c;
}

std::shared_ptr<const lightcurve::GridPlan> plan() {
  auto p = std::make_shared<lightcurve::GridPlan>();
  p->fmin = FMIN;
  p->fmax = FMAX;
  p->df = (FMAX - FMIN) / POINTS;
  for (int k = 0; k < POINTS; ++k) p->frequencies.push_back(static_cast<float>(FMIN + k * p->df));
  return p;
}

int processorsOf(const benchmark::State& state) {
  return state.range(0) == 0 ? availableProcessors() : static_cast<int>(state.range(0));
}

void BM_FullScan(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  lightcurve::ScanRequest request;
  request.input = "bench.dat";
  request.plannedGrid = plan();
  request.processors = processorsOf(state);
  const bool outputs = state.range(1) != 0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkstan_fap_bench";
  if (outputs) std::filesystem::create_directories(dir);
  for (auto _ : state) {
    const lightcurve::ScanResult r = lightcurve::scanCurve(c, request);
    if (outputs) benchmark::DoNotOptimize(lightcurve::writeOutputs(r, dir.string()).data());
    benchmark::DoNotOptimize(r.peaks.data());
  }
  if (outputs) std::filesystem::remove_all(dir);
  state.counters["processors"] = processorsOf(state);
}
BENCHMARK(BM_FullScan)->ArgsProduct({{1, 0}, {0, 1}})->ArgNames({"proc", "outputs"})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Permutations100(benchmark::State& state) {
  const lightcurve::LightCurve c = curve();
  std::vector<float> t;
  for (const double x : c.times) t.push_back(static_cast<float>(x - c.times.front()));
  const SearchSetup setup = SearchSetup::prepare(t, c.searchValues, fixedNetwork(lightcurve::defaultBinsFor(c.size())));
  const FrequencyGrid grid = FrequencyGrid::explicitPoints(plan()->frequencies);
  ScanOptions options;
  options.processors = processorsOf(state);
  const std::vector<float> peaks{1e-3f, 1e-4f, 1e-5f, 1e-6f, 1e-7f};
  lightcurve::SignificanceOptions so;
  so.permutations = PERMUTATIONS;
  for (auto _ : state) {
    const lightcurve::Significance s = lightcurve::assessSignificance(setup, grid, peaks, "bench.dat", so, options);
    benchmark::DoNotOptimize(s.maxima.data());
  }
  state.counters["processors"] = processorsOf(state);
}
BENCHMARK(BM_Permutations100)->Arg(1)->Arg(0)->ArgName("proc")->Unit(benchmark::kMillisecond)->UseRealTime();

lightcurve::LightCurve twoBands() {
  lightcurve::LightCurve c = curve();
  c.bandColumn = "band";
  c.bandNames = {"g", "r"};
  for (std::size_t i = 0; i < c.size(); ++i) {
    const std::uint16_t b = i % 3 == 2 ? 1 : 0;
    c.bandOf.push_back(b);
    if (b == 1) c.searchValues[i] = static_cast<float>(0.6 * (c.values[i] - 15.0) + 16.2);
  }
  return c;
}

void BM_JointScan(benchmark::State& state) {
  const lightcurve::LightCurve c = twoBands();
  lightcurve::ScanRequest request;
  request.input = "bench.csv";
  request.plannedGrid = plan();
  request.processors = processorsOf(state);
  request.multiband = true;
  request.permutations = static_cast<int>(state.range(1));
  for (auto _ : state) {
    const lightcurve::ScanResult r = lightcurve::scanCurve(c, request);
    benchmark::DoNotOptimize(r.peaks.data());
  }
  state.counters["processors"] = processorsOf(state);
}
BENCHMARK(BM_JointScan)->ArgsProduct({{1, 0}, {0, PERMUTATIONS}})->ArgNames({"proc", "fap"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
