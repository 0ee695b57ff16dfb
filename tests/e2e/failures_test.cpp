// Runs that end with a failure report: what the console showed before it, the
// report's three lines, the console's owed line end after it, exit status 1,
// and what became of the two result files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

// The code line of a unit failure: the code and the class as status.
std::string unitCode(unsigned code, unsigned status) {
  char text[48];
  std::snprintf(text, sizeof text, "  Error Code%5u, Status  %04X", code, status);
  return text;
}
// The code line of an arithmetic failure: no status.
std::string arithmeticCode(unsigned code) {
  char text[32];
  std::snprintf(text, sizeof text, "  Error Code%5u", code);
  return text;
}

const std::string DIVIDE_BY_ZERO = "REAL divide by zero ";
const std::string INDEFINITE = "REAL Indefinite (uninitialized or previous error)";
const std::string OLD = "lines of an earlier run\r\n";

// What is in the directory before the run besides the data file.
enum class Before { Nothing, OldOutputs, MeritIsDirectory, PhasedIsDirectory, MeritReadOnly, PhasedReadOnly };
// What a result file is after the run.
enum class After { Absent, Untouched, Empty, Directory };

struct FailureCase {
  const char* name;
  std::optional<std::string> data;  // a.dat; none: no data file
  std::string answers;
  int shownThrough;  // the dialogue step whose console output precedes the report
  std::string message;
  std::string code;
  std::string location;
  bool owedLineEnd;  // the console still owes the CR LF of a line when the run ends
  Before before;
  After merit;
  After phased;
};

std::string standardAnswers(const char* fLow = "0", const char* fHigh = "1", const char* df = "0.5") {
  return answers({"a.dat", "g.out", "p.out", fLow, fHigh, df});
}

void prepare(const TempDir& dir, Before before) {
  switch (before) {
    case Before::Nothing:
      return;
    case Before::OldOutputs:
      dir.write("g.out", OLD);
      dir.write("p.out", OLD);
      return;
    case Before::MeritIsDirectory:
      std::filesystem::create_directory(dir / "g.out");
      return;
    case Before::PhasedIsDirectory:
      std::filesystem::create_directory(dir / "p.out");
      return;
    case Before::MeritReadOnly:
    case Before::PhasedReadOnly: {
      const char* name = before == Before::MeritReadOnly ? "g.out" : "p.out";
      dir.write(name, OLD);
      chmod((dir / name).c_str(), 0444);
      return;
    }
  }
}

void expectAfter(const TempDir& dir, const std::string& name, After after) {
  SCOPED_TRACE(name);
  switch (after) {
    case After::Absent:
      EXPECT_FALSE(dir.exists(name));
      return;
    case After::Untouched:
      EXPECT_EQ(dir.read(name), OLD);
      return;
    case After::Empty:
      ASSERT_TRUE(std::filesystem::is_regular_file(dir / name));
      EXPECT_EQ(dir.read(name), "");
      return;
    case After::Directory:
      EXPECT_TRUE(std::filesystem::is_directory(dir / name));
      EXPECT_TRUE(std::filesystem::is_empty(dir / name));
      return;
  }
}

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class RunFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailure, ReportsAndEndsTheRun) {
  const FailureCase& c = GetParam();
  // The superuser may write to a read-only file: those runs are made as an
  // ordinary user, for whom the directory is opened to everyone.
  const bool readOnly = c.before == Before::MeritReadOnly || c.before == Before::PhasedReadOnly;
  TempDir dir;
  if (c.data) dir.write("a.dat", *c.data);
  prepare(dir, c.before);
  if (readOnly) {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    if (const std::string why = unprivilegedCannotRun(dir.path()); !why.empty()) GTEST_SKIP() << why;
  }
  const RunResult r = runVelkstan(c.answers, {}, dir.path(), readOnly);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dialogueThrough(c.shownThrough) + report(c.message, c.code, c.location) +
                       (c.owedLineEnd ? "\r\n" : ""));
  expectAfter(dir, "g.out", c.merit);
  expectAfter(dir, "p.out", c.phased);
  if (c.data) {
    EXPECT_EQ(dir.read("a.dat"), *c.data);
  }
}

const std::string FOUR = four::data();
const std::string LONG_NAME(131, 'a');  // accepted as an answer, stored as its first 64 characters

