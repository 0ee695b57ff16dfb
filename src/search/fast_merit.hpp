// The fast evaluation of the merit: the same G(f), bit for bit, as the
// reference evaluation, with the work that does not depend on the observation
// hoisted out of the per-observation loop. Reads only the immutable tables of
// a SearchSetup plus a small per-thread state, so several threads evaluate
// different trial frequencies at once.
//
// Each transformation against the reference, and why it changes no bit:
//  1. Rates from a table. The rate of a bin with h hits is the stored value of
//     1.0 / REAL(h); the table holds exactly that store for h = 1..N, formed
//     once per search instead of once per presentation.
//  2. Output weights once per bin. Each presentation overwrites its bin's
//     output weight from the bin's current weight and rate, so only the last
//     presentation's value reaches the output sum: it is formed once per bin,
//     from the final weight and the final rate.
//  3. Empty bins skipped. A bin without a hit has weight +0.0 and adds a signed
//     zero times a finite stale output weight. The sum starts at +0.0 and a
//     rounded-to-nearest sum is -0.0 only when both operands are -0.0, so it
//     is never -0.0 and a signed zero never changes it.
//  4. Exact bin products. REAL(hiddenCount) x phase has at most 24 + 4
//     significant bits, so the double product is exact and truncates as the
//     extended one does; phase + 1.0 for a phase at or below -0.1 is exact too.
//  5. Unchecked stores of the weight and of its change. A weight is a running
//     mean of normalised values, so |weight| <= max |v| and |change| <= 2 max |v|;
//     with max |v| <= REAL_MAX / 4 (checked when the tables are built:
//     Tables::boundsHold) no store can overflow and the plain rounding equals
//     storeReal's. When the bound fails the scan uses the reference evaluation.
//  6. Fold and present fused. The reference folds every observation before
//     presenting any; fusing the two passes changes only when a failure is
//     met. The one store of the pass that can fail is the unfolded phase (by
//     5); a frequency whose unfolded phase overflows is evaluated again by the
//     reference, which raises the failure exactly as the definition does.
//  7. Phases refolded only for fo. Only the phases at the final best frequency
//     are ever written; foldPhases forms them once, with the same fold.
#pragma once

#include <vector>

#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

struct SearchSetup::Tables {
  std::vector<Real> times;   // normalised, 0-based
  std::vector<Real> values;  // normalised, 0-based
  NetworkShape shape;
  Real meritFactor = 0.0f;
  Normalisation normalisation;
  /// times[i] - times[0] formed in the extended format, as the fold forms it.
  std::vector<Extended> offsets;
  /// rates[h] = the stored 1.0 / REAL(h), h = 1..N (rates[0] unused).
  std::vector<Real> rates;
  /// The bound of transformation 5 holds: max |v| <= REAL_MAX / 4.
  bool boundsHold = false;
};

/// Fills the derived tables (offsets, rates, the bound) from times and values.
void buildFastTables(SearchSetup::Tables& tables);

/// The per-thread bin state of one evaluation.
struct FastBins {
  Real weights[MAX_HIDDEN_BINS + 1];
  Integer hits[MAX_HIDDEN_BINS + 1];
};

/// The number of trial frequencies evaluateFast interleaves per pass.
inline constexpr int FAST_LANES = 3;

/// G(f) for up to FAST_LANES frequencies in one pass over the observations,
/// each bit-identical to the reference. Returns how many merits were set:
/// fewer than `count` when f[done] meets a failure (an unfolded phase beyond
/// the REAL range, a power beyond it), which the caller evaluates with the
/// reference to raise exactly that failure.
int evaluateFast(const SearchSetup::Tables& tables, FastBins (&bins)[FAST_LANES], const Real* f, int count,
                 Real* merits);

/// The fractional part of a REAL with the sign of the REAL, exactly as
/// raw - truncateReal(raw) stores it (a zero result is +0.0).
Real fractionalPart(Real raw);

}  // namespace velkstan
