// A test-only driver of the plot library: scans each data file given (two or
// three columns: time, value, optional error) with the search core, draws its
// figure as <stem>.svg in the output directory and writes index.html, the
// report over all of them. The browser tests and examples/make_plot_example.sh
// run it until the scanning program draws its own pictures.
//
// Usage: plot_example [--magnitudes] [--folds K] [--fmin F] [--fmax F] OUTDIR DATA...
//
// Peaks: the five highest local maxima of G on the grid, at least 1/span
// apart. Labels relate each to the best peak f1: "harmonic n/m of 1" when
// f is within half a peak width (0.5/span) of n/m x f1 (n, m <= 4), "k-day
// alias of 1" when within it of f1 +- k c/d (k <= 3); a simple rule that is
// enough to show what the pictures do with labels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "plot/plot.hpp"
#include "plot/report.hpp"
#include "search/search.hpp"

namespace {

using namespace velkstan;

// One file's columns in file order. time and value are pushed together and so keep equal length;
// error is either empty or as long as them.
struct Observations {
  std::vector<double> time, value, error;
};

// Parses the file line by line, skipping blank lines and those whose first non-blank character is
// '#'. A file that cannot be opened, or a data line without two leading numbers, throws; scanOne
// turns that into the row's status.
Observations readData(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  Observations data;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Counts skipped lines too, so the number in the error message is the line's place in the
    // file.
    ++number;
    // Binary mode leaves the '\r' of CRLF endings in place; without this a blank CRLF line would
    // fail as data.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream fields(line);
    double t, v, e;
    if (!(fields >> t >> v)) throw std::runtime_error(path.string() + " line " + std::to_string(number) +
                                                      ": expected a time and a value");
    data.time.push_back(t);
    data.value.push_back(v);
    if (fields >> e) data.error.push_back(e);
  }
  // Errors are used for all points or none: with 100 rows and 99 errors, an entry could no longer
  // be matched to its observation.
  if (data.error.size() != data.time.size()) data.error.clear();
  return data;
}

// Keeps frequency and merit at the same index for each point. The peak search in scanOne compares
// neighbouring entries, so it relies on points arriving in grid order.
class Collector : public ScanObserver {
 public:
  std::vector<double> frequency, merit;
  void take(const ScanPoint& point, const std::byte*) override {
    frequency.push_back(point.frequency);
    merit.push_back(point.merit);
  }
};

// Returns the first match, aliases before harmonics and smaller k first. With f1 = 2 and f = 1 the
// answer is "1-day alias of 1", although f is also 1/2 of f1. An empty string means no relation
// was found.
std::string labelFor(double f, double f1, double width) {
  for (int k = 1; k <= 3; ++k) {
    if (std::fabs(f - (f1 - k)) < width || std::fabs(f - (f1 + k)) < width) {
      return std::to_string(k) + "-day alias of 1";
    }
  }
  for (int n = 1; n <= 4; ++n) {
    for (int m = 1; m <= 4; ++m) {
      // The gcd test skips unreduced ratios such as 2/4, already covered by 1/2; n != m leaves out
      // 1/1, f1 itself. f1 * n / m is evaluated in double, so no integer division occurs.
      if (n != m && std::gcd(n, m) == 1 && std::fabs(f - f1 * n / m) < width) {
        return "harmonic " + std::to_string(n) + "/" + std::to_string(m) + " of 1";
      }
    }
  }
  return "";
}

// Command-line settings shared by every data file; the frequency limits are in cycles per day.
struct Options {
  bool magnitudes = false;
  int folds = 3;
  double fmin = 0.05, fmax = 4.0;
};

