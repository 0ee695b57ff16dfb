// The machinery of an ordered scan, shared by every scan of the core: the
// merits of one setup on one thread (PointEvaluator), and blocks of trial
// frequencies computed on worker threads while the calling thread hands
// every point to the observer strictly in grid order (orderedScan).
//
// orderedScan is written over two roles, so that a scan that carries more
// per point than its merit (the joint scan of several bands carries each
// band's merit) runs on the same blocks, threads and failure rule:
//  - the source: points() in the grid, observations() presented per point
//    (which sizes the blocks and decides whether threads pay), width() REALs
//    carried per point besides the point itself, and evaluator(), called once
//    per thread, whose run(first, last, out, extra, failure) evaluates points
//    first..last into out[0..] and their carried REALs into extra[0..]
//    (width() per point) and returns the number done; short of the range,
//    `failure` holds the failure of the next point;
//  - the sink: preparedBytes(), prepare(point, extra, bytes) (any thread, at
//    once on several: it must only read) and take(point, extra, bytes), on
//    the calling thread in grid order.
// A failure met at point k (evaluating it or taking it) leaves after points
// 1..k-1 were taken, whatever the number of threads, carrying index k.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/kernel/kernel.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

namespace ordered {

// Trial frequencies evaluated per call of a kernel.
inline constexpr int KERNEL_BATCH = kernel::KernelScratch::LANES;

// A block should hold about this many presentations so that taking a block
// costs little against computing it. It holds at least one kernel call's
// frequencies: the widest kernel pass folds and presents them together, and
// on a large curve a narrower pass sweeps every observation for fewer
// frequencies.
inline constexpr std::int64_t PRESENTATIONS_PER_BLOCK = 1 << 20;
inline constexpr std::int64_t MAX_BLOCK_POINTS = 8192;
inline constexpr std::int64_t MIN_BLOCK_POINTS = KERNEL_BATCH;

}  // namespace ordered

/// The merits of one setup on one thread: the chosen kernel, and the
/// reference for every frequency the kernel declines and for the whole scan
/// when there is none.
class PointEvaluator {
 public:
  PointEvaluator(const SearchSetup& setup, const ScanOptions& options)
      : setup_(setup), choice_(chooseKernel(setup.tables(), options.kernel)) {}
  PointEvaluator(PointEvaluator&&) noexcept = default;

  /// The merits of f[0..count) into merits[0..count). Returns the number
  /// done; when it is short of count, `failure` holds the failure of
  /// f[done].
  int merits(const Real* f, int count, Real* merits, std::optional<Failure>& failure);

  /// Evaluates grid points first..last into out. Returns the number of
  /// points done; when it is short of the whole range, `failure` holds the
  /// failure of the next point.
  std::int64_t run(const FrequencyGrid& grid, std::int64_t first, std::int64_t last, ScanPoint* out,
                   std::optional<Failure>& failure);

 private:
  int evaluate(const Real* f, int count, Real* merits);
  ReferenceEvaluator& reference();

  const SearchSetup& setup_;
  const KernelChoice choice_;
  kernel::KernelScratch scratch_;
  std::unique_ptr<ReferenceEvaluator> reference_;
};

