#include "analysis/merit.hpp"

namespace velkstan {

Integer binOf(Integer hiddenCount, Real phase) {
  // REAL(hiddenCount) x phase is exact in the extended format and is not
  // rounded before the truncation.
  const Integer below = truncateToInteger(static_cast<Extended>(hiddenCount) * phase);
  if (below >= 0) return below + 1;
  // phase + 1.0 is exact in the extended format for -1 < phase < 0.
  return truncateToInteger(static_cast<Extended>(hiddenCount) * (static_cast<Extended>(phase) + 1.0L)) + 1;
}

Real evaluateFrequency(WorkingSet& ws, Real f) {
  const ObservationTable& t = ws.observations;
  const Integer n = t.observationCount;
  // 1. Fold: the phase relative to the first observation of the table, the
  //    fractional part with the sign of the unfolded phase (exact).
  for (Integer i = 1; i <= n; ++i) {
    ws.rawPhase = storeReal((static_cast<Extended>(t.times[i]) - t.times[1]) * f);
    ws.phases[i] = storeReal(static_cast<Extended>(ws.rawPhase) - truncateReal(ws.rawPhase));
  }
  // 2. Reset the bins; the output weights keep their values.
  for (Integer j = 1; j <= ws.hiddenCount; ++j) {
    ws.hiddenWeights[j] = 0.0f;
    ws.hiddenHits[j] = 0;
  }
  // 3. Present the observations in table order.
  for (Integer i = 1; i <= n; ++i) {
    const Integer b = binOf(ws.hiddenCount, ws.phases[i]);
    ws.binIndex = b;
    ws.hiddenHits[b] = ws.hiddenHits[b] + 1;
    ws.updateRate = storeReal(divideChecked(1.0L, static_cast<Extended>(ws.hiddenHits[b])));
    ws.weightChange = storeReal(-((static_cast<Extended>(ws.hiddenWeights[b]) - t.values[i]) * ws.updateRate));
    ws.hiddenWeights[b] = storeReal(static_cast<Extended>(ws.hiddenWeights[b]) + ws.weightChange);
    ws.outputWeights[b] = storeReal(
        divideChecked(divideChecked(static_cast<Extended>(ws.hiddenWeights[b]), ws.updateRate), ws.hiddenCountReal));
  }
  // 4. The output sum, stored after every bin.
  ws.outputSum = 0.0f;
  for (Integer j = 1; j <= ws.hiddenCount; ++j) {
    ws.outputSum = storeReal(ws.outputSum + static_cast<Extended>(ws.hiddenWeights[j]) * ws.outputWeights[j]);
  }
  // 5. The merit: the REAL power, then the product rounded at its store.
  const Real power = velkstan::pow(ws.outputSum, ws.hiddenCountReal);
  ws.merit = storeReal(static_cast<Extended>(power) * ws.meritFactor);
  return ws.merit;
}

}  // namespace velkstan
