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
  std::int64_t k = 0;  // grid point, 1-based
  std::int64_t p = 0;  // permutation
  Failure failure;
};

bool earlier(const Met& a, const Met& b) { return a.k != b.k ? a.k < b.k : a.p < b.p; }

class PermutationRun {
 public:
  PermutationRun(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                 const PermutationSource& source, const ScanOptions& options, bool keepAll)
      : setup_(setup), grid_(grid), n_(setup.observationCount()), points_(grid.pointCount()),
        permutations_(permutations), source_(source), options_(options), keepAll_(keepAll) {
    const KernelChoice choice = chooseKernel(setup.tables(), options.kernel);
    choice_ = choice;
    if (choice == KernelChoice::None) {
      path_ = Path::Reference;
    } else if (choice == KernelChoice::Avx512 && kernel::permutedSupported(setup.tables().merit)) {
      path_ = Path::Lanes;
    } else {
      path_ = Path::Kernel;
    }
  }

  std::vector<Real> run() {
    std::vector<Real> out(static_cast<std::size_t>(keepAll_ ? permutations_ * points_ : permutations_), 0.0f);
    if (permutations_ <= 0 || points_ <= 0 || n_ <= 0) return out;
    const std::int64_t perBatch =
        std::max<std::int64_t>(LANES, (MAX_BATCH_REALS / std::max<std::int64_t>(n_, 1)) / LANES * LANES);
    order_.resize(static_cast<std::size_t>(n_));
    seen_.resize(static_cast<std::size_t>(n_));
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
  // Fills the batch's permuted values from the source, checking each order.
  void drawBatch() {
    const std::size_t n = static_cast<std::size_t>(n_);
    const std::span<const Real> values = setup_.values();
    const std::int64_t groups = (count_ + LANES - 1) / LANES;
    if (path_ == Path::Lanes) {
      lanes_.assign(static_cast<std::size_t>(groups) * n * LANES, 0.0f);
    } else {
      plain_.assign(static_cast<std::size_t>(count_) * n, 0.0f);
    }
    for (std::int64_t q = 0; q < count_; ++q) {
      std::fill(order_.begin(), order_.end(), std::uint32_t{0});
      source_(first_ + q, std::span<std::uint32_t>(order_));
      std::fill(seen_.begin(), seen_.end(), char{0});
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t j = order_[i];
        if (j >= n || seen_[j] != 0) throw std::invalid_argument("a permutation order is not a permutation of 0..N-1");
        seen_[j] = 1;
        if (path_ == Path::Lanes) {
          lanes_[(static_cast<std::size_t>(q / LANES) * n + i) * LANES + static_cast<std::size_t>(q % LANES)] =
              values[j];
        } else {
          plain_[static_cast<std::size_t>(q) * n + i] = values[j];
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
    Worker worker(*this);
    for (;;) {
      const std::int64_t item = next_.fetch_add(1);
      if (item >= items_ || item > stopAfter_.load()) return;
      try {
        worker.run(item);
      } catch (const Failure& failure) {
        record(item, Met{worker.k, first_ + worker.q, failure});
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
    explicit Worker(PermutationRun& r) : run_(r), bins(static_cast<std::size_t>(r.n_)) {}

    void run(std::int64_t item) {
      const std::int64_t firstPoint = item * run_.itemPoints_ + 1;
      const std::int64_t lastPoint = std::min(firstPoint + run_.itemPoints_ - 1, run_.points_);
      switch (run_.path_) {
        case Path::Lanes: return lanes(item, firstPoint, lastPoint);
        case Path::Kernel: return kernels(item, firstPoint, lastPoint);
        case Path::Reference: return references(item, firstPoint, lastPoint);
      }
    }

    void lanes(std::int64_t item, std::int64_t firstPoint, std::int64_t lastPoint) {
      const kernel::MeritTables& tables = run_.setup_.tables().merit;
      const std::size_t n = static_cast<std::size_t>(run_.n_);
      const std::int64_t groups = (run_.count_ + LANES - 1) / LANES;
      for (k = firstPoint; k <= lastPoint; ++k) {
        const Real f = run_.grid_.at(k);
        const bool folded = kernel::foldBins(tables, f, bins.data(), scratch.counters);
        for (std::int64_t g = 0; g < groups; ++g) {
          const int width = static_cast<int>(std::min<std::int64_t>(LANES, run_.count_ - g * LANES));
          Real merits[LANES];
          const unsigned done =
              folded ? kernel::presentPermuted(tables, bins.data(), run_.lanes_.data() + static_cast<std::size_t>(g) * n * LANES,
                                               width, merits, scratch)
                     : 0u;
          for (int lane = 0; lane < width; ++lane) {
            q = g * LANES + lane;
            const Real merit = (done >> lane) & 1u ? merits[lane] : reference(q).evaluate(f);
            run_.keep(item, q, k, merit);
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
            kernel::MeritTables tables = run_.setup_.tables().merit;
            tables.values = run_.plain_.data() + static_cast<std::size_t>(firstQ + dq) * static_cast<std::size_t>(run_.n_);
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
              run_.keep(item, q, k, merit);
            }
          }
          firstQ += qs;
        }
      }
    }

    void references(std::int64_t item, std::int64_t firstPoint, std::int64_t lastPoint) {
      for (k = firstPoint; k <= lastPoint; ++k) {
        const Real f = run_.grid_.at(k);
        for (q = 0; q < run_.count_; ++q) run_.keep(item, q, k, reference(q).evaluate(f));
      }
    }

    int evaluate(const kernel::MeritTables& tables, const Real* f, int count, Real* merits) {
      switch (run_.choice_) {
        case KernelChoice::Avx512: return kernel::evaluateAvx512(tables, kscratch, f, count, merits);
        case KernelChoice::Avx2: return kernel::evaluateAvx2(tables, kscratch, f, count, merits);
        case KernelChoice::X87: return kernel::evaluatePortable(tables, kscratch, f, count, merits);
        case KernelChoice::None: break;
      }
      return 0;
    }

    // The reference evaluation of permutation q of the batch: a setup of its
    // own (the same times, the permuted values, the same shape and factor).
    ReferenceEvaluator& reference(std::int64_t permutation) {
      if (!permuted || permutedQ != permutation) {
        evaluator.reset();
        const std::size_t n = static_cast<std::size_t>(run_.n_);
        std::vector<Real> values(n);
        for (std::size_t i = 0; i < n; ++i) {
          values[i] = run_.path_ == Path::Lanes
                          ? run_.lanes_[(static_cast<std::size_t>(permutation / LANES) * n + i) * LANES +
                                        static_cast<std::size_t>(permutation % LANES)]
                          : run_.plain_[static_cast<std::size_t>(permutation) * n + i];
        }
        const std::span<const Real> times = run_.setup_.times();
        permuted.emplace(SearchSetup::fromNormalised(std::vector<Real>(times.begin(), times.end()), std::move(values),
                                                     run_.setup_.shape(), run_.setup_.meritFactor(),
                                                     run_.setup_.normalisation()));
        permutedQ = permutation;
        evaluator = std::make_unique<ReferenceEvaluator>(*permuted);
      }
      return *evaluator;
    }

    PermutationRun& run_;
    std::vector<std::uint8_t> bins;
    kernel::PermutedScratch scratch;
    kernel::KernelScratch kscratch;
    std::optional<SearchSetup> permuted;
    std::int64_t permutedQ = -1;
    std::unique_ptr<ReferenceEvaluator> evaluator;
    std::int64_t k = 0;  // the point under way
    std::int64_t q = 0;  // the permutation under way, within the batch
  };

  const SearchSetup& setup_;
  const FrequencyGrid& grid_;
  const std::int64_t n_, points_, permutations_;
  const PermutationSource& source_;
  const ScanOptions& options_;
  const bool keepAll_;
  KernelChoice choice_ = KernelChoice::None;
  Path path_ = Path::Reference;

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

std::vector<Real> permutationMaxima(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options) {
  return PermutationRun(setup, grid, permutations, source, options, false).run();
}

std::vector<Real> permutationMerits(const SearchSetup& setup, const FrequencyGrid& grid, std::int64_t permutations,
                                    const PermutationSource& source, const ScanOptions& options) {
  return PermutationRun(setup, grid, permutations, source, options, true).run();
}

}  // namespace velkstan
