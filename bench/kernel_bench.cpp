// The cost of one observation at one trial frequency, on one core, for every
// evaluation of the merit: the straightforward loop of the naive scan (its
// loop copied here, run on the same data and grid), the reference
// evaluation, and the x87, AVX2 and AVX-512 kernels.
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

#include "search/fast_merit.hpp"
#include "search/kernel/kernel.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {
namespace {

// The data of scan_bench: a sinusoid of period 0.7 with noise at uneven,
// increasing times, normalised and sized as a run does it.
SearchSetup makeSetup(int n) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<Real> times, values;
  float time = 0.0f;
  for (int i = 1; i <= n; ++i) {
    time += 0.05f + 0.3f * unit(rng);
    times.push_back(time);
    values.push_back(std::sin(6.2831853f * time / 0.7f) + 0.2f * unit(rng));
  }
  return SearchSetup::prepare(times, values);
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
// times_ and values_ are 1-based, as there.
R evaluate(const R* times_, const R* values_, int n, int hc, R hcr, R mf, R fr, R* phases) {
  R hw[11], ow[11] = {};
  int hits[11];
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
  const SearchSetup setup = makeSetup(n);
  std::vector<Real> times{0.0f}, values{0.0f};
  times.insert(times.end(), setup.times().begin(), setup.times().end());
  values.insert(values.end(), setup.values().begin(), setup.values().end());
  const NetworkShape& shape = setup.shape();
  const std::vector<Real> f = grid(pointsFor(n));
  std::vector<Real> phases(static_cast<std::size_t>(n) + 1);
  for (auto _ : state) {
    for (Real fr : f) {
      benchmark::DoNotOptimize(naive::evaluate(times.data(), values.data(), n, shape.hiddenCount,
                                               shape.hiddenCountReal, setup.meritFactor(), fr, phases.data()));
    }
  }
  setCounters(state, n, static_cast<int>(f.size()));
}

void BM_ReferenceEvaluation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const SearchSetup setup = makeSetup(n);
  ReferenceEvaluator reference(setup);
  const std::vector<Real> f = grid(pointsFor(n) / 4);
  for (auto _ : state) {
    for (Real fr : f) benchmark::DoNotOptimize(reference.evaluate(fr));
  }
  setCounters(state, n, static_cast<int>(f.size()));
}

enum class Path { X87, Avx2, Avx512 };

template <Path P>
void BM_Kernel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if ((P == Path::Avx2 && !kernel::avx2Supported()) || (P == Path::Avx512 && !kernel::avx512Supported())) {
    state.SkipWithError(P == Path::Avx2 ? "no AVX2 on this processor" : "no AVX-512 on this processor");
    return;
  }
  const SearchSetup setup = makeSetup(n);
  const kernel::MeritTables& tables = setup.tables().merit;
  if (P != Path::X87 && !kernel::avx2Applicable(tables)) {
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
      const int done = P == Path::Avx512 ? kernel::evaluateAvx512(tables, *scratch, f.data() + k, count, merits)
                       : P == Path::Avx2 ? kernel::evaluateAvx2(tables, *scratch, f.data() + k, count, merits)
                                         : kernel::evaluatePortable(tables, *scratch, f.data() + k, count, merits);
      if (done != count) std::abort();
      benchmark::DoNotOptimize(merits);
    }
  }
  setCounters(state, n, static_cast<int>(f.size()));
  const kernel::KernelCounters& c = scratch->counters;
  state.counters["fallbacks_per_freq"] = static_cast<double>(c.foldX87 + c.changeX87 + c.powerInWindow) /
                                         (static_cast<double>(f.size()) * static_cast<double>(state.iterations()));
  state.counters["bound"] = tables.changesNormal ? 1 : 0;
}

BENCHMARK(BM_NaiveScanLoop)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceEvaluation)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Kernel, Path::X87)->Name("BM_KernelPortable")->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Kernel, Path::Avx2)->Name("BM_KernelAvx2")->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Kernel, Path::Avx512)->Name("BM_KernelAvx512")->Arg(100)->Arg(300)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
