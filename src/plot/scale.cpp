#include "plot/scale.hpp"

#include <algorithm>
#include <cmath>

#include "plot/text.hpp"

namespace velkstan::plot {

namespace {

// 10^e exactly for the exponents a tick step can have; computed by repeated
// multiplication or division so that 10^-3 is the nearest double to 0.001.
double powerOfTen(int e) {
  double p = 1.0;
  if (e >= 0) {
    for (int i = 0; i < e; ++i) p *= 10.0;
    return p;
  }
  for (int i = 0; i < -e; ++i) p *= 10.0;
  return 1.0 / p;
}

// The decimals that a step m x 10^e needs: max(0, -e).
int decimalsFor(double step) {
  int e = static_cast<int>(std::floor(std::log10(step) + 1e-9));
  return e < 0 ? -e : 0;
}

std::string fixedLabel(double value, int decimals) {
  std::string label;
  appendFixed(label, value, decimals);
  // -0 labels the zero tick of an axis that starts below zero.
  if (label.find_first_not_of("-0.") == std::string::npos && label[0] == '-') label.erase(0, 1);
  return label;
}

}  // namespace

double LinearScale::operator()(double value) const {
  if (!(hi != lo)) return (from + to) / 2.0;
  return from + (value - lo) / (hi - lo) * (to - from);
}

double niceStep(double span, int target) {
  if (!(span > 0.0) || !std::isfinite(span) || target < 1) return 1.0;
  double raw = span / target;
  int e = static_cast<int>(std::floor(std::log10(raw)));
  double scaled = raw / powerOfTen(e);
  // Thresholds at the geometric means of neighbouring steps (sqrt 2, sqrt 10,
  // sqrt 50) choose the step nearest the raw one on a log scale.
  if (scaled < 1.4142135623730951) return powerOfTen(e);
  if (scaled < 3.1622776601683795) return 2.0 * powerOfTen(e);
  if (scaled < 7.0710678118654755) return 5.0 * powerOfTen(e);
  return powerOfTen(e + 1);
}

std::vector<Tick> linearTicks(double lo, double hi, int target) {
  std::vector<Tick> ticks;
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return ticks;
  double step = niceStep(hi - lo, target);
  int decimals = decimalsFor(step);
  double first = std::ceil(lo / step - 1e-6);
  double last = std::floor(hi / step + 1e-6);
  for (double k = first; k <= last; k += 1.0) ticks.push_back({k * step, fixedLabel(k * step, decimals)});
  return ticks;
}

std::vector<Tick> periodTicks(double fLow, double fHigh, double width, double spacing) {
  std::vector<Tick> ticks;
  if (!std::isfinite(fLow) || !std::isfinite(fHigh) || !(fHigh > fLow) || !(fHigh > 0.0)) return ticks;
  LinearScale x{fLow, fHigh, 0.0, width};
  // The longest period whose frequency is on the axis, and the shortest.
  double pLong = fLow > 0.0 ? 1.0 / fLow : 1e9;
  double pShort = 1.0 / fHigh;
  int eHigh = static_cast<int>(std::floor(std::log10(pLong)));
  int eLow = static_cast<int>(std::floor(std::log10(pShort)));
  if (eHigh > 9) eHigh = 9;
  double lastX = 1e300;
  static constexpr double MANTISSAS[] = {1.0, 2.0, 5.0};
  for (int e = eLow; e <= eHigh; ++e) {
    for (double m : MANTISSAS) {
      double period = m * powerOfTen(e);
      double f = 1.0 / period;
      // 1 / (1 / 100) may come out a rounding error beyond 100.
      double slack = (fHigh - fLow) * 1e-9;
      if (f < fLow - slack || f > fHigh + slack) continue;
      double at = x(f);
      if (lastX - at < spacing) continue;
      lastX = at;
      ticks.insert(ticks.begin(), Tick{f, fixedLabel(period, e < 0 ? -e : 0)});
    }
  }
  if (ticks.size() >= 2) return ticks;

  // A narrow axis holds fewer than two such periods: the period is then shown
  // at the frequency ticks instead, to 4 significant digits.
  ticks.clear();
  lastX = -1e300;
  for (const Tick& tick : linearTicks(fLow, fHigh, std::max(2, static_cast<int>(width / (2 * spacing))))) {
    double at = x(tick.value);
    if (!(tick.value > 0.0) || at - lastX < spacing) continue;
    lastX = at;
    std::string label;
    appendSignificant(label, 1.0 / tick.value, 4);
    ticks.push_back({tick.value, label});
  }
  return ticks;
}

}  // namespace velkstan::plot
