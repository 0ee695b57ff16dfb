/*
 * Builds SVG text for a periodogram with its folded light curves, plus a small periodogram
 * thumbnail, and prepares data for such pictures. Each drawing function appends markup to one
 * string passed by reference, and SVG paints in document order, so the order of calls decides what
 * lies on top. A panel first finds the range of its finite data, then makes scales from data to
 * drawing units, then writes axes, frame, curves and marks. Colours and strokes come mostly from
 * one style sheet matched by class name. Long curves are thinned before they are written; phases
 * and bin means are computed by separate functions that draw nothing.
 */
#include "plot/plot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "plot/scale.hpp"
#include "plot/text.hpp"

namespace velkstan::plot {

namespace {

// The Okabe-Ito palette, told apart in every common colour-vision deficiency;
// marks differ in shape and fill as well, so a grey print still reads.
constexpr std::string_view BLUE = "#0072B2";        // the G(f) line
constexpr std::string_view VERMILLION = "#D55E00";  // peaks and bin means
constexpr std::string_view BLACK = "#000000";       // points, axes, text
constexpr std::string_view GREY = "#8C8C8C";        // error bars
constexpr std::string_view GRID = "#E3E3E3";        // grid lines

constexpr double WIDTH = 800.0;
constexpr double PERIODOGRAM_HEIGHT = 320.0;
constexpr double FOLD_HEIGHT = 290.0;
constexpr double SMALL_FOLD_HEIGHT = 260.0;
// The left margin has to hold what leftAxis writes outside the box: the tick labels ending 8 units
// left of it and the rotated title 54 units left of it.
constexpr double MARGIN_LEFT = 72.0;
constexpr double MARGIN_RIGHT = 24.0;
constexpr double MARGIN_BOTTOM = 44.0;
// Peak labels are 11-unit text; its characters average about 0.56 em wide.
constexpr double LABEL_CHAR_WIDTH = 6.3;
// Both the space reserved above the curve and the position of each label are multiples of this
// height, so the two change together.
constexpr double LABEL_ROW = 14.0;

constexpr std::string_view FONT = "DejaVu Sans, Arial, Helvetica, sans-serif";

// Edges are in SVG units with y growing downward, so top is the smaller number and height() is
// bottom minus top.
struct Box {
  double left, top, right, bottom;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
};

void number(std::string& out, double value) { appendCoordinate(out, value); }

// Writes its own leading blank, so calls can be chained straight after a tag name or another
// attribute.
void attribute(std::string& out, std::string_view name, double value) {
  out += ' ';
  out += name;
  out += "=\"";
  number(out, value);
  out += '"';
}

// The class name goes out unescaped, so it must be a plain literal, as it is at each call here.
// The stroke comes from the style sheet rule for that class.
void line(std::string& out, std::string_view cls, double x1, double y1, double x2, double y2) {
  out += "<line class=\"";
  out += cls;
  out += '"';
  attribute(out, "x1", x1);
  attribute(out, "y1", y1);
  attribute(out, "x2", x2);
  attribute(out, "y2", y2);
  out += "/>\n";
}

// <text class=".." x=".." y=".." [text-anchor] [transform]>escaped</text>
void text(std::string& out, std::string_view cls, double x, double y, std::string_view anchor,
          std::string_view content, bool vertical = false) {
  out += "<text class=\"";
  out += cls;
  out += '"';
  attribute(out, "x", x);
  attribute(out, "y", y);
  if (!anchor.empty()) {
    out += " text-anchor=\"";
    out += anchor;
    out += '"';
  }
  // The rotation is about the text's own point, so x and y keep their meaning and a "middle"
  // anchor centres the text along the vertical direction.
  if (vertical) {
    out += " transform=\"rotate(-90 ";
    number(out, x);
    out += ' ';
    number(out, y);
    out += ")\"";
  }
  out += '>';
  // Only the content is escaped, since titles and labels may hold characters such as & or <; class
  // and anchor are fixed words.
  appendEscaped(out, content);
  out += "</text>\n";
}

// The superscript form of an exponent, "-3" -> "⁻³".
std::string superscript(int exponent) {
  // A table is needed because the code points are not contiguous: superscript 1, 2 and 3 sit in
  // Latin-1, the others in a separate block.
  static constexpr std::string_view DIGITS[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  // The sign is taken off first, so each character left is a digit and a valid index into DIGITS.
  std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  std::string out = exponent < 0 ? "\u207B" : "";
  for (char c : digits) out += DIGITS[c - '0'];
  return out;
}

// A horizontal axis under `box`: grid lines, ticks, labels, the axis title.
void bottomAxis(std::string& out, std::string_view cls, const Box& box, const LinearScale& x,
                const std::vector<Tick>& ticks, std::string_view title) {
  out += "<g class=\"axis ";
  out += cls;
  out += "\">\n";
  for (const Tick& tick : ticks) {
    double at = x(tick.value);
    line(out, "grid", at, box.top, at, box.bottom);
    line(out, "tick", at, box.bottom, at, box.bottom + 5);
    text(out, "tick-label", at, box.bottom + 18, "middle", tick.label);
  }
  text(out, "axis-title", (box.left + box.right) / 2, box.bottom + 36, "middle", title);
  out += "</g>\n";
}

// A vertical axis left of `box`.
void leftAxis(std::string& out, const Box& box, const LinearScale& y, const std::vector<Tick>& ticks,
              double unit, std::string_view title) {
  out += "<g class=\"axis y-axis\">\n";
  for (const Tick& tick : ticks) {
    // Tick values are in multiples of unit while the scale takes data values. With unit 0.001 a
    // tick labelled 4 is placed at y(0.004).
    double at = y(tick.value * unit);
    line(out, "grid", box.left, at, box.right, at);
    line(out, "tick", box.left - 5, at, box.left, at);
    text(out, "tick-label", box.left - 8, at + 4, "end", tick.label);
  }
  text(out, "axis-title", box.left - 54, (box.top + box.bottom) / 2, "middle", title, true);
  out += "</g>\n";
}

void frame(std::string& out, const Box& box) {
  out += "<rect class=\"frame\"";
  attribute(out, "x", box.left);
  attribute(out, "y", box.top);
  attribute(out, "width", box.width());
  attribute(out, "height", box.height());
  out += "/>\n";
}

void panelTitle(std::string& out, double x, double y, std::string_view title) {
  text(out, "panel-title", x, y, "", title);
}

// The finite range of `values`; {+inf, -inf} when there is none.
struct Range {
  // Starting with the bounds reversed lets the first finite value set both, and makes a range that
  // received nothing report itself as empty.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return !(hi >= lo); }
};

// The G(f) line as one path; a point that is not finite starts a new subpath.
void curvePath(std::string& out, std::string_view cls, std::span<const double> f, std::span<const double> g,
               const LinearScale& x, const LinearScale& y, std::size_t columns) {
  out += "<path class=\"";
  out += cls;
  out += "\" d=\"";
  // Each pass of the outer loop skips points that are not finite, finds the run [start, end) of
  // finite ones and draws it. At the end of the data the run may be empty, which the test end >
  // start catches.
  std::size_t n = std::min(f.size(), g.size());
  std::size_t start = 0;
  bool any = false;
  while (start < n) {
    while (start < n && !(std::isfinite(f[start]) && std::isfinite(g[start]))) ++start;
    std::size_t end = start;
    while (end < n && std::isfinite(f[end]) && std::isfinite(g[end])) ++end;
    if (end > start) {
      // Thinning is done per run so that a gap is not bridged. The indices returned count from the
      // start of the subspan, hence start + k below.
      std::vector<std::size_t> kept =
          reduceForDrawing(f.subspan(start, end - start), g.subspan(start, end - start), x.lo, x.hi, columns);
      bool first = true;
      for (std::size_t k : kept) {
        // The first point of a run gets an M; the pairs after it follow a blank only, which SVG
        // reads as lines to those points. The flag any lasts over all runs, so just the very first
        // M goes without a blank.
        out += first ? (any ? " M" : "M") : " ";
        first = false;
        any = true;
        number(out, x(f[start + k]));
        out += ',';
        number(out, y(g[start + k]));
      }
    }
    start = end;
  }
  out += "\"/>\n";
}

// Labels of the peaks placed in rows at the top of the plot area: each label
// centred over its peak (kept inside the box) in the first row where it
// overlaps no other. Returns the rows used.
struct PlacedLabel {
  double centre;
  int row;
  std::string content;
};

// Handles peaks in the order given, so earlier ones get the higher rows, and appends exactly one
// entry per peak. periodogramPanel relies on this when it pairs labels[i] with peaks[i].
int placeLabels(const std::vector<PeakMark>& peaks, const LinearScale& x, const Box& box,
                std::vector<PlacedLabel>& placed) {
  std::vector<std::vector<std::pair<double, double>>> rows;
  for (const PeakMark& peak : peaks) {
    std::string content = std::to_string(peak.rank);
    if (!peak.label.empty()) content += ' ' + peak.label;
    // Half the estimated text width plus 2 units of padding: five characters give 6.3 * 5 / 2 + 2
    // = 17.75. The size is in bytes, so a label with multi-byte characters is taken as wider than
    // it is.
    double half = LABEL_CHAR_WIDTH * static_cast<double>(content.size()) / 2 + 2;
    // The inner max matters when a label is wider than the box: std::clamp requires its upper
    // bound not to be below the lower one. Such a label starts at the left edge.
    double centre = std::clamp(x(peak.frequency), box.left + half, std::max(box.left + half, box.right - half));
    std::size_t row = 0;
    for (; row < rows.size(); ++row) {
      bool clash = false;
      // Labels in one row must stay at least 4 units apart. With one spanning 100 to 135.5, a
      // label starting at 138 still clashes, since 138 < 139.5, and moves on to the next row.
      for (auto [a, b] : rows[row]) clash = clash || (centre - half < b + 4 && centre + half > a - 4);
      if (!clash) break;
    }
    if (row == rows.size()) rows.emplace_back();
    rows[row].emplace_back(centre - half, centre + half);
    placed.push_back({centre, static_cast<int>(row), std::move(content)});
  }
  return static_cast<int>(rows.size());
}

// The start of an <svg> element, `w` x `h` units with a viewBox of the same
// size; `extra` holds further attributes (with their leading blank).
void openSvg(std::string& out, std::string_view extra, double w, double h) {
  // The tag is left open on purpose: callers may add attributes, as renderFigure does with the
  // font, and must write the closing > themselves.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"";
  out += extra;
  attribute(out, "width", w);
  attribute(out, "height", h);
  out += " viewBox=\"0 0 ";
  number(out, w);
  out += ' ';
  number(out, h);
  out += '"';
}

// What a periodogram's picture is scaled to: the frequencies and merits cut
// to their common length, the frequency range of the points where both are
// finite (0..1 when there is none, widened by 1/2 each way when it has no
// width) and the merit range over those points and the peaks, from 0 or below.
struct PeriodogramExtent {
  // These are views into the caller's arrays, so an extent must not outlive the plot it was made
  // from. Callers unpack the struct by structured binding, which goes by position, so the order of
  // the fields matters.
  std::span<const double> f, g;
  Range fr;
  double gLow = 0.0, gHigh = 1.0;
  bool empty = true;  // no point with both values finite
};

PeriodogramExtent periodogramExtent(const PeriodogramPlot& plot) {
  PeriodogramExtent e;
  e.g = plot.merit.first(std::min(plot.merit.size(), plot.frequency.size()));
  e.f = plot.frequency.first(e.g.size());
  Range gr;
  for (std::size_t i = 0; i < e.f.size(); ++i) {
    // A point counts only when both values are finite, the same test curvePath uses, so points
    // that are not drawn do not stretch the axes.
    if (std::isfinite(e.f[i]) && std::isfinite(e.g[i])) {
      e.fr.add(e.f[i]);
      gr.add(e.g[i]);
    }
  }
  e.empty = e.fr.empty();
  if (e.empty) e.fr = {0.0, 1.0};
  // A single frequency would give a scale of zero width; a lone point at 2 gets the range 1.5 to
  // 2.5.
  if (!(e.fr.hi > e.fr.lo)) e.fr = {e.fr.lo - 0.5, e.fr.hi + 0.5};
  // Peaks may lie above the sampled curve, so their merits widen the range too and their markers
  // stay below the label rows. Merits that are not finite are ignored by Range::add.
  for (const PeakMark& peak : plot.peaks) gr.add(peak.merit);
  e.gLow = gr.empty() ? 0.0 : std::min(0.0, gr.lo);
  // When all merits are 0 the range becomes 0 to 1. The two limits are thus not both zero, which
  // the log10 in periodogramPanel needs.
  e.gHigh = gr.empty() || !(gr.hi > e.gLow) ? e.gLow + 1.0 : gr.hi;
  return e;
}

void periodogramPanel(std::string& out, const PeriodogramPlot& plot, double top) {
  const PeriodogramExtent extent = periodogramExtent(plot);
  // The names bind to the fields of PeriodogramExtent in declaration order, not by name.
  const auto& [f, g, fr, gLow, gHigh, empty] = extent;

  Box box{MARGIN_LEFT, top + 58, WIDTH - MARGIN_RIGHT, top + PERIODOGRAM_HEIGHT - MARGIN_BOTTOM};
  LinearScale x{fr.lo, fr.hi, box.left, box.right};

  std::vector<PlacedLabel> labels;
  // Labels are placed before the y scale exists because the number of rows sets how far the curve
  // is pushed down.
  int rows = placeLabels(plot.peaks, x, box, labels);
  // The extra 14 units leave room for the marker and a short leader. With one row the highest peak
  // lies 28 units below the box top; its leader runs from 16 to 18 there, and the marker starts at
  // 17.
  double band = rows * LABEL_ROW + (rows > 0 ? 14 : 6);
  LinearScale y{gLow, gHigh, box.bottom, box.top + band};

  out += "<g id=\"periodogram\" class=\"panel periodogram\">\n";
  panelTitle(out, box.left, top + 18, plot.title.empty() ? std::string_view("Periodogram") : plot.title);

  bottomAxis(out, "x-axis", box, x, linearTicks(fr.lo, fr.hi, 8), "frequency (c/d)");

  // G is often a few thousandths: its ticks are shown as multiples of a power
  // of ten named in the axis title when the largest value is below 0.01 or
  // at least 10^4.
  int exponent = static_cast<int>(std::floor(std::log10(std::max(std::fabs(gLow), std::fabs(gHigh)))));
  bool scaled = exponent < -2 || exponent > 3;
  // A largest value of 0.0042 has exponent -3, so unit is 0.001 and the ticks run up to 4.2 under
  // the title "G(f) / 10⁻³". At 0.01 the exponent is -2 and the values are shown plainly.
  double unit = scaled ? std::pow(10.0, exponent) : 1.0;
  std::string title = "G(f)";
  if (scaled) title += " / 10" + superscript(exponent);
  leftAxis(out, box, y, linearTicks(gLow / unit, gHigh / unit, 5), unit, title);

  // The period axis along the top edge, ticks pointing up.
  out += "<g class=\"axis period-axis\">\n";
  for (const Tick& tick : periodTicks(fr.lo, fr.hi, box.width(), 44.0)) {
    // The tick's value is a frequency, placed on the same x scale as the curve; only its label is
    // in terms of the period.
    double at = x(tick.value);
    line(out, "tick", at, box.top - 5, at, box.top);
    text(out, "tick-label", at, box.top - 9, "middle", tick.label);
  }
  text(out, "axis-title", box.left - 8, box.top - 9, "end", "period (d)");
  out += "</g>\n";

  frame(out, box);
  if (empty) text(out, "note", (box.left + box.right) / 2, (box.top + box.bottom) / 2, "middle", "no data");
  // One column per drawing unit of box width, 704 here, so reduceForDrawing passes a run of up to
  // 2816 points through whole.
  curvePath(out, "curve", f, g, x, y, static_cast<std::size_t>(box.width()));

  out += "<g class=\"peaks\">\n";
  for (std::size_t i = 0; i < plot.peaks.size(); ++i) {
    const PeakMark& peak = plot.peaks[i];
    const PlacedLabel& label = labels[i];
    double px = x(peak.frequency);
    // A peak without a finite merit is still marked, at the top of the merit range.
    double py = y(std::isfinite(peak.merit) ? peak.merit : gHigh);
    double labelBottom = box.top + (label.row + 1) * LABEL_ROW + 2;
    // The id comes from the rank, so ranks must be distinct within a plot for ids to stay unique
    // in the document.
    out += "<g id=\"peak-" + std::to_string(peak.rank) + "\" class=\"peak";
    if (peak.rank == 1) out += " best";
    out += "\">\n<title>";
    // The tooltip is assembled as plain text and escaped once as a whole, so nothing added to it
    // may be escaped beforehand.
    std::string tip = "peak " + std::to_string(peak.rank) + ": f = ";
    appendFixed(tip, peak.frequency, 7);
    tip += " c/d, P = ";
    appendSignificant(tip, 1.0 / peak.frequency, 7);
    tip += " d, G = ";
    appendScientific(tip, peak.merit, 4);
    if (!peak.label.empty()) tip += ", " + peak.label;
    appendEscaped(out, tip);
    out += "</title>\n";
    line(out, "peak-leader", px, labelBottom, px, py - 10);
    // A triangle 9 units wide pointing down, its tip 2 units above the peak so that the curve's
    // top stays visible.
    out += "<path class=\"peak-marker\" d=\"M";
    number(out, px - 4.5);
    out += ',';
    number(out, py - 11);
    out += 'h';
    number(out, 9);
    out += "L";
    number(out, px);
    out += ',';
    number(out, py - 2);
    out += "z\"/>\n";
    text(out, "peak-label", label.centre, box.top + (label.row + 1) * LABEL_ROW - 2, "middle", label.content);
    out += "</g>\n";
  }
  out += "</g>\n</g>\n";
}

// The marks of the series, told apart by colour and by shape, so that a
// grey print still tells them apart: seven colours of the palette and five
// shapes, series k in colour k mod 7 and shape k mod 5.
constexpr std::string_view SERIES_COLOURS[] = {BLUE, "#E69F00", "#009E73", "#CC79A7", "#56B4E9", VERMILLION, BLACK};
// shapeOf casts a number straight to this type, so the values must run from 0 without gaps and
// SHAPES must equal their count.
enum class Shape { Circle, Square, Diamond, Cross, Plus };
constexpr int SHAPES = 5;

// Because 5 and 7 share no factor, colour and shape together repeat only after 35 series. Series 0
// is a blue circle and series 7 a blue diamond.
Shape shapeOf(std::size_t series) { return static_cast<Shape>(series % SHAPES); }
std::string_view colourOf(std::size_t series) { return SERIES_COLOURS[series % std::size(SERIES_COLOURS)]; }

// The path's own look: circles and squares are dots of the stroke's width
// with round or square caps, a diamond is filled, crosses are stroked.
void markerStyle(std::string& out, Shape shape, std::string_view colour, double size) {
  if (shape == Shape::Diamond) {
    out += " fill=\"";
    out += colour;
    out += "\" stroke=\"none\"";
    return;
  }
  out += " fill=\"none\" stroke=\"";
  out += colour;
  out += '"';
  attribute(out, "stroke-width", shape == Shape::Circle || shape == Shape::Square ? size : 1.3);
  out += shape == Shape::Square ? " stroke-linecap=\"square\"" : " stroke-linecap=\"round\"";
}

// One mark centred on (px, py), `size` across, as a subpath.
void marker(std::string& out, Shape shape, double px, double py, double size, bool& first) {
  // Each mark starts with an absolute M and continues with relative moves, so rounding in one mark
  // does not shift the next. The flag first is shared by the caller across marks and only governs
  // the blank before M.
  const double r = size / 2.0;
  out += first ? "M" : " M";
  first = false;
  switch (shape) {
    case Shape::Circle:
    case Shape::Square:
      // A zero-length line shows nothing but its caps, so the size and form of this mark come
      // entirely from the stroke width and cap set by markerStyle.
      number(out, px);
      out += ',';
      number(out, py);
      out += "h0";
      return;
    case Shape::Diamond:
      number(out, px);
      out += ',';
      // Goes from the top corner to the right, bottom and left ones. With size 5 each corner is
      // 2.5 * 1.3 = 3.25 units from the centre.
      number(out, py - r * 1.3);
      out += 'l';
      number(out, r * 1.3);
      out += ',';
      number(out, r * 1.3);
      out += 'l';
      number(out, -r * 1.3);
      out += ',';
      number(out, r * 1.3);
      out += 'l';
      number(out, -r * 1.3);
      out += ',';
      number(out, -r * 1.3);
      out += 'z';
      return;
    case Shape::Cross:
      number(out, px - r);
      out += ',';
      number(out, py - r);
      out += 'l';
      number(out, 2 * r);
      out += ',';
      number(out, 2 * r);
      out += 'm';
      // Moves from the lower right end of the first stroke to the upper right, where the second
      // stroke starts.
      number(out, 0);
      out += ',';
      number(out, -2 * r);
      out += 'l';
      number(out, -2 * r);
      out += ',';
      number(out, 2 * r);
      return;
    case Shape::Plus:
      number(out, px - r);
      out += ',';
      number(out, py);
      out += 'h';
      number(out, 2 * r);
      out += 'm';
      // From the right end of the horizontal bar this steps back to the centre and up by r, to the
      // top of the vertical bar.
      number(out, -r);
      out += ',';
      number(out, -r);
      out += 'v';
      number(out, 2 * r);
      return;
  }
}

// The points of each series as one path per series, in series order.
void seriesPoints(std::string& out, const FoldPlot& plot, std::size_t n, const LinearScale& x, const LinearScale& y,
                  double size) {
  // Brings a phase into [0, 1). A tiny negative phase such as -1e-20 becomes exactly 1.0 after
  // rounding, and the second line turns that into 0.
  auto wrapped = [](double phase) {
    double p = phase - std::floor(phase);
    return p >= 1.0 ? 0.0 : p;
  };
  for (std::size_t k = 0; k < plot.seriesNames.size(); ++k) {
    const Shape shape = shapeOf(k);
    out += "<path class=\"band-points series-" + std::to_string(k + 1) + "\"";
    markerStyle(out, shape, colourOf(k), size);
    out += " d=\"";
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      // Reads series[i] for each i below n, so the caller must have checked that series is that
      // long. A point whose index matches no name is drawn by none of the paths.
      if (plot.series[i] != k || !std::isfinite(plot.phase[i]) || !std::isfinite(plot.value[i])) continue;
      // The phase axis covers two cycles, so each point appears at p and again at p + 1.
      for (double cycle : {0.0, 1.0}) marker(out, shape, x(wrapped(plot.phase[i]) + cycle), y(plot.value[i]), size, first);
    }
    out += "\"/>\n";
  }
}

// The legend of the series in the panel's top right corner: a mark and a name a row.
void legend(std::string& out, const std::vector<std::string>& names, const Box& box, double size) {
  std::size_t longest = 0;
  for (const std::string& name : names) longest = std::max(longest, name.size());
  // The first 20 units hold the mark and the gap before the name. The longest name is counted in
  // bytes, so a box may come out wider than its text but is sized for the widest row.
  const double width = 26.0 + LABEL_CHAR_WIDTH * static_cast<double>(longest);
  const double height = 6.0 + LABEL_ROW * static_cast<double>(names.size());
  const double left = box.right - 8.0 - width, top = box.top + 8.0;
  out += "<g class=\"legend\">\n<rect class=\"legend-box\"";
  attribute(out, "x", left);
  attribute(out, "y", top);
  attribute(out, "width", width);
  attribute(out, "height", height);
  out += " fill=\"#FFFFFF\" fill-opacity=\"0.85\" stroke=\"" + std::string(GREY) + "\"/>\n";
  for (std::size_t k = 0; k < names.size(); ++k) {
    const double row = top + 3.0 + LABEL_ROW * (static_cast<double>(k) + 0.5);
    out += "<path class=\"legend-mark series-" + std::to_string(k + 1) + "\"";
    markerStyle(out, shapeOf(k), colourOf(k), size);
    out += " d=\"";
    bool first = true;
    marker(out, shapeOf(k), left + 11.0, row, size, first);
    out += "\"/>\n";
    text(out, "legend-label", left + 20.0, row + 4.0, "", names[k]);
  }
  out += "</g>\n";
}

// The parameter cannot be called number, since that would hide the function number() used
// throughout the body.
void foldPanel(std::string& out, const FoldPlot& plot, int number1, double left, double top, double width,
               double height) {
  std::size_t n = std::min(plot.phase.size(), plot.value.size());
  // Error bars are used only when there is one for each drawn point; a shorter array is ignored
  // altogether, which keeps the indexing below in bounds.
  bool errors = plot.error.size() >= n && !plot.error.empty();

  Range vr;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(plot.phase[i])) continue;
    vr.add(plot.value[i]);
    if (errors && std::isfinite(plot.value[i]) && std::isfinite(plot.error[i])) {
      vr.add(plot.value[i] - std::fabs(plot.error[i]));
      vr.add(plot.value[i] + std::fabs(plot.error[i]));
    }
  }
  // Bin means widen the range as well, so the step line stays inside the frame; NaN for an empty
  // bin is ignored.
  for (double mean : plot.binMeans) vr.add(mean);
  bool empty = vr.empty();
  if (empty) vr = {0.0, 1.0};
  if (!(vr.hi > vr.lo)) {
    // Equal values would give a scale of no height. A constant 12 becomes 11.88 to 12.12, and the
    // 6 percent margin below then widens it to 11.8656 to 12.1344.
    double pad = vr.lo != 0.0 ? std::fabs(vr.lo) * 0.01 : 0.5;
    vr = {vr.lo - pad, vr.hi + pad};
  }
  double pad = (vr.hi - vr.lo) * 0.06;
  double lo = vr.lo - pad, hi = vr.hi + pad;

