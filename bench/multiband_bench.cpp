// The cost of a joint search over the bands of one object against one curve
// with all the observations: 5 bands of 60 observations against one curve of
// 300, over the same grid of 100,000 trial frequencies, on one thread and on
// every processor, with the automatic kernel and the x87 one, with
// velkstan-scan's default bins.
//
// BM_JointAgainstSingle times the two alternately, scan after scan, in the
// same iteration, so that both see the same machine state; its counters are
// the mean time of each (single_ms, joint_ms) and their ratio.
// BM_Single and BM_Joint time each alone; run them interleaved:
//
//   build/rel/bench/multiband_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "search/multiband.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

constexpr int BANDS = 5;
constexpr int PER_BAND = 60;
constexpr Real F_LOW = 0.01f, F_HIGH = 10.0f, DF = 0.0001f;  // 99,900 points

struct Object {
  std::vector<std::vector<Real>> times, values;  // per band, in time order
  std::vector<Real> allTimes, allValues;          // the same observations as one curve, in time order
};

// A sinusoid of period 0.7 d with a mean and an amplitude per band, observed
// at random times over 200 days.
Object makeObject() {
  Object o;
  std::mt19937 rng(4321);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::pair<Real, Real>> all;
  for (int b = 0; b < BANDS; ++b) {
    std::vector<double> t(PER_BAND);
    for (double& x : t) x = 200.0 * unit(rng);
    std::sort(t.begin(), t.end());
    o.times.emplace_back();
    o.values.emplace_back();
    for (const double x : t) {
      const double v = 0.75 * b + (0.3 + 0.175 * b) * std::sin(6.283185307179586 * x / 0.7) + 0.2 * unit(rng);
      o.times.back().push_back(static_cast<Real>(x));
      o.values.back().push_back(static_cast<Real>(v));
      all.emplace_back(static_cast<Real>(x), static_cast<Real>(v));
    }
  }
  std::sort(all.begin(), all.end());
  for (const auto& [t, v] : all) {
    o.allTimes.push_back(t);
    o.allValues.push_back(v);
  }
  return o;
}

class Discard final : public ScanObserver {
 public:
  void take(const ScanPoint& point, const std::byte*) override { benchmark::DoNotOptimize(point.merit); }
};

class DiscardBands final : public BandScanObserver {
 public:
  void take(const ScanPoint& point, std::span<const Real> bands, const std::byte*) override {
    benchmark::DoNotOptimize(point.merit);
    benchmark::DoNotOptimize(bands.data());
  }
};

// range(0): 1 thread, or 0 for every processor; range(1): 0 the automatic kernel, 1 the x87 one.
ScanOptions optionsOf(const benchmark::State& state) {
  return {.threads = static_cast<int>(state.range(0)),
          .processors = availableProcessors(),
          .kernel = state.range(1) == 0 ? MeritKernel::Automatic : MeritKernel::Portable};
}

// velkstan-scan's default bins: one per 30 observations, held to 5..10
// (10 for the single curve of 300, 5 for each band of 60).
NetworkShape defaultBins(std::int64_t n) { return fixedNetwork(static_cast<Integer>(std::clamp<std::int64_t>(n / 30, 5, 10))); }

struct Setups {
  Object object = makeObject();
  std::vector<Band> bands;
  SearchSetup single = SearchSetup::prepare(object.allTimes, object.allValues, defaultBins(BANDS * PER_BAND));
  MultibandSetup joint = prepareJoint();

  MultibandSetup prepareJoint() {
    for (std::size_t b = 0; b < BANDS; ++b) bands.push_back({object.times[b], object.values[b]});
    return MultibandSetup::prepare(bands, defaultBins);
  }
};

const Setups& setups() {
  static const Setups s;
  return s;
}

void setRate(benchmark::State& state, std::int64_t scans) {
  const double points = static_cast<double>(FrequencyGrid::stepped(F_LOW, F_HIGH, DF).pointCount());
  state.counters["obs_per_s"] = benchmark::Counter(static_cast<double>(scans) * points * BANDS * PER_BAND,
                                                   benchmark::Counter::kIsRate);
}

/// Times whole scans of the grid, scan(setups, grid, options) each, and sets
/// the rate.
template <class Scan>
void timeScans(benchmark::State& state, Scan scan) {
  const Setups& s = setups();
  const FrequencyGrid grid = FrequencyGrid::stepped(F_LOW, F_HIGH, DF);
  const ScanOptions options = optionsOf(state);
  std::int64_t scans = 0;
  for (auto _ : state) {
    scan(s, grid, options);
    ++scans;
  }
  setRate(state, scans);
}

void BM_Single(benchmark::State& state) {
  Discard discard;
  timeScans(state, [&](const Setups& s, const FrequencyGrid& grid, const ScanOptions& options) {
    scanGrid(s.single, grid, discard, options);
  });
}

void BM_Joint(benchmark::State& state) {
  DiscardBands discard;
  timeScans(state, [&](const Setups& s, const FrequencyGrid& grid, const ScanOptions& options) {
    scanBands(s.joint, grid, discard, options);
  });
}

void BM_JointAgainstSingle(benchmark::State& state) {
  const Setups& s = setups();
  const FrequencyGrid grid = FrequencyGrid::stepped(F_LOW, F_HIGH, DF);
  const ScanOptions options = optionsOf(state);
  Discard discard;
  DiscardBands discardBands;
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> single{0}, joint{0};
  std::int64_t pairs = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    scanGrid(s.single, grid, discard, options);
    const auto b = Clock::now();
    scanBands(s.joint, grid, discardBands, options);
    const auto c = Clock::now();
    single += b - a;
    joint += c - b;
    ++pairs;
  }
  state.counters["single_ms"] = 1e3 * single.count() / static_cast<double>(pairs);
  state.counters["joint_ms"] = 1e3 * joint.count() / static_cast<double>(pairs);
  state.counters["joint_over_single"] = joint.count() / single.count();
}

void arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "x87"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Single)->Apply(arguments);
BENCHMARK(BM_Joint)->Apply(arguments);
BENCHMARK(BM_JointAgainstSingle)->Apply(arguments);

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
