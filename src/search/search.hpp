// The period search on its own: observations in as arrays of REAL times and
// values (any count), normalised, the phase bins sized, a grid of trial
// frequencies scanned in grid order with every (index, frequency, merit)
// handed to an observer, and the fold at one frequency. Knows nothing of
// units, lines, line ends, prompts or file names; depends only on numeric.
//
// Worked example (four observations, the grid 0, 1, 2):
//
//     std::vector<Real> t{0.0f, 0.25f, 0.5f, 0.75f}, y{1.0f, -1.0f, 1.0f, -1.0f};
//     SearchSetup setup = SearchSetup::prepare(t, y);   // N = 4, 3 bins, merit factor 1/16
//     FrequencyGrid grid = FrequencyGrid::stepped(0.0f, 2.0f, 1.0f);  // 3 points
//     CollectingObserver seen;                            // see below
//     scanGrid(setup, grid, seen);
//     // seen: G(0) = 0, G(1) = 2.540263E-005, G(2) = 2.032211E-004; best f = 2
//     std::vector<Real> phases(4);
//     foldPhases(setup, 2.0f, phases);                    // 0, 0.5, 0, 0.5
//
// Every failure (an arithmetic condition of the merit rules) is a Failure
// carrying the 1-based index of the observation or grid point it was met at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "numeric/failure.hpp"
#include "numeric/real.hpp"

namespace velkstan {

/// The statistics of the values and the time origin (every figure a REAL).
struct Normalisation {
  Real valueMean = 0.0f;
  Real valueVariance = 0.0f;
  Real valueSigma = 0.0f;
  Real valueScale = 0.0f;  // 3 x valueSigma
  Real timeOrigin = 0.0f;  // the earliest time
};

/// Rewrites times (minus the earliest) and values ((v - mean) / (3 sigma)) in
/// place, in the order and with the stores of the merit rules. N = 1 or equal
/// values fail with 2136 at index 1; a tiny variance with 2100 or 2136.
Normalisation normaliseObservations(std::span<Real> times, std::span<Real> values);

/// 1 / REAL(N)^2, each step stored. N = 0 fails with 2100.
Real meritFactorOf(std::int64_t observationCount);

/// The shape of the phase-bin network: N^0.333 held in 3..10 and truncated.
struct NetworkShape {
  Real countRoot = 0.0f;
  Real hiddenCountReal = 0.0f;  // the divisor and the exponent of the merit
  Integer hiddenCount = 0;      // the number of bins
};

/// Example: N = 100 gives 4.6344695 and 4 bins; N = 64 gives 3.9944587 and 3.
NetworkShape sizeNetwork(std::int64_t observationCount);

/// The bin counts the merit is defined for (the reference's tables and the
/// kernels' exactness arguments hold for these and no others).
inline constexpr Integer MIN_BINS = 3;
inline constexpr Integer MAX_BINS = 10;

/// A network of exactly `bins` bins: the divisor and the exponent of the
/// merit are REAL(bins), so G(f) = (sum of n_b x mean_b^2 / B)^B / N^2 with an
/// integer power; countRoot is 0. Throws std::invalid_argument outside
/// MIN_BINS..MAX_BINS. Example: fixedNetwork(10) gives 10.0 and 10 bins.
NetworkShape fixedNetwork(Integer bins);

/// The best-frequency rule: a merit strictly above the best so far (by
/// compareReal) becomes the best; equal merits keep the earlier frequency and
/// a merit of 0 never becomes best.
struct BestFrequency {
  Real frequency = 0.0f;
  Real merit = 0.0f;
  /// True when (f, merit) became the best.
  bool consider(Real f, Real merit);
};

/// The trial frequencies of a scan, points k = 1..pointCount().
class FrequencyGrid {
 public:
  /// The stepped grid: stepCount = the extended quotient (fHigh - fLow) / df
  /// truncated (df = 0 fails with 2100, or 2136 when fHigh = fLow; a quotient
  /// outside the INTEGER range with 2136), point k = REAL(k - 1) x df + fLow
  /// rounded once; stepCount + 1 points formed in 32-bit arithmetic.
  /// Example: 0..1 by 0.1 has 10 points, the last 0.90000004.
  static FrequencyGrid stepped(Real fLow, Real fHigh, Real df);
  /// An explicit list of frequencies, in the order given.
  static FrequencyGrid explicitPoints(std::vector<Real> frequencies);

  std::int64_t pointCount() const { return points_; }
  Integer stepCount() const { return stepCount_; }
  /// The frequency of point k (1-based).
  Real at(std::int64_t k) const;

