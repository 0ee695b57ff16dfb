// List-style line output: the opening blank, the separating blanks
// before numbers, lines broken at 80 columns before a field that does not fit,
// CR LF on files with the 512-byte transfer buffer, and the console line
// discipline with its owed CR LF. Expected lines are spelled out by hand from
// the line layout rules and the field texts of the number fields; none is
// taken from the code under test.
#include "textio/line_writer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/fake_host.hpp"
#include "textio/failures.hpp"
#include "textio/prompts.hpp"
#include "textio/units.hpp"
#include "support/lines.hpp"
#include "support/file_units.hpp"

namespace velkstan {
namespace {

using testing::MERIT_UNIT;
using testing::PHASED_UNIT;

using testing::nameField;

using testing::FakeHost;


// One item of a list line.
using Item = std::variant<std::string_view, Integer, Real>;

void putItems(ListLineWriter& w, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (const auto* t = std::get_if<std::string_view>(&item)) {
      w.putText(*t);
    } else if (const auto* i = std::get_if<Integer>(&item)) {
      w.putInteger(*i);
    } else {
      w.putReal(std::get<Real>(item));
    }
  }
}

// ---------------------------------------------------------------------------
// The table of whole lines (each expected text up to its last
// character; a file line is followed by CR LF).

struct WholeLine {
  const char* what;
  bool console;  // console (unit 0) or a file unit
  std::vector<Item> items;
  std::string_view expected;
};

const std::vector<WholeLine>& wholeLines() {
  static const std::vector<WholeLine> table = {
      {"G(f) file 0.05, 0.001234", false, {0.05f, 0.001234f}, "   5.000000E-002  1.234000E-003"},
      {"G(f) file 1.5, 0.0", false, {1.5f, 0.0f}, "          1.5000000          .0000000"},
      {"G(f) file 2.25, 12.5", false, {2.25f, 12.5f}, "          2.2500000        12.5000000"},
      {"console 0.05, 0.001234", true, {0.05f, 0.001234f}, "  5.000000E-002  1.234000E-003"},
      {"phased file 0.25, 12.34", false, {0.25f, 12.34f}, "   2.500000E-001        12.3400000"},
      {"phased file 0.0, -3.5", false, {0.0f, -3.5f}, "           .0000000        -3.5000000"},
      {"console input neurons 100", true, {std::string_view(" Number of input  neurons: "), Integer{100}},
       " Number of input  neurons:           100"},
      {"console output neurons 1", true, {std::string_view(" Number of output neurons: "), Integer{1}},
       " Number of output neurons:             1"},
      {"console fo 0.123", true, {std::string_view("The best frequency is:   fo= "), 0.123f},
       "The best frequency is:   fo=   1.230000E-001"},
      {"console fo 2.5", true, {std::string_view("The best frequency is:   fo= "), 2.5f},
       "The best frequency is:   fo=          2.5000000"},
      {"console one blank", true, {std::string_view(" ")}, " "},
      {"file one blank", false, {std::string_view(" ")}, "  "},
  };
  return table;
}

TEST(LineWriter, WholeLinesOfEachShape) {
  const auto& table = wholeLines();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const WholeLine& c = table[i];
    SCOPED_TRACE(c.what);
    FakeHost host;
    TextIo io(host, "");
    ListLineWriter w(io);
    if (c.console) {
      w.beginLine(CONSOLE_UNIT);
      putItems(w, c.items);
      w.endLine();
      // The first console line of the run: no CR LF in front, the opening blank
      // not shown, the line end owed.
      EXPECT_EQ(host.output, c.expected);
      EXPECT_EQ(io.console().state(), ConsoleLineState::LINE_END_PENDING);
    } else {
      openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
      w.beginLine(MERIT_UNIT);
      putItems(w, c.items);
      w.endLine();
      closeUnit(io, MERIT_UNIT);
      EXPECT_EQ(host.files.at("gf.out").bytes, std::string(c.expected) + "\r\n");
      EXPECT_EQ(host.output, "");
    }
  }
}

