// The joint search over several bands: the setup, the joint merit and the
// ordered scan (on the machinery of ordered_scan.hpp).
#include "search/multiband.hpp"

#include <algorithm>
#include <utility>

#include "search/ordered_scan.hpp"

namespace velkstan {

namespace {

using ordered::KERNEL_BATCH;

// Whether every value is the same (== compares, so 0.0 and -0.0 are equal).
bool allEqual(std::span<const Real> values) {
  // The first value stands for the band: on an empty span the lambda is never called, so front()
  // is never read. A NaN differs even from itself, so a band holding one does not count as equal.
  return std::all_of(values.begin(), values.end(), [&](Real v) { return v == values.front(); });
}

// Every band's merits at one block of frequencies, and the joint merit.
class BandsSource {
 public:
  BandsSource(const MultibandSetup& setup, const FrequencyGrid& grid, const ScanOptions& options)
      : setup_(setup), grid_(grid), options_(options) {}

  // Owns the merit buffer that run overwrites block by block, so one evaluator must not run on two
  // threads at once. The setup and grid are held by reference and have to outlive it.
  class Evaluator {
   public:
    explicit Evaluator(const BandsSource& s)
        : setup_(s.setup_), grid_(s.grid_), merits_(setup_.bandCount() * KERNEL_BATCH) {
      bands_.reserve(setup_.bandCount());
      for (std::size_t b = 0; b < setup_.bandCount(); ++b) bands_.emplace_back(setup_.band(b), s.options_);
    }

    // Evaluates points first..last, both inclusive, and returns how many were written. Results are
    // packed from out[0], with bandCount() merits per point in extra; when failure is set, the
    // count covers only the points before it.
    std::int64_t run(std::int64_t first, std::int64_t last, ScanPoint* out, Real* extra,
                     std::optional<Failure>& failure) {
      const std::size_t width = bands_.size();
      std::int64_t done = 0;
      for (std::int64_t k = first; k <= last; k += KERNEL_BATCH) {
        const int count = static_cast<int>(std::min<std::int64_t>(last - k + 1, KERNEL_BATCH));
        Real f[KERNEL_BATCH];
        int limit = 0;
        try {
          for (int l = 0; l < count; ++l) f[l] = grid_.at(k + l);
          // Band after band; a band failing at f[d] limits the later bands
          // to f[0..d), so the failure kept is the first band's at the
          // earliest point.
          limit = count;
          for (std::size_t b = 0; b < width; ++b) {
            std::optional<Failure> met;
            // Each band is asked only for the points that all earlier bands completed. If band 0
            // stops at 5 of 8, band 1 gets 5 points; should it stop at 3, its failure replaces
            // band 0's, while a failure of its own at point 5 is never met.
            const int d = bands_[b].merits(f, limit, column(b), met);
            if (d < limit) {
              limit = d;
              failure = std::move(met);
            }
          }
        } catch (const Failure& e) {
          failure.emplace(e);
        }
        // Turns the per-band columns into one row per point. The row is filled before jointMerit
        // because that reads it in place, and `done` runs on across blocks, so rows stay
        // contiguous.
        for (int l = 0; l < limit; ++l) {
          Real* carried = extra + static_cast<std::size_t>(done) * width;
          for (std::size_t b = 0; b < width; ++b) carried[b] = column(b)[l];
          out[done] = ScanPoint{k + l, f[l], setup_.jointMerit(std::span<const Real>(carried, width))};
          ++done;
        }
        if (failure) return done;
      }
      return done;
    }

   private:
    // Band b's merits occupy KERNEL_BATCH consecutive slots, so the merit of band b at block
    // position l is merits_[b * KERNEL_BATCH + l].
    Real* column(std::size_t b) { return merits_.data() + b * KERNEL_BATCH; }

    const MultibandSetup& setup_;
    const FrequencyGrid& grid_;
    std::vector<PointEvaluator> bands_;
    std::vector<Real> merits_;  // KERNEL_BATCH merits per band
  };

  std::int64_t points() const { return grid_.pointCount(); }
  std::int64_t observations() const { return setup_.observationCount(); }
  std::size_t width() const { return setup_.bandCount(); }
  Evaluator evaluator() const { return Evaluator(*this); }

 private:
  const MultibandSetup& setup_;
  const FrequencyGrid& grid_;
  const ScanOptions& options_;
};

// Gives the raw merit pointer its length again before the observer sees it. `bands` must equal the
// source's width(), or the spans would cut rows short or run into the next one.
class BandSink {
 public:
  BandSink(BandScanObserver& observer, std::size_t bands) : observer_(observer), bands_(bands) {}
  std::size_t preparedBytes() const { return observer_.preparedBytes(); }
  void prepare(const ScanPoint& p, const Real* extra, std::byte* out) const {
    observer_.prepare(p, std::span<const Real>(extra, bands_), out);
  }
  void take(const ScanPoint& p, const Real* extra, const std::byte* prepared) {
    observer_.take(p, std::span<const Real>(extra, bands_), prepared);
  }

 private:
  BandScanObserver& observer_;
  std::size_t bands_;
};

// A ScanObserver seen as a BandScanObserver that ignores the bands' merits.
class JointOnly final : public BandScanObserver {
 public:
  explicit JointOnly(ScanObserver& observer) : observer_(observer) {}
  std::size_t preparedBytes() const override { return observer_.preparedBytes(); }
  void prepare(const ScanPoint& p, std::span<const Real>, std::byte* out) const override { observer_.prepare(p, out); }
  void take(const ScanPoint& p, std::span<const Real>, const std::byte* prepared) override {
    observer_.take(p, prepared);
  }