  // A half-width panel gives its title two lines: the name, then the figures.
  bool compact = width < WIDTH;
  // The compact form starts its box 12 units lower to make room for the second title line.
  Box box{left + MARGIN_LEFT, top + (compact ? 42 : 30), left + width - MARGIN_RIGHT, top + height - MARGIN_BOTTOM};
  LinearScale x{0.0, 2.0, box.left, box.right};
  // Magnitudes grow as a star dims: the smallest magnitude goes on top.
  LinearScale y = plot.magnitudes ? LinearScale{lo, hi, box.top, box.bottom} : LinearScale{lo, hi, box.bottom, box.top};

  std::string id = "fold-" + std::to_string(number1);
  out += "<g id=\"" + id + "\" class=\"panel fold";
  if (plot.magnitudes) out += " magnitudes";
  out += "\">\n";

  std::string title;
  title += "P = ";
  if (plot.frequency != 0.0 && std::isfinite(plot.frequency)) {
    appendSignificant(title, 1.0 / plot.frequency, 7);
    title += " d";
  } else {
    title += "undefined";
  }
  title += compact ? ", f = " : " (f = ";
  appendFixed(title, plot.frequency, 7);
  title += compact ? " c/d, epoch " : " c/d), epoch ";
  appendShortest(title, plot.epoch);
  // A non-zero count given by the caller takes precedence, so the N shown can differ from the
  // number of points passed in.
  title += ", N = " + std::to_string(plot.count != 0 ? plot.count : n);
  if (compact) {
    panelTitle(out, left + 10, top + 16, plot.title);
    text(out, "panel-subtitle", left + 10, top + 31, "", title);
  } else {
    panelTitle(out, box.left, top + 18, plot.title.empty() ? title : plot.title + ": " + title);
  }

