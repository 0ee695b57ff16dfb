// One search over several bands (filters) of one object. Each band is
// normalised on its own, as a single curve is, and gets its own phase bins,
// sized from its own number of observations by the caller's rule; all bands
// fold from one time origin, so that their phases at any frequency line up;
// the joint merit at a trial frequency is the mean of the bands' merits
// weighted by their numbers of observations:
//
//     G(f) = sum_b n_b G_b(f) / sum_b n_b
//
// Worked example (two bands, the grid 0.01 .. 5 by 0.001):
//
//     std::vector<Band> bands{{tV, yV}, {tI, yI}};         // times and values per band
//     MultibandSetup setup = MultibandSetup::prepare(bands, [](std::int64_t n) { return fixedNetwork(5); });
//     BandBests bests(setup.bandCount());
//     scanBands(setup, FrequencyGrid::stepped(0.01f, 5.0f, 0.001f), bests,
//               {.processors = availableProcessors()});
//     // bests.joint: the joint best; bests.atJointBest[b]: band b's merit there;
//     // bests.ownBest[b]: band b's own best over the grid.
//     foldPhases(setup.band(0), bests.joint.frequency, phases);   // from setup.timeOrigin()
//
// The joint merit's arithmetic: every n_b G_b is formed in double, exactly
// for n_b < 2^29 (at most 29 significant bits times the 24 of a REAL G_b;
// larger counts round it, the same everywhere); the products are summed in
// double in band order, the sum divided in double by sum_b n_b (itself an
// exact integer) and the quotient rounded to REAL: at most B + 1 double
// roundings before the REAL one. It is the same on every processor, kernel
// and number of threads (a fused multiply-add cannot change a sum of exact
// products either), and with one band it is that band's merit bit for bit:
// 0 + n G = n G exactly, (n G) / n = G exactly since G is a double, and G
// converts to REAL unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "numeric/real.hpp"
#include "search/search.hpp"

namespace velkstan {

/// The observations of one band: times and values (the shorter length counts).
struct Band {
  std::span<const Real> times;
  std::span<const Real> values;
};

/// The phase bins of a band from its number of observations (the searched
/// counts are at least 2); sizeNetwork or a fixedNetwork of the caller's.
using BinRule = std::function<NetworkShape(std::int64_t observations)>;

/// Why a band is left out of the joint search.
enum class BandLeftOut {
  TooFewObservations,   // fewer than 2
  EqualValues,          // every value the same: there is nothing to fold
  NormalisationFailed,  // its normalisation met an arithmetic failure (code and index kept)
};

/// A few words for a reason, e.g. "fewer than 2 observations".
const char* describe(BandLeftOut reason);

struct LeftOutBand {
  std::size_t band = 0;  // 0-based, among the bands given
  std::int64_t observations = 0;
  BandLeftOut reason = BandLeftOut::TooFewObservations;
  std::uint16_t failureCode = 0;   // NormalisationFailed: the failure's code, else 0
  std::uint32_t failureIndex = 0;  // NormalisationFailed: the 1-based observation it was met at
};

/// The immutable setup of a joint search: one SearchSetup per band searched,
/// every one folded from the common time origin. The only thing the scan's
/// worker threads read.
class MultibandSetup {
 public:
  /// Each band in order: left out (and counted, with the reason) when it has
  /// fewer than 2 observations, all its values equal, or its values fail to
  /// normalise; otherwise normalised on its own, its bins from rule(n). The
  /// time origin is `timeOrigin` when given, else the earliest time of the
  /// bands whose values normalise (so a band left out for its count or its
  /// values changes nothing). Every band is then
  /// SearchSetup::prepareFromOrigin(times, values, rule(n), origin); a band
  /// whose times fail there (t - origin beyond the REAL range) is left out
  /// as NormalisationFailed. What the rule throws (std::invalid_argument
  /// from fixedNetwork) passes through. With one band in time order and no
  /// origin given, its setup is SearchSetup::prepare's, bit for bit.
  static MultibandSetup prepare(std::span<const Band> bands, const BinRule& rule = sizeNetwork,
                                std::optional<Real> timeOrigin = std::nullopt);