// The console shows the file's line one column to the left: the same items on
// the console and on a file differ only by the opening blank and the CR LF.
TEST(LineWriter, ConsoleShowsTheFileLineWithoutItsFirstCharacter) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  for (std::int16_t unit : {CONSOLE_UNIT, MERIT_UNIT}) {
    w.beginLine(unit);
    w.putReal(0.01f);
    w.putReal(0.25f);
    w.endLine();
  }
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.output, "  1.000000E-002  2.500000E-001");
  EXPECT_EQ(host.files.at("gf.out").bytes, "   1.000000E-002  2.500000E-001\r\n");
}

// ---------------------------------------------------------------------------
// Breaking edges, on a file unit so that every line and its CR LF is visible.

struct BreakCase {
  const char* what;
  std::vector<Item> items;
  std::vector<std::string> lines;  // each line of the file, without its CR LF
};

const std::string TEXT_100 = [] {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>('A' + i % 26);
  return s;
}();
const std::string TEXT_79(79, 'x');
const std::string TEXT_61(61, 'a');
const std::string TEXT_62(62, 'b');
const std::string TEXT_64(64, 'c');
const std::string TEXT_65(65, 'd');
const std::string TEXT_66(66, 'e');
const std::string TEXT_67(67, 'f');
const std::string TEXT_70(70, 'g');
const std::string TEXT_158(158, 'h');
const std::string TEXT_159(159, 'i');
constexpr std::string_view FIXED_15 = "        1.5000000";  // 1.5 in fixed form, 17 characters
constexpr std::string_view EXP_05 = " 5.000000E-001";       // 0.5 in exponent form, 14 characters
constexpr std::string_view INT_7 = "           7";          // 7 in 12 columns

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