// Failures at a prompt end the run with the answer's line read (or none), so
// nothing is owed on the console; later failures follow the blank line of
// step 11, whose CR LF the end of the run writes after the report.
INSTANTIATE_TEST_SUITE_P(
    Run, RunFailure,
    ::testing::Values(
        // Loading the data: the result files are not opened yet.
        FailureCase{"MissingDataFile", std::nullopt, standardAnswers(), 11, "File not found error in file a.dat",
                    unitCode(1032, 0x0A), location(12, FailureSite::OpenUnit, 4), true, Before::Nothing,
                    After::Absent, After::Absent},
        FailureCase{"MissingDataFileKeepsOldOutputs", std::nullopt, standardAnswers(), 11,
                    "File not found error in file a.dat", unitCode(1032, 0x0A),
                    location(12, FailureSite::OpenUnit, 4), true, Before::OldOutputs, After::Untouched,
                    After::Untouched},
        FailureCase{"MissingDataDirectory", FOUR, answers({"nodir/obs.dat", "g.out", "p.out", "0", "1", "0.5"}), 11,
                    "File not found error in file nodir/obs.dat", unitCode(1033, 0x0A),
                    location(12, FailureSite::OpenUnit, 4), true, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"LongNameCutInTheMessage", FOUR, answers({LONG_NAME, "g.out", "p.out", "0", "1", "0.5"}), 11,
                    join({"File not found error in file ", std::string(49, 'a')}), unitCode(1032, 0x0A),
                    location(12, FailureSite::OpenUnit, 4), true, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"LeadingBlankInName", FOUR, answers({" a.dat", "g.out", "p.out", "0", "1", "0.5"}), 11,
                    "File name error in file  a.dat", unitCode(1027, 0x07), location(12, FailureSite::OpenUnit, 4),
                    true, Before::Nothing, After::Absent, After::Absent},
        // LF alone does not end a line: "1\n0.25" is one field, the value of
        // the first observation.
        FailureCase{"DataFileWithLfLineEnds", std::string("0 1\n0.25 -1\n0.5 1\n0.75 -1\n"), standardAnswers(), 11,
                    "Data format error in file a.dat", unitCode(1236, 0x0E),
                    location(12, FailureSite::FreeFormat, 4, 1), true, Before::Nothing, After::Absent,
                    After::Absent},
        // N = 0: the merit factor 1/0.
        FailureCase{"EmptyDataFile", std::string(), standardAnswers(), 11, DIVIDE_BY_ZERO, arithmeticCode(2100),
                    location(14, FailureSite::Divide, NO_UNIT), true, Before::OldOutputs, After::Untouched,
                    After::Untouched},
        FailureCase{"DataFileOfBlankLines", std::string("\r\n   \r\n\r\n"), standardAnswers(), 11, DIVIDE_BY_ZERO,
                    arithmeticCode(2100), location(14, FailureSite::Divide, NO_UNIT), true, Before::Nothing,
                    After::Absent, After::Absent},
        // N = 1: the first normalised value is 0/0; a trailing unpaired time
        // is not an observation.
        FailureCase{"SingleObservation", std::string("5 1\r\n7\r\n"), standardAnswers(), 11, INDEFINITE,
                    arithmeticCode(2136), location(13, FailureSite::Divide, NO_UNIT, 1), true, Before::Nothing,
                    After::Absent, After::Absent},
        // Laying the grid: both result files are already created and stay empty.
        FailureCase{"ZeroStep", FOUR, standardAnswers("0", "1", "0"), 11, DIVIDE_BY_ZERO, arithmeticCode(2100),
                    location(16, FailureSite::Divide, NO_UNIT), true, Before::OldOutputs, After::Empty, After::Empty},
        FailureCase{"ZeroStepBetweenEqualBounds", FOUR, standardAnswers("1", "1", "0"), 11, INDEFINITE,
                    arithmeticCode(2136), location(16, FailureSite::Divide, NO_UNIT), true, Before::Nothing,
                    After::Empty, After::Empty},
        // 2147483647 is read as the REAL 2147483648, so the step count
        // 2147483648 does not fit in an INTEGER.
        FailureCase{"StepCountBeyondInteger", FOUR, standardAnswers("0", "2147483647", "1"), 11, INDEFINITE,
                    arithmeticCode(2136), location(16, FailureSite::TruncateToInteger, NO_UNIT), true,
                    Before::Nothing, After::Empty, After::Empty},
        // Opening the result files: access denied is class 11.
        FailureCase{"MeritFileIsADirectory", FOUR, standardAnswers(), 11, "Protected file error in file g.out",
                    unitCode(1035, 0x0B), location(15, FailureSite::OpenUnit, 9), true, Before::MeritIsDirectory,
                    After::Directory, After::Absent},
        FailureCase{"PhasedFileIsADirectory", FOUR, standardAnswers(), 11, "Protected file error in file p.out",
                    unitCode(1035, 0x0B), location(15, FailureSite::OpenUnit, 10), true, Before::PhasedIsDirectory,
                    After::Empty, After::Directory},
        FailureCase{"MeritFileReadOnly", FOUR, standardAnswers(), 11, "Protected file error in file g.out",
                    unitCode(1035, 0x0B), location(15, FailureSite::OpenUnit, 9), true, Before::MeritReadOnly,
                    After::Untouched, After::Absent},
        FailureCase{"PhasedFileReadOnly", FOUR, standardAnswers(), 11, "Protected file error in file p.out",
                    unitCode(1035, 0x0B), location(15, FailureSite::OpenUnit, 10), true, Before::PhasedReadOnly,
                    After::Empty, After::Untouched},
        // A number that cannot be read, at each frequency prompt.
        FailureCase{"BadNumberAtLowPrompt", FOUR, answers({"a.dat", "g.out", "p.out", "abc"}), 8,
                    "Data format error in file USER", unitCode(1236, 0x0E), location(8, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"BadNumberAtHighPrompt", FOUR, answers({"a.dat", "g.out", "p.out", "0", "1.5+3"}), 9,
                    "Data format error in file USER", unitCode(1236, 0x0E), location(9, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"BadNumberAtStepPrompt", FOUR, answers({"a.dat", "g.out", "p.out", "0", "1", "3.5E38"}), 10,
                    "Data format error in file USER", unitCode(1236, 0x0E), location(10, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        // The input ends where an answer is expected.
        FailureCase{"EndOfInputAtDataPrompt", FOUR, "", 4, "Operation error in file USER", unitCode(1298, 0x03),
                    location(4, FailureSite::ConsoleLine, 0), false, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"EndOfInputAtMeritPrompt", FOUR, answers({"a.dat"}), 5, "Operation error in file USER",
                    unitCode(1298, 0x03), location(5, FailureSite::ConsoleLine, 0), false, Before::Nothing,
                    After::Absent, After::Absent},
        FailureCase{"EndOfInputAtPhasedPrompt", FOUR, answers({"a.dat", "g.out"}), 6, "Operation error in file USER",
                    unitCode(1298, 0x03), location(6, FailureSite::ConsoleLine, 0), false, Before::Nothing,
                    After::Absent, After::Absent},
        FailureCase{"EndOfInputAtLowPrompt", FOUR, answers({"a.dat", "g.out", "p.out"}), 8,
                    "Operation error in file USER", unitCode(1298, 0x03), location(8, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"EndOfInputAtHighPrompt", FOUR, answers({"a.dat", "g.out", "p.out", "0"}), 9,
                    "Operation error in file USER", unitCode(1298, 0x03), location(9, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        // Empty lines are skipped while a number is awaited; the end of the
        // input then still fails.
        FailureCase{"EndOfInputAtStepPrompt", FOUR, answers({"a.dat", "g.out", "p.out", "0", "1", "", ""}), 10,
                    "Operation error in file USER", unitCode(1298, 0x03), location(10, FailureSite::FreeFormat, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        // A console line holds at most 131 characters.
        FailureCase{"OverlongNameLine", FOUR, answers({std::string(132, 'a'), "g.out", "p.out", "0", "1", "0.5"}), 4,
                    "Data format error in file USER", unitCode(1273, 0x0E), location(4, FailureSite::ConsoleLine, 0),
                    false, Before::Nothing, After::Absent, After::Absent},
        FailureCase{"OverlongNumberLine", FOUR, answers({"a.dat", "g.out", "p.out", "0", "1", std::string(132, '1')}),
                    10, "Data format error in file USER", unitCode(1273, 0x0E),
                    location(10, FailureSite::ConsoleLine, 0), false, Before::Nothing, After::Absent,
                    After::Absent}),
    [](const auto& p) { return std::string(p.param.name); });

// An unfolded phase beyond the REAL range ends the scan: 1e30 x 4e8 at the
// fifth point. The lines of the four points before it stay on the console and
// in the G(f) file (their phases are all 0: beyond 2^23 a REAL has no
// fraction, so every observation shares bin 1 and G is 0); the phased-data
// file stays empty.
TEST(ScanFailure, KeepsTheLinesWrittenBeforeIt) {
  TempDir dir;
  dir.write("a.dat", dataFile({{"0", "1"}, {"1e30", "-1"}, {"5e29", "2"}}));
  const RunResult r = runVelkstan(standardAnswers("0", "1e9", "1e8"), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string points[4] = {ZERO, ex("1.000000E+008"), ex("2.000000E+008"), ex("3.000000E+008")};
  std::string console = dialogueThrough(11);
  std::string merit;
  for (const std::string& f : points) {
    console += consoleLine(f, ZERO);
    merit += fileLine(f, ZERO);
  }
  EXPECT_EQ(r.out, join({console,
                         report("REAL math overflow ", arithmeticCode(2101),
                                location(17, FailureSite::StoreReal, NO_UNIT, 5)),
                         "\r\n"}));
  EXPECT_EQ(dir.read("g.out"), merit);
  ASSERT_TRUE(dir.exists("p.out"));
  EXPECT_EQ(dir.read("p.out"), "");
}

}  // namespace
}  // namespace velkstan::e2e
