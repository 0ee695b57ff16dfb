// The permutation scan: the largest G(f) over a grid of many curves that
// share the setup's times and differ only in the order of its normalised
// values. Nothing is ordered, formatted or kept but the merits asked for.
//
// The work is cut into items of consecutive grid points; an item evaluates
// every permutation of a batch at its points, so that one fold of a
// frequency serves every permutation (the permuted presentation of
// kernel/permuted.hpp, sixteen permutations a pass), or, where that kernel
// does not apply, the scan's kernel runs once per permutation on the tables
// with the values pointer exchanged. Threads draw items from a counter; each
// item's maxima go to a slot of their own and are reduced at the end, and a
// maximum does not depend on the order it is taken in, so the result is the
// same on any number of threads.
//
// The joint search over bands permutes each band's values among that band's
// own times: an item evaluates every band's permutations at its points (each
// band with its own tables, kernel and fold) into a buffer, and the joint
// merit of permutation p at a point is MultibandSetup::jointMerit of the
// bands' merits of their permutation p there. With one band the joint merit
// is the band's merit bit for bit, so the maxima are the curve's.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/kernel/permuted.hpp"
#include "search/multiband.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

namespace {

// An item should hold about this many presentations (observations x points
// x permutations) so that drawing it costs little against computing it.
constexpr std::int64_t PRESENTATIONS_PER_ITEM = std::int64_t{1} << 22;
constexpr std::int64_t MIN_ITEM_POINTS = 16;
constexpr std::int64_t MAX_ITEM_POINTS = 8192;
// The permuted values of one batch take at most about this many REALs
// (64 MiB); more permutations are taken in further batches.
constexpr std::int64_t MAX_BATCH_REALS = std::int64_t{1} << 24;
constexpr int LANES = kernel::PERMUTATION_LANES;
constexpr int KERNEL_BATCH = kernel::KernelScratch::LANES;

enum class Path { Lanes, Kernel, Reference };

struct Met {
  std::int64_t k = 0;     // grid point, 1-based
  std::size_t band = 0;   // band searched, 0 for one curve
  std::int64_t p = 0;     // permutation
  Failure failure;
};

bool earlier(const Met& a, const Met& b) {
  if (a.k != b.k) return a.k < b.k;
  return a.band != b.band ? a.band < b.band : a.p < b.p;
}

using BandSource = std::function<void(std::size_t band, std::int64_t p, std::span<std::uint32_t> order)>;

// One band's (or the one curve's) share of a run: its setup, the path its
// tables allow and the permuted values of the batch under way.
struct BandData {
  BandData(const SearchSetup& s, const ScanOptions& options) : setup(&s), n(s.observationCount()) {
    choice = chooseKernel(s.tables(), options.kernel);
    if (choice == KernelChoice::None) {
      path = Path::Reference;
    } else if (choice == KernelChoice::Avx512 && kernel::permutedSupported(s.tables().merit)) {
      path = Path::Lanes;
    } else {
      path = Path::Kernel;
    }
  }
  const SearchSetup* setup;
  std::int64_t n;
  KernelChoice choice = KernelChoice::None;
  Path path = Path::Reference;
  std::vector<Real> lanes, plain;
};

class PermutationRun {
 public:
  // One curve (joint == nullptr, one band) or the bands of `joint`.
  PermutationRun(std::vector<BandData> bands, const MultibandSetup* joint, const FrequencyGrid& grid,
                 std::int64_t permutations, const BandSource& source, const ScanOptions& options, bool keepAll)
      : bands_(std::move(bands)), joint_(joint), grid_(grid), points_(grid.pointCount()),
        permutations_(permutations), source_(source), options_(options), keepAll_(keepAll) {
    for (const BandData& b : bands_) n_ += b.n;
  }

