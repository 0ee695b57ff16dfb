// The working set of one dialogue run: the names and frequency figures, the
// observation table as loaded, the normalisation and network figures, and
// the best state. Zero when the run starts; tables are indexed from 1. The
// search's own state (its immutable setup and its evaluators' scratch) lives
// in the search core, created for the scan.
#pragma once

#include <cstdint>

#include "numeric/real.hpp"
#include "search/search.hpp"
#include "textio/units.hpp"  // NAME_LENGTH, the width of a name field

namespace velkstan {

inline constexpr Integer MAX_OBSERVATIONS = 1024;

/// Observation times and values (entries 1..N) and N, the pairs loaded.
struct ObservationTable {
  Real times[MAX_OBSERVATIONS + 1];
  Real values[MAX_OBSERVATIONS + 1];
  Integer observationCount;
};

/// The best frequency with the observations folded at it.
struct BestState {
  BestFrequency rule;  // fo and its merit
  Real phases[MAX_OBSERVATIONS + 1];
  Real values[MAX_OBSERVATIONS + 1];
  bool valuesSet;  // the values were brought back to the input scale at a best update
};

struct WorkingSet {
  // The dialogue.
  char dataFileName[NAME_LENGTH];
  char meritFileName[NAME_LENGTH];
  char phasedFileName[NAME_LENGTH];
  Real fLow, fHigh, df;

  // Loading, normalisation and the network.
  ObservationTable observations;
  Normalisation normalisation;
  Real meritFactor;
  NetworkShape shape;

  BestState best;
};

}  // namespace velkstan
