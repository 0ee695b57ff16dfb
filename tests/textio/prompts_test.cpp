// Prompts and name entry: a prompt format interpreted into its
// record, the bytes that reach the console before and after a prompt, and a
// name taken whole from one console line into a 64-character field. The
// expected prompt texts and byte counts are spelled out by hand (each prompt is
// its format's quoted text, shown without the leading blank of 1X at the start
// of a line) rather than taken from the program's own format constants.
#include "textio/prompts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "support/fake_host.hpp"
#include "textio/failures.hpp"
#include "textio/free_format.hpp"
#include "textio/units.hpp"

namespace velkstan {
namespace {

using testing::FakeHost;

struct Rig {
  FakeHost host;
  TextIo io{host, ""};
  ConsoleLineState consoleState() { return io.console().state(); }
  void setConsoleState(ConsoleLineState s) { io.console().setState(s); }
};

struct PromptCase {
  std::string_view format;
  std::string_view shown;  // the prompt without the record's control blank
};
constexpr PromptCase PROMPTS[] = {
    {"(1X,'Enter Data Filename: '$)", "Enter Data Filename: "},
    {"(1X,'Enter G(f) Filename :'$)", "Enter G(f) Filename :"},
    {"(1X,'Enter Phased-Data Filename :'$)", "Enter Phased-Data Filename :"},
    {"(1X,'Minimum Test Frequency f(low): '$)", "Minimum Test Frequency f(low): "},
    {"(1X,'Maximum Test Frequency f(high): '$)", "Maximum Test Frequency f(high): "},
    {"(1X,'Frequency Step Df: '$)", "Frequency Step Df: "},
};
constexpr std::size_t SHOWN_LENGTHS[] = {21, 21, 28, 31, 32, 19};

std::string record(std::string_view format) {
  char text[128];
  const std::size_t n = interpretPromptFormat(format, text, sizeof text);
  return std::string(text, n);
}

std::string fieldText(const char (&field)[NAME_LENGTH]) { return std::string(field, NAME_LENGTH); }

// `text` filled with blanks to 64 characters.
std::string padded(std::string_view text) { return std::string(text) + std::string(NAME_LENGTH - text.size(), ' '); }

struct ExpectedFailure {
  std::uint16_t code;
  std::uint16_t status;
  std::string_view message;
};
constexpr ExpectedFailure USER_TOO_LONG{1273, 14, "Data format error in file USER"};
constexpr ExpectedFailure USER_END{1298, 3, "Operation error in file USER"};

// readName must fail with this unit failure of the console input (unit 0) and
// leave the field as it was.
void expectNameFailure(Rig& rig, const ExpectedFailure& expected) {
  char field[NAME_LENGTH];
  std::memset(field, 'Z', sizeof field);
  try {
    readName(rig.io, field);
    ADD_FAILURE() << "no failure; expected " << expected.code;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), expected.code);
    EXPECT_EQ(failure.status(), expected.status);
    EXPECT_EQ(failure.message(), expected.message);
    EXPECT_EQ(failure.unit(), 0);
  }
  EXPECT_EQ(fieldText(field), std::string(NAME_LENGTH, 'Z'));
}

// ---------------------------------------------------------------------------
// interpretPromptFormat

// The six prompt formats: one blank (1X) followed by the prompt text; the
// closing parenthesis after the $ is never read.
TEST(Prompts, SixPromptFormats) {
  for (std::size_t i = 0; i < std::size(PROMPTS); ++i) {
    SCOPED_TRACE(PROMPTS[i].format);
    EXPECT_EQ(PROMPTS[i].shown.size(), SHOWN_LENGTHS[i]);
    EXPECT_EQ(record(PROMPTS[i].format), " " + std::string(PROMPTS[i].shown));
  }
}

