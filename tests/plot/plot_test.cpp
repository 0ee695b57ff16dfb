#include "plot/plot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "plot/xml_reader.hpp"

namespace velkstan::plot {
namespace {

using test::parseXml;
using test::XmlElement;

const double NaN = std::numeric_limits<double>::quiet_NaN();

// A fixed-seed generator, the same numbers everywhere.
struct Lcg {
  std::uint32_t state;
  double uniform() {
    state = 1664525u * state + 1013904223u;
    return state / 4294967296.0;
  }
};

// A small fixture: a periodogram with three peaks at frequencies off the
// tick values, and 40 observations of a sine in magnitudes with errors.
struct Sample {
  std::vector<double> f, g, phase, value, error;
  Figure figure;

  explicit Sample(bool magnitudes = true, std::size_t points = 2001) {
    for (std::size_t i = 0; i < points; ++i) {
      double fi = 0.05 + 2.95 * static_cast<double>(i) / static_cast<double>(points - 1);
      f.push_back(fi);
      g.push_back(1e-3 * (std::exp(-std::pow((fi - 1.2345) / 0.01, 2)) + 0.5 * std::exp(-std::pow((fi - 0.2345) / 0.01, 2)) +
                          0.3 * std::exp(-std::pow((fi - 2.2345) / 0.01, 2))));
    }
    Lcg rng{7};
    for (int i = 0; i < 40; ++i) {
      double p = rng.uniform();
      phase.push_back(p);
      value.push_back(12.4 + 0.3 * std::sin(2 * M_PI * p));
      error.push_back(0.02);
    }
    figure.periodogram = {f, g, {{1.2345, 1e-3, 1, "best"}, {0.2345, 5e-4, 2, "1-day alias of 1"}, {2.2345, 3e-4, 3, ""}}, ""};
    FoldPlot fold;
    fold.phase = phase;
    fold.value = value;
    fold.error = error;
    fold.binMeans = phaseBinMeans(phase, value, 4);
    fold.frequency = 1.2345;
    fold.epoch = 2460000.5;
    fold.magnitudes = magnitudes;
    fold.title = "Peak 1 (best)";
    figure.folds.push_back(fold);
  }
};

std::vector<double> numbersIn(const std::string& s) {
  std::vector<double> out;
  std::string token;
  for (char c : s + " ") {
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e') {
      token += c;
    } else {
      if (!token.empty() && token != "-" && token != "e") out.push_back(std::stod(token));
      token.clear();
    }
  }
  return out;
}

// The (value, position) of each tick label of an axis group; position is
// the x or y attribute of the text.
std::vector<std::pair<double, double>> tickLabels(const XmlElement& axis, const char* coordinate) {
  std::vector<std::pair<double, double>> out;
  for (const XmlElement* label : axis.byClass("tick-label")) {
    out.emplace_back(std::stod(label->text), std::stod(label->get(coordinate)));
  }
  return out;
}

const XmlElement& only(const std::vector<const XmlElement*>& found) {
  EXPECT_EQ(found.size(), 1u);
  if (found.empty()) throw std::runtime_error("element missing");
  return *found.front();
}

TEST(Figure, IsWellFormedSvg11) {
  Sample sample;
  std::string svg = renderFigure(sample.figure);
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"));
  XmlElement root = parseXml(svg);
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.get("xmlns"), "http://www.w3.org/2000/svg");
  EXPECT_EQ(root.get("version"), "1.1");
  EXPECT_EQ(root.get("viewBox"), "0 0 " + root.get("width") + " " + root.get("height"));
  EXPECT_EQ(root.get("height"), "610");  // the periodogram and one full-width fold
  EXPECT_EQ(root.children.at(0).name, "title");
}