  bottomAxis(out, "x-axis", box, x, linearTicks(0.0, 2.0, 4), "phase");
  leftAxis(out, box, y, linearTicks(lo, hi, 5), 1.0, plot.magnitudes ? "magnitude" : "value");
  frame(out, box);
  line(out, "cycle-divider", x(1.0), box.top, x(1.0), box.bottom);
  if (empty) text(out, "note", (box.left + box.right) / 2, (box.top + box.bottom) / 2, "middle", "no data");

  // Must give the same result as its twin in seriesPoints, or error bars and series marks would
  // part.
  auto wrapped = [](double phase) {
    double p = phase - std::floor(phase);
    return p >= 1.0 ? 0.0 : p;
  };
  if (errors) {
    out += "<path class=\"error-bars\" d=\"";
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      double v = plot.value[i], e = std::fabs(plot.error[i]);
      // Besides points that cannot be placed, this skips zero errors, whose bars would have no
      // length.
      if (!std::isfinite(plot.phase[i]) || !std::isfinite(v) || !std::isfinite(e) || e == 0.0) continue;
      for (double cycle : {0.0, 1.0}) {
        out += first ? "M" : " M";
        first = false;
        number(out, x(wrapped(plot.phase[i]) + cycle));
        out += ',';
        number(out, y(v - e));
        out += 'V';
        number(out, y(v + e));
      }
    }
    out += "\"/>\n";
  }

  // Each point a zero-length subpath with round caps: one element however
  // many points, a dot of the stroke's width each.
  double dot = n <= 500 ? 4.0 : n <= 5000 ? 3.0 : 2.0;
  // A single series is drawn as plain points. The length check guards the indexing in
  // seriesPoints.
  if (plot.seriesNames.size() > 1 && plot.series.size() >= n) {
    seriesPoints(out, plot, n, x, y, dot + 1.0);
    legend(out, plot.seriesNames, box, dot + 1.0);
    // With several series the panel ends here, so the group is closed before the return and no bin
    // means are drawn.
    out += "</g>\n";
    return;
  }
  out += "<path class=\"points\" stroke-width=\"";
  number(out, dot);
  out += "\" d=\"";
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(plot.phase[i]) || !std::isfinite(plot.value[i])) continue;
    for (double cycle : {0.0, 1.0}) {
      out += first ? "M" : " M";
      first = false;
      number(out, x(wrapped(plot.phase[i]) + cycle));
      out += ',';
      number(out, y(plot.value[i]));
      out += "h0";
    }
  }
  out += "\"/>\n";

  if (!plot.binMeans.empty()) {
    out += "<path class=\"bin-means\" d=\"";
    double bins = static_cast<double>(plot.binMeans.size());
    // drawing tells whether the pen stands at the end of the previous bin; any tells whether the
    // path has begun. Neither is reset between cycles, so the steps run on across phase 1.
    bool drawing = false, any = false;
    for (double cycle : {0.0, 1.0}) {
      for (std::size_t k = 0; k < plot.binMeans.size(); ++k) {
        double mean = plot.binMeans[k];
        if (!std::isfinite(mean)) {
          drawing = false;
          continue;
        }
        double x0 = x(cycle + static_cast<double>(k) / bins), x1 = x(cycle + static_cast<double>(k + 1) / bins);
        // The previous H ended where this bin starts, so one vertical step joins them. Means 1, 2,
        // NaN, 3 give M H V H, then a new M H for the last bin, which continues into the second
        // cycle with a V.
        if (drawing) {
          out += 'V';
          number(out, y(mean));
        } else {
          out += any ? " M" : "M";
          number(out, x0);
          out += ',';
          number(out, y(mean));
        }
        out += 'H';
        number(out, x1);
        drawing = any = true;
      }
    }
    out += "\"/>\n";
  }
  out += "</g>\n";
}