 private:
  bool explicit_ = false;
  Real fLow_ = 0.0f, df_ = 0.0f;
  Integer stepCount_ = 0;
  std::int64_t points_ = 0;
  std::vector<Real> frequencies_;
};

/// The immutable setup of one search: the normalised observations, the
/// network shape, the merit factor and the tables of the fast evaluation.
/// The only thing the scan's worker threads read. Several setups may be
/// searched side by side in one process.
class SearchSetup {
 public:
  /// From raw observations: normalises copies of them, sizes the network and
  /// forms the merit factor (failures as those functions give them).
  static SearchSetup prepare(std::span<const Real> times, std::span<const Real> values);
  /// The same with a network shape of the caller's instead of sizeNetwork(N).
  static SearchSetup prepare(std::span<const Real> times, std::span<const Real> values, const NetworkShape& shape);
  /// From raw observations folded from a time origin of the caller's instead
  /// of from the first observation, so that several curves (the bands of one
  /// object) fold from one origin: the values are normalised, the merit
  /// factor formed and `shape` taken as prepare does, the times become
  /// t - origin (each rounded once to REAL, the failure carrying its index)
  /// and the phase of observation i at f is the fractional part of
  /// (t_i - origin) x f. normalisation().timeOrigin is `origin`. With the
  /// curve's earliest time as origin and that time first in the table (a
  /// curve in time order), every time, phase and merit is prepare's, bit
  /// for bit. An origin after some times gives negative phases, which the
  /// fold and the bins take as they take an observation before the first.
  static SearchSetup prepareFromOrigin(std::span<const Real> times, std::span<const Real> values,
                                       const NetworkShape& shape, Real origin);
  /// From observations already normalised, with their shape and merit factor.
  static SearchSetup fromNormalised(std::vector<Real> times, std::vector<Real> values, const NetworkShape& shape,
                                    Real meritFactor, const Normalisation& normalisation = {});

  SearchSetup(SearchSetup&&) noexcept;
  SearchSetup& operator=(SearchSetup&&) noexcept;
  ~SearchSetup();

  std::int64_t observationCount() const;
  const NetworkShape& shape() const;
  Real meritFactor() const;
  const Normalisation& normalisation() const;
  /// The normalised times and values, 0-based.
  std::span<const Real> times() const;
  std::span<const Real> values() const;

  struct Tables;  // the fast evaluation's tables (search/fast_merit.hpp)
  const Tables& tables() const { return *tables_; }

 private:
  SearchSetup() = default;
  std::unique_ptr<Tables> tables_;
};

/// One evaluated grid point.
struct ScanPoint {
  std::int64_t index;  // k, 1-based
  Real frequency;
  Real merit;
};

/// What a scan hands its points to. `take` is called on the scan's calling
/// thread, once per point, strictly in grid order. An observer that formats
/// its points can do so off that thread: `prepare` (called on any thread, at
/// once on several, so it must only read) writes preparedBytes() bytes per
/// point, which `take` then receives.
class ScanObserver {
 public:
  virtual ~ScanObserver() = default;
  virtual std::size_t preparedBytes() const { return 0; }
  virtual void prepare(const ScanPoint&, std::byte*) const {}
  virtual void take(const ScanPoint& point, const std::byte* prepared) = 0;
};

/// How the merits of a scan are computed; the points are the same.
enum class MeritKernel {
  Automatic,  // the fastest exact evaluation the processor offers (AVX-512, AVX2+FMA or x87)
  Portable,   // the exact evaluation without vector instructions
  Reference,  // one observation and one update at a time: the definition
  Avx2,       // the fastest without AVX-512: AVX2+FMA where the processor has it, x87 otherwise
};

struct ScanOptions {
  /// Worker threads; 0: one per processor of `processors` but one (two on two).
  int threads = 0;
  /// The processors the caller may run on (at least 1), for the default above.
  int processors = 1;
  MeritKernel kernel = MeritKernel::Automatic;
  /// Below this many presentations in the whole grid no thread is started.
  std::int64_t parallelThreshold = std::int64_t{1} << 20;
};

/// Visits k = 1..grid.pointCount(): forms the frequency, its merit, and hands
/// it to observer.take in order. A failure met at point k (in its merit or in
/// take) leaves the scan after points 1..k-1 were taken, whatever the number
/// of threads, carrying index k.
void scanGrid(const SearchSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
              const ScanOptions& options = {});

/// A permutation of the observations' values: order[i] (0-based) is the
/// observation whose normalised value the permuted curve has at time i.
/// Called on the scan's calling thread, for p = 0, 1, ... in turn.
using PermutationSource = std::function<void(std::int64_t p, std::span<std::uint32_t> order)>;

/// The largest G(f) over the grid of each of `permutations` permuted curves:
/// the setup's times (and every table derived from them) with the setup's
/// normalised values exchanged by source(p, order), so that no value is
/// normalised again; the network shape and merit factor are the setup's.
/// result[p] is permutation p's maximum (by compareReal, 0 when every merit
/// is 0), the same bits on any number of threads (`options.threads`, or one
/// per processor of `options.processors`, the calling thread among them) and
/// with any kernel. An order that is not a permutation of 0..N-1 throws
/// std::invalid_argument. A failure of the merit rules met at point k of
/// some permutation leaves with the failure of the lowest such k (the lowest
/// permutation among them), carrying index k. Example: the setup of the
/// worked example above, the grid 0, 1, 2 and the identity order gives
/// {2.032211E-004}. (search/permutation.cpp)
std::vector<Real> permutationMaxima(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options = {});

/// Every G(f) of the permuted curves (result[p x points + k - 1]), as
/// permutationMaxima evaluates them: for checking it and for small grids.
std::vector<Real> permutationMerits(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options = {});

/// G(f) at one frequency by the reference evaluation (the definition).
Real meritAt(const SearchSetup& setup, Real f);

/// The phases folded at f, 0-based: the fractional part, with its sign, of
/// (t_i - t_1) x f stored as a REAL ((t_i - origin) x f for a setup from
/// prepareFromOrigin); bit-identical to the scan's.
void foldPhases(const SearchSetup& setup, Real f, std::span<Real> phases);

/// The values back on the input scale: v x valueScale + valueMean, rounded once.
void restoreValues(const SearchSetup& setup, std::span<Real> values);

}  // namespace velkstan
