// Failure reports and termination: the class texts, the system
// error classes, failUnit's message, the report's exact bytes (line end,
// "? Error: " line, code line with its 5-character decimal and hexadecimal
// fields, location line), the closing message after the owed CR LF, endRun and
// the NO87 echo. The expected texts are spelled out here, not taken from the
// code's constants, so that a changed constant is caught.
#include "textio/failures.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_host.hpp"
#include "textio/line_writer.hpp"
#include "textio/units.hpp"
#include "support/lines.hpp"
#include "support/file_units.hpp"

#include "support/failures.hpp"

namespace velkstan {
namespace {

using testing::DATA_UNIT;
using testing::MERIT_UNIT;

using testing::nameField;
using testing::writeLine;

using testing::FakeHost;

// The closing message of the run: 28 blanks and "....done!!..." (41 characters).
const std::string CLOSING = std::string(28, ' ') + "....done!!...";

// Four upper-case hexadecimal digits (the site number is diagnostic only; the
// tests take it from the failure rather than fixing its value).
std::string hex4(std::uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}

using velkstan::testing::failureOf;

// ---------------------------------------------------------------------------
// The classes.

TEST(ErrorClasses, Texts) {
  const std::string_view texts[19] = {
      "",           "Hard data",   "Device name", "Operation",      "File system",    "Device offline", "Lost file",
      "File name",  "Device full", "Unknown device", "File not found", "Protected file", "File in use",
      "File not open", "Data format", "Line too long", "Locking",     "List directed",  "Blocking",
  };
  for (int i = 0; i <= 18; ++i) {
    SCOPED_TRACE(i);
    const std::string_view text = errorClassText(static_cast<ErrorClass>(i));
    EXPECT_EQ(text, texts[i]);
    EXPECT_LE(text.size(), 14u);
  }
  EXPECT_EQ(errorClassText(static_cast<ErrorClass>(19)), "");
  EXPECT_EQ(errorClassText(static_cast<ErrorClass>(255)), "");
}

// The class of each file-service error number 1..18 (the system error table).
TEST(ErrorClasses, SystemErrorClasses) {
  const std::uint8_t expected[19] = {0, 3, 10, 10, 4, 11, 4, 4, 4, 4, 4, 14, 4, 14, 4, 9, 4, 4, 4};
  for (std::uint16_t n = 1; n <= 18; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(static_cast<int>(systemErrorClass(n)), expected[n]);
  }
}

// ---------------------------------------------------------------------------
// failUnit.

TEST(FailUnit, RecordsAndRaisesWithTheClassAsStatus) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  UnitRecord& unit = *io.findUnit(MERIT_UNIT, false);
  const Failure f = failureOf([&] { failUnit(unit, ErrorClass::DeviceFull, 1028, FailureSite::WriteUnit); });
  EXPECT_EQ(f.message(), "Device full error in file gf.out");
  EXPECT_EQ(f.code(), 1028);
  EXPECT_EQ(f.status(), 8);
  EXPECT_EQ(f.site(), FailureSite::WriteUnit);
  EXPECT_EQ(f.unit(), MERIT_UNIT);
  EXPECT_EQ(unit.errorClass, 8);
  EXPECT_EQ(unit.errorCode, 1028);
}

// The console units show the name USER.
TEST(FailUnit, ConsoleUnitsNameUser) {
  FakeHost host;
  TextIo io(host, "");
  struct Case {
    ErrorClass errorClass;
    std::uint16_t code;
    std::string_view message;
  };
  const Case cases[] = {
      {ErrorClass::DataFormat, 1236, "Data format error in file USER"},
      {ErrorClass::DataFormat, 1273, "Data format error in file USER"},
      {ErrorClass::ListDirected, 1281, "List directed error in file USER"},
      {ErrorClass::Operation, 1298, "Operation error in file USER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const Failure f = failureOf([&] { failUnit(io.consoleInput(), c.errorClass, c.code, FailureSite::ReadUnit); });
    EXPECT_EQ(f.message(), c.message);
    EXPECT_EQ(f.code(), c.code);
    EXPECT_EQ(f.status(), static_cast<std::uint16_t>(c.errorClass));
    EXPECT_EQ(f.unit(), CONSOLE_UNIT);
  }
  const Failure f = failureOf([&] { failUnit(io.consoleOutput(), ErrorClass::DeviceFull, 1028, FailureSite::WriteUnit); });
  EXPECT_EQ(f.message(), "Device full error in file USER");
}

// A unit with no stored name shows nothing after " error in file ".
TEST(FailUnit, NoNameShowsNothingAfterTheText) {
  UnitRecord unit;
  unit.unitNumber = DATA_UNIT;
  const Failure f = failureOf([&] { failUnit(unit, ErrorClass::Operation, 1269, FailureSite::OpenUnit); });
  EXPECT_EQ(f.message(), "Operation error in file ");
  EXPECT_EQ(f.message().size(), 24u);
  EXPECT_EQ(f.status(), 3);
}

// The message is cut at 78 characters, inside the name; 77 and 78 stay whole.
TEST(FailUnit, MessageLimit) {
  std::string name;
  for (int i = 0; i < 80; ++i) name += static_cast<char>('a' + i % 26);
  // "File not found error in file " is 29 characters: names of 48, 49, 50, 80.
  for (std::size_t length : {48u, 49u, 50u, 80u}) {
    SCOPED_TRACE(length);
    UnitRecord unit;
    std::memcpy(unit.fileName, name.data(), length);
    unit.fileNameLength = length;
    unit.hasName = true;
    const Failure f = failureOf([&] { failUnit(unit, ErrorClass::FileNotFound, 1032, FailureSite::OpenUnit); });
    const std::size_t kept = length < 49 ? length : 49;
    EXPECT_EQ(f.message(), "File not found error in file " + name.substr(0, kept));
    EXPECT_EQ(f.message().size(), 29 + kept);
  }
}

// ---------------------------------------------------------------------------
// The report.

struct ReportCase {
  const char* what;
  std::string_view message;
  std::uint16_t code;
  std::uint16_t status;
  FailureLocation where;
  std::string_view expected;
};

TEST(FailureReport, LayoutBytes) {
  const ReportCase cases[] = {
      {"unit failure 1032",
       "File not found error in file OBS.DAT",
       1032,
       10,
       {15, 0x0201, 4, 0},
       "\r\n"
       "? Error: File not found error in file OBS.DAT\r\n"
       "  Error Code 1032, Status  000A\r\n"
       "PC = 000F: 0201; SS = 0004, FP = 0000, SP = 0000\r\n"},
      {"arithmetic failure, no status",
       "REAL Indefinite (uninitialized or previous error)",
       2136,
       0,
       {17, 0x0101, Failure::NO_UNIT, 0x0001ABCD},
       "\r\n"
       "? Error: REAL Indefinite (uninitialized or previous error)\r\n"
       "  Error Code 2136\r\n"
       "PC = 0011: 0101; SS = FFFF, FP = 0001, SP = ABCD\r\n"},
      // A message with a blank at its end keeps it.
      {"trailing blank kept",
       "REAL divide by zero ",
       2100,
       0,
       {0, 0, 0, 0xFFFFFFFFu},
       "\r\n"
       "? Error: REAL divide by zero \r\n"
       "  Error Code 2100\r\n"
       "PC = 0000: 0000; SS = 0000, FP = FFFF, SP = FFFF\r\n"},
      {"file name 1027",
       "File name error in file  gf.out",
       1027,
       7,
       {9, 0x0201, 9, 0},
       "\r\n"
       "? Error: File name error in file  gf.out\r\n"
       "  Error Code 1027, Status  0007\r\n"
       "PC = 0009: 0201; SS = 0009, FP = 0000, SP = 0000\r\n"},
      {"list directed, status 0011",
       "List directed error in file USER",
       1281,
       17,
       {13, 0x0206, 0, 1},
       "\r\n"
       "? Error: List directed error in file USER\r\n"
       "  Error Code 1281, Status  0011\r\n"
       "PC = 000D: 0206; SS = 0000, FP = 0000, SP = 0001\r\n"},
      // The decimal field at its edges: 0 (four blanks and 0), 9, 10000, 65535.
      {"code 0", "m", 0, 0, {}, "\r\n? Error: m\r\n  Error Code    0\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n"},
      {"code 9", "m", 9, 0, {}, "\r\n? Error: m\r\n  Error Code    9\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n"},
      {"code 10000 and status FFFF",
       "m",
       10000,
       0xFFFF,
       {},
       "\r\n? Error: m\r\n  Error Code10000, Status  FFFF\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n"},
      {"code 65535, status 1",
       "m",
       65535,
       1,
       {},
       "\r\n? Error: m\r\n  Error Code65535, Status  0001\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n"},
      // An empty message still gives the message line.
      {"empty message", "", 2000, 0, {}, "\r\n? Error: \r\n  Error Code 2000\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n"},
      {"storage failure",
       "no room in heap ",
       2001,
       0,
       {16, 0x0205, 9, 0},
       "\r\n? Error: no room in heap \r\n  Error Code 2001\r\nPC = 0010: 0205; SS = 0009, FP = 0000, SP = 0000\r\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    TextIo io(host, "");
    writeFailureReport(io, Failure(c.message, c.code, c.status, FailureSite::None), c.where);
    EXPECT_EQ(host.output, c.expected);
    // Written straight to standard output in one piece, not to standard error.
    EXPECT_EQ(host.outputWrites.size(), 1u);
    EXPECT_EQ(host.error, "");
  }
}

// A message of 80 characters (the most a Failure holds) is written whole.
TEST(FailureReport, LongestMessage) {
  FakeHost host;
  TextIo io(host, "");
  const std::string message(80, 'M');
  writeFailureReport(io, Failure(message, 1032, 10, FailureSite::None), {});
  EXPECT_EQ(host.output, "\r\n? Error: " + message +
                             "\r\n  Error Code 1032, Status  000A\r\nPC = 0000: 0000; SS = 0000, FP = 0000, SP = 0000\r\n");
}

// The report does not change the console's line state: from LINE_END_PENDING
// the owed CR LF is still written at the end of the run, after the report.
TEST(FailureReport, LeavesTheConsoleLineState) {
  for (ConsoleLineState s :
       {ConsoleLineState::AT_LINE_START, ConsoleLineState::LINE_END_PENDING, ConsoleLineState::MID_LINE}) {
    FakeHost host;
    TextIo io(host, "");
    io.console().setState(s);
    writeFailureReport(io, Failure("m", 1, 0, FailureSite::None), {});
    EXPECT_EQ(io.console().state(), s);
  }
}

// The whole missing-data-file run end: the blank line before the open (the
// console shows nothing of it), the report, the pending CR LF at the end; the
// output files are not created; the run ends with the failure status 1.
TEST(FailureReport, MissingDataFileEndToEnd) {
  FakeHost host;
  TextIo io(host, "");
  writeLine(io, CONSOLE_UNIT, "");  // a line holding only its opening blank
  const Failure f = failureOf([&] { openUnit(io, DATA_UNIT, nameField("OBS.DAT"), true); });
  FailureLocation where;
  where.step = 14;
  where.site = static_cast<std::uint16_t>(f.site());
  where.unit = f.unit();
  writeFailureReport(io, f, where);
  EXPECT_EQ(endRun(io, EXIT_FAILURE_REPORT), 1);
  EXPECT_EQ(host.output,
            std::string("\r\n") +
            "? Error: File not found error in file OBS.DAT\r\n"
            "  Error Code 1032, Status  000A\r\n"
            "PC = 000E: " + hex4(where.site) + "; SS = 0004, FP = 0000, SP = 0000\r\n"
            "\r\n");
  EXPECT_TRUE(host.files.empty());
}

// A full device on the G(f) file at its close: the report names the file and
// shows 1028 with status 0008; the console's owed CR LF follows.
TEST(FailureReport, DeviceFullEndToEnd) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  writeLine(io, MERIT_UNIT, "line");
  writeLine(io, CONSOLE_UNIT, "line");
  host.failFileWriteNumber = 1;
  const Failure f = failureOf([&] { closeUnit(io, MERIT_UNIT); });
  FailureLocation where;
  where.step = 20;
  where.site = static_cast<std::uint16_t>(f.site());
  where.unit = f.unit();
  writeFailureReport(io, f, where);
  EXPECT_EQ(endRun(io, EXIT_FAILURE_REPORT), 1);
  EXPECT_EQ(host.output,
            std::string("line") +
            "\r\n"
            "? Error: Device full error in file gf.out\r\n"
            "  Error Code 1028, Status  0008\r\n"
            "PC = 0014: " + hex4(where.site) + "; SS = 0009, FP = 0000, SP = 0000\r\n"
            "\r\n");
}

// End of input at the name question: the report for USER with status 0003.
TEST(FailureReport, EndOfInputAtTheNameQuestion) {
  FakeHost host;
  TextIo io(host, "");
  writeLine(io, CONSOLE_UNIT, " ");
  const Failure f = failureOf([&] { openUnit(io, DATA_UNIT, std::string(NAME_LENGTH, ' '), true); });
  const FailureLocation where{14, static_cast<std::uint16_t>(f.site()), f.unit(), 0};
  writeFailureReport(io, f, where);
  EXPECT_EQ(endRun(io, EXIT_FAILURE_REPORT), 1);
  EXPECT_EQ(host.output,
            std::string(" File name missing or blank - Please enter name\r\n") +
            "\r\n"
            "UNIT 4? "
            "\r\n"
            "? Error: Operation error in file USER\r\n"
            "  Error Code 1298, Status  0003\r\n"
            "PC = 000E: " + hex4(where.site) + "; SS = 0000, FP = 0000, SP = 0000\r\n");
}

// ---------------------------------------------------------------------------
// The closing message and the end of the run.

// After the blank summary line: its line end, the 41 characters, CR LF; the
// end of the run writes nothing more and gives status 0.
TEST(ClosingMessage, AfterAPendingLineEnd) {
  FakeHost host;
  TextIo io(host, "");
  writeLine(io, CONSOLE_UNIT, "summary");
  writeLine(io, CONSOLE_UNIT, " ");
  host.output.clear();
  host.outputWrites.clear();
  writeClosingMessage(io, CLOSING);
  EXPECT_EQ(host.output, "\r\n" + CLOSING + "\r\n");
  EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
  EXPECT_EQ(endRun(io, EXIT_CLOSING), 0);
  EXPECT_EQ(host.output, "\r\n" + CLOSING + "\r\n");
}

// The first character of the message is written too (it is no control character).
TEST(ClosingMessage, FirstCharacterWritten) {
  FakeHost host;
  TextIo io(host, "");
  writeClosingMessage(io, "xyz ");
  EXPECT_EQ(host.output, "xyz \r\n");
}

// The closing message clears failures recorded on the console units.
TEST(ClosingMessage, ClearsConsoleFailures) {
  FakeHost host;
  TextIo io(host, "");
  io.consoleInput().errorClass = 14;
  io.consoleInput().errorCode = 1236;
  io.consoleOutput().errorClass = 8;
  io.consoleOutput().errorCode = 1028;
  writeClosingMessage(io, CLOSING);
  EXPECT_EQ(io.consoleInput().errorClass, 0);
  EXPECT_EQ(io.consoleInput().errorCode, 0);
  EXPECT_EQ(io.consoleOutput().errorClass, 0);
  EXPECT_EQ(io.consoleOutput().errorCode, 0);
}

// endRun closes every unit and writes nothing more when no line end is owed.
TEST(EndRun, ClosesEveryUnitQuietly) {
  FakeHost host;
  TextIo io(host, "");
  endRun(io, EXIT_CLOSING);
  EXPECT_EQ(io.recordCount(), 0u);
  EXPECT_EQ(host.output, "");
}

// A console input that failed in mid-line has the rest of that line read and
// dropped at the end of the run, and no more.
TEST(EndRun, FailedConsoleInputDropsTheRestOfItsLine) {
  FakeHost host;
  host.input = "rest of line\r\nnext line\r\n";
  TextIo io(host, "");
  (void)failureOf([&] { failUnit(io.consoleInput(), ErrorClass::DataFormat, 1236, FailureSite::ReadUnit); });
  endRun(io, EXIT_FAILURE_REPORT);
  EXPECT_EQ(host.inputPosition, std::string_view("rest of line\r\n").size());
}

// ---------------------------------------------------------------------------
// The NO87 echo at start-up.

TEST(EchoNo87, Table) {
  struct Case {
    const char* value;  // null: the variable is not set
    std::string_view output;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {" ", ""},
      {"     ", ""},
      {"x", "x\r\n"},
      {"NO87", "NO87\r\n"},
      {"   coprocessor off", "coprocessor off\r\n"},  // leading blanks dropped
      {"a b  ", "a b  \r\n"},                          // trailing and inner blanks kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    FakeHost host;
    TextIo io(host, "");
    echoNo87(io, c.value);
    EXPECT_EQ(host.output, c.output);
    EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
  }
}

// The echo stands before the first console line, which still has no CR LF in front.
TEST(EchoNo87, FirstConsoleLineAfterTheEcho) {
  FakeHost host;
  TextIo io(host, "");
  echoNo87(io, "on");
  writeLine(io, CONSOLE_UNIT, " ");
  writeLine(io, CONSOLE_UNIT, "banner");
  EXPECT_EQ(host.output, "on\r\n \r\nbanner");
}

}  // namespace
}  // namespace velkstan