TEST(Figure, NamesItsAxesPeaksAndPoints) {
  Sample sample;
  XmlElement root = parseXml(renderFigure(sample.figure));
  const XmlElement* periodogram = root.byId("periodogram");
  ASSERT_NE(periodogram, nullptr);
  for (const char* cls : {"x-axis", "y-axis", "period-axis", "curve"}) {
    SCOPED_TRACE(cls);
    only(periodogram->byClass(cls));
  }
  EXPECT_GE(tickLabels(only(periodogram->byClass("x-axis")), "x").size(), 4u);
  EXPECT_GE(tickLabels(only(periodogram->byClass("period-axis")), "x").size(), 3u);
  for (int rank = 1; rank <= 3; ++rank) {
    const XmlElement* peak = root.byId("peak-" + std::to_string(rank));
    ASSERT_NE(peak, nullptr);
    only(peak->byClass("peak-leader"));
    only(peak->byClass("peak-marker"));
    only(peak->byClass("peak-label"));
  }
  EXPECT_EQ(only(root.byId("peak-1")->byClass("peak-label")).text, "1 best");
  EXPECT_EQ(only(root.byId("peak-2")->byClass("peak-label")).text, "2 1-day alias of 1");
  EXPECT_EQ(only(root.byId("peak-3")->byClass("peak-label")).text, "3");
  EXPECT_TRUE(root.byId("peak-1")->hasClass("best"));
  EXPECT_FALSE(root.byId("peak-2")->hasClass("best"));

  const XmlElement* fold = root.byId("fold-1");
  ASSERT_NE(fold, nullptr);
  for (const char* cls : {"x-axis", "y-axis", "points", "error-bars", "bin-means"}) {
    SCOPED_TRACE(cls);
    only(fold->byClass(cls));
  }
  // Every observation twice, each a zero-length subpath; an error bar each.
  std::string points = only(fold->byClass("points")).get("d");
  EXPECT_EQ(std::count(points.begin(), points.end(), 'M'), 80);
  EXPECT_EQ(std::count(points.begin(), points.end(), 'h'), 80);
  std::string bars = only(fold->byClass("error-bars")).get("d");
  EXPECT_EQ(std::count(bars.begin(), bars.end(), 'V'), 80);
  std::string title = only(fold->byClass("panel-title")).text;
  EXPECT_EQ(title, "Peak 1 (best): P = 0.8100446 d (f = 1.2345000 c/d), epoch 2460000.5, N = 40");
}

// The peak's vertical line stands where the x-axis' own ticks put its
// frequency: the scale is read back from the tick labels, not assumed.
TEST(Figure, PeakMarkerSitsAtItsFrequencyOnTheAxis) {
  Sample sample;
  XmlElement root = parseXml(renderFigure(sample.figure));
  auto ticks = tickLabels(only(root.byId("periodogram")->byClass("x-axis")), "x");
  ASSERT_GE(ticks.size(), 2u);
  auto [v0, x0] = ticks.front();
  auto [v1, x1] = ticks.back();
  for (const PeakMark& peak : sample.figure.periodogram.peaks) {
    SCOPED_TRACE(peak.rank);
    const XmlElement& leader = only(root.byId("peak-" + std::to_string(peak.rank))->byClass("peak-leader"));
    double expected = x0 + (peak.frequency - v0) / (v1 - v0) * (x1 - x0);
    EXPECT_NEAR(std::stod(leader.get("x1")), expected, 0.011);
    EXPECT_EQ(leader.get("x1"), leader.get("x2"));
    // The marker's tip is at the peak's G on the y axis.
    auto yTicks = tickLabels(only(root.byId("periodogram")->byClass("y-axis")), "y");
    auto [g0, y0] = yTicks.front();
    auto [g1, y1] = yTicks.back();
    // y-axis labels are in units of 10^-3 (named in the axis title); the
    // label's baseline sits 4 units below its tick.
    double tip = (y0 - 4) + (peak.merit / 1e-3 - g0) / (g1 - g0) * (y1 - y0);
    std::vector<double> marker = numbersIn(only(root.byId("peak-" + std::to_string(peak.rank))->byClass("peak-marker")).get("d"));
    EXPECT_NEAR(marker.at(4), tip - 2, 0.011);  // M x,y h9 L x,tip z
  }
  EXPECT_EQ(only(only(root.byId("periodogram")->byClass("y-axis")).byClass("axis-title")).text, "G(f) / 10\u207B\u00B3");
}

// Numbers are written by std::to_chars: no locale, no state between calls.
TEST(Figure, SameInputSameBytes) {
  Sample a, b;  // equal data at other addresses
  std::string first = renderFigure(a.figure);
  EXPECT_EQ(renderFigure(b.figure), first);
  EXPECT_EQ(renderFigure(a.figure), first);
  EXPECT_EQ(renderThumbnail(b.figure.periodogram), renderThumbnail(a.figure.periodogram));
}

