#include "scantool/figures.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>
#include <vector>

#include "plot/plot.hpp"
#include "scantool/outputs.hpp"

namespace velkstan::lightcurve {

namespace {

// The periodogram as doubles (the plot library reads doubles), kept alive
// beside the records that point at it.
struct PeriodogramData {
  std::vector<double> frequency, merit;
  plot::PeriodogramPlot plot;
};

void fillPeriodogram(const ScanResult& r, PeriodogramData& d) {
  d.frequency.assign(r.grid.frequencies.begin(), r.grid.frequencies.end());
  d.merit.assign(r.merits.begin(), r.merits.end());
  d.plot.frequency = d.frequency;
  d.plot.merit = d.merit;
  d.plot.title = "Periodogram of " + curveNameOf(r);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const Peak& p = r.peaks[i];
    d.plot.peaks.push_back({static_cast<double>(p.frequency), static_cast<double>(p.merit), static_cast<int>(i + 1),
                            p.label.text()});
  }
}

}  // namespace

bool valuesAreMagnitudes(const ScanResult& result, std::optional<bool> forced) {
  if (forced) return *forced;
  std::string name = result.curve.valueColumn;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("mag") != std::string::npos;
}

std::string figureSvg(const ScanResult& r, int extraFolds, bool magnitudes) {
  PeriodogramData periodogram;
  fillPeriodogram(r, periodogram);
  plot::Figure figure;
  figure.periodogram = periodogram.plot;
  figure.title = "velkstan-scan: " + curveNameOf(r);
  const LightCurve& c = r.curve;
  const double origin = c.times.empty() ? 0.0 : c.times.front();
  // Phase 0 is the earliest time, as in the folded-data file: the best fold
  // uses the search's own phases, the others are folded in double.
  const std::size_t folds = r.peaks.empty() ? 0 : std::min<std::size_t>(r.peaks.size(), 1 + static_cast<std::size_t>(std::max(extraFolds, 0)));
  std::vector<std::vector<double>> phases(folds);
  for (std::size_t k = 0; k < folds; ++k) {
    if (k == 0) {
      phases[k].assign(r.phases.begin(), r.phases.end());
    } else {
      phases[k] = plot::foldPhases(c.times, static_cast<double>(r.peaks[k].frequency), origin);
    }
    plot::FoldPlot fold;
    fold.phase = phases[k];
    fold.value = c.values;
    if (!c.errors.empty()) fold.error = c.errors;
    // The bands of a joint search in their own colours and marks; their
    // values lie on different scales, so no mean over the bins of all of them.
    if (c.bandNames.size() > 1 && c.bandOf.size() == c.size()) {
      fold.series = c.bandOf;
      fold.seriesNames = c.bandNames;
    } else {
      fold.binMeans = plot::phaseBinMeans(phases[k], c.values, r.bins);
    }
    fold.frequency = static_cast<double>(r.peaks[k].frequency);
    fold.epoch = origin;
    fold.count = c.size();
    fold.magnitudes = magnitudes;
    fold.title = "Peak " + std::to_string(k + 1) + " (" + r.peaks[k].label.text() + ")";
    figure.folds.push_back(std::move(fold));
  }
  return plot::renderFigure(figure);
}

std::string thumbnailSvg(const ScanResult& r) {
  PeriodogramData periodogram;
  fillPeriodogram(r, periodogram);
  return plot::renderThumbnail(periodogram.plot);
}

std::string thumbnailSvgFromFile(std::string_view text, const SummaryRecord& record) {
  // Each number is read back to the single-precision value it was written
  // from, so the doubles drawn are those of the scan itself.
  auto single = [](std::string_view field, double& out) {
    float f = 0.0f;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), f);
    out = static_cast<double>(f);
    return ec == std::errc() && end == field.data() + field.size();
  };
  PeriodogramData d;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t tab = line.find('\t');
    double f = 0.0, g = 0.0;
    if (tab == std::string_view::npos || !single(line.substr(0, tab), f) || !single(line.substr(tab + 1), g)) return "";
    d.frequency.push_back(f);
    d.merit.push_back(g);
  }
  if (d.frequency.size() != static_cast<std::size_t>(record.points)) return "";
  d.plot.frequency = d.frequency;
  d.plot.merit = d.merit;
  d.plot.title = "Periodogram of " + (record.id ? objectLabel(record.input, *record.id) : record.input);
  for (const PeakRecord& p : record.peaks) {
    d.plot.peaks.push_back({static_cast<double>(static_cast<float>(p.frequency)),
                            static_cast<double>(static_cast<float>(p.merit)), static_cast<int>(p.rank), p.label});
  }
  return plot::renderThumbnail(d.plot);
}

}  // namespace velkstan::lightcurve