// The elements: nX appends n blanks (1 without a count), a quoted text is
// copied with '' standing for one apostrophe, commas and blanks outside quotes
// add nothing, letters in either case, $ ends the interpretation.
TEST(Prompts, FormatElements) {
  const struct {
    std::string_view format;
    std::string_view record;
  } cases[] = {
      {"(3X,'a''b'$)", "   a'b"},
      {"  ( 1x , 'Q' $)", " Q"},
      {"(X,'a'$)", " a"},
      {"('it''s'$)", "it's"},
      {"(2X'( :)'1X$)", "  ( :) "},
      {"(1X,'a'$'never')", " a"},
      {"(12X$)", "            "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(record(c.format), c.record);
  }
}

// ---------------------------------------------------------------------------
// showPrompt

// The bytes by the state before: an owed CR LF first and the record without
// its blank; at a line start the record without its blank; in mid-line the
// whole record. No line end follows, and the console is left MID_LINE.
TEST(Prompts, ShowPromptByConsoleState) {
  const struct {
    ConsoleLineState before;
    std::string_view prefix;
    bool withBlank;
  } states[] = {
      {ConsoleLineState::LINE_END_PENDING, "\r\n", false},
      {ConsoleLineState::AT_LINE_START, "", false},
      {ConsoleLineState::MID_LINE, "", true},
  };
  for (const auto& s : states) {
    for (const PromptCase& p : PROMPTS) {
      SCOPED_TRACE(static_cast<int>(s.before));
      SCOPED_TRACE(p.format);
      Rig rig;
      rig.setConsoleState(s.before);
      showPrompt(rig.io, p.format);
      EXPECT_EQ(rig.host.output, std::string(s.prefix) + (s.withBlank ? " " : "") + std::string(p.shown));
      EXPECT_EQ(rig.consoleState(), ConsoleLineState::MID_LINE);
      EXPECT_EQ(rig.host.inputPosition, 0u);
    }
  }
}

// The dialogue's name part for a.dat, g.out and p.out: the CR LF owed by the
// blank line, then each prompt at the start of a fresh line (the answers and
// their Enter are the terminal's echo, not the program's output).
TEST(Prompts, NameDialogueTranscript) {
  Rig rig;
  rig.host.input = "a.dat\r\ng.out\r\np.out\r\n";
  rig.setConsoleState(ConsoleLineState::LINE_END_PENDING);
  char data[NAME_LENGTH];
  char merit[NAME_LENGTH];
  char phased[NAME_LENGTH];
  showPrompt(rig.io, PROMPTS[0].format);
  readName(rig.io, data);
  showPrompt(rig.io, PROMPTS[1].format);
  readName(rig.io, merit);
  showPrompt(rig.io, PROMPTS[2].format);
  readName(rig.io, phased);
  EXPECT_EQ(rig.host.output, "\r\nEnter Data Filename: Enter G(f) Filename :Enter Phased-Data Filename :");
  EXPECT_EQ(fieldText(data), padded("a.dat"));
  EXPECT_EQ(fieldText(merit), padded("g.out"));
  EXPECT_EQ(fieldText(phased), padded("p.out"));
  EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
}

// ---------------------------------------------------------------------------
// readName

// The field receives the line exactly as typed (leading blanks, tabs, other
// control characters, letter case), filled with blanks or cut at 64; the line
// end is not part of it. The console is AT_LINE_START afterwards and nothing
// is written after a prompt (MID_LINE). No input beyond the line is read.
TEST(Prompts, ReadNameTakesTheLineAsTyped) {
  const std::string s64(64, 'n');
  const std::string s70 = std::string(64, 'a') + "bcdefg";
  const std::string s131 = std::string(64, 'c') + std::string(67, 'd');
  const struct {
    std::string line;
    std::string field;
  } cases[] = {
      {"a.dat", padded("a.dat")},
      {"  a.dat", padded("  a.dat")},
      {"A.Dat", padded("A.Dat")},
      {"a\tb", padded("a\tb")},
      {"a\rb", padded("a\rb")},  // a CR not followed by LF is a character
      {"a.dat 5", padded("a.dat 5")},
      {"", std::string(64, ' ')},
      {std::string(63, 'm'), std::string(63, 'm') + " "},
      {s64, s64},
      {s70, s70.substr(0, 64)},
      {s131, s131.substr(0, 64)},
  };
  for (std::string_view lineEnd : {"\r\n", "\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.line + std::string(lineEnd)));
      Rig rig;
      rig.host.input = c.line + std::string(lineEnd) + "next\r\n";
      rig.setConsoleState(ConsoleLineState::MID_LINE);
      char field[NAME_LENGTH];
      std::memset(field, 'Z', sizeof field);
      readName(rig.io, field);
      EXPECT_EQ(fieldText(field), c.field);
      EXPECT_EQ(rig.host.output, "");
      EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
      EXPECT_EQ(rig.host.inputPosition, c.line.size() + lineEnd.size());
    }
  }
}

// A line of 132 characters fails with 1273 before anything is stored (the CR
// of a CR LF line end does not count); 131 are accepted.
TEST(Prompts, ReadNameLineLimit) {
  for (std::string_view lineEnd : {"\r\n", "\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(lineEnd)));
    {
      Rig rig;
      rig.host.input = std::string(131, 'x') + std::string(lineEnd);
      char field[NAME_LENGTH];
      readName(rig.io, field);
      EXPECT_EQ(fieldText(field), std::string(64, 'x'));
    }
    {
      Rig rig;
      rig.host.input = std::string(132, 'x') + std::string(lineEnd);
      expectNameFailure(rig, USER_TOO_LONG);
    }
  }
  Rig rig;
  rig.host.input = std::string(200, 'x');
  expectNameFailure(rig, USER_TOO_LONG);
}

// The end of the input where a name line is expected: 1298, "Operation error
// in file USER", status 3; the field is left as it was.
TEST(Prompts, ReadNameAtEndOfInput) {
  for (std::string_view input : {"", "\x1A", "\x1A" "a.dat\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(input)));
    Rig rig;
    rig.host.input = std::string(input);
    rig.setConsoleState(ConsoleLineState::MID_LINE);
    expectNameFailure(rig, USER_END);
  }
}

// A last line without a line end is a line; a CR just before the end of the
// input is one of its characters.
TEST(Prompts, ReadNameLastLineWithoutLineEnd) {
  for (std::string_view input : {"a.dat", "a.dat\r"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(input)));
    Rig rig;
    rig.host.input = std::string(input);
    char field[NAME_LENGTH];
    readName(rig.io, field);
    EXPECT_EQ(fieldText(field), padded(input));
    expectNameFailure(rig, USER_END);
  }
}

// An answer line ending in Ctrl-Z gives the characters before it; the next
// console read meets the end of the input. Nothing after the Ctrl-Z is read.
TEST(Prompts, ReadNameCtrlZAtTheEnd) {
  Rig rig;
  rig.host.input = "a.dat\x1A\r\ng.out\r\n";
  char field[NAME_LENGTH];
  readName(rig.io, field);
  EXPECT_EQ(fieldText(field), padded("a.dat"));
  EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
  expectNameFailure(rig, USER_END);
  EXPECT_EQ(rig.host.inputPosition, 6u);
  // A number read meets the same end.
  FreeFormatReader reader(rig.io);
  try {
    reader.beginRead(CONSOLE_UNIT, false);
    Real value = 0.0f;
    reader.readReal(value);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), 1298);
  }
}