const std::vector<BreakCase>& breakCases() {
  static const std::vector<BreakCase> table = {
      // A text of 100 characters splits at column 80 and goes on in column 2.
      {"text of 100 characters",
       {std::string_view(TEXT_100)},
       {" " + TEXT_100.substr(0, 79), " " + TEXT_100.substr(79)}},
      // Five fixed-form REALs: four fill columns 2 to 73, the fifth starts a new line.
      {"five fixed-form REALs",
       {1.5f, 1.5f, 1.5f, 1.5f, 1.5f},
       {cat({" ", " ", FIXED_15, " ", FIXED_15, " ", FIXED_15, " ", FIXED_15}), cat({" ", " ", FIXED_15})}},
      // Four fixed-form REALs: one line of 73 characters.
      {"four fixed-form REALs", {1.5f, 1.5f, 1.5f, 1.5f}, {cat({" ", " ", FIXED_15, " ", FIXED_15, " ", FIXED_15, " ", FIXED_15})}},
      // A fixed field that ends exactly in column 80 stays (room 18 > 17).
      {"fixed field ending in column 80", {std::string_view(TEXT_61), 1.5f}, {cat({" ", TEXT_61, " ", FIXED_15})}},
      // One column less room (17, not > 17): the field goes to the next line.
      {"fixed field one column too long",
       {std::string_view(TEXT_62), 1.5f},
       {cat({" ", TEXT_62}), cat({" ", " ", FIXED_15})}},
      // After a field ending in column 80, a non-empty text starts a new line.
      {"text after a field ending in column 80",
       {std::string_view(TEXT_61), 1.5f, std::string_view("z")},
       {cat({" ", TEXT_61, " ", FIXED_15}), " z"}},
      // After a field ending in column 80, a number starts a new line.
      {"number after a field ending in column 80",
       {std::string_view(TEXT_61), 1.5f, Integer{7}},
       {cat({" ", TEXT_61, " ", FIXED_15}), cat({" ", " ", INT_7})}},
      // A zero-length text on a full line changes nothing.
      {"empty text on a full line",
       {std::string_view(TEXT_79), std::string_view("")},
       {" " + TEXT_79}},
      {"empty text after a field ending in column 80",
       {std::string_view(TEXT_61), 1.5f, std::string_view(""), std::string_view("")},
       {cat({" ", TEXT_61, " ", FIXED_15})}},
      {"empty text on an empty line", {std::string_view("")}, {" "}},
      {"no items", {}, {" "}},
      // A text of exactly 79 characters fills the line; one more character breaks.
      {"text filling the line", {std::string_view(TEXT_79)}, {" " + TEXT_79}},
      {"text filling the line, then one character",
       {std::string_view(TEXT_79), std::string_view("y")},
       {" " + TEXT_79, " y"}},
      // A text that meets a partly used line is split at column 80.
      {"text split after a text",
       {std::string_view(TEXT_70), std::string_view("0123456789ABCDEFGHIJ")},
       {cat({" ", TEXT_70, "012345678"}), " 9ABCDEFGHIJ"}},
      // 158 characters fill two lines exactly; 159 need a third.
      {"text of 158 characters", {std::string_view(TEXT_158)}, {" " + TEXT_158.substr(0, 79), " " + TEXT_158.substr(79)}},
      {"text of 159 characters",
       {std::string_view(TEXT_159)},
       {" " + TEXT_159.substr(0, 79), " " + TEXT_159.substr(79, 79), " " + TEXT_159.substr(158)}},
      // INTEGER field, 12 wide: fits with room 13, breaks with room 12.
      {"integer ending in column 80", {std::string_view(TEXT_66), Integer{7}}, {cat({" ", TEXT_66, " ", INT_7})}},
      {"integer one column too long",
       {std::string_view(TEXT_67), Integer{7}},
       {cat({" ", TEXT_67}), cat({" ", " ", INT_7})}},
      // Exponent-form field, 14 wide: fits with room 15, breaks with room 14.
      {"exponent field ending in column 80", {std::string_view(TEXT_64), 0.5f}, {cat({" ", TEXT_64, " ", EXP_05})}},
      {"exponent field one column too long",
       {std::string_view(TEXT_65), 0.5f},
       {cat({" ", TEXT_65}), cat({" ", " ", EXP_05})}},
      // A text that follows a number touches its last character; a number
      // after a text gets one separating blank.
      {"text after a number", {1.5f, std::string_view("ab")}, {cat({" ", " ", FIXED_15, "ab"})}},
      {"number after a text", {std::string_view("n="), Integer{7}}, {cat({" ", "n=", " ", INT_7})}},
      // Text passes unchanged: trailing blanks, quotes and any byte.
      {"text unchanged", {std::string_view("'a'  \"\xff\x01 ")}, {" 'a'  \"\xff\x01 "}},
      // Negative and extreme INTEGERs in 12 columns.
      {"integer extremes",
       {Integer{-2147483647 - 1}, Integer{0}},
       {cat({" ", " ", " -2147483648", " ", "           0"})}},
  };
  return table;
}

TEST(LineWriter, BreakingEdgesOnAFile) {
  const auto& table = breakCases();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const BreakCase& c = table[i];
    SCOPED_TRACE(c.what);
    FakeHost host;
    TextIo io(host, "");
    ListLineWriter w(io);
    openUnit(io, PHASED_UNIT, nameField("ph.out"), false);
    w.beginLine(PHASED_UNIT);
    putItems(w, c.items);
    w.endLine();
    closeUnit(io, PHASED_UNIT);
    std::string expected;
    for (const std::string& line : c.lines) {
      ASSERT_LE(line.size(), LIST_LINE_WIDTH);
      expected += line + "\r\n";
    }
    EXPECT_EQ(host.files.at("ph.out").bytes, expected);
  }
}

