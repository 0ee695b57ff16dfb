// The reference evaluation of the merit: one observation and one update at a
// time, every store, operand order and rounding exactly as the network is
// defined. It is the definition that the fast evaluation is checked against.
#pragma once

#include <span>
#include <vector>

#include "search/search.hpp"

namespace velkstan {

/// Bins hold at most this many phase bins (the network's largest hidden count).
inline constexpr Integer MAX_HIDDEN_BINS = MAX_BINS;

/// The bin of a phase: truncateToInteger(hiddenCount x phase) + 1. A phase at
/// or below -1/hiddenCount (an observation earlier than the first one, or a
/// negative frequency) would fall below bin 1 and takes the bin that phase + 1
/// gives instead. Example: 0.9999999 with 10 bins is bin 10; -0.05 with 3 is bin 1.
Integer binOf(Integer hiddenCount, Real phase);

/// The state of the network between two trial frequencies. The output weights
/// of a bin without an observation keep their value from the frequency before;
/// a zero hidden weight keeps them out of the sum.
class ReferenceEvaluator {
 public:
  explicit ReferenceEvaluator(const SearchSetup& setup);
  /// The setup's times, shape, factor and fold with `values` (as many as the
  /// setup's, e.g. a permutation of them) in place of its own; they must
  /// outlive the evaluator.
  ReferenceEvaluator(const SearchSetup& setup, std::span<const Real> values);

  /// Folds, trains the bins and returns G(f), raising the failure the rules meet.
  Real evaluate(Real f);

  /// The phases of the last evaluation, 0-based.
  const std::vector<Real>& phases() const { return phases_; }
  const Real* hiddenWeights() const { return hiddenWeights_; }  // entries 1..hiddenCount
  const Integer* hiddenHits() const { return hiddenHits_; }
  const Real* outputWeights() const { return outputWeights_; }

 private:
  const SearchSetup& setup_;
  std::span<const Real> values_;
  std::vector<Real> phases_;
  Real hiddenWeights_[MAX_HIDDEN_BINS + 1] = {};
  Integer hiddenHits_[MAX_HIDDEN_BINS + 1] = {};
  Real outputWeights_[MAX_HIDDEN_BINS + 1] = {};
};

}  // namespace velkstan