  std::vector<Real> run() {
    std::vector<Real> out(static_cast<std::size_t>(keepAll_ ? permutations_ * points_ : permutations_), 0.0f);
    if (permutations_ <= 0 || points_ <= 0 || n_ <= 0) return out;
    const std::int64_t perBatch =
        std::max<std::int64_t>(LANES, (MAX_BATCH_REALS / std::max<std::int64_t>(n_, 1)) / LANES * LANES);
    for (std::int64_t first = 0; first < permutations_; first += perBatch) {
      runBatch(first, std::min(perBatch, permutations_ - first), out);
    }
    if (met_) {
      Failure failure = met_->failure;
      failure.setIndex(static_cast<std::uint32_t>(met_->k));
      throw failure;
    }
    return out;
  }

 private:
  struct Worker;

  // Fills the batch's permuted values of every band from the source,
  // checking each order.
  void drawBatch() {
    for (std::size_t b = 0; b < bands_.size(); ++b) drawBand(b, bands_[b]);
  }

  void drawBand(std::size_t b, BandData& band) {
    const std::size_t n = static_cast<std::size_t>(band.n);
    const std::span<const Real> values = band.setup->values();
    const std::int64_t groups = (count_ + LANES - 1) / LANES;
    if (band.path == Path::Lanes) {
      band.lanes.assign(static_cast<std::size_t>(groups) * n * LANES, 0.0f);
    } else {
      band.plain.assign(static_cast<std::size_t>(count_) * n, 0.0f);
    }
    order_.resize(n);
    seen_.resize(n);
    for (std::int64_t q = 0; q < count_; ++q) {
      std::fill(order_.begin(), order_.end(), std::uint32_t{0});
      source_(b, first_ + q, std::span<std::uint32_t>(order_));
      std::fill(seen_.begin(), seen_.end(), char{0});
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t j = order_[i];
        if (j >= n || seen_[j] != 0) throw std::invalid_argument("a permutation order is not a permutation of 0..N-1");
        seen_[j] = 1;
        if (band.path == Path::Lanes) {
          band.lanes[(static_cast<std::size_t>(q / LANES) * n + i) * LANES + static_cast<std::size_t>(q % LANES)] =
              values[j];
        } else {
          band.plain[static_cast<std::size_t>(q) * n + i] = values[j];
        }
      }
    }
  }

  void runBatch(std::int64_t first, std::int64_t count, std::vector<Real>& out) {
    first_ = first;
    count_ = count;
    drawBatch();
    itemPoints_ = std::clamp(PRESENTATIONS_PER_ITEM / std::max<std::int64_t>(n_ * count, 1), MIN_ITEM_POINTS,
                             MAX_ITEM_POINTS);
    items_ = (points_ + itemPoints_ - 1) / itemPoints_;
    // Items past the one holding the earliest failure so far are not needed.
    stopAfter_.store(met_ ? (met_->k - 1) / itemPoints_ : items_);
    next_.store(0);
    itemMaxima_.assign(keepAll_ ? 0 : static_cast<std::size_t>(items_ * count), 0.0f);
    out_ = &out;

    const int threads = options_.threads > 0 ? options_.threads : std::max(options_.processors, 1);
    const std::int64_t presentations = points_ * n_ * count;
    std::vector<std::thread> workers;
    if (threads > 1 && presentations >= options_.parallelThreshold && options_.kernel != MeritKernel::Reference) {
      const auto extra = static_cast<std::size_t>(std::min<std::int64_t>(threads - 1, items_ - 1));
      workers.reserve(extra);
      try {
        for (std::size_t i = 0; i < extra; ++i) workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // The threads started (and this one) take every item between them.
      }
    }
    work();
    for (std::thread& t : workers) t.join();

    if (!keepAll_) {
      for (std::int64_t q = 0; q < count; ++q) {
        Real best = out[static_cast<std::size_t>(first + q)];
        for (std::int64_t item = 0; item < items_; ++item) {
          best = std::max(best, itemMaxima_[static_cast<std::size_t>(item * count + q)]);
        }
        out[static_cast<std::size_t>(first + q)] = best;
      }
    }
  }

