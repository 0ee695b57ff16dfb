// The calibration of the permutation FAP, fuller than the test's: pure-noise
// curves at three survey cadences, 99 permutations each, the share of curves
// whose best peak has FAP <= a for a = 0.01, 0.05, 0.1, empirical and fitted
// (Gumbel on each scale), with the three-sigma binomial band; the fit's
// Anderson-Darling statistic; then what else gives a small FAP (a trend, red
// noise, one outburst, the aliases of a true period). Prints Markdown tables
// (docs/significance.md has them).
//
// Run: build/rel/bench/fap_calibration_bench [curves per cadence, default 600]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/cadences.hpp"
#include "lightcurve/scan.hpp"
#include "lightcurve/significance.hpp"
#include "search/search.hpp"
#include "util/processors.hpp"

namespace velkstan {
namespace {

using testing::Cadence;
using testing::Draw;
using namespace lightcurve;

constexpr double PI2 = 6.283185307179586;
constexpr int PERMUTATIONS = 99;
// The order is that of the table's three FAP columns.
const double LEVELS[] = {0.01, 0.05, 0.1};
// Outcome::fits follows this order, so fits[0] is the fit on the Root scale.
const MaximaScale SCALES[] = {MaximaScale::Root, MaximaScale::Log, MaximaScale::Merit};
const char* scaleName(MaximaScale s) { return s == MaximaScale::Root ? "G^(1/B)" : s == MaximaScale::Log ? "ln G" : "G"; }

// Times are counted from the first observation; the span stays in double because the grid's
// spacing is derived from it.
struct Curve {
  std::vector<float> t, v;
  double span = 0.0;
};

// Subtracts the first time in double before narrowing: a float near 2,450,000 moves in steps of
// 0.25, which would swamp short periods. Needs at least one time, and a value for each.
Curve curveOf(const std::vector<double>& times, const std::vector<double>& values) {
  Curve c;
  for (std::size_t i = 0; i < times.size(); ++i) {
    c.t.push_back(static_cast<float>(times[i] - times.front()));
    c.v.push_back(static_cast<float>(values[i]));
  }
  c.span = times.back() - times.front();
  return c;
}

// Starts at one cycle per span and steps by 1 / (oversample * span). A span of 1000 with
// oversample 5 and fmax 10 steps by 0.0002 from 0.001, about 50,000 points. The sum runs in double
// and only the stored points are rounded to float.
FrequencyGrid gridFor(double span, double fmax, double oversample) {
  const double df = 1.0 / (oversample * span);
  std::vector<float> fs;
  for (double f = 1.0 / span; f <= fmax; f += df) fs.push_back(static_cast<float>(f));
  return FrequencyGrid::explicitPoints(fs);
}

// Collects the merit of each point in the order the scan hands them over. Later code takes
// merits[p - 1] as the merit of grid point p, so that order has to be the grid's.
class Keep final : public ScanObserver {
 public:
  std::vector<Real> merits;
  void take(const ScanPoint& p, const std::byte*) override { merits.push_back(p.merit); }
};

struct Outcome {
  Significance s;
  std::vector<Real> merits;  // the periodogram
  Real best = 0.0f;
  std::vector<GumbelFit> fits;  // one per scale
};

// Scans the curve once for its periodogram, then runs the permutations on the same setup and grid,
// so the observed best and the permuted maxima are comparable. The best is the highest merit on
// the grid itself, with no refinement between points.
Outcome assess(const Curve& c, const FrequencyGrid& grid, const std::string& name, int permutations) {
  const SearchSetup setup = SearchSetup::prepare(c.t, c.v, fixedNetwork(defaultBinsFor(c.t.size())));
  ScanOptions options;
  options.processors = availableProcessors();
  Outcome o;
  Keep keep;
  scanGrid(setup, grid, keep, options);
  o.merits = keep.merits;
  o.best = *std::max_element(o.merits.begin(), o.merits.end());
  SignificanceOptions so;
  so.permutations = permutations;
  const std::vector<float> peaks{o.best};
  o.s = assessSignificance(setup, grid, peaks, name, so, options);
  // Refits the same maxima on each scale, so the scales can be compared without running more
  // permutations.
  for (const MaximaScale s : SCALES) o.fits.push_back(fitGumbel(o.s.maxima, s, static_cast<double>(setup.shape().hiddenCountReal)));
  return o;
}

struct CadenceRun {
  const char* name;
  Cadence cadence;
  int n;
  double fmax, oversample;
};

// Counts, for each cadence, how many noise curves reach each FAP level; a calibrated FAP gives a
// share close to the level itself. The curve count divides the averages, so it must be positive.
void calibration(int curves) {
  const CadenceRun runs[] = {
      {"seasons (3 x 200 nights, every 1-3 nights)", Cadence::Seasons, 200, 10.0, 5.0},
      {"clumps (pairs 2 h apart, 20-90 d between)", Cadence::Clumps, 40, 10.0, 5.0},
      {"drift scan (~70 nights a year, 8 years)", Cadence::Drift, 60, 5.0, 3.0},
  };
  std::printf("| cadence | N | points | curves | number | FAP<=0.01 | FAP<=0.05 | FAP<=0.1 | mean A2* | A2* > 0.757 |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const CadenceRun& r : runs) {
    // Each cadence has its own seed, so its curves do not depend on the other cadences, and a
    // longer run begins with the same curves as a shorter one.
    Draw draw(1000 + static_cast<std::uint64_t>(r.cadence));
    int empirical[3] = {};
    int fitted[3][3] = {};
    double ad[3] = {};
    int rejected[3] = {};
    std::int64_t points = 0;
    for (int i = 0; i < curves; ++i) {
      const std::vector<double> t = testing::cadenceTimes(r.cadence, r.n, draw);
      const Curve c = curveOf(t, testing::noiseValues(t.size(), draw));
      const FrequencyGrid grid = gridFor(c.span, r.fmax, r.oversample);
      points += grid.pointCount();
      const Outcome o = assess(c, grid, "noise" + std::to_string(i), PERMUTATIONS);
      // Only the empirical FAP is used from this result; the fitted ones are taken scale by scale
      // below.
      const PeakFap e = fapOf(o.best, o.s.maxima, o.fits[0]);
      // The small tolerance lets a FAP that equals the level apart from rounding count as reaching
      // it.
      for (int l = 0; l < 3; ++l) empirical[l] += e.empirical <= LEVELS[l] + 1e-12 ? 1 : 0;
      for (int s = 0; s < 3; ++s) {
        const double f = o.fits[static_cast<std::size_t>(s)].exceedance(o.best);
        for (int l = 0; l < 3; ++l) fitted[s][l] += f <= LEVELS[l] ? 1 : 0;
        ad[s] += o.fits[static_cast<std::size_t>(s)].andersonDarling;
        rejected[s] += o.fits[static_cast<std::size_t>(s)].rejected ? 1 : 0;
      }
    }
    // Prints the share and marks it when the count is over three binomial sigmas from the expected
    // one. For 600 curves at 0.05, 30 are expected and sigma is about 5.34, so counts from 14 to
    // 46 are inside.
    auto cell = [&](int count, double a) {
      const double sigma = std::sqrt(curves * a * (1.0 - a));
      const bool inside = std::fabs(count - curves * a) <= 3.0 * sigma;
      std::printf(" %.4f%s |", static_cast<double>(count) / curves, inside ? "" : " (outside)");
    };
    std::printf("| %s | %d | %lld | %d | empirical |", r.name, r.n, static_cast<long long>(points / curves), curves);
    for (int l = 0; l < 3; ++l) cell(empirical[l], LEVELS[l]);
    std::printf(" | |\n");
    for (int s = 0; s < 3; ++s) {
      std::printf("| | | | | fitted on %s |", scaleName(SCALES[s]));
      for (int l = 0; l < 3; ++l) cell(fitted[s][l], LEVELS[l]);
      std::printf(" %.3f | %.3f |\n", ad[s] / curves, static_cast<double>(rejected[s]) / curves);
    }
    // Shows each cadence's rows as soon as they are done, even when the output is buffered.
    std::fflush(stdout);
  }
  std::printf("\nThree-sigma bands for %d curves: 0.01 +- %.4f, 0.05 +- %.4f, 0.1 +- %.4f\n\n", curves,
              3 * std::sqrt(0.01 * 0.99 / curves), 3 * std::sqrt(0.05 * 0.95 / curves), 3 * std::sqrt(0.1 * 0.9 / curves));
}

// Adds one disturbance at a time to a noise curve and prints the FAP of its best peak, then looks
// closer at the aliases of the sine.
void otherCauses() {
  std::printf("| curve (seasons cadence, N = 200, noise sigma 1) | best f (c/d) | k | empirical | fitted | A2* |\n");
  std::printf("|---|---|---|---|---|---|\n");
  struct Kind {
    const char* name;
    int which;
  };
  const Kind kinds[] = {{"white noise", 0}, {"linear trend, 1 sigma over the span", 1}, {"linear trend, 3 sigma over the span", 2},
                        {"red noise (random walk, step 0.3 sigma)", 3}, {"one outburst (4 sigma, 20 nights)", 4},
                        {"sine 0.61 d, amplitude 1 sigma", 5}};
  for (const Kind& k : kinds) {
    // The same seed for each kind gives identical times and noise, so the rows differ only by what
    // is added below.
    Draw draw(77);
    const std::vector<double> t = testing::cadenceTimes(Cadence::Seasons, 200, draw);
    std::vector<double> v = testing::noiseValues(t.size(), draw);
    const double span = t.back() - t.front();
    double walk = 0.0;
    const double burst = t[t.size() / 3];
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Runs from 0 to 1 over the span, so the trend's factor is its total rise.
      const double x = (t[i] - t.front()) / span;
      if (k.which == 1) v[i] += 1.0 * x;
      if (k.which == 2) v[i] += 3.0 * x;
      // The walk takes one step per observation, however long the gap, and the white noise stays
      // on top of it.
      if (k.which == 3) v[i] = (walk += 0.3 * draw.normal()) + v[i];
      if (k.which == 4 && t[i] >= burst && t[i] < burst + 20.0) v[i] += 4.0;
      if (k.which == 5) v[i] += 1.0 * std::sin(PI2 * t[i] / 0.61);
    }
    const Curve c = curveOf(t, v);
    const FrequencyGrid grid = gridFor(c.span, 10.0, 5.0);
    const Outcome o = assess(c, grid, k.name, 100);
    // A 0-based index into the merits; the grid counts its points from 1, hence the + 1 when the
    // frequency is printed.
    const std::size_t at = static_cast<std::size_t>(std::max_element(o.merits.begin(), o.merits.end()) - o.merits.begin());
    // assess passes a single peak, so the front one is the best peak.
    const PeakFap& f = o.s.peaks.front();
    std::printf("| %s | %.5f | %lld | %.4f | %.3g%s | %.3f |\n", k.name, static_cast<double>(grid.at(static_cast<std::int64_t>(at) + 1)),
                static_cast<long long>(f.exceeded), f.empirical, f.fitted, f.floored ? " (floor)" : "", o.s.fit.andersonDarling);
    if (k.which == 5) {
      // The aliases: the highest grid G within 0.002 c/d of f0 +- 1 sidereal day and f0 +- 1/365.25.
      std::printf("\n| sine 0.61 d: peak | f (c/d) | G | k | empirical | fitted |\n|---|---|---|---|---|---|\n");
      const double f0 = 1.0 / 0.61;
      // For f0 = 1.63934 the -1 sidereal alias lies at 0.63661 and the yearly one at 1.64208.
      const double aliases[] = {f0, f0 - 1.0027379, f0 + 1.0027379, f0 - 2.0054758, f0 + 2.0054758, f0 + 1.0 / 365.25};
      const char* names[] = {"true", "-1 sidereal c/d", "+1 sidereal c/d", "-2 sidereal c/d", "+2 sidereal c/d", "+1/365.25 c/d"};
      for (int a = 0; a < 6; ++a) {
        Real g = 0.0f;
        double fg = 0.0;
        for (std::int64_t p = 1; p <= grid.pointCount(); ++p) {
          // Keeps the highest merit inside the window; if no point there has a merit above 0, the
          // row shows frequency and G as 0.
          if (std::fabs(static_cast<double>(grid.at(p)) - aliases[a]) < 0.002 && o.merits[static_cast<std::size_t>(p - 1)] > g) {
            g = o.merits[static_cast<std::size_t>(p - 1)];
            fg = static_cast<double>(grid.at(p));
          }
        }
        // Judges the alias against the maxima already drawn for this curve, so no further
        // permutations are run.
        const PeakFap af = fapOf(g, o.s.maxima, o.s.fit);
        std::printf("| %s | %.5f | %.4g | %lld | %.4f | %.3g%s |\n", names[a], fg, static_cast<double>(g),
                    static_cast<long long>(af.exceeded), af.empirical, af.fitted, af.floored ? " (floor)" : "");
      }
    }
  }
}

}  // namespace
}  // namespace velkstan

int main(int argc, char** argv) {
  const int curves = argc > 1 ? std::atoi(argv[1]) : 600;
  // The steady clock is not moved by changes to the system time; the figure printed at the end
  // covers both tables.
  const auto start = std::chrono::steady_clock::now();
  velkstan::calibration(curves);
  velkstan::otherCauses();
  std::printf("\n%.1f s on %d processors\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              velkstan::availableProcessors());
  return 0;
}