// The read begins by settling the console: CR LF from LINE_END_PENDING,
// nothing otherwise; afterwards AT_LINE_START.
TEST(Prompts, ReadNameSettlesTheConsole) {
  const struct {
    ConsoleLineState before;
    std::string_view written;
  } cases[] = {
      {ConsoleLineState::LINE_END_PENDING, "\r\n"},
      {ConsoleLineState::AT_LINE_START, ""},
      {ConsoleLineState::MID_LINE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    Rig rig;
    rig.host.input = "a.dat\r\n";
    rig.setConsoleState(c.before);
    char field[NAME_LENGTH];
    readName(rig.io, field);
    EXPECT_EQ(rig.host.output, c.written);
    EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
  }
}

// A line end settled at the read's begin is not owed again when the name read
// then fails: the end of the run writes no second CR LF.
TEST(Prompts, SettledLineEndNotOwedAfterFailure) {
  Rig rig;
  rig.setConsoleState(ConsoleLineState::LINE_END_PENDING);
  expectNameFailure(rig, USER_END);
  EXPECT_EQ(rig.host.output, "\r\n");
  EXPECT_NE(rig.consoleState(), ConsoleLineState::LINE_END_PENDING);
  closeAllUnits(rig.io);
  EXPECT_EQ(rig.host.output, "\r\n");
}

// Names and numbers share the console input line by line: the rest of a name
// line is discarded and the number read starts with the next line.
TEST(Prompts, NameThenNumber) {
  Rig rig;
  rig.host.input = "a.dat 0.7\r\n0.5\r\n";
  char field[NAME_LENGTH];
  readName(rig.io, field);
  EXPECT_EQ(fieldText(field), padded("a.dat 0.7"));
  showPrompt(rig.io, PROMPTS[3].format);
  FreeFormatReader reader(rig.io);
  reader.beginRead(CONSOLE_UNIT, false);
  Real value = 0.0f;
  ASSERT_EQ(reader.readReal(value), ReadResult::Stored);
  reader.endRead();
  EXPECT_EQ(value, 0.5f);
  EXPECT_EQ(rig.host.output, "Minimum Test Frequency f(low): ");
  EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
}

}  // namespace
}  // namespace velkstan
