// The cost of one observation at one trial frequency, on one core, for every
// evaluation of the merit: the straightforward loop of the naive scan (its
// loop copied here, run on the same data and grid), the reference
// evaluation, the fast evaluation, and the x87 and AVX2 kernels.
//
// Run: build/bench/bench/kernel_bench --benchmark_counters_tabular=true
// obs_per_s counts presentations (one observation at one trial frequency)
// per second: 1e9 / obs_per_s is the cost of one in nanoseconds.
// (pin it to one core with taskset -c N for steadier figures).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/fast_merit.hpp"
#include "analysis/merit.hpp"
#include "analysis/network.hpp"
#include "analysis/observations.hpp"
#include "search/kernel/kernel.hpp"

namespace velkstan {
namespace {

// The data of scan_bench: a sinusoid of period 0.7 with noise at uneven,
// increasing times, normalised and sized as a run does it.
std::unique_ptr<WorkingSet> makeWorkingSet(int n) {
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
  return ws;
}

// The grid of every benchmark: `points` frequencies from 0.01 by 3 / points.
std::vector<Real> grid(int points) {
  std::vector<Real> f(static_cast<std::size_t>(points));
  const Real df = 3.0f / static_cast<Real>(points);
  for (int k = 0; k < points; ++k) f[static_cast<std::size_t>(k)] = storeReal(static_cast<Extended>(k) * df + 0.01L);
  return f;
}

// Enough points for about 2 x 10^7 presentations per pass.
int pointsFor(int n) { return 20000000 / n; }

void setCounters(benchmark::State& state, int n, int points) {
  const double presentations = static_cast<double>(n) * points;
  state.counters["obs_per_s"] = benchmark::Counter(presentations, benchmark::Counter::kIsIterationInvariantRate);
}

// The naive scan's evaluation, its loop as written there (1-based tables,
// every store through st(), the output weights divided inside the loop).
namespace naive {
typedef float R;
typedef long double X;
R st(X v) {
  R r = (R)v;
  if (std::isinf(r)) std::abort();
  return r;
}
R evaluate(const ObservationTable& t, int hc, R hcr, R mf, R fr, R* phases) {
  R hw[11], ow[11] = {};
  int hits[11];
  const int n = t.observationCount;
  const R* times_ = t.times;
  const R* values_ = t.values;
  for (int i = 1; i <= n; i++) {
    R rp = st(((X)times_[i] - (X)times_[1]) * (X)fr);
    phases[i] = st((X)rp - truncl((X)rp));
  }
  for (int j = 1; j <= hc; j++) {
    hw[j] = 0;
    hits[j] = 0;
  }
  for (int i = 1; i <= n; i++) {
    int bi = (int)truncl((X)hc * (X)phases[i]) + 1;
    if (bi < 1) bi = (int)truncl((X)hc * ((X)phases[i] + 1.0L)) + 1;
    hits[bi]++;
    R rate = st((X)1.0 / (X)hits[bi]);
    R wc = st(-(((X)hw[bi] - (X)values_[i]) * (X)rate));
    hw[bi] = st((X)hw[bi] + (X)wc);
    ow[bi] = st((X)hw[bi] / (X)rate / (X)hcr);
  }
  R os = 0;
  for (int j = 1; j <= hc; j++) os = st((X)os + (X)hw[j] * (X)ow[j]);
  R p = (os == 0) ? 0.0f : st(powl((X)os, (X)hcr));
  return st((X)p * (X)mf);
}
}  // namespace naive

void BM_NaiveScanLoop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto ws = makeWorkingSet(n);
  const std::vector<Real> f = grid(pointsFor(n));
  std::vector<Real> phases(static_cast<std::size_t>(n) + 1);
  for (auto _ : state) {
    for (Real fr : f) {
      benchmark::DoNotOptimize(
          naive::evaluate(ws->observations, ws->hiddenCount, ws->hiddenCountReal, ws->meritFactor, fr, phases.data()));
    }
  }
  setCounters(state, n, static_cast<int>(f.size()));
}

void BM_ReferenceEvaluation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto ws = makeWorkingSet(n);
  const std::vector<Real> f = grid(pointsFor(n) / 4);
  for (auto _ : state) {
    for (Real fr : f) benchmark::DoNotOptimize(evaluateFrequency(*ws, fr));
  }
  setCounters(state, n, static_cast<int>(f.size()));
}

void BM_FastEvaluation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto ws = makeWorkingSet(n);
  auto data = std::make_unique<FastScanData>();
  prepareFastScan(*ws, *data);
  FastBins bins[FAST_LANES];
  const std::vector<Real> f = grid(pointsFor(n));
  Real merits[FAST_LANES];
  for (auto _ : state) {
    for (std::size_t k = 0; k + FAST_LANES <= f.size(); k += FAST_LANES) {
      int done;
      evaluateFrequencies(*data, bins, f.data() + k, FAST_LANES, merits, done);
      benchmark::DoNotOptimize(merits);
    }
  }
  setCounters(state, n, static_cast<int>(f.size() / FAST_LANES * FAST_LANES));
}

// The kernels' tables of the working set.
struct Tables {
  std::vector<Extended> offsets;
  std::vector<Real> values, rates;
  std::unique_ptr<kernel::OffsetForms> forms;
  kernel::MeritTables tables{};
  explicit Tables(const WorkingSet& ws) {
    const ObservationTable& t = ws.observations;
    const int n = t.observationCount;
    for (int i = 1; i <= n; ++i) {
      offsets.push_back(static_cast<Extended>(t.times[i]) - t.times[1]);
      values.push_back(t.values[i]);
    }
    rates.assign(static_cast<std::size_t>(n) + 1, 0.0f);
    for (int h = 1; h <= n; ++h) rates[static_cast<std::size_t>(h)] = storeReal(1.0L / h);
    forms = std::make_unique<kernel::OffsetForms>(offsets.data(), n);
    tables = kernel::MeritTables{n, ws.hiddenCount, ws.hiddenCountReal, ws.meritFactor, offsets.data(),
                                 values.data(), rates.data()};
    forms->attach(tables);
  }
};

template <bool Avx2>
void BM_Kernel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (Avx2 && !kernel::avx2Supported()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  auto ws = makeWorkingSet(n);
  Tables t(*ws);
  if (Avx2 && !kernel::avx2Applicable(t.tables)) {
    state.SkipWithError("the double argument does not apply to these tables");
    return;
  }
  auto scratch = std::make_unique<kernel::KernelScratch>();
  const std::vector<Real> f = grid(pointsFor(n));
  constexpr int block = 64;
  Real merits[block];
  for (auto _ : state) {
    for (std::size_t k = 0; k < f.size(); k += block) {
      const int count = static_cast<int>(std::min<std::size_t>(block, f.size() - k));
      const int done = Avx2 ? kernel::evaluateAvx2(t.tables, *scratch, f.data() + k, count, merits)
                            : kernel::evaluatePortable(t.tables, *scratch, f.data() + k, count, merits);
      if (done != count) std::abort();
      benchmark::DoNotOptimize(merits);
    }
  }
  setCounters(state, n, static_cast<int>(f.size()));
  const kernel::KernelCounters& c = scratch->counters;
  state.counters["fallbacks_per_freq"] = static_cast<double>(c.foldX87 + c.changeX87 + c.powerInWindow) /
                                         (static_cast<double>(f.size()) * static_cast<double>(state.iterations()));
}

BENCHMARK(BM_NaiveScanLoop)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceEvaluation)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastEvaluation)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Kernel, false)->Name("BM_KernelPortable")->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Kernel, true)->Name("BM_KernelAvx2")->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
