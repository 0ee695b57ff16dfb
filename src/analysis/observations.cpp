#include "analysis/observations.hpp"

namespace velkstan {

void loadObservations(TextIo& io, WorkingSet& ws) {
  ObservationTable& t = ws.observations;
  openUnit(io, DATA_UNIT, {ws.dataFileName, NAME_FIELD_LENGTH}, true);
  FreeFormatReader reader(io);
  reader.beginRead(DATA_UNIT, true);
  Integer i = 1;
  bool ended = false;
  for (; i <= MAX_OBSERVATIONS; ++i) {
    ws.location.counter = static_cast<std::uint32_t>(i);
    if (reader.readReal(t.times[i]) == ReadResult::EndOfData || reader.readReal(t.values[i]) == ReadResult::EndOfData) {
      ended = true;
      break;
    }
  }
  if (!ended) reader.endRead();
  t.observationCount = i - 1;
  closeUnit(io, DATA_UNIT);
}

void normaliseObservations(WorkingSet& ws) {
  ObservationTable& t = ws.observations;
  const Integer n = t.observationCount;
  // 1. The running mean: mean - (mean - value) / i.
  ws.valueMean = 0.0f;
  for (Integer i = 1; i <= n; ++i) {
    ws.location.counter = static_cast<std::uint32_t>(i);
    ws.valueMean = storeReal(ws.valueMean - divideChecked(static_cast<Extended>(ws.valueMean) - t.values[i],
                                                          static_cast<Extended>(i)));
  }
  // 2. The population variance as a running mean of the stored squared deviations.
  ws.valueVariance = 0.0f;
  for (Integer i = 1; i <= n; ++i) {
    ws.location.counter = static_cast<std::uint32_t>(i);
    const Real deviation = storeReal(static_cast<Extended>(t.values[i]) - ws.valueMean);
    ws.squaredDeviation = powInteger(deviation, 2);
    ws.valueVariance =
        storeReal(ws.valueVariance - divideChecked(static_cast<Extended>(ws.valueVariance) - ws.squaredDeviation,
                                                   static_cast<Extended>(i)));
  }
  // 3. Sigma and the scale.
  ws.valueSigma = velkstan::sqrt(ws.valueVariance);
  ws.valueScale = storeReal(3.0L * ws.valueSigma);
  // 4. The earliest time (on equality the later entry is taken).
  ws.timeOrigin = t.times[1];
  for (Integer i = 2; i <= n; ++i) ws.timeOrigin = realMin(ws.timeOrigin, t.times[i]);
  // 5. One pass: the time, then the value of each observation.
  for (Integer i = 1; i <= n; ++i) {
    ws.location.counter = static_cast<std::uint32_t>(i);
    t.times[i] = storeReal(static_cast<Extended>(t.times[i]) - ws.timeOrigin);
    t.values[i] = storeReal(divideChecked(static_cast<Extended>(t.values[i]) - ws.valueMean, ws.valueScale));
  }
  ws.location.counter = 0;
}

void prepareAnalysis(WorkingSet& ws) {
  const Integer n = ws.observations.observationCount;
  for (Integer i = 1; i <= n; ++i) ws.bestPhases[i] = 0.0f;
  const Real count = storeReal(static_cast<Extended>(n));
  const Real square = powInteger(count, 2);
  ws.meritFactor = storeReal(divideChecked(1.0L, square));
  ws.bestMerit = 0.0f;
}

}  // namespace velkstan