  /// The bands searched; band(i) is the i-th of them, bandIndex(i) its index
  /// among the bands given.
  std::size_t bandCount() const { return bands_.size(); }
  const SearchSetup& band(std::size_t i) const { return bands_[i]; }
  std::size_t bandIndex(std::size_t i) const { return indices_[i]; }
  /// The bands left out, in the order given.
  std::span<const LeftOutBand> leftOut() const { return leftOut_; }
  /// The time every band folds from (0 when no band is searched and none was given).
  Real timeOrigin() const { return origin_; }
  /// The observations of the bands searched, sum_b n_b.
  std::int64_t observationCount() const { return observations_; }

  /// sum_b n_b merits[b] / sum_b n_b as stated above; merits in band order,
  /// bandCount() of them. With no band searched it is 0.
  Real jointMerit(std::span<const Real> merits) const;

 private:
  MultibandSetup() = default;
  std::vector<SearchSetup> bands_;
  std::vector<std::size_t> indices_;
  std::vector<double> weights_;  // n_b
  double totalWeight_ = 0.0;
  std::vector<LeftOutBand> leftOut_;
  Real origin_ = 0.0f;
  std::int64_t observations_ = 0;
};

/// What a joint scan hands its points to: the joint point (its merit the
/// joint merit) and each band's merit at that frequency, in band order.
/// As for ScanObserver, `take` is called on the scan's calling thread once
/// per point in grid order, and `prepare` on any thread (it must only read).
class BandScanObserver {
 public:
  virtual ~BandScanObserver() = default;
  virtual std::size_t preparedBytes() const { return 0; }
  virtual void prepare(const ScanPoint&, std::span<const Real> /*bandMerits*/, std::byte*) const {}
  virtual void take(const ScanPoint& joint, std::span<const Real> bandMerits, const std::byte* prepared) = 0;
};

/// Visits k = 1..grid.pointCount() as scanGrid does: every band's merit with
/// the kernel `options` chooses, on the threads it gives, the joint merit
/// formed from them, the point handed to the observer in order. A failure
/// met at point k in any band (the first band failing there) or in take
/// leaves after points 1..k-1 were taken, carrying index k; which band met
/// it, meritAt of each band at that frequency tells.
void scanBands(const MultibandSetup& setup, const FrequencyGrid& grid, BandScanObserver& observer,
               const ScanOptions& options = {});
/// The same, the observer given only the joint points.
void scanBands(const MultibandSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
               const ScanOptions& options = {});

/// A permutation of one band's values: order[i] (0-based) is the observation
/// of band `band` (among the bands searched, as MultibandSetup::band counts
/// them) whose normalised value the permuted band has at its time i. Called
/// on the calling thread.
using BandPermutationSource =
    std::function<void(std::size_t band, std::int64_t p, std::span<std::uint32_t> order)>;

/// The largest joint merit over the grid of each of `permutations` permuted
/// objects: permutation p permutes each band's normalised values among that
/// band's own times by source(b, p, order) (the values of one band are not
/// exchangeable with another's, whose scale and zero point differ), every
/// band keeps its tables, shape and merit factor, and the joint merit is
/// jointMerit of the bands' merits of their permutation p. result[p] is
/// permutation p's maximum, the same bits on any number of threads and with
/// any kernel; with one band it is permutationMaxima of that band's setup
/// with the same orders, bit for bit. An order that is not a permutation
/// throws std::invalid_argument; a failure of the merit rules leaves with
/// that of the lowest point k (then the first band, then the lowest
/// permutation), carrying index k. With no band searched every maximum is 0.
/// (search/permutation.cpp)
std::vector<Real> permutationMaxima(const MultibandSetup& setup, const FrequencyGrid& grid,
                                    std::int64_t permutations, const BandPermutationSource& source,
                                    const ScanOptions& options = {});
/// Every joint merit of the permuted objects (result[p x points + k - 1]), as
/// the maxima are taken from them: for checking them and for small grids.
std::vector<Real> permutationMerits(const MultibandSetup& setup, const FrequencyGrid& grid,
                                    std::int64_t permutations, const BandPermutationSource& source,
                                    const ScanOptions& options = {});

/// The best frequencies of a joint scan, by BestFrequency's rule: the joint
/// best, each band's merit at it, and each band's own best over the grid.
class BandBests final : public BandScanObserver {
 public:
  explicit BandBests(std::size_t bands) : atJointBest(bands, 0.0f), ownBest(bands) {}
  void take(const ScanPoint& joint, std::span<const Real> bandMerits, const std::byte*) override;

  BestFrequency joint;
  std::vector<Real> atJointBest;
  std::vector<BestFrequency> ownBest;
};

}  // namespace velkstan
