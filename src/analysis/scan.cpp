#include "analysis/scan.hpp"

#include "analysis/merit.hpp"
#include "analysis/network.hpp"
#include "analysis/results.hpp"

namespace velkstan {

void scanFrequencies(ListLineWriter& writer, WorkingSet& ws) {
  const std::int64_t points = gridPointCount(ws);
  for (std::int64_t k = 1; k <= points; ++k) {
    ws.location.counter = static_cast<std::uint32_t>(k);
    ws.trialIndex = static_cast<Integer>(k);
    ws.trialFrequency = trialFrequencyOf(ws, ws.trialIndex);
    const Real merit = evaluateFrequency(ws, ws.trialFrequency);
    considerBest(ws, ws.trialFrequency, merit);
    writeMeritLine(writer, ws.trialFrequency, merit);
  }
  ws.location.counter = 0;
}

}  // namespace velkstan