// Magnitudes grow as a star dims: brighter (smaller) values are drawn higher.
TEST(Figure, MagnitudesInvertTheValueAxis) {
  for (bool magnitudes : {true, false}) {
    SCOPED_TRACE(magnitudes);
    Sample sample(magnitudes);
    XmlElement root = parseXml(renderFigure(sample.figure));
    const XmlElement* fold = root.byId("fold-1");
    EXPECT_EQ(fold->hasClass("magnitudes"), magnitudes);
    auto ticks = tickLabels(only(fold->byClass("y-axis")), "y");
    ASSERT_GE(ticks.size(), 2u);
    bool downwards = ticks.back().second > ticks.front().second;  // larger value lower on the page
    EXPECT_EQ(downwards, magnitudes);
    EXPECT_EQ(only(only(fold->byClass("y-axis")).byClass("axis-title")).text, magnitudes ? "magnitude" : "value");
    // The brightest point (smallest value) is the highest dot when magnitudes.
    std::vector<double> xy = numbersIn(only(fold->byClass("points")).get("d"));
    std::size_t brightest = static_cast<std::size_t>(
        std::min_element(sample.value.begin(), sample.value.end()) - sample.value.begin());
    double yBrightest = xy.at(brightest * 6 + 1);  // per point: x y 0 (cycle 0), x y 0 (cycle 1)
    double yTop = 1e9, yBottom = -1e9;
    for (std::size_t i = 1; i < xy.size(); i += 3) {
      yTop = std::min(yTop, xy[i]);
      yBottom = std::max(yBottom, xy[i]);
    }
    EXPECT_DOUBLE_EQ(yBrightest, magnitudes ? yTop : yBottom);
  }
}

// Points are drawn at phase and phase + 1; the bin means as a step line over
// both cycles, broken at an empty bin.
TEST(Figure, FoldSpansTwoCyclesWithBinSteps) {
  std::vector<double> phase{0.25}, value{1.0};
  Figure figure;
  FoldPlot fold;
  fold.phase = phase;
  fold.value = value;
  fold.binMeans = {1.0, 2.0, NaN, 3.0};
  fold.frequency = 2.0;
  figure.folds.push_back(fold);
  XmlElement root = parseXml(renderFigure(figure));
  const XmlElement* panel = root.byId("fold-1");
  auto ticks = tickLabels(only(panel->byClass("x-axis")), "x");
  auto [p0, x0] = ticks.front();
  auto [p1, x1] = ticks.back();
  EXPECT_EQ(p0, 0.0);
  EXPECT_EQ(p1, 2.0);
  auto at = [&](double p) { return x0 + (p - p0) / (p1 - p0) * (x1 - x0); };
  std::vector<double> xy = numbersIn(only(panel->byClass("points")).get("d"));
  ASSERT_EQ(xy.size(), 6u);
  EXPECT_NEAR(xy[0], at(0.25), 0.006);
  EXPECT_NEAR(xy[3], at(1.25), 0.006);
  EXPECT_TRUE(panel->byClass("error-bars").empty());  // no errors given

  std::string steps = only(panel->byClass("bin-means")).get("d");
  // Bins 0-1 | bin 3 of cycle 0 runs on into bins 0-1 of cycle 1 | bin 3.
  EXPECT_EQ(std::count(steps.begin(), steps.end(), 'M'), 3);
  std::vector<double> numbers = numbersIn(steps);
  EXPECT_NEAR(numbers.front(), at(0.0), 0.006);
  EXPECT_NEAR(numbers.back(), at(2.0), 0.006);
  EXPECT_EQ(only(panel->byClass("panel-title")).text, "P = 0.5 d (f = 2.0000000 c/d), epoch 0, N = 1");
}

TEST(Figure, ExtraFoldsTwoToARow) {
  Sample sample;
  for (int i = 0; i < 3; ++i) sample.figure.folds.push_back(sample.figure.folds.front());
  XmlElement root = parseXml(renderFigure(sample.figure));
  EXPECT_EQ(root.get("height"), "1130");  // 320 + 290 + two rows of 260
  for (int i = 1; i <= 4; ++i) EXPECT_NE(root.byId("fold-" + std::to_string(i)), nullptr) << i;
  // The second and third folds share a row; the fourth starts the next.
  auto titleY = [&](int i) { return std::stod(only(root.byId("fold-" + std::to_string(i))->byClass("panel-title")).get("y")); };
  EXPECT_EQ(titleY(2), titleY(3));
  EXPECT_GT(titleY(4), titleY(3));
  // Nothing is drawn outside the view box.
  double width = std::stod(root.get("width")), height = std::stod(root.get("height"));
  root.visit([&](const XmlElement& e) {
    for (const char* a : {"x", "x1", "x2"}) {
      if (e.attribute(a)) {
        EXPECT_LE(std::stod(e.get(a)), width) << e.name;
      }
    }
    for (const char* a : {"y", "y1", "y2"}) {
      if (e.attribute(a)) {
        EXPECT_LE(std::stod(e.get(a)), height) << e.name;
      }
    }
  });
}

