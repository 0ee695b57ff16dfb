// The pictures of a period search as SVG 1.1 text: the periodogram G(f) over
// the whole grid with its peaks marked, and the light curve folded over two
// cycles; one figure holds both, plus further folded panels, and a thumbnail
// of the periodogram serves the report. Plain data in, bytes out: knows
// nothing of files, options or the search itself, and the same input always
// gives the same bytes (numbers written by std::to_chars, no locale).
//
// Worked example (from the tests):
//
//     std::vector<double> f{0.0, 0.5, 1.0, 1.5, 2.0}, g{0.0, 1.0, 4.0, 1.0, 0.0};
//     Figure figure;
//     figure.periodogram = {f, g, {{1.0, 4.0, 1, "best"}}, "Periodogram"};
//     std::string svg = renderFigure(figure);
//     // <g id="peak-1" class="peak">...<line class="peak-leader" x1="x(1.0)" ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velkstan::plot {

/// One reported peak of the periodogram.
struct PeakMark {
  double frequency = 0.0;  // c/d
  double merit = 0.0;      // G at the peak (where the marker sits)
  int rank = 1;            // 1 = the best
  std::string label;       // "best", "daily alias of 1 (-1 c/d)", "harmonic 2/1 of 1", ...
};

/// The periodogram panel: G(f) over the whole grid. The frequencies need not
/// be evenly spaced; points whose frequency or merit is not finite are left
/// out of the line (it resumes at the next finite point).
struct PeriodogramPlot {
  std::span<const double> frequency;  // c/d
  std::span<const double> merit;      // G(f), the same length
  std::vector<PeakMark> peaks;        // in rank order
  std::string title;                  // "" gives "Periodogram"
};

/// A folded panel: the observations at their phases, drawn over phase 0 to 2
/// (each point twice, at phase and phase + 1), with the means of the phase
/// bins as a step line.
struct FoldPlot {
  std::span<const double> phase;  // in [0, 1); values outside are wrapped
  std::span<const double> value;  // the same length
  std::span<const double> error;  // empty: no error bars; else the same length
  /// Mean value of each of B equal phase bins ([k/B, (k+1)/B)); NaN for an
  /// empty bin, which breaks the step line. Empty: no step line.
  std::vector<double> binMeans;
  double frequency = 0.0;  // c/d, the folding frequency (period = 1 / frequency)
  double epoch = 0.0;      // the time of phase 0, as the user gave times
  std::size_t count = 0;   // N shown in the title; 0: the number of points
  bool magnitudes = false; // the value axis grows downwards (brighter is up)
  std::string title;       // a prefix of the title, e.g. "Peak 1 (best)"
  /// The series (e.g. bands) of the points: series[i] indexes seriesNames.
  /// With two names or more each series is drawn in its own colour and
  /// marker (.band-points, .series-K) and a legend (.legend) names them;
  /// otherwise every point is one series (.points).
  std::span<const std::uint16_t> series;
  std::vector<std::string> seriesNames;
};

/// A whole figure: the periodogram on top, the first fold below it at full
/// width, further folds (e.g. at the next peaks) two to a row beneath.
struct Figure {
  PeriodogramPlot periodogram;
  std::vector<FoldPlot> folds;
  std::string title;  // the document's <title>; "" gives "velkstan periodogram"
};

/// The figure as a complete SVG 1.1 document: XML declaration, the SVG
/// namespace, a viewBox the width of 800 units (one unit a CSS pixel) and as
/// tall as the panels need. Ids and classes name what is drawn, for tests and
/// style sheets: #periodogram, #fold-1 ... (panels); .x-axis, .y-axis,
/// .period-axis (axes, with .tick-label texts); .curve (G(f)); #peak-R with
/// .peak-leader (a vertical line at the peak's frequency, x1 = x2) and
/// .peak-marker / .peak-label; .points, .error-bars, .bin-means (folds).
std::string renderFigure(const Figure& figure);

/// A small picture of the periodogram for a table row: `width` x `height`
/// units, the G(f) line reduced to one column per unit, the best peak (the
/// first of `peaks`) as a dot; no axes and no ids, so that many thumbnails can
/// sit in one HTML page. An <svg> element without XML declaration.
std::string renderThumbnail(const PeriodogramPlot& periodogram, int width = 160, int height = 40);

/// The indices of the points to draw for a line whose x in [x0, x1] falls on
/// `columns` equal columns: all of them when there are at most 4 x columns;
/// otherwise, for each run of consecutive points in one column, the first,
/// the lowest, the highest and the last (in index order, each once), so the
/// drawn line reaches every local extreme a column holds and no peak is lost.
/// Points whose x or y is not finite are left out. Example: 10^5 points on
/// 700 columns keep at most 2800.
std::vector<std::size_t> reduceForDrawing(std::span<const double> x, std::span<const double> y, double x0,
                                          double x1, std::size_t columns);

/// The phases of `time` folded at `frequency` about `epoch`: the fractional
/// part of (t - epoch) x frequency in [0, 1), formed in double precision.
/// Example: t = 2.25, epoch 0, frequency 1 gives 0.25; t = -0.25 gives 0.75.
std::vector<double> foldPhases(std::span<const double> time, double frequency, double epoch);

/// The mean value in each of `bins` equal phase bins (phase in [0, 1); a
/// point is in bin floor(phase x bins), held in 0..bins-1), NaN for a bin
/// without points. Example: phases 0.1, 0.2, 0.7 with values 1, 3, 5 and 2
/// bins give 2 and 5.
std::vector<double> phaseBinMeans(std::span<const double> phase, std::span<const double> value, int bins);

}  // namespace velkstan::plot
