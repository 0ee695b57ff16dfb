// The fast evaluation of the merit: the same G(f), bit for bit, as the
// reference evaluation in merit.hpp, with the work that does not depend on the
// observation hoisted out of the per-observation loop. Read-only shared data
// (FastScanData) plus a small fixed per-thread state (FastBins), so several
// threads can evaluate different trial frequencies at once.
#pragma once

#include "analysis/working_set.hpp"

namespace velkstan {

/// What every evaluation reads; built once per run from the working set.
struct FastScanData {
  Integer observationCount;
  Integer hiddenCount;
  Real hiddenCountReal;
  Real meritFactor;
  /// times[i] - times[1], formed in the extended format as the fold forms it.
  Extended timeOffsets[MAX_OBSERVATIONS + 1];
  Real values[MAX_OBSERVATIONS + 1];
  /// The stored update rate 1.0 / REAL(h) of a bin with h hits.
  Real updateRates[MAX_OBSERVATIONS + 1];
};

/// The per-thread bin state of one evaluation.
struct FastBins {
  Real weights[MAX_HIDDEN_BINS + 1];
  Integer hits[MAX_HIDDEN_BINS + 1];
};

/// Fills `data` from the normalised observations and the network sizes.
void prepareFastScan(const WorkingSet& ws, FastScanData& data);

/// G(f), bit-identical to evaluateFrequency, raising the same failure.
Real evaluateFrequencyFast(const FastScanData& data, FastBins& bins, Real f);

/// The number of trial frequencies evaluateFrequencies interleaves.
inline constexpr int FAST_LANES = 3;

/// G(f) for up to FAST_LANES frequencies in one pass over the observations,
/// each bit-identical to evaluateFrequencyFast. The merits are finished in
/// order; a failing frequency raises its failure after merits[0..done-1]
/// have been set (`done` tells how many).
void evaluateFrequencies(const FastScanData& data, FastBins (&bins)[FAST_LANES], const Real* f, int count,
                         Real* merits, int& done);

/// The folded phases at f, bit-identical to those evaluateFrequency leaves.
void foldPhases(const FastScanData& data, Real f, Real* phases);

/// The fractional part of a REAL with the sign of the REAL, exactly as
/// rawPhase - truncateReal(rawPhase) stores it (a zero result is +0.0).
Real fractionalPart(Real raw);

}  // namespace velkstan