  void work() {
    std::vector<Worker> workers;
    workers.reserve(bands_.size());
    for (const BandData& band : bands_) workers.emplace_back(*this, band);
    for (;;) {
      const std::int64_t item = next_.fetch_add(1);
      if (item >= items_ || item > stopAfter_.load()) return;
      if (joint_ == nullptr) {
        try {
          workers.front().run(item);
        } catch (const Failure& failure) {
          record(item, Met{workers.front().k, 0, first_ + workers.front().q, failure});
        }
      } else {
        runJoint(item, workers);
      }
    }
  }

  // Every band's permutations at the item's points into each band's buffer,
  // then the joint merits. A failure in any band keeps the earliest (point,
  // band, permutation) of the item; the item's joint merits are not needed then.
  void runJoint(std::int64_t item, std::vector<Worker>& workers) {
    const std::int64_t firstPoint = item * itemPoints_ + 1;
    const std::int64_t lastPoint = std::min(firstPoint + itemPoints_ - 1, points_);
    const std::int64_t width = lastPoint - firstPoint + 1;
    std::optional<Met> met;
    for (std::size_t b = 0; b < workers.size(); ++b) {
      Worker& w = workers[b];
      w.buffer.assign(static_cast<std::size_t>(count_ * width), 0.0f);
      w.bufferFirst = firstPoint;
      w.bufferWidth = width;
      try {
        w.run(item);
      } catch (const Failure& failure) {
        Met here{w.k, b, first_ + w.q, failure};
        if (!met || earlier(here, *met)) met = std::move(here);
      }
    }
    if (met) {
      record(item, std::move(*met));
      return;
    }
    std::vector<Real> merits(workers.size());
    for (std::int64_t q = 0; q < count_; ++q) {
      for (std::int64_t d = 0; d < width; ++d) {
        for (std::size_t b = 0; b < workers.size(); ++b) {
          merits[b] = workers[b].buffer[static_cast<std::size_t>(q * width + d)];
        }
        keep(item, q, firstPoint + d, joint_->jointMerit(merits));
      }
    }
  }

  void record(std::int64_t item, Met met) {
    const std::lock_guard lock(mutex_);
    if (!met_ || earlier(met, *met_)) met_ = std::move(met);
    std::int64_t seen = stopAfter_.load();
    while (item < seen && !stopAfter_.compare_exchange_weak(seen, item)) {
    }
  }

  void keep(std::int64_t item, std::int64_t q, std::int64_t k, Real merit) {
    if (keepAll_) {
      (*out_)[static_cast<std::size_t>((first_ + q) * points_ + k - 1)] = merit;
    } else {
      Real& best = itemMaxima_[static_cast<std::size_t>(item * count_ + q)];
      if (merit > best) best = merit;
    }
  }

  // One thread's evaluation of items, with its scratch.
  struct Worker {
    Worker(PermutationRun& r, const BandData& band) : run_(r), band_(band), bins(static_cast<std::size_t>(band.n)) {}

    void run(std::int64_t item) {
      const std::int64_t firstPoint = item * run_.itemPoints_ + 1;
      const std::int64_t lastPoint = std::min(firstPoint + run_.itemPoints_ - 1, run_.points_);
      switch (band_.path) {
        case Path::Lanes: return lanes(item, firstPoint, lastPoint);
        case Path::Kernel: return kernels(item, firstPoint, lastPoint);
        case Path::Reference: return references(item, firstPoint, lastPoint);
      }
    }