// Nothing of a line reaches its unit while items are still being added; an
// item that breaks the line hands the completed part over at once.
TEST(LineWriter, ConsoleLineGoesOutOnlyWhenEnded) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  w.putText("abc");
  w.putReal(1.5f);
  w.putInteger(3);
  EXPECT_EQ(host.output, "");
  EXPECT_TRUE(host.outputWrites.empty());
  w.endLine();
  EXPECT_EQ(host.output, cat({"abc", " ", FIXED_15, " ", "           3"}));
  EXPECT_EQ(host.outputWrites, std::vector<std::size_t>{3 + 18 + 13});
}

// A broken console line: the first part goes out when the item breaks it (no
// CR LF in front, it being the first line), the second part with the owed
// CR LF in front, in one write.
TEST(LineWriter, BrokenConsoleLineOwesItsLineEnd) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  w.putText(TEXT_100);
  EXPECT_EQ(host.output, TEXT_100.substr(0, 79));
  w.endLine();
  EXPECT_EQ(host.output, TEXT_100.substr(0, 79) + "\r\n" + TEXT_100.substr(79));
  EXPECT_EQ(host.outputWrites, (std::vector<std::size_t>{79, 2 + 21}));
  EXPECT_EQ(io.console().state(), ConsoleLineState::LINE_END_PENDING);
}

TEST(LineWriter, FiveRealsOnTheConsoleBreakBeforeTheFifth) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  for (int i = 0; i < 5; ++i) w.putReal(1.5f);
  w.endLine();
  EXPECT_EQ(host.output, cat({" ", FIXED_15, " ", FIXED_15, " ", FIXED_15, " ", FIXED_15, "\r\n", " ", FIXED_15}));
}

// ---------------------------------------------------------------------------
// The console line discipline.

// Console lines from each state the console can be in:
//   AT_LINE_START: the line without its first character, no CR LF in front;
//   LINE_END_PENDING: CR LF, then the line without its first character, in ONE write;
//   MID_LINE: the whole line, opening blank included, with no CR LF in front.
// Every line leaves the line end owed. The first line of the program's run
// may hold one blank: nothing visible, but the next line is preceded by its CR LF.
TEST(ConsoleLineDiscipline, LinesFromEachState) {
  struct Case {
    const char* what;
    std::optional<ConsoleLineState> from;  // none: the console as a run begins
    std::vector<std::vector<std::string_view>> lines;  // the texts put on each line
    std::string_view output;
    std::optional<std::vector<std::size_t>> writes;  // the size of each write, when checked
  };
  const Case cases[] = {
      {"first line", std::nullopt, {{"first"}}, "first", std::vector<std::size_t>{5}},
      {"pending line end and line in one write", std::nullopt, {{"one"}, {"two"}, {"three"}},
       "one\r\ntwo\r\nthree", std::vector<std::size_t>{3, 5, 7}},
      {"mid-line", ConsoleLineState::MID_LINE, {{"abc"}}, " abc", std::vector<std::size_t>{4}},
      {"blank first line", std::nullopt, {{" "}, {}, {"x"}}, " \r\n\r\nx", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    TextIo io(host, "");
    ListLineWriter w(io);
    if (c.from) {
      io.console().setState(*c.from);
    } else {
      EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
    }
    for (const auto& texts : c.lines) {
      w.beginLine(CONSOLE_UNIT);
      for (std::string_view text : texts) w.putText(text);
      w.endLine();
    }
    EXPECT_EQ(host.output, c.output);
    if (c.writes) {
      EXPECT_EQ(host.outputWrites, *c.writes);
    }
    EXPECT_EQ(io.console().state(), ConsoleLineState::LINE_END_PENDING);
  }
}

// A prompt leaves MID_LINE; the following line stands right after it, whole.
TEST(ConsoleLineDiscipline, LineAfterAPrompt) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  w.putText(" ");
  w.endLine();
  showPrompt(io, "(1X,'Enter: '$)");
  EXPECT_EQ(io.console().state(), ConsoleLineState::MID_LINE);
  w.beginLine(CONSOLE_UNIT);
  w.putText("x");
  w.endLine();
  EXPECT_EQ(host.output, " \r\nEnter:  x");
}

