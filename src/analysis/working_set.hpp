// The one working set of a run: the observation table, the statistics, the
// network sizes and grid, the bin tables, the best state, the names and the
// frequency figures. Zero when the run starts; tables are indexed from 1.
#pragma once

#include <cstdint>

#include "numeric/real.hpp"

namespace velkstan {

inline constexpr Integer MAX_OBSERVATIONS = 1024;
inline constexpr Integer MAX_HIDDEN_BINS = 10;
inline constexpr std::size_t NAME_FIELD_LENGTH = 64;

/// Observation times and values (entries 1..N) and N, the pairs loaded.
struct ObservationTable {
  Real times[MAX_OBSERVATIONS + 1];
  Real values[MAX_OBSERVATIONS + 1];
  Integer observationCount;
};

/// Where the run stands, for the location line of a failure report.
struct RunLocation {
  std::uint16_t step;
  std::uint32_t counter;  // the observation or trial frequency being handled
};

struct WorkingSet {
  // The dialogue.
  char dataFileName[NAME_FIELD_LENGTH];
  char meritFileName[NAME_FIELD_LENGTH];
  char phasedFileName[NAME_FIELD_LENGTH];
  Real fLow, fHigh, df;

  // Loading and normalisation.
  ObservationTable observations;
  Real valueMean, valueVariance, squaredDeviation, valueSigma, valueScale, timeOrigin, meritFactor;

  // Network sizes and the grid.
  Real countRoot, hiddenCountReal;
  Integer hiddenCount, stepCount, trialIndex;
  Real trialFrequency;

  // The phase-bin network at the current trial frequency.
  Real phases[MAX_OBSERVATIONS + 1];
  Real rawPhase;
  Integer binIndex;
  Real hiddenWeights[MAX_HIDDEN_BINS + 1];
  Integer hiddenHits[MAX_HIDDEN_BINS + 1];
  Real outputWeights[MAX_HIDDEN_BINS + 1];
  Real updateRate, weightChange, outputSum, merit;

  // The best frequency.
  Real bestMerit, bestFrequency;
  Real bestPhases[MAX_OBSERVATIONS + 1];
  Real bestValues[MAX_OBSERVATIONS + 1];
  bool bestValuesSet;  // the values were brought back to the input scale at a best update

  RunLocation location;
};

}  // namespace velkstan
