// The ordered scan over a grid: merits computed by blocks of trial
// frequencies on worker threads, while the calling thread hands every point
// to the observer strictly in grid order (the machinery: ordered_scan.hpp).
#include <algorithm>
#include <memory>
#include <optional>

#include "search/fast_merit.hpp"
#include "search/ordered_scan.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

using ordered::KERNEL_BATCH;

// Kernel and reference take turns: evaluate() returns how many leading frequencies it finished,
// the reference does the next one, and the kernel resumes behind it. With count 8 and a kernel
// that stops after 3, merits[3] comes from the reference and the kernel is then offered f + 4 with
// 4 left.
int PointEvaluator::merits(const Real* f, int count, Real* merits, std::optional<Failure>& failure) {
  int d = 0;
  try {
    while (d < count) {
      d += evaluate(f + d, count - d, merits + d);
      // A frequency the kernel declines: the reference gives its merit or
      // raises its failure.
      if (d < count) {
        merits[d] = reference().evaluate(f[d]);
        ++d;
      }
    }
  } catch (const Failure& e) {
    // The failure is handed back instead of thrown on. d has not moved past the frequency that
    // failed, so merits[0] to merits[d - 1] hold finished results.
    failure.emplace(e);
  }
  return d;
}

// Evaluates the points first..last, both included, and packs them from out[0] in grid order. The
// return value is the number written; when failure is set, it covers only what was finished before
// the stop.
std::int64_t PointEvaluator::run(const FrequencyGrid& grid, std::int64_t first, std::int64_t last, ScanPoint* out,
                                 std::optional<Failure>& failure) {
  std::int64_t done = 0;
  for (std::int64_t k = first; k <= last; k += KERNEL_BATCH) {
    // The last batch may be short: if KERNEL_BATCH were 8, points 1..20 would go as 8, 8 and 4.
    const int count = static_cast<int>(std::min<std::int64_t>(last - k + 1, KERNEL_BATCH));
    Real f[KERNEL_BATCH];
    Real merits[KERNEL_BATCH];
    int d = 0;
    try {
      for (int l = 0; l < count; ++l) f[l] = grid.at(k + l);
      d = this->merits(f, count, merits, failure);
    } catch (const Failure& e) {
      failure.emplace(e);
    }
    // Copying comes before the failure test, so merits finished ahead of a failure in the same
    // batch still reach the caller.
    for (int l = 0; l < d; ++l) out[done++] = ScanPoint{k + l, f[l], merits[l]};
    if (failure) return done;
  }
  return done;
}

int PointEvaluator::evaluate(const Real* f, int count, Real* merits) {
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
  // Zero means nothing was done, so with KernelChoice::None merits() sends each frequency to the
  // reference.
  return 0;
}

// Built at the first declined frequency, then kept. Output weights left from an earlier frequency
// do not reach the sum, because evaluate() zeroes the hidden weights first.
ReferenceEvaluator& PointEvaluator::reference() {
  if (!reference_) reference_ = std::make_unique<ReferenceEvaluator>(setup_);
  return *reference_;
}

namespace {

// One setup over one grid: the points and their merits, nothing carried.
class GridSource {
 public:
  GridSource(const SearchSetup& setup, const FrequencyGrid& grid, const ScanOptions& options)
      : setup_(setup), grid_(grid), options_(options) {}

  class Evaluator {
   public:
    // The evaluator owns its PointEvaluator, and with it the scratch space and the reference state
    // that evaluation overwrites; setup and grid are only referred to.
    Evaluator(const GridSource& s) : grid_(s.grid_), points_(s.setup_, s.options_) {}
    std::int64_t run(std::int64_t first, std::int64_t last, ScanPoint* out, Real*, std::optional<Failure>& failure) {
      return points_.run(grid_, first, last, out, failure);
    }

   private:
    const FrequencyGrid& grid_;
    PointEvaluator points_;
  };

  std::int64_t points() const { return grid_.pointCount(); }
  std::int64_t observations() const { return setup_.observationCount(); }
  std::size_t width() const { return 0; }
  Evaluator evaluator() const { return Evaluator(*this); }

 private:
  const SearchSetup& setup_;
  const FrequencyGrid& grid_;
  const ScanOptions& options_;
};

// The observer as the ordered scan's sink.
class ObserverSink {
 public:
  explicit ObserverSink(ScanObserver& observer) : observer_(observer) {}
  std::size_t preparedBytes() const { return observer_.preparedBytes(); }
  void prepare(const ScanPoint& p, const Real*, std::byte* out) const { observer_.prepare(p, out); }
  void take(const ScanPoint& p, const Real*, const std::byte* prepared) { observer_.take(p, prepared); }

 private:
  ScanObserver& observer_;
};

}  // namespace

void scanGrid(const SearchSetup& setup, const FrequencyGrid& grid, ScanObserver& observer,
              const ScanOptions& options) {
  const GridSource source(setup, grid, options);
  ObserverSink sink(observer);
  ordered::orderedScan(source, sink, options);
}

}  // namespace velkstan