// Console input begins: from LINE_END_PENDING the owed CR LF is written, from
// the other states nothing.
TEST(ConsoleLineDiscipline, ConsoleReadSettlesThePendingLineEnd) {
  {
    FakeHost host;
    TextIo io(host, "");
    io.console().setState(ConsoleLineState::LINE_END_PENDING);
    io.console().settleBeforeInput();
    EXPECT_EQ(host.output, "\r\n");
  }
  for (ConsoleLineState s : {ConsoleLineState::AT_LINE_START, ConsoleLineState::MID_LINE}) {
    FakeHost host;
    TextIo io(host, "");
    io.console().setState(s);
    io.console().settleBeforeInput();
    EXPECT_EQ(host.output, "");
    EXPECT_EQ(io.console().state(), s);
  }
}

// The CR LF that console input settles is owed no more: when the input then
// ends without a line (a failure), the end of the run does not write it again.
TEST(ConsoleLineDiscipline, SettledLineEndIsNotWrittenTwice) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  w.putText("line");
  w.endLine();
  io.console().settleBeforeInput();
  EXPECT_EQ(host.output, "line\r\n");
  endRun(io, EXIT_FAILURE_REPORT);
  EXPECT_EQ(host.output, "line\r\n");
}

// The end of the run writes the CR LF still owed by the last console line.
TEST(ConsoleLineDiscipline, EndOfRunWritesThePendingLineEnd) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  w.beginLine(CONSOLE_UNIT);
  w.putText("last");
  w.endLine();
  endRun(io, EXIT_CLOSING);
  EXPECT_EQ(host.output, "last\r\n");
}

// ---------------------------------------------------------------------------
// Device units: a result file opened under a device name writes CR LF before
// every line, its first included, the line without its first character, and
// the last line's CR LF at the close.

TEST(DeviceUnit, ConAsOutputWritesLineEndBeforeEveryLineAndAtClose) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("CON"), false);
  EXPECT_TRUE(host.files.empty());
  w.beginLine(MERIT_UNIT);
  w.putReal(0.05f);
  w.putReal(0.001234f);
  w.endLine();
  EXPECT_EQ(host.output, "\r\n  5.000000E-002  1.234000E-003");
  EXPECT_EQ(host.outputWrites, std::vector<std::size_t>{32});
  w.beginLine(MERIT_UNIT);
  w.putReal(1.5f);
  w.endLine();
  EXPECT_EQ(host.outputWrites, (std::vector<std::size_t>{32, 2 + 18}));
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.output, cat({"\r\n  5.000000E-002  1.234000E-003", "\r\n ", FIXED_15, "\r\n"}));
  EXPECT_TRUE(host.files.empty());
  // The console output's own line state is not touched by the device unit.
  EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
}

