#include "analysis/velk1.hpp"

#include <optional>

#include "analysis/observations.hpp"
#include "analysis/results.hpp"
#include "textio/failures.hpp"
#include "textio/free_format.hpp"
#include "textio/line_writer.hpp"
#include "textio/prompts.hpp"

namespace velkstan {

namespace {

constexpr std::string_view BANNER[6] = {
    "*=============== VELKSTAN =================*",
    "|   Artificial Neural Network for Period   |",
    "|  Search for Unevenly Spaced Time Series  |",
    "*------------------------------------------*",
    "| VELKSTAN: period search by phase binning |",
    "*==========================================*",
};
static_assert(BANNER[0].size() == BANNER_WIDTH && BANNER[1].size() == BANNER_WIDTH &&
              BANNER[2].size() == BANNER_WIDTH && BANNER[3].size() == BANNER_WIDTH &&
              BANNER[4].size() == BANNER_WIDTH && BANNER[5].size() == BANNER_WIDTH);

constexpr std::string_view PROMPT_DATA = "(1X,'Enter Data Filename: '$)";
constexpr std::string_view PROMPT_MERIT = "(1X,'Enter G(f) Filename :'$)";
constexpr std::string_view PROMPT_PHASED = "(1X,'Enter Phased-Data Filename :'$)";
constexpr std::string_view PROMPT_LOW = "(1X,'Minimum Test Frequency f(low): '$)";
constexpr std::string_view PROMPT_HIGH = "(1X,'Maximum Test Frequency f(high): '$)";
constexpr std::string_view PROMPT_STEP = "(1X,'Frequency Step Df: '$)";

constexpr std::string_view DASHES_44 = "--------------------------------------------";
constexpr std::string_view DASHES_46 = "----------------------------------------------";
constexpr std::string_view SUMMARY_TITLE = "---- SUMMARY OF THE ADOPTED MESOSTRUCTURE ----";
static_assert(DASHES_44.size() == 44 && DASHES_46.size() == 46 && SUMMARY_TITLE.size() == 46);
static_assert(CLOSING_MESSAGE.size() == 41);

void textLine(ListLineWriter& w, std::string_view text) {
  w.beginLine(CONSOLE_UNIT);
  w.putText(text);
  w.endLine();
}

void countLine(ListLineWriter& w, std::string_view text, Integer value) {
  w.beginLine(CONSOLE_UNIT);
  w.putText(text);
  w.putInteger(value);
  w.endLine();
}

void readFrequency(TextIo& io, std::string_view prompt, Real& target) {
  showPrompt(io, prompt);
  FreeFormatReader reader(io);
  reader.beginRead(CONSOLE_UNIT, false);
  reader.readReal(target);
  reader.endRead();
}

// The run in its fixed order; `step` tells the failure report which step was
// under way.
void runSteps(TextIo& io, WorkingSet& ws, const ScanOptions& scan, std::uint16_t& step) {
  ListLineWriter w(io);
  std::optional<FrequencyGrid> grid;
  // 1-3. The banner between two blank lines.
  step = 1;
  textLine(w, " ");
  step = 2;
  for (const std::string_view line : BANNER) textLine(w, line);
  step = 3;
  textLine(w, " ");
  // 4-6. The three names.
  step = 4;
  showPrompt(io, PROMPT_DATA);
  readName(io, ws.dataFileName);
  step = 5;
  showPrompt(io, PROMPT_MERIT);
  readName(io, ws.meritFileName);
  step = 6;
  showPrompt(io, PROMPT_PHASED);
  readName(io, ws.phasedFileName);
  // 7. A line of dashes under the names.
  step = 7;
  textLine(w, DASHES_44);
  // 8-10. The three frequency figures.
  step = 8;
  readFrequency(io, PROMPT_LOW, ws.fLow);
  step = 9;
  readFrequency(io, PROMPT_HIGH, ws.fHigh);
  step = 10;
  readFrequency(io, PROMPT_STEP, ws.df);
  // 11. A blank line before the loading.
  step = 11;
  textLine(w, " ");
  // 12-14. The observations.
  step = 12;
  loadObservations(io, ws);
  step = 13;
  normaliseTable(ws);
  step = 14;
  prepareAnalysis(ws);
  // 15. Both result files are created (an existing file is emptied), the
  //     G(f) file first; a phased-data file that is the data file is refused
  //     before the G(f) file is emptied.
  step = 15;
  const NewUnit results[] = {{MERIT_UNIT, {ws.meritFileName, NAME_LENGTH}},
                             {PHASED_UNIT, {ws.phasedFileName, NAME_LENGTH}}};
  openNewUnits(io, results);
  // 16-17. The network, the grid and the scan.
  step = 16;
  ws.shape = sizeNetwork(ws.observations.observationCount);
  grid = FrequencyGrid::stepped(ws.fLow, ws.fHigh, ws.df);
  step = 17;
  scanFrequencies(w, ws, *grid, scan);
  // 18. The summary.
  step = 18;
  textLine(w, " ");
  textLine(w, " ");
  textLine(w, SUMMARY_TITLE);
  textLine(w, " ");
  countLine(w, " Number of input  neurons: ", ws.observations.observationCount);
  countLine(w, " Number of hidden neurons: ", ws.shape.hiddenCount);
  countLine(w, " Number of output neurons: ", 1);
  textLine(w, " ");
  textLine(w, DASHES_46);
  textLine(w, " ");
  w.beginLine(CONSOLE_UNIT);
  w.putText("The best frequency is:   fo= ");
  w.putReal(ws.best.rule.frequency);
  w.endLine();
  textLine(w, " ");
  // 19-20. The phased data, then both files closed.
  step = 19;
  writePhasedData(w, ws);
  step = 20;
  closeUnit(io, PHASED_UNIT);
  closeUnit(io, MERIT_UNIT);
  // 21. The closing message.
  step = 21;
  writeClosingMessage(io, CLOSING_MESSAGE);
}

}  // namespace

int velk1(TextIo& io, WorkingSet& ws, const char* no87, const ScanOptions& scan) {
  echoNo87(io, no87);
  // The step under way is the console's, which keeps it with every piece it
  // gathers.
  std::uint16_t& step = io.console().position().step;
  step = 0;
  try {
    runSteps(io, ws, scan, step);
    return endRun(io, EXIT_CLOSING);
  } catch (const Failure& failure) {
    FailureLocation where;
    where.step = step;
    where.site = static_cast<std::uint16_t>(failure.site());
    where.unit = failure.unit();
    where.counter = failure.index();
    writeFailureReport(io, failure, where);
    return endRun(io, EXIT_FAILURE_REPORT);
  }
}

}  // namespace velkstan
