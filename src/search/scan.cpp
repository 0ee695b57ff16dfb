// The ordered scan over a grid: merits computed by blocks of trial
// frequencies on worker threads, while the calling thread hands every point
// to the observer strictly in grid order.
#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

namespace {

// A block should hold about this many presentations so that taking a block
// costs little against computing it.
constexpr std::int64_t PRESENTATIONS_PER_BLOCK = 1 << 20;
constexpr std::int64_t MAX_BLOCK_POINTS = 8192;
constexpr std::int64_t MIN_BLOCK_POINTS = 8;

// Trial frequencies evaluated per call of a kernel.
constexpr int KERNEL_BATCH = kernel::KernelScratch::LANES;

// The merits of one thread: the chosen kernel, and the reference for every
// frequency the kernel declines and for the whole scan when there is none.
class PointEvaluator {
 public:
  PointEvaluator(const SearchSetup& setup, const FrequencyGrid& grid, const ScanOptions& options)
      : setup_(setup), grid_(grid), choice_(chooseKernel(setup.tables(), options.kernel)) {}

  // Evaluates points first..last into out. Returns the number of points
  // done; when it is short of the whole range, `failure` holds the failure
  // of the next point.
  std::int64_t run(std::int64_t first, std::int64_t last, ScanPoint* out, std::optional<Failure>& failure) {
    std::int64_t done = 0;
    for (std::int64_t k = first; k <= last; k += KERNEL_BATCH) {
      const int count = static_cast<int>(std::min<std::int64_t>(last - k + 1, KERNEL_BATCH));
      Real f[KERNEL_BATCH];
      Real merits[KERNEL_BATCH];
      int d = 0;
      try {
        for (int l = 0; l < count; ++l) f[l] = grid_.at(k + l);
        while (d < count) {
          d += evaluate(f + d, count - d, merits + d);
          // A frequency the kernel declines: the reference gives its merit
          // or raises its failure.
          if (d < count) {
            merits[d] = reference().evaluate(f[d]);
            ++d;
          }
        }
      } catch (const Failure& e) {
        failure.emplace(e);
      }
      for (int l = 0; l < d; ++l) out[done++] = ScanPoint{k + l, f[l], merits[l]};
      if (failure) return done;
    }
    return done;
  }

 private:
  int evaluate(const Real* f, int count, Real* merits) {
    const kernel::MeritTables& tables = setup_.tables().merit;
    switch (choice_) {
      case KernelChoice::Avx512:
        return kernel::evaluateAvx512(tables, scratch_, f, count, merits);
      case KernelChoice::Avx2:
        return kernel::evaluateAvx2(tables, scratch_, f, count, merits);
      case KernelChoice::X87:
        return kernel::evaluatePortable(tables, scratch_, f, count, merits);
      case KernelChoice::None:
        break;
    }
    return 0;
  }

  ReferenceEvaluator& reference() {
    if (!reference_) reference_ = std::make_unique<ReferenceEvaluator>(setup_);
    return *reference_;
  }