// A device unit writes every line at once, nothing held in a buffer, to
// standard output or, for "ERR", standard error; with no line written it
// writes nothing at its close.
TEST(DeviceUnit, LinesWrittenAtOnceToTheirStream) {
  struct Case {
    const char* name;
    std::int16_t unit;
    std::string_view text;
    int lines;
    bool toError;  // standard error, not standard output
    std::string_view afterLines;
    std::string_view afterClose;
  };
  const Case cases[] = {
      {"con.dat", PHASED_UNIT, "ab", 3, false, "\r\nab\r\nab\r\nab", "\r\nab\r\nab\r\nab\r\n"},
      {"err:", MERIT_UNIT, "e", 1, true, "\r\ne", "\r\ne\r\n"},
      {"CON", MERIT_UNIT, "", 0, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    TextIo io(host, "");
    ListLineWriter w(io);
    openUnit(io, c.unit, nameField(c.name), false);
    const std::string& stream = c.toError ? host.error : host.output;
    const std::string& other = c.toError ? host.output : host.error;
    for (int i = 0; i < c.lines; ++i) {
      w.beginLine(c.unit);
      w.putText(c.text);
      w.endLine();
      EXPECT_EQ(host.outputWrites.size(), c.toError ? 0u : static_cast<std::size_t>(i + 1));
    }
    EXPECT_EQ(stream, c.afterLines);
    closeUnit(io, c.unit);
    EXPECT_EQ(stream, c.afterClose);
    EXPECT_EQ(other, "");
  }
}

// ---------------------------------------------------------------------------
// File line end and the 512-byte transfer buffer.

// The file gf.out open on the merit unit, and one writer of its lines.
struct MeritFile {
  FakeHost host;
  TextIo io{host, ""};
  ListLineWriter w{io};

  MeritFile() { openUnit(io, MERIT_UNIT, nameField("gf.out"), false); }
  /// One line holding the text.
  void line(std::string_view text) {
    w.beginLine(MERIT_UNIT);
    w.putText(text);
    w.endLine();
  }
  const std::string& bytes() const { return host.files.at("gf.out").bytes; }
};

// Every line ends in CR LF, nothing follows the last one.
TEST(FileLines, EveryLineEndsInCrLfAndNothingFollows) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  w.beginLine(MERIT_UNIT);
  w.putText(" ");
  w.endLine();
  w.beginLine(MERIT_UNIT);
  w.putReal(0.05f);
  w.endLine();
  w.beginLine(MERIT_UNIT);
  w.endLine();
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.at("gf.out").bytes, "  \r\n   5.000000E-002\r\n \r\n");
}

// Lines go to the buffer; the file receives nothing until a piece does not fit
// or the unit is closed.
TEST(FileLines, BufferHeldUntilClose) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  for (int i = 0; i < 10; ++i) {
    w.beginLine(MERIT_UNIT);
    w.putReal(0.05f);
    w.putReal(0.001234f);
    w.endLine();
  }
  EXPECT_EQ(host.fileWrites, 0);
  EXPECT_EQ(host.files.at("gf.out").bytes, "");
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.fileWrites, 1);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "   5.000000E-002  1.234000E-003\r\n";
  EXPECT_EQ(host.files.at("gf.out").bytes, expected);
}

// The 512-byte edge, tested three ways. Seven lines of 62 characters and their
// CR LF fill 448 bytes; then a last line of 62, 63 or 64 characters:
//   62: 448 + 62 = 510, + 2 = 512 exactly: everything fits, nothing written;
//   63: the line fits (511), its CR LF does not: the 511 bytes go out first;
//   64: the line fits exactly (512), its CR LF does not: 512 bytes go out.
TEST(FileLines, FlushExactlyWhenThePieceDoesNotFit) {
  struct Case {
    std::size_t lastLineLength;
    int writesAfterLine;
    bool fileHoldsLastLine;  // the block written holds everything up to the last line's CR LF
  };
  const Case cases[] = {{62, 0, false}, {63, 1, true}, {64, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLineLength);
    MeritFile f;
    std::string expected;
    for (int i = 0; i < 7; ++i) {
      const std::string text(61, static_cast<char>('a' + i));
      f.line(text);
      expected += " " + text + "\r\n";
    }
    ASSERT_EQ(expected.size(), 448u);
    EXPECT_EQ(f.host.fileWrites, 0);
    const std::string text(c.lastLineLength - 1, 'z');
    f.line(text);
    const std::string last = " " + text;
    EXPECT_EQ(f.host.fileWrites, c.writesAfterLine);
    EXPECT_EQ(f.bytes(), c.fileHoldsLastLine ? expected + last : std::string());
    closeUnit(f.io, MERIT_UNIT);
    EXPECT_EQ(f.host.fileWrites, c.writesAfterLine + 1);
    EXPECT_EQ(f.bytes(), expected + last + "\r\n");
  }
}

