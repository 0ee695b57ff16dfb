// Axis scales for the pictures: a linear map from data to drawing units and
// the choice of tick values in 1-2-5 steps, plus the ticks of a period axis
// (days) drawn over a frequency axis. Knows nothing of SVG or of the search.
#pragma once

#include <string>
#include <vector>

namespace velkstan::plot {

/// Maps the data interval [lo, hi] linearly onto the drawing interval
/// [from, to]; `from` > `to` is allowed (an axis that grows upwards, or an
/// inverted magnitude axis). A degenerate interval (lo == hi) maps everything
/// to the middle.
struct LinearScale {
  double lo = 0.0, hi = 1.0;
  double from = 0.0, to = 1.0;
  double operator()(double value) const;
};

/// One tick: its value and its label.
struct Tick {
  double value;
  std::string label;
};

/// The step m x 10^e (m in {1, 2, 5}) nearest span / target on a log scale,
/// so that [0, span] holds about `target` steps.
/// Examples: span 2.95, target 6 gives 0.5; span 0.06, target 6 gives 0.01;
/// span 100, target 5 gives 20. A span that is zero or not finite gives 1.
double niceStep(double span, int target);

/// The ticks k x step (k an integer) inside [lo, hi] (with a tolerance of a
/// millionth of a step at each end), step = niceStep(hi - lo, target),
/// labelled with as many decimals as the step needs: 0..3 by 0.5 gives
/// "0.0", "0.5", ..., "3.0"; 0..0.002 by 0.0005 gives "0.0000", "0.0005", ...
std::vector<Tick> linearTicks(double lo, double hi, int target);

/// Period ticks (days) for a frequency axis [fLow, fHigh] (c/d) drawn over
/// `width` drawing units: periods m x 10^e (m in {1, 2, 5}) whose frequency
/// 1 / p lies inside the axis, taken from the shortest period up (where the
/// ticks are furthest apart) and kept only when at least `spacing` units from
/// the previously kept one, so the labels never crowd where 1 / p bunches up
/// towards low frequencies. Returned in increasing frequency; the value of
/// each tick is its frequency, the label its period. Example: 0.05..3 c/d over
/// 700 units with spacing 40 gives the periods 5, 2, 1, 0.5 d. An axis too
/// narrow to hold two such periods (7..8 c/d) gets the period at each of its
/// frequency ticks instead, to 4 significant digits ("0.1429" at 7 c/d).
std::vector<Tick> periodTicks(double fLow, double fHigh, double width, double spacing);

}  // namespace velkstan::plot