    void lanes(std::int64_t item, std::int64_t firstPoint, std::int64_t lastPoint) {
      const kernel::MeritTables& tables = band_.setup->tables().merit;
      const std::size_t n = static_cast<std::size_t>(band_.n);
      const std::int64_t groups = (run_.count_ + LANES - 1) / LANES;
      for (k = firstPoint; k <= lastPoint; ++k) {
        const Real f = run_.grid_.at(k);
        const bool folded = kernel::foldBins(tables, f, bins.data(), scratch.counters);
        for (std::int64_t g = 0; g < groups; ++g) {
          const int width = static_cast<int>(std::min<std::int64_t>(LANES, run_.count_ - g * LANES));
          Real merits[LANES];
          const unsigned done =
              folded ? kernel::presentPermuted(tables, bins.data(), band_.lanes.data() + static_cast<std::size_t>(g) * n * LANES,
                                               width, merits, scratch)
                     : 0u;
          for (int lane = 0; lane < width; ++lane) {
            q = g * LANES + lane;
            const Real merit = (done >> lane) & 1u ? merits[lane] : reference(q).evaluate(f);
            keep(item, q, k, merit);
          }
        }
      }
    }

    void kernels(std::int64_t item, std::int64_t firstPoint, std::int64_t lastPoint) {
      // Frequency-major, as the failures are ordered: every permutation at a
      // block of points before the next block.
      for (std::int64_t block = firstPoint; block <= lastPoint; block += KERNEL_BATCH) {
        const int width = static_cast<int>(std::min<std::int64_t>(KERNEL_BATCH, lastPoint - block + 1));
        Real f[KERNEL_BATCH];
        for (int l = 0; l < width; ++l) f[l] = run_.grid_.at(block + l);
        Real merits[KERNEL_BATCH][KERNEL_BATCH];
        int done[KERNEL_BATCH];
        std::int64_t firstQ = 0;
        while (firstQ < run_.count_) {
          const std::int64_t qs = std::min<std::int64_t>(KERNEL_BATCH, run_.count_ - firstQ);
          for (std::int64_t dq = 0; dq < qs; ++dq) {
            kernel::MeritTables tables = band_.setup->tables().merit;
            tables.values = band_.plain.data() + static_cast<std::size_t>(firstQ + dq) * static_cast<std::size_t>(band_.n);
            done[dq] = evaluate(tables, f, width, merits[dq]);
          }
          // Points in grid order, permutations in order within a point; a
          // point a kernel declined goes to the reference, and after it the
          // rest of that permutation's block.
          for (int l = 0; l < width; ++l) {
            k = block + l;
            for (std::int64_t dq = 0; dq < qs; ++dq) {
              q = firstQ + dq;
              const Real merit = l < done[dq] ? merits[dq][l] : reference(q).evaluate(f[l]);
              keep(item, q, k, merit);
            }
          }
          firstQ += qs;
        }
      }
    }

    void references(std::int64_t item, std::int64_t firstPoint, std::int64_t lastPoint) {
      for (k = firstPoint; k <= lastPoint; ++k) {
        const Real f = run_.grid_.at(k);
        for (q = 0; q < run_.count_; ++q) keep(item, q, k, reference(q).evaluate(f));
      }
    }

    int evaluate(const kernel::MeritTables& tables, const Real* f, int count, Real* merits) {
      switch (band_.choice) {
        case KernelChoice::Avx512: return kernel::evaluateAvx512(tables, kscratch, f, count, merits);
        case KernelChoice::Avx2: return kernel::evaluateAvx2(tables, kscratch, f, count, merits);
        case KernelChoice::X87: return kernel::evaluatePortable(tables, kscratch, f, count, merits);
        case KernelChoice::None: break;
      }
      return 0;
    }

    // The reference evaluation of permutation q of the batch: the band's own
    // setup (its times, shape, factor and fold, from the common origin of a
    // joint search) with the permuted values.
    ReferenceEvaluator& reference(std::int64_t permutation) {
      if (!evaluator || permutedQ != permutation) {
        evaluator.reset();
        const std::size_t n = static_cast<std::size_t>(band_.n);
        permutedValues.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
          permutedValues[i] = band_.path == Path::Lanes
                                  ? band_.lanes[(static_cast<std::size_t>(permutation / LANES) * n + i) * LANES +
                                                static_cast<std::size_t>(permutation % LANES)]
                                  : band_.plain[static_cast<std::size_t>(permutation) * n + i];
        }
        permutedQ = permutation;
        evaluator = std::make_unique<ReferenceEvaluator>(*band_.setup, std::span<const Real>(permutedValues));
      }
      return *evaluator;
    }

