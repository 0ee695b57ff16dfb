#include "analysis/results.hpp"

#include "textio/units.hpp"

namespace velkstan {

void restoreBestValues(WorkingSet& ws) {
  const ObservationTable& t = ws.observations;
  for (Integer i = 1; i <= t.observationCount; ++i) {
    ws.bestValues[i] = storeReal(static_cast<Extended>(t.values[i]) * ws.valueScale + ws.valueMean);
  }
  ws.bestValuesSet = true;
}

void considerBest(WorkingSet& ws, Real f, Real merit) {
  if (compareReal(merit, ws.bestMerit) != Ordering::Greater) return;
  ws.bestFrequency = f;
  ws.bestMerit = merit;
  for (Integer i = 1; i <= ws.observations.observationCount; ++i) ws.bestPhases[i] = ws.phases[i];
  restoreBestValues(ws);
}

void writeMeritFields(ListLineWriter& writer, const NumberField& frequency, const NumberField& merit) {
  for (const std::int16_t unit : {CONSOLE_UNIT, MERIT_UNIT}) {
    writer.beginLine(unit);
    writer.putField(frequency);
    writer.putField(merit);
    writer.endLine();
  }
}

void writeMeritLine(ListLineWriter& writer, Real f, Real merit) {
  writeMeritFields(writer, formatRealField(f), formatRealField(merit));
}

void writePhasedData(ListLineWriter& writer, const WorkingSet& ws) {
  for (Integer i = 1; i <= ws.observations.observationCount; ++i) {
    writer.beginLine(PHASED_UNIT);
    writer.putReal(ws.bestPhases[i]);
    writer.putReal(ws.bestValues[i]);
    writer.endLine();
  }
}

}  // namespace velkstan
