// The tables of the fast evaluation and the choice of merit kernel. The fast
// evaluation gives the same G(f), bit for bit, as the reference evaluation,
// with the work that does not depend on the observation hoisted out of the
// per-observation loop; the kernels themselves (search/kernel) compute it.
//
// The transformations against the reference that the tables carry, and why
// they change no bit (the kernels' own steps are argued in kernel.hpp):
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
//  4. Unchecked stores of the weight and of its change. A weight is a running
//     mean of normalised values, so |weight| <= max |v| and |change| <= 2 max |v|;
//     with max |v| below 2^32 (checked when the tables are built: boundsHold)
//     no store can overflow and the plain rounding equals storeReal's. When
//     the bound fails the scan uses the reference evaluation.
//  5. Fold and present fused. The reference folds every observation before
//     presenting any; fusing the two passes changes only when a failure is
//     met. A frequency the kernel declines (an unfolded phase beyond the REAL
//     range, a power that would overflow) is evaluated again by the
//     reference, which raises the failure exactly as the definition does.
//  6. Phases refolded only for fo. Only the phases at the final best frequency
//     are ever written; foldPhases forms them once, with the same fold.
#pragma once

#include <memory>
#include <vector>

#include "search/kernel/kernel.hpp"
#include "search/reference.hpp"
#include "search/search.hpp"

namespace velkstan {

struct SearchSetup::Tables {
  std::vector<Real> times;   // normalised, 0-based
  std::vector<Real> values;  // normalised, 0-based
  NetworkShape shape;
  Real meritFactor = 0.0f;
  Normalisation normalisation;
  /// The times are measured from a time origin of the caller's and the fold
  /// starts at that origin (SearchSetup::prepareFromOrigin), not at times[0].
  bool foldsFromOrigin = false;
  /// The time the fold starts at: times[0], or 0 when foldsFromOrigin.
  Real foldStart() const { return foldsFromOrigin || times.empty() ? 0.0f : times[0]; }
  /// times[i] - foldStart() formed in the extended format, as the fold forms it.
  std::vector<Extended> offsets;
  /// rates[h] = the stored 1.0 / REAL(h), h = 1..N (rates[0] unused).
  std::vector<Real> rates;
  /// outputScales[h] = (1 / rates[h]) / hiddenCountReal in double, for the
  /// hit counts up to kernel::OUTPUT_SCALES (the kernels' finish).
  std::vector<double> outputScales;
  /// The rates as doubles (the vector kernels' update reads them so).
  std::vector<double> ratesWide;
  /// The kernels' view of the tables and their own forms of the offsets.
  kernel::MeritTables merit{};
  std::unique_ptr<kernel::OffsetForms> offsetForms;
  /// The bound of transformation 4 holds (and the network has 3..10 bins).
  bool boundsHold = false;
  /// The vector kernels' preconditions hold for these tables.
  bool avx2Applicable = false;
};

/// Fills the derived tables (offsets, rates, the kernels' forms, the bounds)
/// from times, values, shape and merit factor.
void buildFastTables(SearchSetup::Tables& tables);

/// The kernel a scan evaluates with: the AVX-512 kernel, else the AVX2 kernel,
/// where the processor has it, its preconditions hold and `asked` allows it
/// (Avx2 rules out AVX-512, Portable both), the x87 kernel otherwise, none
/// (the reference) when the reference is asked for or the bound fails.
enum class KernelChoice { Avx512, Avx2, X87, None };
KernelChoice chooseKernel(const SearchSetup::Tables& tables, MeritKernel asked);

/// The fractional part of a REAL with the sign of the REAL, exactly as
/// raw - truncateReal(raw) stores it (a zero result is +0.0).
Real fractionalPart(Real raw);

}  // namespace velkstan