// After 6 lines of 80 and their CR LF (492 bytes) a line of 20 fits exactly
// (512) and only its CR LF waits; a line of 21 (513) does not fit: the
// buffer is written first and the line goes whole into the emptied buffer.
TEST(FileLines, LinePieceThatDoesNotFitFlushesFirst) {
  struct Case {
    std::size_t lastLineLength;
    bool lineReachesFile;  // the first block written holds the last line
  };
  const Case cases[] = {{20, true}, {21, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastLineLength);
    MeritFile f;
    std::string expected;
    for (int i = 0; i < 6; ++i) {
      f.line(TEXT_79);
      expected += " " + TEXT_79 + "\r\n";
    }
    ASSERT_EQ(expected.size(), 492u);
    const std::string last = " " + std::string(c.lastLineLength - 1, c.lineReachesFile ? 'q' : 'r');
    f.line(std::string_view(last).substr(1));
    EXPECT_EQ(f.host.fileWrites, 1);
    EXPECT_EQ(f.bytes(), c.lineReachesFile ? expected + last : expected);
    closeUnit(f.io, MERIT_UNIT);
    EXPECT_EQ(f.host.fileWrites, 2);
    EXPECT_EQ(f.bytes(), expected + last + "\r\n");
  }
}

// A long run of G(f) lines: the file receives blocks of at most 512 bytes and
// ends up holding every line exactly.
TEST(FileLines, ManyLinesAcrossBlocks) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    w.beginLine(MERIT_UNIT);
    w.putReal(2.25f);
    w.putReal(12.5f);
    w.endLine();
    expected += "          2.2500000        12.5000000\r\n";
    // Whatever has reached the file is a prefix of the expected bytes, made of
    // whole blocks of the buffer (a multiple of 39-byte lines here, since 13
    // lines = 507 bytes fill a block and the 14th line does not fit).
    const std::string& bytes = host.files.at("gf.out").bytes;
    EXPECT_EQ(bytes, expected.substr(0, bytes.size()));
    EXPECT_EQ(bytes.size() % (13 * 39), 0u);
  }
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.at("gf.out").bytes, expected);
}

// A line started but not ended is ended (CR LF) when its file unit is
// closed, and at the end of the run, which also writes out the buffer of a
// file still open.
TEST(FileLines, StartedLineIsEndedAtCloseAndAtTheEndOfTheRun) {
  struct Case {
    const char* what;
    bool endOfRun;  // the run ends with the unit open; otherwise the unit is closed
    std::vector<std::string_view> endedLines;
    std::string_view expected;
  };
  const Case cases[] = {
      {"close", false, {}, " half\r\n"},
      {"end of run", true, {"done"}, " done\r\n half\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeritFile f;
    for (std::string_view text : c.endedLines) f.line(text);
    f.w.beginLine(MERIT_UNIT);
    f.w.putText("half");
    if (c.endOfRun) {
      endRun(f.io, EXIT_CLOSING);
    } else {
      closeUnit(f.io, MERIT_UNIT);
    }
    EXPECT_EQ(f.bytes(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Failures of the writes.

// A write that transfers nothing ends the run with "Device full" (1028, class
// 8) naming the unit's file.
TEST(LineWriterFailure, FullDeviceWhenTheBufferIsWrittenOut) {
  FakeHost host;
  TextIo io(host, "");
  ListLineWriter w(io);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  host.failFileWriteNumber = 1;
  try {
    for (int i = 0; i < 20; ++i) {
      w.beginLine(MERIT_UNIT);
      w.putReal(2.25f);
      w.putReal(12.5f);
      w.endLine();
    }
    FAIL() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.message(), "Device full error in file gf.out");
    EXPECT_EQ(f.code(), 1028);
    EXPECT_EQ(f.status(), 8);
    EXPECT_EQ(f.unit(), MERIT_UNIT);
  }
  const UnitRecord* unit = io.findRecord(MERIT_UNIT);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->errorClass, 8);
  EXPECT_EQ(unit->errorCode, 1028);
}

}  // namespace
}  // namespace velkstan