// Takes one file from reading to its written figure and report row. Standard exceptions and
// Failure end up in row.status, so one bad file does not stop the others.
plot::ReportRow scanOne(const std::filesystem::path& data, const std::filesystem::path& outdir,
                        const Options& options) {
  plot::ReportRow row;
  row.name = data.filename().string();
  try {
    Observations obs = readData(data);
    if (obs.time.size() < 2) throw std::runtime_error(data.string() + ": fewer than two observations");
    double epoch = *std::min_element(obs.time.begin(), obs.time.end());
    double span = *std::max_element(obs.time.begin(), obs.time.end()) - epoch;
    std::vector<Real> t, v;
    for (std::size_t i = 0; i < obs.time.size(); ++i) {
      // The epoch is subtracted in double before narrowing: times like 2460000.5 would otherwise
      // spend a narrower Real's digits on the large offset.
      t.push_back(static_cast<Real>(obs.time[i] - epoch));
      v.push_back(static_cast<Real>(obs.value[i]));
    }
    SearchSetup setup = SearchSetup::prepare(t, v);
    // Ten points per peak width 1/span.
    double df = 1.0 / (10.0 * span);
    std::vector<Real> grid;
    // Each frequency is computed from k, not by repeated addition, so rounding does not build up.
    // A span of 10 days gives df = 0.01, about 396 points from 0.05 to 4.
    for (long k = 0; options.fmin + static_cast<double>(k) * df <= options.fmax; ++k) {
      grid.push_back(static_cast<Real>(options.fmin + static_cast<double>(k) * df));
    }
    Collector seen;
    ScanOptions scanOptions;
    scanOptions.processors = availableProcessors();
    scanGrid(setup, FrequencyGrid::explicitPoints(grid), seen, scanOptions);

    std::vector<std::size_t> maxima;
    const auto& g = seen.merit;
    // Starting at 1 and testing i + 1 excludes both grid ends and keeps an empty or tiny g from
    // being read out of bounds.
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
      // The strict left and loose right comparison takes a flat top once, at its left edge: in 1 3
      // 3 2 only index 1 qualifies.
      if (g[i] > g[i - 1] && g[i] >= g[i + 1]) maxima.push_back(i);
    }
    // Highest first; the stable sort leaves equal merits in grid order, which keeps the ranking
    // repeatable.
    std::stable_sort(maxima.begin(), maxima.end(), [&](auto a, auto b) { return g[a] > g[b]; });
    std::vector<std::size_t> peaks;
    // Greedy choice: a maximum is compared only with peaks already accepted. With span 10 the
    // spacing is 0.1, so after a best peak at 1.00, one at 1.05 is dropped and one at 1.12 can
    // still be kept.
    for (std::size_t i : maxima) {
      bool apart = std::all_of(peaks.begin(), peaks.end(), [&](std::size_t p) {
        return std::fabs(seen.frequency[i] - seen.frequency[p]) >= 1.0 / span;
      });
      if (apart) peaks.push_back(i);
      if (peaks.size() == 5) break;
    }
    if (peaks.empty()) throw std::runtime_error(data.string() + ": no peak in the grid");

    plot::Figure figure;
    figure.title = row.name;
    figure.periodogram.frequency = seen.frequency;
    figure.periodogram.merit = seen.merit;
    figure.periodogram.title = "Periodogram of " + row.name;
    double f1 = seen.frequency[peaks[0]];
    for (std::size_t r = 0; r < peaks.size(); ++r) {
      double f = seen.frequency[peaks[r]];
      std::string label = r == 0 ? "best" : labelFor(f, f1, 0.5 / span);
      figure.periodogram.peaks.push_back({f, g[peaks[r]], static_cast<int>(r + 1), label});
      if (r > 0) row.nextPeaks.push_back({static_cast<int>(r + 1), f, label});
    }
    // Held outside the loop so that the phases outlive the rendering below, even where a FoldPlot
    // merely refers to them.
    std::vector<std::vector<double>> phases;
    // Never more folds than peaks found, so the peaks[r] lookups stay in range.
    std::size_t folds = std::min<std::size_t>(static_cast<std::size_t>(options.folds), peaks.size());
    for (std::size_t r = 0; r < folds; ++r) phases.push_back(plot::foldPhases(obs.time, seen.frequency[peaks[r]], epoch));
    for (std::size_t r = 0; r < folds; ++r) {
      plot::FoldPlot fold;
      fold.phase = phases[r];
      fold.value = obs.value;
      fold.error = obs.error;
      fold.binMeans = plot::phaseBinMeans(phases[r], obs.value, setup.shape().hiddenCount);
      fold.frequency = seen.frequency[peaks[r]];
      fold.epoch = epoch;
      fold.magnitudes = options.magnitudes;
      fold.title = "Peak " + std::to_string(r + 1) + " (" + figure.periodogram.peaks[r].label + ")";
      // Avoids an empty "()" after the rank when labelFor found no relation.
      if (figure.periodogram.peaks[r].label.empty()) fold.title = "Peak " + std::to_string(r + 1);
      figure.folds.push_back(std::move(fold));
    }
    std::string svgName = data.stem().string() + ".svg";
    plot::writeWholeFile(outdir / svgName, plot::renderFigure(figure));

    // These fields are set only after the figure has been written, so a row that failed earlier
    // does not link to a picture.
    row.count = obs.time.size();
    row.bestFrequency = f1;
    row.period = 1.0 / f1;
    row.merit = g[peaks[0]];
    row.uncertainty = 0.5 / span;
    row.svgLink = svgName;
    row.thumbnail = plot::renderThumbnail(figure.periodogram);
  } catch (const Failure& failure) {
    row.status = data.string() + ": the search failed with code " + std::to_string(failure.code());
  } catch (const std::exception& error) {
    row.status = error.what();
  }
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  // Options must precede OUTDIR: parsing stops at the first argument not starting with "--". An
  // option that needs a value but comes last is reported as unknown.
  for (; i < args.size() && args[i].starts_with("--"); ++i) {
    if (args[i] == "--magnitudes") {
      options.magnitudes = true;
    } else if (args[i] == "--folds" && i + 1 < args.size()) {
      // The inner ++i consumes the value; the loop's own ++i then moves to the next option.
      options.folds = std::atoi(args[++i].c_str());
    } else if (args[i] == "--fmin" && i + 1 < args.size()) {
      options.fmin = std::atof(args[++i].c_str());
    } else if (args[i] == "--fmax" && i + 1 < args.size()) {
      options.fmax = std::atof(args[++i].c_str());
    } else {
      std::fprintf(stderr, "plot_example: unknown option %s\n", args[i].c_str());
      return 2;
    }
  }
  if (args.size() - i < 2) {
    std::fprintf(stderr, "usage: plot_example [--magnitudes] [--folds K] [--fmin F] [--fmax F] OUTDIR DATA...\n");
    return 2;
  }
  std::filesystem::path outdir = args[i++];
  try {
    std::filesystem::create_directories(outdir);
    std::vector<plot::ReportRow> rows;
    // Per-file failures are recorded in the rows and leave the exit code at 0; the catch below
    // handles exceptions from creating the directory or writing the report.
    for (; i < args.size(); ++i) rows.push_back(scanOne(args[i], outdir, options));
    plot::writeReport(outdir, rows, "velkstan periodograms");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "plot_example: %s\n", error.what());
    return 2;
  }
  return 0;
}
