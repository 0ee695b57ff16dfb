// The cost of the pictures against the scan they show: drawing the figure of
// a 10^5-point periodogram and 1000 observations (one fold, and four as with
// three more peaks), its thumbnail, a report of 10,000 rows, and for scale
// the scan of those 1000 observations over those 10^5 frequencies on all
// processors, measured in the same run.
//
// Run: build/bench/bench/plot_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "plot/plot.hpp"
#include "plot/report.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

struct Curve {
  std::vector<double> time, value, error, frequency, merit;
  std::vector<std::vector<double>> phases;
};

// 1000 observations of a 0.7-day sine over 100 days and a 10^5-point grid
// 0.05..10 c/d.
const Curve& curve() {
  static const Curve c = [] {
    Curve k;
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < 1000; ++i) {
      double t = 100.0 * unit(rng);
      k.time.push_back(t);
      k.value.push_back(12.4 + 0.3 * std::sin(2 * M_PI * t / 0.7) + 0.03 * unit(rng));
      k.error.push_back(0.02);
    }
    const int points = 100000;
    for (int i = 0; i < points; ++i) k.frequency.push_back(0.05 + 9.95 * i / (points - 1));
    // Stand-in merits, one peak over noise: what the drawing costs does not
    // depend on the values, only on how many there are.
    for (int i = 0; i < points; ++i) {
      double f = k.frequency[static_cast<std::size_t>(i)];
      k.merit.push_back(1e-3 * std::exp(-std::pow((f - 1 / 0.7) / 0.005, 2)) + 1e-5 * unit(rng));
    }
    for (double f : {1 / 0.7, 0.5 / 0.7, 1 / 0.7 + 1, 1 / 0.7 - 1}) k.phases.push_back(plot::foldPhases(k.time, f, 0));
    return k;
  }();
  return c;
}

plot::Figure figure(std::size_t folds) {
  const Curve& c = curve();
  plot::Figure fig;
  fig.periodogram.frequency = c.frequency;
  fig.periodogram.merit = c.merit;
  fig.periodogram.peaks = {{1 / 0.7, 1e-3, 1, "best"},
                           {0.5 / 0.7, 4e-4, 2, "harmonic 1/2 of 1"},
                           {1 / 0.7 + 1, 3e-4, 3, "1-day alias of 1"},
                           {1 / 0.7 - 1, 2e-4, 4, "1-day alias of 1"}};
  for (std::size_t i = 0; i < folds; ++i) {
    plot::FoldPlot fold;
    fold.phase = c.phases[i];
    fold.value = c.value;
    fold.error = c.error;
    fold.binMeans = plot::phaseBinMeans(c.phases[i], c.value, 10);
    fold.frequency = fig.periodogram.peaks[i].frequency;
    fold.magnitudes = true;
    fold.title = "Peak " + std::to_string(i + 1);
    fig.folds.push_back(fold);
  }
  return fig;
}

void BM_RenderFigure(benchmark::State& state) {
  plot::Figure fig = figure(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string svg = plot::renderFigure(fig);
    bytes = svg.size();
    benchmark::DoNotOptimize(svg.data());
  }
  state.counters["svg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFigure)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_Thumbnail(benchmark::State& state) {
  plot::Figure fig = figure(0);
  for (auto _ : state) benchmark::DoNotOptimize(plot::renderThumbnail(fig.periodogram).data());
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond);

void BM_Report(benchmark::State& state) {
  plot::Figure fig = figure(0);
  std::string thumbnail = plot::renderThumbnail(fig.periodogram);
  std::vector<plot::ReportRow> rows(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i].name = "curve-" + std::to_string(i) + ".dat";
    rows[i].count = 1000;
    rows[i].bestFrequency = 1 / 0.7;
    rows[i].period = 0.7;
    rows[i].merit = 1e-3;
    rows[i].uncertainty = 1e-4;
    rows[i].nextPeaks = {{2, 0.714, "harmonic 1/2 of 1"}, {3, 2.43, "1-day alias of 1"}};
    rows[i].svgLink = "curve-" + std::to_string(i) + ".svg";
    rows[i].thumbnail = thumbnail;
  }
  for (auto _ : state) benchmark::DoNotOptimize(plot::renderReport(rows, "batch").data());
}
BENCHMARK(BM_Report)->Arg(10000)->Unit(benchmark::kMillisecond);

class Discard : public ScanObserver {
 public:
  void take(const ScanPoint& p, const std::byte*) override { benchmark::DoNotOptimize(p.merit); }
};

// What the figure is drawn for: 1000 observations over 10^5 frequencies.
void BM_ScanForScale(benchmark::State& state) {
  const Curve& c = curve();
  std::vector<Real> t(c.time.size()), v(c.value.size()), f(c.frequency.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    t[i] = static_cast<Real>(c.time[i]);
    v[i] = static_cast<Real>(c.value[i]);
  }
  for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<Real>(c.frequency[i]);
  SearchSetup setup = SearchSetup::prepare(t, v);
  FrequencyGrid grid = FrequencyGrid::explicitPoints(f);
  ScanOptions options;
  options.processors = availableProcessors();
  for (auto _ : state) {
    Discard discard;
    scanGrid(setup, grid, discard, options);
  }
}
BENCHMARK(BM_ScanForScale)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velkstan

BENCHMARK_MAIN();