void styleSheet(std::string& out) {
  // Presentation as a style sheet keeps every element small; SVG 1.1 viewers
  // honour <style type="text/css">.
  out += "<style type=\"text/css\"><![CDATA[\n";
  // The selectors must match the class names written by the drawing functions. Dot sizes and
  // series colours are set on the elements instead, because they vary from panel to panel or
  // series to series.
  out += ".panel-title{font-size:13px;font-weight:bold}\n";
  out += ".panel-subtitle{font-size:11px}\n";
  out += ".tick-label,.axis-title{font-size:12px}\n";
  out += ".peak-label{font-size:11px}\n";
  out += ".legend-label{font-size:11px}\n";
  out += ".note{font-size:14px;fill:" + std::string(GREY) + "}\n";
  out += ".frame{fill:none;stroke:" + std::string(BLACK) + ";stroke-width:1}\n";
  out += ".tick{stroke:" + std::string(BLACK) + ";stroke-width:1}\n";
  out += ".grid{stroke:" + std::string(GRID) + ";stroke-width:1}\n";
  out += ".curve{fill:none;stroke:" + std::string(BLUE) + ";stroke-width:1.2;stroke-linejoin:round}\n";
  out += ".peak-leader{stroke:" + std::string(VERMILLION) + ";stroke-width:1;stroke-dasharray:3,2}\n";
  out += ".peak-marker{fill:#FFFFFF;stroke:" + std::string(VERMILLION) + ";stroke-width:1.5}\n";
  out += ".best .peak-marker{fill:" + std::string(VERMILLION) + "}\n";
  out += ".best .peak-label{font-weight:bold}\n";
  out += ".cycle-divider{stroke:" + std::string(GREY) + ";stroke-width:1;stroke-dasharray:4,3}\n";
  out += ".error-bars{fill:none;stroke:" + std::string(GREY) + ";stroke-width:1}\n";
  out += ".points{fill:none;stroke:" + std::string(BLACK) + ";stroke-linecap:round}\n";
  out += ".bin-means{fill:none;stroke:" + std::string(VERMILLION) + ";stroke-width:2}\n";
  out += "]]></style>\n";
}

}  // namespace