// Names from files and labels may hold markup characters and bytes that are
// not UTF-8; the document stays well-formed.
TEST(Figure, HostileTextStaysWellFormed) {
  Sample sample;
  sample.figure.title = "a<b>&\"c\xff";
  sample.figure.periodogram.title = "</svg>";
  sample.figure.periodogram.peaks[1].label = "&amp; \x01 \xC0";
  sample.figure.folds[0].title = "]]> <!--";
  XmlElement root = parseXml(renderFigure(sample.figure));
  EXPECT_EQ(root.children.at(0).text, "a<b>&\"c\xEF\xBF\xBD");
  EXPECT_EQ(only(root.byId("peak-2")->byClass("peak-label")).text, "2 &amp; \xEF\xBF\xBD \xEF\xBF\xBD");
}

TEST(Figure, EmptyAndDegenerateInputsStillDraw) {
  std::vector<double> f{1.0}, g{NaN}, flat{0.0, 0.0, 0.0}, three{1.0, 2.0, 3.0};
  std::vector<std::pair<std::span<const double>, std::span<const double>>> cases = {
      {{}, {}}, {f, g}, {three, flat}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Figure figure;
    figure.periodogram.frequency = cases[i].first;
    figure.periodogram.merit = cases[i].second;
    FoldPlot fold;  // no points at all
    figure.folds.push_back(fold);
    XmlElement root = parseXml(renderFigure(figure));
    EXPECT_NE(root.byId("periodogram"), nullptr);
    EXPECT_NE(root.byId("fold-1"), nullptr);
    std::string svg = renderFigure(figure);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
  }
}

// The reduction keeps, per column, the first, lowest, highest and last point,
// so one-sample spikes among 10^5 points all survive, and nothing else is
// needed for the line to reach each column's true extremes.
TEST(Reduction, KeepsEveryPeakOfALongGrid) {
  const std::size_t n = 100000, columns = 700;
  std::vector<double> x(n), y(n);
  Lcg rng{12345};
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 0.05 + 1e-4 * static_cast<double>(i);
    y[i] = 1e-4 * rng.uniform();
  }
  std::vector<std::size_t> spikes;
  // One spike in each stretch of 2500 points (about 17 columns), so that no
  // two share a column and each is its column's highest point.
  for (std::size_t k = 0; k < 40; ++k) {
    std::size_t i = k * 2500 + static_cast<std::size_t>(rng.uniform() * 2500);
    y[i] = 1e-3 * (1 + rng.uniform());
    spikes.push_back(i);
  }
  std::vector<std::size_t> kept = reduceForDrawing(x, y, x.front(), x.back(), columns);
  EXPECT_LE(kept.size(), 4 * columns);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_TRUE(std::adjacent_find(kept.begin(), kept.end()) == kept.end());
  for (std::size_t s : spikes) EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), s)) << s;
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), n - 1);
  // Each column's lowest and highest are kept.
  std::vector<double> lo(columns, 1e9), hi(columns, -1e9), keptLo(columns, 1e9), keptHi(columns, -1e9);
  // Column c holds x in [x0 + c w, x0 + (c + 1) w), w = (x1 - x0) / columns.
  double perUnit = static_cast<double>(columns) / (x.back() - x.front());
  auto column = [&](std::size_t i) {
    return std::min(columns - 1, static_cast<std::size_t>(std::floor((x[i] - x.front()) * perUnit)));
  };
  for (std::size_t i = 0; i < n; ++i) {
    lo[column(i)] = std::min(lo[column(i)], y[i]);
    hi[column(i)] = std::max(hi[column(i)], y[i]);
  }
  for (std::size_t i : kept) {
    keptLo[column(i)] = std::min(keptLo[column(i)], y[i]);
    keptHi[column(i)] = std::max(keptHi[column(i)], y[i]);
  }
  EXPECT_EQ(keptLo, lo);
  EXPECT_EQ(keptHi, hi);

  // Drawn: the curve's highest point is the highest spike.
  Figure figure;
  figure.periodogram.frequency = x;
  figure.periodogram.merit = y;
  XmlElement root = parseXml(renderFigure(figure));
  std::vector<double> xy = numbersIn(only(root.byClass("curve")).get("d"));
  EXPECT_LT(xy.size(), 2 * 4 * 710u);  // at most 4 points per column of the 704-unit plot area
  double top = 1e9;
  for (std::size_t i = 1; i < xy.size(); i += 2) top = std::min(top, xy[i]);
  auto yTicks = tickLabels(only(root.byId("periodogram")->byClass("y-axis")), "y");
  auto [g0, y0] = yTicks.front();
  auto [g1, y1] = yTicks.back();
  double highest = *std::max_element(y.begin(), y.end());
  EXPECT_NEAR(top, (y0 - 4) + (highest / 1e-3 - g0) / (g1 - g0) * (y1 - y0), 0.011);
}