    // Permutation q's merit at point k: to the run (one curve) or to the
    // band's buffer of the item (a joint search).
    void keep(std::int64_t item, std::int64_t permutation, std::int64_t point, Real merit) {
      if (run_.joint_ == nullptr) {
        run_.keep(item, permutation, point, merit);
      } else {
        buffer[static_cast<std::size_t>(permutation * bufferWidth + point - bufferFirst)] = merit;
      }
    }

    PermutationRun& run_;
    const BandData& band_;
    std::vector<Real> buffer;  // count x width merits of the item under way (joint search)
    std::int64_t bufferFirst = 0, bufferWidth = 0;
    std::vector<std::uint8_t> bins;
    kernel::PermutedScratch scratch;
    kernel::KernelScratch kscratch;
    std::vector<Real> permutedValues;
    std::int64_t permutedQ = -1;
    std::unique_ptr<ReferenceEvaluator> evaluator;
    std::int64_t k = 0;  // the point under way
    std::int64_t q = 0;  // the permutation under way, within the batch
  };

  std::vector<BandData> bands_;
  const MultibandSetup* joint_;
  const FrequencyGrid& grid_;
  std::int64_t n_ = 0;  // the observations of every band
  const std::int64_t points_, permutations_;
  const BandSource& source_;
  const ScanOptions& options_;
  const bool keepAll_;

  std::vector<std::uint32_t> order_;
  std::vector<char> seen_;
  std::int64_t first_ = 0, count_ = 0;
  std::vector<Real> lanes_, plain_;
  std::int64_t itemPoints_ = 0, items_ = 0;
  std::atomic<std::int64_t> next_{0}, stopAfter_{0};
  std::vector<Real> itemMaxima_;
  std::vector<Real>* out_ = nullptr;
  std::mutex mutex_;
  std::optional<Met> met_;
};

}  // namespace

namespace {

std::vector<Real> curveRun(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                           const PermutationSource& source, const ScanOptions& options, bool keepAll) {
  std::vector<BandData> bands;
  bands.emplace_back(setup, options);
  const BandSource each = [&source](std::size_t, std::int64_t p, std::span<std::uint32_t> order) { source(p, order); };
  return PermutationRun(std::move(bands), nullptr, grid, permutations, each, options, keepAll).run();
}

std::vector<Real> jointRun(const MultibandSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                           const BandPermutationSource& source, const ScanOptions& options, bool keepAll) {
  std::vector<BandData> bands;
  for (std::size_t b = 0; b < setup.bandCount(); ++b) bands.emplace_back(setup.band(b), options);
  return PermutationRun(std::move(bands), &setup, grid, permutations, source, options, keepAll).run();
}

}  // namespace

std::vector<Real> permutationMaxima(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options) {
  return curveRun(setup, grid, permutations, source, options, false);
}

std::vector<Real> permutationMerits(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options) {
  return curveRun(setup, grid, permutations, source, options, true);
}

std::vector<Real> permutationMaxima(const MultibandSetup& setup, const FrequencyGrid& grid,
                                    std::int64_t permutations, const BandPermutationSource& source,
                                    const ScanOptions& options) {
  return jointRun(setup, grid, permutations, source, options, false);
}

std::vector<Real> permutationMerits(const MultibandSetup& setup, const FrequencyGrid& grid,
                                    std::int64_t permutations, const BandPermutationSource& source,
                                    const ScanOptions& options) {
  return jointRun(setup, grid, permutations, source, options, true);
}

}  // namespace velkstan