std::string renderFigure(const Figure& figure) {
  // The first fold takes the full width and the others go two to a row, rounded up. Four folds
  // leave 3 extra and so 2 rows: 320 + 290 + 2 * 260 = 1130 units high.
  std::size_t extra = figure.folds.size() > 1 ? figure.folds.size() - 1 : 0;
  double height = PERIODOGRAM_HEIGHT + (figure.folds.empty() ? 0.0 : FOLD_HEIGHT) +
                  static_cast<double>((extra + 1) / 2) * SMALL_FOLD_HEIGHT;

  std::string out;
  out.reserve(64 * 1024);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n";
  openSvg(out, "", WIDTH, height);
  out += " font-family=\"";
  out += FONT;
  out += "\" font-size=\"12\">\n<title>";
  appendEscaped(out, figure.title.empty() ? std::string_view("velkstan periodogram") : figure.title);
  out += "</title>\n";
  styleSheet(out);
  out += "<rect class=\"background\" width=\"";
  number(out, WIDTH);
  out += "\" height=\"";
  number(out, height);
  out += "\" fill=\"#FFFFFF\"/>\n";

  periodogramPanel(out, figure.periodogram, 0.0);
  double top = PERIODOGRAM_HEIGHT;
  for (std::size_t i = 0; i < figure.folds.size(); ++i) {
    int id = static_cast<int>(i) + 1;
    if (i == 0) {
      foldPanel(out, figure.folds[i], id, 0.0, top, WIDTH, FOLD_HEIGHT);
      top += FOLD_HEIGHT;
    } else {
      double left = (i - 1) % 2 == 0 ? 0.0 : WIDTH / 2;
      foldPanel(out, figure.folds[i], id, left, top, WIDTH / 2, SMALL_FOLD_HEIGHT);
      // Moves down after a right-hand panel, or after the last one even when it stands alone on
      // the left.
      if ((i - 1) % 2 == 1 || i + 1 == figure.folds.size()) top += SMALL_FOLD_HEIGHT;
    }
  }
  out += "</svg>\n";
  return out;
}

