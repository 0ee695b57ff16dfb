/*
 * Fills the observation table from the data file, normalises it in place and resets the best state
 * before a scan. loadObservations must run first, because the other two work on the count it sets.
 */
#include "analysis/observations.hpp"

#include "textio/free_format.hpp"

namespace velkstan {

void loadObservations(TextIo& io, WorkingSet& ws) {
  ObservationTable& t = ws.observations;
  openUnit(io, DATA_UNIT, {ws.dataFileName, NAME_LENGTH}, true);
  // A failure while the pairs are read, ended or the unit closed carries the
  // index of the last pair begun.
  std::uint32_t pair = 0;
  try {
    FreeFormatReader reader(io);
    reader.beginRead(DATA_UNIT, true);
    Integer i = 1;
    bool ended = false;
    for (; i <= MAX_OBSERVATIONS; ++i) {
      pair = static_cast<std::uint32_t>(i);
      // A file ending between time and value leaves i on the unfinished pair: five numbers stop at
      // i = 3 and count 2.
      if (reader.readReal(t.times[i]) == ReadResult::EndOfData ||
          reader.readReal(t.values[i]) == ReadResult::EndOfData) {
        ended = true;
        break;
      }
    }
    if (!ended) reader.endRead();
    t.observationCount = i - 1;
    closeUnit(io, DATA_UNIT);
  } catch (Failure& failure) {
    failure.setIndex(pair);
    throw;
  }
}

void normaliseTable(WorkingSet& ws) {
  ObservationTable& t = ws.observations;
  const auto n = static_cast<std::size_t>(t.observationCount);
  // Kept so that the scan can bring the best values back to the input scale.
  ws.normalisation = normaliseObservations({&t.times[1], n}, {&t.values[1], n});
}

void prepareAnalysis(WorkingSet& ws) {
  for (Integer i = 1; i <= ws.observations.observationCount; ++i) ws.best.phases[i] = 0.0f;
  ws.meritFactor = meritFactorOf(ws.observations.observationCount);
  ws.best.rule = BestFrequency{};
}

}  // namespace velkstan