  const SearchSetup& setup_;
  const FrequencyGrid& grid_;
  const KernelChoice choice_;
  kernel::KernelScratch scratch_;
  std::unique_ptr<ReferenceEvaluator> reference_;
};

// Hands one point to the observer; a failure met there leaves with the
// point's index.
void takePoint(ScanObserver& observer, const ScanPoint& point, const std::byte* prepared) {
  try {
    observer.take(point, prepared);
  } catch (Failure& failure) {
    failure.setIndex(static_cast<std::uint32_t>(point.index));
    throw;
  }
}

// Raises the failure met at point k once the ordered scan stands at k.
[[noreturn]] void raiseAt(std::int64_t k, Failure failure) {
  failure.setIndex(static_cast<std::uint32_t>(k));
  throw failure;
}

void sequentialScan(const SearchSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
                    const ScanOptions& options) {
  PointEvaluator evaluator(setup, grid, options);
  const std::size_t bytes = observer.preparedBytes();
  std::vector<std::byte> prepared(bytes);
  const std::int64_t points = grid.pointCount();
  ScanPoint results[KERNEL_BATCH];
  std::optional<Failure> failure;
  for (std::int64_t k = 1; k <= points; k += KERNEL_BATCH) {
    const std::int64_t last = std::min<std::int64_t>(k + KERNEL_BATCH - 1, points);
    const std::int64_t done = evaluator.run(k, last, results, failure);
    for (std::int64_t p = 0; p < done; ++p) {
      if (bytes != 0) observer.prepare(results[p], prepared.data());
      takePoint(observer, results[p], prepared.data());
    }
    if (failure) raiseAt(k + done, *failure);
  }
}

struct Block {
  std::atomic<std::int64_t> filled{-1};  // the block number whose results the slot holds
  std::atomic<std::int64_t> released{0};  // the block number the slot may take next
  std::int64_t count = 0;                // points evaluated
  std::optional<Failure> failure;        // the failure of the point after them, if any
  std::vector<ScanPoint> points;
  std::vector<std::byte> prepared;
};

class ParallelScan {
 public:
  ParallelScan(const SearchSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
               const ScanOptions& options, int threads)
      : setup_(setup), grid_(grid), observer_(observer), options_(options), points_(grid.pointCount()),
        bytes_(observer.preparedBytes()) {
    const std::int64_t n = std::max<std::int64_t>(setup.observationCount(), 1);
    blockPoints_ = std::clamp(PRESENTATIONS_PER_BLOCK / n, MIN_BLOCK_POINTS, MAX_BLOCK_POINTS);
    blockCount_ = (points_ + blockPoints_ - 1) / blockPoints_;
    ringSize_ = 4 * threads;
    ring_ = std::make_unique<Block[]>(static_cast<std::size_t>(ringSize_));
    for (std::size_t i = 0; i < static_cast<std::size_t>(ringSize_); ++i) {
      ring_[i].released.store(static_cast<std::int64_t>(i));
      ring_[i].points.resize(static_cast<std::size_t>(blockPoints_));
      ring_[i].prepared.resize(static_cast<std::size_t>(blockPoints_) * bytes_);
    }
    workers_.reserve(static_cast<std::size_t>(threads));
    // A thread the system refuses to start is done without: the workers
    // started take every block between them.
    try {
      for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }

  /// Whether any worker runs; without one the scan must run on the caller's thread.
  bool hasWorkers() const { return !workers_.empty(); }

  ~ParallelScan() {
    stop_.store(true);
    for (std::int64_t i = 0; i < ringSize_; ++i) {
      Block& block = ring_[static_cast<std::size_t>(i)];
      block.released.store(blockCount_ + ringSize_);
      block.released.notify_all();
    }
    for (std::thread& t : workers_) t.join();
  }

  void run() {
    for (std::int64_t j = 0; j < blockCount_; ++j) {
      Block& block = ring_[static_cast<std::size_t>(j % ringSize_)];
      for (std::int64_t seen = block.filled.load(std::memory_order_acquire); seen != j;
           seen = block.filled.load(std::memory_order_acquire)) {
        block.filled.wait(seen);
      }
      for (std::int64_t p = 0; p < block.count; ++p) {
        takePoint(observer_, block.points[static_cast<std::size_t>(p)],
                  block.prepared.data() + static_cast<std::size_t>(p) * bytes_);
      }
      // The failure of the next point, met by the worker, is raised here in
      // grid order: after every earlier point was taken.
      if (block.failure) raiseAt(j * blockPoints_ + 1 + block.count, *block.failure);
      // The slot takes the block ringSize_ after this one; only the worker
      // that drew that block can be waiting for it, so only it is woken.
      block.released.store(j + ringSize_, std::memory_order_release);
      block.released.notify_all();
    }
  }

 private:
  void work() {
    PointEvaluator evaluator(setup_, grid_, options_);
    for (;;) {
      const std::int64_t j = next_.fetch_add(1);
      if (j >= blockCount_ || stop_.load()) return;
      // The slot of block j is free once the block ringSize_ before it is consumed.
      Block& block = ring_[static_cast<std::size_t>(j % ringSize_)];
      for (std::int64_t r = block.released.load(std::memory_order_acquire); r < j;
           r = block.released.load(std::memory_order_acquire)) {
        if (stop_.load()) return;
        block.released.wait(r);
      }
      if (stop_.load()) return;
      const std::int64_t first = j * blockPoints_ + 1;
      const std::int64_t last = std::min(first + blockPoints_ - 1, points_);
      block.failure.reset();
      block.count = evaluator.run(first, last, block.points.data(), block.failure);
      if (bytes_ != 0) {
        for (std::int64_t p = 0; p < block.count; ++p) {
          observer_.prepare(block.points[static_cast<std::size_t>(p)],
                            block.prepared.data() + static_cast<std::size_t>(p) * bytes_);
        }
      }
      block.filled.store(j, std::memory_order_release);
      block.filled.notify_all();
    }
  }

  const SearchSetup& setup_;
  const FrequencyGrid& grid_;
  ScanObserver& observer_;
  const ScanOptions& options_;
  const std::int64_t points_;
  const std::size_t bytes_;
  std::int64_t blockPoints_ = 0;
  std::int64_t blockCount_ = 0;
  std::int64_t ringSize_ = 0;
  std::unique_ptr<Block[]> ring_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

// One worker per processor but one: the calling thread takes the points in
// grid order, and on a busy scan it needs a processor of its own. Two
// processors get two workers all the same.
int defaultThreads(int processors) { return processors > 2 ? processors - 1 : std::max(processors, 1); }

}  // namespace

void scanGrid(const SearchSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
              const ScanOptions& options) {
  const std::int64_t points = grid.pointCount();
  const int threads = options.threads > 0 ? options.threads : defaultThreads(options.processors);
  const std::int64_t work = points * std::max<std::int64_t>(setup.observationCount(), 1);
  if (options.kernel == MeritKernel::Reference || threads <= 1 || work < options.parallelThreshold) {
    sequentialScan(setup, grid, observer, options);
    return;
  }
  ParallelScan scan(setup, grid, observer, options, threads);
  if (scan.hasWorkers()) {
    scan.run();
  } else {
    sequentialScan(setup, grid, observer, options);
  }
}

}  // namespace velkstan