std::string renderThumbnail(const PeriodogramPlot& periodogram, int width, int height) {
  // The lower limit of 8 keeps both scales from collapsing: at 8 by 8 the curve still has 4 units
  // across and 2 down.
  double w = std::max(width, 8), h = std::max(height, 8);
  const PeriodogramExtent extent = periodogramExtent(periodogram);
  const auto& [f, g, fr, gLow, gHigh, empty] = extent;
  LinearScale x{fr.lo, fr.hi, 2.0, w - 2.0};
  LinearScale y{gLow, gHigh, h - 2.0, 4.0};

  std::string out;
  openSvg(out, " class=\"thumbnail\"", w, h);
  out += "><title>";
  appendEscaped(out, periodogram.title.empty() ? std::string_view("periodogram") : periodogram.title);
  out += "</title>\n<rect width=\"";
  number(out, w);
  out += "\" height=\"";
  number(out, h);
  out += "\" fill=\"#FFFFFF\"/>\n";
  std::string path;
  // Written to a string of its own so that stroke attributes can be inserted before " d=", which
  // curvePath writes even when there is no data.
  curvePath(path, "curve", f, g, x, y, static_cast<std::size_t>(w - 4.0));
  // The class alone styles nothing inside HTML; the stroke is given here.
  path.insert(path.find(" d="), " fill=\"none\" stroke=\"" + std::string(BLUE) + "\" stroke-width=\"1\"");
  out += path;
  // The dot goes to the first entry of peaks, whatever its rank, so the peak to highlight must
  // come first.
  if (!periodogram.peaks.empty() && std::isfinite(periodogram.peaks[0].merit)) {
    out += "<circle class=\"best\"";
    attribute(out, "cx", x(periodogram.peaks[0].frequency));
    attribute(out, "cy", y(periodogram.peaks[0].merit));
    out += " r=\"2.5\" fill=\"";
    out += VERMILLION;
    out += "\"/>\n";
  }
  out += "</svg>";
  return out;
}

