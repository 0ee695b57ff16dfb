// Synthetic observation times as surveys take them, and noise, for the
// significance tests and benchmarks: ground-based seasons (every 1-3 nights
// near one sidereal time, seasonal gaps), clumps of a scanning mission
// (pairs two hours apart, weeks to months between clumps) and a drift scan
// (a few months a year over years, one visit a night). Drawn from the raw
// outputs of std::mt19937_64, so the same seed gives the same curve with any
// standard library (the Gaussian uses std::log and std::cos).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace velkstan::testing {

class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}
  /// Uniform in [0, 1) from the top 53 bits.
  double uniform() { return static_cast<double>(random_() >> 11) * 0x1p-53; }
  double uniform(double a, double b) { return a + (b - a) * uniform(); }
  /// Standard normal by Box-Muller.
  double normal() {
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }

 private:
  std::mt19937_64 random_;
};

enum class Cadence {
  Seasons,  // ground-based time-domain survey: 3 seasons of ~200 nights, a visit every 1-3 nights
  Clumps,   // scanning mission: pairs 2 h apart, 20-90 days between clumps, ~3 years
  Drift,    // drift scan: ~70 nights each autumn over 8 years, one visit a night
};

/// n times (days, in order) of the given cadence.
inline std::vector<double> cadenceTimes(Cadence kind, int n, Draw& draw) {
  std::vector<double> t;
  t.reserve(static_cast<std::size_t>(n));
  double day = 0.0;
  const double night = 0.3 + 0.1 * draw.uniform();  // the time of night the field is best placed at
  while (static_cast<int>(t.size()) < n) {
    switch (kind) {
      case Cadence::Seasons: {
        const double season = std::floor(day / 365.25);
        if (day - 365.25 * season > 200.0) day = 365.25 * (season + 1.0);
        // The field transits 4 minutes earlier each night.
        t.push_back(std::floor(day) + night - 0.00273 * std::fmod(day, 365.25) + 0.05 * draw.normal());
        day += 1.0 + std::floor(3.0 * draw.uniform());
        break;
      }
      case Cadence::Clumps: {
        const int visits = 1 + static_cast<int>(4.0 * draw.uniform());
        for (int v = 0; v < visits && static_cast<int>(t.size()) < n; ++v) {
          t.push_back(day + 0.25 * v + 0.083 * draw.uniform());
          if (static_cast<int>(t.size()) < n) t.push_back(t.back() + 0.0833);
        }
        day += draw.uniform(20.0, 90.0);
        break;
      }
      case Cadence::Drift: {
        const double year = std::floor(day / 365.25);
        if (day - 365.25 * year > 70.0) day = 365.25 * (year + 1.0);
        if (draw.uniform() < 0.15) t.push_back(std::floor(day) + night - 0.00273 * std::fmod(day, 365.25) + 0.01 * draw.normal());
        day += 1.0;
        break;
      }
    }
  }
  std::sort(t.begin(), t.end());
  return t;
}

/// White Gaussian noise of unit sigma.
inline std::vector<double> noiseValues(std::size_t n, Draw& draw) {
  std::vector<double> v(n);
  for (double& x : v) x = draw.normal();
  return v;
}

}  // namespace velkstan::testing