namespace ordered {

template <class E>
concept BlockEvaluator = requires(E& e, std::int64_t k, ScanPoint* out, Real* extra, std::optional<Failure>& f) {
  { e.run(k, k, out, extra, f) } -> std::same_as<std::int64_t>;
};

template <class S>
concept Source = requires(const S& s) {
  { s.points() } -> std::same_as<std::int64_t>;
  { s.observations() } -> std::same_as<std::int64_t>;
  { s.width() } -> std::same_as<std::size_t>;
  { s.evaluator() } -> BlockEvaluator;
};

template <class K>
concept Sink = requires(K& k, const K& ck, const ScanPoint& p, const Real* extra, std::byte* out) {
  { ck.preparedBytes() } -> std::same_as<std::size_t>;
  ck.prepare(p, extra, out);
  k.take(p, extra, static_cast<const std::byte*>(out));
};

/// Hands one point to the sink; a failure met there leaves with the point's index.
template <Sink K>
void takePoint(K& sink, const ScanPoint& point, const Real* extra, const std::byte* prepared) {
  try {
    sink.take(point, extra, prepared);
  } catch (Failure& failure) {
    failure.setIndex(static_cast<std::uint32_t>(point.index));
    throw;
  }
}

/// Raises the failure met at point k once the ordered scan stands at k.
[[noreturn]] inline void raiseAt(std::int64_t k, Failure failure) {
  failure.setIndex(static_cast<std::uint32_t>(k));
  throw failure;
}

template <Source S, Sink K>
void sequentialScan(const S& source, K& sink) {
  auto evaluator = source.evaluator();
  const std::size_t bytes = sink.preparedBytes();
  const std::size_t width = source.width();
  std::vector<std::byte> prepared(bytes);
  std::vector<Real> extra(static_cast<std::size_t>(KERNEL_BATCH) * width);
  const std::int64_t points = source.points();
  ScanPoint results[KERNEL_BATCH];
  std::optional<Failure> failure;
  for (std::int64_t k = 1; k <= points; k += KERNEL_BATCH) {
    const std::int64_t last = std::min<std::int64_t>(k + KERNEL_BATCH - 1, points);
    const std::int64_t done = evaluator.run(k, last, results, extra.data(), failure);
    for (std::int64_t p = 0; p < done; ++p) {
      const Real* carried = extra.data() + static_cast<std::size_t>(p) * width;
      if (bytes != 0) sink.prepare(results[p], carried, prepared.data());
      takePoint(sink, results[p], carried, prepared.data());
    }
    if (failure) raiseAt(k + done, *failure);
  }
}

struct Block {
  std::atomic<std::int64_t> filled{-1};   // the block number whose results the slot holds
  std::atomic<std::int64_t> released{0};  // the block number the slot may take next
  std::int64_t count = 0;                 // points evaluated
  std::optional<Failure> failure;         // the failure of the point after them, if any
  std::vector<ScanPoint> points;
  std::vector<Real> extra;  // width REALs per point
  std::vector<std::byte> prepared;
};

template <Source S, Sink K>
class ParallelScan {
 public:
  ParallelScan(const S& source, K& sink, int threads)
      : source_(source), sink_(sink), points_(source.points()), width_(source.width()),
        bytes_(sink.preparedBytes()) {
    const std::int64_t n = std::max<std::int64_t>(source.observations(), 1);
    blockPoints_ = std::clamp(PRESENTATIONS_PER_BLOCK / n, MIN_BLOCK_POINTS, MAX_BLOCK_POINTS);
    blockCount_ = (points_ + blockPoints_ - 1) / blockPoints_;
    ringSize_ = 4 * threads;
    ring_ = std::make_unique<Block[]>(static_cast<std::size_t>(ringSize_));
    for (std::size_t i = 0; i < static_cast<std::size_t>(ringSize_); ++i) {
      ring_[i].released.store(static_cast<std::int64_t>(i));
      ring_[i].points.resize(static_cast<std::size_t>(blockPoints_));
      ring_[i].extra.resize(static_cast<std::size_t>(blockPoints_) * width_);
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
        const std::size_t i = static_cast<std::size_t>(p);
        takePoint(sink_, block.points[i], block.extra.data() + i * width_, block.prepared.data() + i * bytes_);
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
    auto evaluator = source_.evaluator();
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
      block.count = evaluator.run(first, last, block.points.data(), block.extra.data(), block.failure);
      if (bytes_ != 0) {
        for (std::int64_t p = 0; p < block.count; ++p) {
          const std::size_t i = static_cast<std::size_t>(p);
          sink_.prepare(block.points[i], block.extra.data() + i * width_, block.prepared.data() + i * bytes_);
        }
      }
      block.filled.store(j, std::memory_order_release);
      block.filled.notify_all();
    }
  }

  const S& source_;
  K& sink_;
  const std::int64_t points_;
  const std::size_t width_;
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
inline int defaultThreads(int processors) { return processors > 2 ? processors - 1 : std::max(processors, 1); }

/// Visits k = 1..source.points() in grid order, on the threads `options` gives.
template <Source S, Sink K>
void orderedScan(const S& source, K& sink, const ScanOptions& options) {
  const std::int64_t points = source.points();
  const int threads = options.threads > 0 ? options.threads : defaultThreads(options.processors);
  const std::int64_t work = points * std::max<std::int64_t>(source.observations(), 1);
  if (options.kernel == MeritKernel::Reference || threads <= 1 || work < options.parallelThreshold) {
    sequentialScan(source, sink);
    return;
  }
  ParallelScan<S, K> scan(source, sink, threads);
  if (scan.hasWorkers()) {
    scan.run();
  } else {
    sequentialScan(source, sink);
  }
}

}  // namespace ordered
}  // namespace velkstan