std::vector<std::size_t> reduceForDrawing(std::span<const double> x, std::span<const double> y, double x0,
                                          double x1, std::size_t columns) {
  std::size_t n = std::min(x.size(), y.size());
  std::vector<std::size_t> kept;
  auto finite = [&](std::size_t i) { return std::isfinite(x[i]) && std::isfinite(y[i]); };
  // Each column keeps up to four points, so thinning is pointless below that count. The last test
  // also rules out a division by zero in perUnit.
  if (columns == 0 || n <= 4 * columns || !(x1 > x0)) {
    for (std::size_t i = 0; i < n; ++i) {
      if (finite(i)) kept.push_back(i);
    }
    return kept;
  }
  double perUnit = static_cast<double>(columns) / (x1 - x0);
  auto columnOf = [&](double value) {
    // The clamp puts x1 itself, and values outside the range, into an end column. For 0 to 10 in 5
    // columns, the value 10 gives 5 and is set to 4.
    double c = std::floor((value - x0) * perUnit);
    return static_cast<long long>(std::clamp(c, 0.0, static_cast<double>(columns - 1)));
  };
  std::size_t i = 0;
  while (i < n) {
    if (!finite(i)) {
      ++i;
      continue;
    }
    // One run: consecutive finite points in the same column.
    long long column = columnOf(x[i]);
    std::size_t first = i, last = i, low = i, high = i;
    for (++i; i < n && finite(i) && columnOf(x[i]) == column; ++i) {
      last = i;
      if (y[i] < y[low]) low = i;
      if (y[i] > y[high]) high = i;
    }
    // First and last keep the joins to neighbouring columns, low and high keep narrow spikes, and
    // min and max put the two in data order. For y = 3, 5, 4, 1, 2 at indices 10 to 14 this picks
    // 10, 11, 13 and 14.
    std::size_t picks[] = {first, std::min(low, high), std::max(low, high), last};
    for (std::size_t p : picks) {
      // The picks are in ascending order, so comparing with the last kept index is enough to drop
      // repeats, as when the first point is also the lowest.
      if (kept.empty() || kept.back() != p) kept.push_back(p);
    }
  }
  return kept;
}