 private:
  ScanObserver& observer_;
};

}  // namespace

const char* describe(BandLeftOut reason) {
  switch (reason) {
    case BandLeftOut::TooFewObservations: return "fewer than 2 observations";
    case BandLeftOut::EqualValues: return "all values equal";
    case BandLeftOut::NormalisationFailed: break;
  }
  return "the values failed to normalise";
}

MultibandSetup MultibandSetup::prepare(std::span<const Band> bands, const BinRule& rule,
                                       std::optional<Real> timeOrigin) {
  MultibandSetup s;
  // 1. Which bands can be searched: at least two observations, values not
  //    all equal, values that normalise (a copy normalised as the band's
  //    setup will normalise it).
  std::vector<std::size_t> searched;
  bool anyTime = false;
  Real earliest = 0.0f;
  for (std::size_t b = 0; b < bands.size(); ++b) {
    const std::size_t n = std::min(bands[b].times.size(), bands[b].values.size());
    const std::span<const Real> times = bands[b].times.first(n);
    const std::span<const Real> values = bands[b].values.first(n);
    LeftOutBand out{b, static_cast<std::int64_t>(n)};
    if (n < 2) {
      out.reason = BandLeftOut::TooFewObservations;
      s.leftOut_.push_back(out);
      continue;
    }
    if (allEqual(values)) {
      out.reason = BandLeftOut::EqualValues;
      s.leftOut_.push_back(out);
      continue;
    }
    // A trial run whose results are thrown away: only whether it throws matters. It has to come
    // before the origin is chosen, so that a band with unusable values cannot move it.
    try {
      std::vector<Real> t(times.begin(), times.end()), v(values.begin(), values.end());
      normaliseObservations(t, v);
    } catch (const Failure& f) {
      out.reason = BandLeftOut::NormalisationFailed;
      out.failureCode = f.code();
      out.failureIndex = f.index();
      s.leftOut_.push_back(out);
      continue;
    }
    searched.push_back(b);
    // The earliest time as normaliseObservations takes it, over every band.
    for (const Real t : times) {
      // The first time seeds the minimum. Without the flag the initial 0 would win over positive
      // times: 5 then 3 must give 3, not 0.
      earliest = anyTime ? realMin(earliest, t) : t;
      anyTime = true;
    }
  }
  // Tests presence, not value, so a given origin of 0 is honoured.
  s.origin_ = timeOrigin ? *timeOrigin : earliest;
  // 2. The bands' setups, all folded from the origin.
  for (const std::size_t b : searched) {
    const std::size_t n = std::min(bands[b].times.size(), bands[b].values.size());
    // Called outside the try, so an exception from the rule ends prepare instead of marking the
    // band as left out.
    const NetworkShape shape = rule(static_cast<std::int64_t>(n));
    try {
      s.bands_.push_back(SearchSetup::prepareFromOrigin(bands[b].times.first(n), bands[b].values.first(n), shape,
                                                        s.origin_));
    } catch (const Failure& f) {
      s.leftOut_.push_back({b, static_cast<std::int64_t>(n), BandLeftOut::NormalisationFailed, f.code(), f.index()});
      continue;
    }
    // Reached only once the setup is stored, which keeps bands_, indices_ and weights_ parallel
    // and the totals limited to searched bands.
    s.indices_.push_back(b);
    s.weights_.push_back(static_cast<double>(n));
    s.totalWeight_ += static_cast<double>(n);
    s.observations_ += static_cast<std::int64_t>(n);
  }
  // The second pass can append a lower band after a higher one, for example 2 and then 0. Each
  // band is listed at most once, so ties cannot occur.
  std::sort(s.leftOut_.begin(), s.leftOut_.end(),
            [](const LeftOutBand& a, const LeftOutBand& b) { return a.band < b.band; });
  return s;
}

Real MultibandSetup::jointMerit(std::span<const Real> merits) const {
  // Without this the division below would be 0 / 0, a NaN.
  if (bands_.empty()) return 0.0f;
  double sum = 0.0;
  for (std::size_t b = 0; b < weights_.size() && b < merits.size(); ++b) {
    sum += weights_[b] * static_cast<double>(merits[b]);  // exact: n_b < 2^29
  }
  // The divisor is the weight of all searched bands, so merits needs one entry for each. With 100
  // and 300 observations and merits 0.5 and 0.25, the sum is 50 + 75 and the result 125 / 400 =
  // 0.3125.
  return static_cast<Real>(sum / totalWeight_);
}

void scanBands(const MultibandSetup& setup, const FrequencyGrid& grid, BandScanObserver& observer,
               const ScanOptions& options) {
  const BandsSource source(setup, grid, options);
  BandSink sink(observer, setup.bandCount());
  ordered::orderedScan(source, sink, options);
}

void scanBands(const MultibandSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
               const ScanOptions& options) {
  // JointOnly is a BandScanObserver and not a ScanObserver, so the call below picks the other
  // overload and does not recurse.
  JointOnly adapter(observer);
  scanBands(setup, grid, adapter, options);
}

void BandBests::take(const ScanPoint& point, std::span<const Real> bandMerits, const std::byte*) {
  // The band merits are copied only when the joint best changes, so atJointBest always belongs to
  // the frequency held in joint. The copy is not bounded by atJointBest, which therefore needs
  // room for every entry of bandMerits.
  if (joint.consider(point.frequency, point.merit)) {
    std::copy(bandMerits.begin(), bandMerits.end(), atJointBest.begin());
  }
  // Runs at every point, whatever the joint outcome, since a band's own best may lie at a
  // frequency where the joint merit is poor.
  for (std::size_t b = 0; b < bandMerits.size() && b < ownBest.size(); ++b) {
    ownBest[b].consider(point.frequency, bandMerits[b]);
  }
}

}  // namespace velkstan
