// The permuted presentation: one trial frequency folded once, its bins then
// trained with many permutations of the values side by side, one permutation
// to a lane (PERMUTATION_LANES lanes a pass). The bins, the hit counts and so
// the rates are the same in every lane; only the values differ. Each lane
// makes exactly the roundings of the vector kernels' presentation (kernel.hpp
// steps 5 and 6) in the same order, and the fold is the vector kernels' fold
// (steps 1 to 4) done one observation at a time, so every merit is the
// reference's bit for bit for that permutation of the values.
// Internal to the search core (and its tests).
#pragma once

#include <cstdint>

#include "search/kernel/kernel.hpp"

namespace velkstan::kernel {

/// Permutations trained side by side in one pass.
inline constexpr int PERMUTATION_LANES = 16;

/// Per-thread scratch of the permuted presentation, fixed in size.
struct PermutedScratch {
  alignas(64) Real weights[KernelScratch::BIN_SLOTS][PERMUTATION_LANES];
  Integer hits[KernelScratch::BIN_SLOTS];
  KernelCounters counters;
};

/// True when the permuted presentation may be used for these tables: the
/// processor has AVX-512 (F, VL, DQ, BW) and FMA and avx2Applicable(tables).
bool permutedSupported(const MeritTables& tables);

/// The bins (less one) of every observation at f, by steps 1 to 4 of
/// kernel.hpp: the double product, its REAL rounding where it is outside the
/// window or exact, the x87 fold otherwise. False (bins unset) when f is one
/// the vector kernels do not take (|f| x the largest offset at or above 2^100,
/// or not a number): the caller then uses the reference. Needs the double
/// forms of the offsets (permutedSupported).
bool foldBins(const MeritTables& tables, Real f, std::uint8_t* bins, KernelCounters& counters);

/// Trains the bins with PERMUTATION_LANES permutations of the values, laid
/// out observation by observation: laneValues[i x PERMUTATION_LANES + lane] is
/// the value lane `lane` presents at observation i. Writes the merits of the
/// first `lanes` lanes and returns the mask of those done; a lane whose power
/// could overflow is left out (its bit clear) for the checked path. Call only
/// when permutedSupported(tables); `tables.values` is not read.
unsigned presentPermuted(const MeritTables& tables, const std::uint8_t* bins, const Real* laneValues, int lanes,
                         Real* merits, PermutedScratch& scratch);

}  // namespace velkstan::kernel
