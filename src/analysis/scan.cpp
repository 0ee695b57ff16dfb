#include "analysis/scan.hpp"

#include <sched.h>

#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/fast_merit.hpp"
#include "analysis/merit.hpp"
#include "analysis/network.hpp"
#include "analysis/results.hpp"
#include "textio/number_fields.hpp"

namespace velkstan {

namespace {

// A block should hold about this many presentations so that taking a block
// costs little against computing it.
constexpr std::int64_t PRESENTATIONS_PER_BLOCK = 1 << 16;
constexpr int MAX_BLOCK_POINTS = 2048;
constexpr int MIN_BLOCK_POINTS = 8;

// One trial frequency's result as the ordered writer needs it: the frequency,
// its merit and both fields already formatted (the same pure formatting the
// writer would do).
struct PointResult {
  Real frequency;
  Real merit;
  NumberField frequencyField;
  NumberField meritField;
};

struct Block {
  std::atomic<std::int64_t> filled{-1};  // the block number whose results the slot holds
  int count = 0;                   // points evaluated
  std::optional<Failure> failure;  // the failure of the point after them, if any
  PointResult points[MAX_BLOCK_POINTS];
};

// The best update without the copy of the phases: only the phases of the
// final best frequency are ever written, and they are folded again once at
// the end. The values are brought back to the input scale at the first
// update, where the copying update would first store them (and would first
// fail if one left the REAL range); later updates would store the same values.
void updateBest(WorkingSet& ws, Real f, Real merit) {
  if (compareReal(merit, ws.bestMerit) != Ordering::Greater) return;
  ws.bestFrequency = f;
  ws.bestMerit = merit;
  if (!ws.bestValuesSet) restoreBestValues(ws);
}

void referenceScan(ListLineWriter& writer, WorkingSet& ws, std::int64_t points) {
  for (std::int64_t k = 1; k <= points; ++k) {
    ws.location.counter = static_cast<std::uint32_t>(k);
    ws.trialIndex = static_cast<Integer>(k);
    ws.trialFrequency = trialFrequencyOf(ws, ws.trialIndex);
    const Real merit = evaluateFrequency(ws, ws.trialFrequency);
    considerBest(ws, ws.trialFrequency, merit);
    writeMeritLine(writer, ws.trialFrequency, merit);
  }
}

// Evaluates points first..last into results, FAST_LANES trial frequencies
// per pass. Returns the number of points done; when it is short of the
// whole range, `failure` holds the failure of the next point.
int evaluatePoints(const WorkingSet& ws, const FastScanData& data, FastBins (&bins)[FAST_LANES], std::int64_t first,
                   std::int64_t last, PointResult* results, std::optional<Failure>& failure) {
  int done = 0;
  for (std::int64_t k = first; k <= last; k += FAST_LANES) {
    const int count = static_cast<int>(last - k + 1 < FAST_LANES ? last - k + 1 : FAST_LANES);
    Real f[FAST_LANES];
    Real merits[FAST_LANES];
    int frequencies = 0;
    int evaluated = 0;
    try {
      for (; frequencies < count; ++frequencies) f[frequencies] = trialFrequencyOf(ws, static_cast<Integer>(k + frequencies));
    } catch (const Failure& e) {
      failure.emplace(e);
    }
    try {
      evaluateFrequencies(data, bins, f, frequencies, merits, evaluated);
    } catch (const Failure& e) {
      // An evaluation failed before the frequency that could not be formed.
      failure.emplace(e);
    }
    for (int l = 0; l < evaluated; ++l) {
      PointResult& r = results[done++];
      r.frequency = f[l];
      r.merit = merits[l];
      r.frequencyField = formatRealField(f[l]);
      r.meritField = formatRealField(merits[l]);
    }
    if (failure) return done;
  }
  return done;
}

// The ordered part of one grid point: the best update and the lines.
void consumePoint(ListLineWriter& writer, WorkingSet& ws, std::int64_t k, const PointResult& r) {
  ws.location.counter = static_cast<std::uint32_t>(k);
  ws.trialIndex = static_cast<Integer>(k);
  ws.trialFrequency = r.frequency;
  updateBest(ws, ws.trialFrequency, r.merit);
  writeMeritFields(writer, r.frequencyField, r.meritField);
}

// Raises the failure met at point k (in forming its frequency or in its
// evaluation, whichever the reference would meet first) once the ordered
// scan stands at k.
[[noreturn]] void raiseInOrder(WorkingSet& ws, std::int64_t k, const Failure& failure) {
  ws.location.counter = static_cast<std::uint32_t>(k);
  ws.trialIndex = static_cast<Integer>(k);
  throw failure;
}

void sequentialScan(ListLineWriter& writer, WorkingSet& ws, const FastScanData& data, std::int64_t points) {
  FastBins bins[FAST_LANES];
  PointResult results[FAST_LANES];
  std::optional<Failure> failure;
  for (std::int64_t k = 1; k <= points; k += FAST_LANES) {
    const std::int64_t last = k + FAST_LANES - 1 < points ? k + FAST_LANES - 1 : points;
    const int done = evaluatePoints(ws, data, bins, k, last, results, failure);
    for (int p = 0; p < done; ++p) consumePoint(writer, ws, k + p, results[p]);
    if (failure) raiseInOrder(ws, k + done, *failure);
  }
}

class ParallelScan {
 public:
  ParallelScan(const WorkingSet& ws, const FastScanData& data, std::int64_t points, int threads)
      : ws_(ws), data_(data), points_(points) {
    std::int64_t per = PRESENTATIONS_PER_BLOCK / (data.observationCount > 0 ? data.observationCount : 1);
    if (per < MIN_BLOCK_POINTS) per = MIN_BLOCK_POINTS;
    if (per > MAX_BLOCK_POINTS) per = MAX_BLOCK_POINTS;
    blockPoints_ = static_cast<int>(per);
    blockCount_ = (points + per - 1) / per;
    ringSize_ = 4 * threads;
    ring_ = std::make_unique<Block[]>(static_cast<std::size_t>(ringSize_));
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
    consumed_.store(blockCount_ + ringSize_);
    consumed_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  void run(ListLineWriter& writer, WorkingSet& ws) {
    for (std::int64_t j = 0; j < blockCount_; ++j) {
      Block& block = ring_[static_cast<std::size_t>(j % ringSize_)];
      for (std::int64_t seen = block.filled.load(std::memory_order_acquire); seen != j;
           seen = block.filled.load(std::memory_order_acquire)) {
        block.filled.wait(seen);
      }
      const std::int64_t first = j * blockPoints_ + 1;
      for (int p = 0; p < block.count; ++p) consumePoint(writer, ws, first + p, block.points[p]);
      // The failure of the next point, met by the worker, is raised here in
      // grid order: after the lines of every earlier point.
      if (block.failure) raiseInOrder(ws, first + block.count, *block.failure);
      consumed_.store(j + 1, std::memory_order_release);
      consumed_.notify_all();
    }
  }

 private:
  void work() {
    FastBins bins[FAST_LANES];
    for (;;) {
      const std::int64_t j = next_.fetch_add(1);
      if (j >= blockCount_ || stop_.load()) return;
      // The slot of block j is free once the block ringSize_ before it is consumed.
      for (std::int64_t c = consumed_.load(std::memory_order_acquire); c < j - ringSize_ + 1;
           c = consumed_.load(std::memory_order_acquire)) {
        if (stop_.load()) return;
        consumed_.wait(c);
      }
      if (stop_.load()) return;
      Block& block = ring_[static_cast<std::size_t>(j % ringSize_)];
      const std::int64_t first = j * blockPoints_ + 1;
      const std::int64_t last = first + blockPoints_ - 1 < points_ ? first + blockPoints_ - 1 : points_;
      block.failure.reset();
      block.count = evaluatePoints(ws_, data_, bins, first, last, block.points, block.failure);
      block.filled.store(j, std::memory_order_release);
      block.filled.notify_all();
    }
  }

  const WorkingSet& ws_;
  const FastScanData& data_;
  const std::int64_t points_;
  int blockPoints_ = 0;
  std::int64_t blockCount_ = 0;
  std::int64_t ringSize_ = 0;
  std::unique_ptr<Block[]> ring_;
  std::atomic<std::int64_t> next_{0};
  std::atomic<std::int64_t> consumed_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> workers_;
};

}  // namespace

int availableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

int defaultScanThreads() {
  // One worker per processor but one: the calling thread takes the results in
  // grid order and writes every line, and on a busy scan it needs a processor
  // of its own. Two processors get two workers all the same.
  const int processors = availableProcessors();
  return processors > 2 ? processors - 1 : processors;
}

void scanFrequencies(ListLineWriter& writer, WorkingSet& ws, const ScanOptions& options) {
  const std::int64_t points = gridPointCount(ws);
  if (options.reference) {
    referenceScan(writer, ws, points);
    ws.location.counter = 0;
    return;
  }
  // The shared read-only data of every evaluation: built once per run.
  auto data = std::make_unique<FastScanData>();
  prepareFastScan(ws, *data);
  const int threads = options.threads > 0 ? options.threads : defaultScanThreads();
  const std::int64_t work = points * (ws.observations.observationCount > 0 ? ws.observations.observationCount : 1);
  if (threads <= 1 || work < options.parallelThreshold) {
    sequentialScan(writer, ws, *data, points);
  } else {
    ParallelScan scan(ws, *data, points, threads);
    if (scan.hasWorkers()) {
      scan.run(writer, ws);
    } else {
      sequentialScan(writer, ws, *data, points);
    }
  }
  // The phases at the best frequency (still 0.0 when no merit was ever best).
  if (compareReal(ws.bestMerit, 0.0f) == Ordering::Greater) foldPhases(*data, ws.bestFrequency, ws.bestPhases);
  ws.location.counter = 0;
}

}  // namespace velkstan