std::vector<double> foldPhases(std::span<const double> time, double frequency, double epoch) {
  std::vector<double> phases(time.size());
  for (std::size_t i = 0; i < time.size(); ++i) {
    // Times before the epoch give negative cycles, and subtracting the floor still yields a
    // forward phase: -0.25 becomes 0.75, and 3.625 becomes 0.625. A time that is not finite comes
    // out as NaN, which foldPanel skips.
    double cycles = (time[i] - epoch) * frequency;
    double phase = cycles - std::floor(cycles);
    // A tiny negative number of cycles rounds the fraction up to 1.
    phases[i] = phase >= 1.0 ? 0.0 : phase;
  }
  return phases;
}

std::vector<double> phaseBinMeans(std::span<const double> phase, std::span<const double> value, int bins) {
  // The empty result makes foldPanel leave out the step line.
  if (bins < 1) return {};
  std::vector<double> sum(static_cast<std::size_t>(bins), 0.0);
  std::vector<std::size_t> count(static_cast<std::size_t>(bins), 0);
  std::size_t n = std::min(phase.size(), value.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(phase[i]) || !std::isfinite(value[i])) continue;
    double p = phase[i] - std::floor(phase[i]);
    // With 10 bins a phase of 0.37 falls in bin 3. The upper clamp catches a fraction rounded up
    // to 1.0, which would otherwise index one past the end.
    auto k = static_cast<std::size_t>(std::clamp(std::floor(p * bins), 0.0, static_cast<double>(bins - 1)));
    sum[k] += value[i];
    ++count[k];
  }
  std::vector<double> means(static_cast<std::size_t>(bins));
  for (std::size_t k = 0; k < means.size(); ++k) {
    // NaN marks a bin without points, so that it is not mistaken for a mean of 0; foldPanel breaks
    // its step line there.
    means[k] = count[k] ? sum[k] / static_cast<double>(count[k]) : std::numeric_limits<double>::quiet_NaN();
  }
  return means;
}

}  // namespace velkstan::plot