TEST(Reduction, ShortOrDegenerateLinesKeepAllFinitePoints) {
  std::vector<double> x{0, 1, 2, 3, 4, 5}, y{1, NaN, 3, 4, 5, 6};
  EXPECT_EQ(reduceForDrawing(x, y, 0, 5, 2), (std::vector<std::size_t>{0, 2, 3, 4, 5}));  // 6 <= 4 x 2
  EXPECT_EQ(reduceForDrawing(x, y, 0, 5, 0), (std::vector<std::size_t>{0, 2, 3, 4, 5}));
  EXPECT_EQ(reduceForDrawing(x, y, 5, 5, 1).size(), 5u);
  // One column and nine points: first, lowest, highest, last.
  std::vector<double> x9{0, 1, 2, 3, 4, 5, 6, 7, 8}, y9{5, 3, 9, 1, 4, 4, 2, 8, 6};
  EXPECT_EQ(reduceForDrawing(x9, y9, 0, 8, 1), (std::vector<std::size_t>{0, 2, 3, 8}));
  // A point that is not finite splits a column into two runs.
  y9[4] = NaN;
  EXPECT_EQ(reduceForDrawing(x9, y9, 0, 8, 2), (std::vector<std::size_t>{0, 2, 3, 5, 6, 7, 8}));
}

TEST(Fold, PhasesAndBinMeans) {
  std::vector<double> t{2.25, -0.25, 10.0, 0.5};
  EXPECT_EQ(foldPhases(t, 1.0, 0.0), (std::vector<double>{0.25, 0.75, 0.0, 0.5}));
  EXPECT_EQ(foldPhases(t, 0.5, 0.5), (std::vector<double>{0.875, 0.625, 0.75, 0.0}));
  // A number of cycles a rounding error below zero folds to 0, not to 1.
  std::vector<double> tiny{-1e-300};
  EXPECT_EQ(foldPhases(tiny, 1.0, 0.0), (std::vector<double>{0.0}));

  std::vector<double> phase{0.1, 0.2, 0.7, 0.9999999, 1.25}, value{1, 3, 5, 7, 100};
  std::vector<double> means = phaseBinMeans(phase, value, 2);
  EXPECT_EQ(means[0], (1 + 3 + 100) / 3.0);  // 1.25 wraps to 0.25
  EXPECT_EQ(means[1], 6.0);
  means = phaseBinMeans(std::span(phase).first(2), value, 3);
  EXPECT_EQ(means[0], 2.0);
  EXPECT_TRUE(std::isnan(means[1]));
  EXPECT_TRUE(std::isnan(means[2]));
  EXPECT_TRUE(phaseBinMeans(phase, value, 0).empty());
}

TEST(Thumbnail, SmallWellFormedAndFreeOfIds) {
  Sample sample;
  sample.figure.periodogram.peaks[0].merit = *std::max_element(sample.g.begin(), sample.g.end());
  std::string svg = renderThumbnail(sample.figure.periodogram, 160, 40);
  EXPECT_TRUE(svg.starts_with("<svg "));
  XmlElement root = parseXml(svg);
  EXPECT_EQ(root.get("width"), "160");
  EXPECT_EQ(root.get("height"), "40");
  EXPECT_EQ(root.get("viewBox"), "0 0 160 40");
  EXPECT_TRUE(root.findAll([](const XmlElement& e) { return e.attribute("id") != nullptr; }).empty());
  std::vector<double> xy = numbersIn(only(root.byClass("curve")).get("d"));
  EXPECT_LE(xy.size(), 2 * 4 * 156u);
  // The best peak's dot is at the top of the line.
  const XmlElement& dot = only(root.byClass("best"));
  double top = 1e9;
  for (std::size_t i = 1; i < xy.size(); i += 2) top = std::min(top, xy[i]);
  EXPECT_NEAR(std::stod(dot.get("cy")), top, 0.011);
}

}  // namespace
}  // namespace velkstan::plot
