// Units and files: the unit table with its two console units,
// openUnit with the name rules, the device names, the blank-name list from the
// command line and the "UNIT n? " question, the transfer buffer, scratch files
// and closeUnit. Every failure is caught as a Failure and checked for its code,
// its status and the exact bytes of its message. The host is the in-memory
// FakeHost; the real host is exercised in host_files_test.cpp.
#include "textio/units.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_host.hpp"
#include "textio/failures.hpp"
#include "textio/line_writer.hpp"
#include "support/failures.hpp"
#include "support/lines.hpp"
#include "support/file_units.hpp"

namespace velkstan {
namespace {

using testing::DATA_UNIT;
using testing::MERIT_UNIT;
using testing::PHASED_UNIT;

using testing::Caught;
using testing::catchFailure;
using testing::nameField;
using testing::writeLine;

using testing::FakeHost;

constexpr std::string_view NAME_MISSING_LINE = "File name missing or blank - Please enter name\r\n";
static_assert(NAME_MISSING_LINE.size() == 46 + 2);

const std::string BLANK_FIELD(NAME_LENGTH, ' ');

Caught openFailure(TextIo& io, std::int16_t unit, std::string_view name, bool existing) {
  return catchFailure([&] { openUnit(io, unit, name, existing); });
}

// ---------------------------------------------------------------------------
// The unit table at start-up.

TEST(UnitTable, ConsoleUnitsAtStartUp) {
  FakeHost host;
  TextIo io(host, "");
  EXPECT_EQ(io.recordCount(), 2u);
  UnitRecord& in = io.consoleInput();
  UnitRecord& out = io.consoleOutput();
  EXPECT_EQ(in.name(), "USER");
  EXPECT_EQ(out.name(), "USER");
  EXPECT_TRUE(in.isDevice && in.isOpen && in.reading);
  EXPECT_TRUE(out.isDevice && out.isOpen && !out.reading);
  EXPECT_EQ(in.stream, STANDARD_INPUT);
  EXPECT_EQ(out.stream, STANDARD_OUTPUT);
  EXPECT_EQ(in.unitNumber, CONSOLE_UNIT);
  EXPECT_EQ(out.unitNumber, CONSOLE_UNIT);
  EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
  // Unit 0: a read uses the console input, a write the console output.
  EXPECT_EQ(io.findUnit(CONSOLE_UNIT, true), &in);
  EXPECT_EQ(io.findUnit(CONSOLE_UNIT, false), &out);
  EXPECT_EQ(io.findRecord(CONSOLE_UNIT), nullptr);
  EXPECT_EQ(io.findUnit(DATA_UNIT, true), nullptr);
  // The name list is empty with its once-only flag set.
  EXPECT_EQ(io.nameList().length, 0u);
  EXPECT_TRUE(io.nameList().commandLineUnused);
}

TEST(UnitTable, NewestFirst) {
  FakeHost host;
  host.files["obs.dat"].bytes = "1 2\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, nameField("obs.dat"), true);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  ASSERT_EQ(io.recordCount(), 4u);
  EXPECT_EQ(io.recordAt(0).unitNumber, MERIT_UNIT);
  EXPECT_EQ(io.recordAt(1).unitNumber, DATA_UNIT);
  closeUnit(io, DATA_UNIT);
  ASSERT_EQ(io.recordCount(), 3u);
  EXPECT_EQ(io.recordAt(0).unitNumber, MERIT_UNIT);
  EXPECT_EQ(io.findRecord(DATA_UNIT), nullptr);
}

// Unit 0 is never opened or closed; closing a unit that is not open is no failure.
TEST(UnitTable, UnitZeroAndUnopenedUnits) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, CONSOLE_UNIT, nameField("gf.out"), false);
  EXPECT_EQ(io.recordCount(), 2u);
  EXPECT_TRUE(host.files.empty());
  closeUnit(io, CONSOLE_UNIT);
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(io.recordCount(), 2u);
  EXPECT_EQ(host.output, "");
}

// The record storage is a fixed table: when it is full the run ends with the
// storage failure, "no room in heap " (16 characters), code 2001, no status.
TEST(UnitTable, StorageFailureWhenTheTableIsFull) {
  FakeHost host;
  TextIo io(host, "");
  std::int16_t unit = 20;
  for (std::size_t i = io.recordCount(); i < MAX_UNITS; ++i, ++unit) {
    std::string name = std::to_string(unit);
    name.insert(0, 1, 'f');  // not "f" + ...: GCC 12 warns of a false overlap there at -O2
    openUnit(io, unit, nameField(name), false);
  }
  const Caught c = openFailure(io, unit, nameField("one.more"), false);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "no room in heap ");
  EXPECT_EQ(c.code, 2001);
  EXPECT_EQ(c.status, 0);
}

// The command-line text is taken when at most 79 characters long.
TEST(UnitTable, CommandLineLimit) {
  FakeHost host;
  const std::string t79(79, 'a');
  const std::string t80(80, 'a');
  TextIo io79(host, t79);
  EXPECT_EQ(io79.commandLine(), t79);
  EXPECT_FALSE(io79.commandLineTooLong());
  TextIo io80(host, t80);
  EXPECT_TRUE(io80.commandLineTooLong());
}

// ---------------------------------------------------------------------------
// Opening files.

// A data file that is not there: class 10, the name without its trailing
// blanks; 1032 when the file does not exist, 1033 when its directory does
// not (the slash is accepted).
TEST(OpenUnit, MissingDataFileOrDirectory) {
  struct Case {
    const char* name;
    const char* message;
    int code;
    int systemError;
  };
  const Case cases[] = {
      {"OBS.DAT", "File not found error in file OBS.DAT", 1032, 2},
      {"nodir/obs.dat", "File not found error in file nodir/obs.dat", 1033, 3},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeHost host;
    TextIo io(host, "");
    const Caught c = openFailure(io, DATA_UNIT, nameField(t.name), true);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.message, t.message);
    EXPECT_EQ(c.code, t.code);
    EXPECT_EQ(c.status, 0x000A);
    EXPECT_EQ(c.unit, DATA_UNIT);
    const UnitRecord* unit = io.findRecord(DATA_UNIT);
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->isOpen);
    EXPECT_EQ(unit->errorClass, 10);
    EXPECT_EQ(unit->errorCode, t.code);
    EXPECT_EQ(unit->systemError, t.systemError);
    EXPECT_TRUE(host.files.empty());
  }
}

// An existing data file is opened for reading and writing, and is not changed
// by its open and close.
TEST(OpenUnit, ExistingDataFileIsNotChanged) {
  FakeHost host;
  host.files["obs.dat"].bytes = "1 2\r\n3 4\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, nameField("obs.dat"), true);
  UnitRecord* unit = io.findUnit(DATA_UNIT, true);
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->isOpen && unit->reading && !unit->isDevice);
  EXPECT_EQ(unit->name(), "obs.dat");
  const FakeHost::Handle& h = host.handles.at(unit->stream);
  EXPECT_TRUE(h.canRead && h.canWrite);
  closeUnit(io, DATA_UNIT);
  EXPECT_EQ(host.files.at("obs.dat").bytes, "1 2\r\n3 4\r\n");
  EXPECT_TRUE(host.handles.empty());
}

// A FIFO, pipe or device is opened once, with only the access its unit needs:
// reading for the data file, writing for a result file, which is not created
// (emptied) first. A regular file gets the usual attempts.
TEST(OpenUnit, NonRegularFileOpenedOnceWithTheAccessItNeeds) {
  FakeHost host;
  host.files["d.fifo"] = {"1 2\r\n", false, false, false};
  host.files["p.fifo"] = {"kept", false, false, false};
  host.files["obs.dat"].bytes = "1 2\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, nameField("d.fifo"), true);
  openUnit(io, MERIT_UNIT, nameField("p.fifo"), false);
  openUnit(io, 11, nameField("obs.dat"), true);
  using Open = std::pair<std::string, OpenAccess>;
  const std::vector<Open> expected = {{"d.fifo", OpenAccess::ReadOnly},
                                      {"p.fifo", OpenAccess::WriteOnly},
                                      {"obs.dat", OpenAccess::ReadWrite}};
  EXPECT_EQ(host.opens, expected);
  EXPECT_EQ(host.files.at("p.fifo").bytes, "kept");
  endRun(io, EXIT_CLOSING);
}

// A new file that is a file opened to be read, under any of its names, is
// refused as a protected file (1035, class 11) before it is emptied. Files
// that are not regular, and device names, are exempt.
TEST(OpenUnit, ResultFileThatIsTheDataFileIsRefused) {
  struct Case {
    const char* data;
    const char* result;
    bool refused;
  };
  const Case cases[] = {
      {"obs.dat", "obs.dat", true},  {"obs.dat", "link.dat", true}, {"link.dat", "obs.dat", true},
      {"obs.dat", "other.dat", false}, {"tty", "tty", false},       {"CON", "CON", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " " + c.result);
    FakeHost host;
    host.files["obs.dat"].bytes = "1 2\r\n";
    host.files["tty"] = {"", false, false, false};
    host.links["link.dat"] = "obs.dat";
    TextIo io(host, "");
    openUnit(io, DATA_UNIT, nameField(c.data), true);
    closeUnit(io, DATA_UNIT);
    const Caught f = openFailure(io, MERIT_UNIT, nameField(c.result), false);
    EXPECT_EQ(f.thrown, c.refused);
    if (c.refused) {
      EXPECT_EQ(f.message, std::string("Protected file error in file ") + c.result);
      EXPECT_EQ(f.code, 1035);
      EXPECT_EQ(f.status, 0x000B);
    }
    endRun(io, EXIT_FAILURE_REPORT);
    EXPECT_EQ(host.files.at("obs.dat").bytes, "1 2\r\n");
  }
}

// A read-only data file opens at the third attempt (reading only).
TEST(OpenUnit, ReadOnlyDataFileOpensForReading) {
  FakeHost host;
  host.files["obs.dat"] = {"1 2\r\n", true, false};
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, nameField("obs.dat"), true);
  UnitRecord* unit = io.findUnit(DATA_UNIT, true);
  ASSERT_NE(unit, nullptr);
  const FakeHost::Handle& h = host.handles.at(unit->stream);
  EXPECT_TRUE(h.canRead);
  EXPECT_FALSE(h.canWrite);
  closeUnit(io, DATA_UNIT);
  EXPECT_EQ(host.files.at("obs.dat").bytes, "1 2\r\n");
}

// An output file that cannot be written, a read-only file or a directory:
// 1035, status 000B; what the file held stays.
TEST(OpenUnit, UnwritableOutputFile) {
  struct Case {
    const char* name;
    std::int16_t unit;
    FakeHost::File file;
  };
  const Case cases[] = {
      {"gf.out", MERIT_UNIT, {"old", true, false}},
      {"outdir", PHASED_UNIT, {"", false, true}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    FakeHost host;
    host.files[t.name] = t.file;
    TextIo io(host, "");
    const Caught c = openFailure(io, t.unit, nameField(t.name), false);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.message, std::string("Protected file error in file ") + t.name);
    EXPECT_EQ(c.code, 1035);
    EXPECT_EQ(c.status, 0x000B);
    EXPECT_EQ(host.files.at(t.name).bytes, t.file.bytes);
  }
}

// A read-only phased-data file: the G(f) file has already been created and
// stays empty after the run ends.
TEST(OpenUnit, ReadOnlyPhasedFileLeavesMeritFileEmpty) {
  FakeHost host;
  host.files["gf.out"].bytes = "old G(f) lines\r\n";
  host.files["ph.out"] = {"old", true, false};
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  const Caught c = openFailure(io, PHASED_UNIT, nameField("ph.out"), false);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.code, 1035);
  endRun(io, EXIT_FAILURE_REPORT);
  EXPECT_EQ(host.files.at("gf.out").bytes, "");
  EXPECT_EQ(host.files.at("ph.out").bytes, "old");
}

// An existing output file is emptied and then holds only this run's lines.
TEST(OpenUnit, ExistingOutputFileIsEmptied) {
  FakeHost host;
  host.files["gf.out"].bytes = std::string(2000, 'o');
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  EXPECT_EQ(host.files.at("gf.out").bytes, "");
  UnitRecord* unit = io.findUnit(MERIT_UNIT, false);
  ASSERT_NE(unit, nullptr);
  EXPECT_FALSE(unit->reading);
  writeLine(io, MERIT_UNIT, "new");
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.at("gf.out").bytes, " new\r\n");
}

// A refused creation fails with its system error: error code 1030 + n and the
// class of the system error table.
TEST(OpenUnit, SystemErrorTable) {
  struct Case {
    std::uint16_t n;
    std::uint16_t errorClass;
    std::string_view text;
  };
  const Case cases[] = {
      {1, 3, "Operation"},       {2, 10, "File not found"},  {3, 10, "File not found"}, {4, 4, "File system"},
      {5, 11, "Protected file"}, {6, 4, "File system"},      {7, 4, "File system"},     {8, 4, "File system"},
      {9, 4, "File system"},     {10, 4, "File system"},     {11, 14, "Data format"},   {12, 4, "File system"},
      {13, 14, "Data format"},   {14, 4, "File system"},     {15, 9, "Unknown device"}, {16, 4, "File system"},
      {17, 4, "File system"},    {18, 4, "File system"},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(e.n);
    FakeHost host;
    host.refuseCreate = e.n;
    TextIo io(host, "");
    const Caught c = openFailure(io, MERIT_UNIT, nameField("gf.out"), false);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.message, std::string(e.text) + " error in file gf.out");
    EXPECT_EQ(c.code, 1030 + e.n);
    EXPECT_EQ(c.status, e.errorClass);
    const UnitRecord* unit = io.findRecord(MERIT_UNIT);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->systemError, e.n);
  }
}

// The stored name: trailing blanks dropped, leading and inner blanks kept.
TEST(OpenUnit, StoredNameDropsTrailingBlanks) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "gf.out");
  EXPECT_EQ(host.files.count("gf.out"), 1u);
  openUnit(io, PHASED_UNIT, "ph.out", false);  // a name with no blanks at all
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "ph.out");
}

// A name with a rejected character fails with 1027 and class 7; the message
// shows the name as stored. Nothing is created.
TEST(OpenUnit, RejectedNames) {
  struct Case {
    std::string field;
    std::string message;
  };
  const std::vector<Case> cases = {
      // A leading blank gives two blanks in a row after " error in file ".
      {nameField(" gf.out"), "File name error in file  gf.out"},
      {nameField("gf .out"), "File name error in file gf .out"},
      {nameField("a\"b"), "File name error in file a\"b"},
      {nameField("a*b"), "File name error in file a*b"},
      {nameField("a+b"), "File name error in file a+b"},
      {nameField("a,b"), "File name error in file a,b"},
      {nameField("a;b"), "File name error in file a;b"},
      {nameField("a=b"), "File name error in file a=b"},
      {nameField("a?b"), "File name error in file a?b"},
      {nameField(std::string("a\0b", 3)), std::string("File name error in file a\0b", 27)},
      {nameField("a\x01" "b"), "File name error in file a\x01" "b"},
      {nameField("a\tb"), "File name error in file a\tb"},
      {nameField("a\x1f" "b"), "File name error in file a\x1f" "b"},
      {nameField("a\x7f" "b"), "File name error in file a\x7f" "b"},
      {nameField("a\xfd" "b"), "File name error in file a\xfd" "b"},
      {nameField("a\xfe" "b"), "File name error in file a\xfe" "b"},
      {nameField("a\xff" "b"), "File name error in file a\xff" "b"},
      // A rejected character makes even a device name a failure.
      {nameField("CON*"), "File name error in file CON*"},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(e.message);
    FakeHost host;
    TextIo io(host, "");
    const Caught c = openFailure(io, MERIT_UNIT, e.field, false);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.message, e.message);
    EXPECT_EQ(c.code, 1027);
    EXPECT_EQ(c.status, 0x0007);
    EXPECT_TRUE(host.files.empty());
    EXPECT_EQ(host.output, "");
  }
}

// Every other character is accepted: the slash, the backslash, the colon and
// the codes 128 to 252.
TEST(OpenUnit, AcceptedNameCharacters) {
  const std::vector<std::string> names = {
      "dir/gf.out", "C:\\gf.out", "a:b", "a\x80" "b", "a\xfc" "b", "~!@#$%^&()[]{}'`-_.", "a.b.c",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    FakeHost host;
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, nameField(name), false);
    EXPECT_EQ(host.files.count(name), 1u);
    closeUnit(io, MERIT_UNIT);
  }
}

// A long name is cut so that the whole message is 78 characters; the cut
// falls inside the name.
TEST(OpenUnit, LongNameCutInTheMessage) {
  std::string name;
  for (int i = 0; i < 64; ++i) name += static_cast<char>('A' + i % 26);
  {
    FakeHost host;
    TextIo io(host, "");
    const Caught c = openFailure(io, DATA_UNIT, name, true);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.code, 1032);
    EXPECT_EQ(c.message.size(), 78u);
    EXPECT_EQ(c.message, "File not found error in file " + name.substr(0, 78 - 29));
    EXPECT_EQ(io.findRecord(DATA_UNIT)->name(), name);  // the stored name is whole
  }
  {
    FakeHost host;
    TextIo io(host, "");
    const std::string rejected = "*" + name.substr(1);
    const Caught c = openFailure(io, MERIT_UNIT, rejected, false);
    ASSERT_TRUE(c.thrown);
    EXPECT_EQ(c.code, 1027);
    EXPECT_EQ(c.message.size(), 78u);
    EXPECT_EQ(c.message, "File name error in file " + rejected.substr(0, 78 - 24));
  }
  {
    // Exactly at the limit (29 + 49 = 78) and one below: nothing cut.
    for (std::size_t length : {48u, 49u}) {
      FakeHost host;
      TextIo io(host, "");
      const Caught c = openFailure(io, DATA_UNIT, nameField(name.substr(0, length)), true);
      EXPECT_EQ(c.message, "File not found error in file " + name.substr(0, length));
    }
  }
}

// Opening a unit that is already open first closes it, kept.
TEST(OpenUnit, ReopeningClosesFirst) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("a.out"), false);
  writeLine(io, MERIT_UNIT, "first");
  openUnit(io, MERIT_UNIT, nameField("b.out"), false);
  EXPECT_EQ(host.files.at("a.out").bytes, " first\r\n");
  EXPECT_EQ(io.recordCount(), 3u);
  writeLine(io, MERIT_UNIT, "second");
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.at("b.out").bytes, " second\r\n");
}

// ---------------------------------------------------------------------------
// Device names.

TEST(DeviceNames, SelectTheStandardStreams) {
  struct Case {
    std::string_view name;
    bool existing;
    int stream;
  };
  const Case cases[] = {
      {"CON", false, STANDARD_OUTPUT},   {"con", false, STANDARD_OUTPUT},  {"CON:", false, STANDARD_OUTPUT},
      {"con.dat", false, STANDARD_OUTPUT}, {"Con.", false, STANDARD_OUTPUT}, {"USER", false, STANDARD_OUTPUT},
      {"user.txt", false, STANDARD_OUTPUT}, {"CON", true, STANDARD_INPUT},  {"user:", true, STANDARD_INPUT},
      {"ERR", false, STANDARD_ERROR},    {"err.log", false, STANDARD_ERROR}, {"ERR", true, STANDARD_ERROR},
      {"a.b:", false, -1},  // a colon last: only the colon is dropped, "a.b" is no device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.files["a.b:"];  // so that the non-device case opens as a file
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, nameField(c.name), c.existing);
    UnitRecord* unit = io.findUnit(MERIT_UNIT, c.existing);
    ASSERT_NE(unit, nullptr);
    if (c.stream < 0) {
      EXPECT_FALSE(unit->isDevice);
    } else {
      EXPECT_TRUE(unit->isDevice);
      EXPECT_EQ(unit->stream, c.stream);
      EXPECT_EQ(unit->name(), c.name);
    }
    EXPECT_TRUE(host.handles.empty() || c.stream < 0);
    closeUnit(io, MERIT_UNIT);
  }
}

// Names that are no device: more than 4 characters before the full stop,
// a directory in front, another name.
TEST(DeviceNames, NotDevices) {
  const std::vector<std::string_view> names = {"C:\\CON.DAT", "CONS", "USERS", "dir/con", "CO", "ERR1", ".con",
                                               "prn.x.y",     "LPT2", "AUX",   "NUL"};
  for (std::string_view name : names) {
    SCOPED_TRACE(name);
    FakeHost host;
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, nameField(name), false);
    UnitRecord* unit = io.findUnit(MERIT_UNIT, false);
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->isDevice);
    EXPECT_EQ(host.files.count(std::string(name)), 1u);
  }
}

// LINE is the serial device /dev/ttyS0, LPT1 and PRN the printer /dev/lp0;
// the device is opened for the unit and released at its close.
TEST(DeviceNames, LineAndPrinterDevices) {
  struct Case {
    std::string_view name;
    const char* path;
  };
  const Case cases[] = {{"LINE", "/dev/ttyS0"}, {"line:", "/dev/ttyS0"}, {"LPT1", "/dev/lp0"},
                        {"lpt1.txt", "/dev/lp0"}, {"PRN", "/dev/lp0"},     {"Prn.txt", "/dev/lp0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.files[c.path];
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, nameField(c.name), false);
    UnitRecord* unit = io.findUnit(MERIT_UNIT, false);
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->isDevice);
    ASSERT_EQ(host.handles.count(unit->stream), 1u);
    EXPECT_EQ(host.handles.at(unit->stream).name, c.path);
    EXPECT_TRUE(host.handles.at(unit->stream).canWrite);
    writeLine(io, MERIT_UNIT, "x");
    closeUnit(io, MERIT_UNIT);
    // The device rule: CR LF before the line, the line without its first
    // character, the last CR LF at the close.
    EXPECT_EQ(host.files.at(c.path).bytes, "\r\nx\r\n");
    EXPECT_TRUE(host.handles.empty());
  }
}

// A device that cannot be opened fails like a file, naming the unit's name.
TEST(DeviceNames, MissingPrinterDevice) {
  FakeHost host;  // no /dev/lp0: the fake refuses with 3
  TextIo io(host, "");
  const Caught c = openFailure(io, MERIT_UNIT, nameField("PRN"), false);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "File not found error in file PRN");
  EXPECT_EQ(c.code, 1033);
  EXPECT_EQ(c.status, 10);
}

// ---------------------------------------------------------------------------
// Blank names: the command line, then the "UNIT n? " question.

// Three names on the command line, separated by blanks or commas, are taken in
// order for the blank names, without any question.
TEST(NameList, CommandLineNamesTakenInOrder) {
  const std::vector<std::string_view> lines = {
      "obs.dat gf.out ph.out", "obs.dat,gf.out,ph.out", "  obs.dat , gf.out ,ph.out  ", "obs.dat   gf.out,   ph.out",
  };
  for (std::string_view commandLine : lines) {
    SCOPED_TRACE(commandLine);
    FakeHost host;
    host.files["obs.dat"];
    TextIo io(host, commandLine);
    openUnit(io, DATA_UNIT, BLANK_FIELD, true);
    openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
    openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(io.findUnit(DATA_UNIT, true)->name(), "obs.dat");
    EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "gf.out");
    EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "ph.out");
    EXPECT_EQ(host.output, "");
    EXPECT_EQ(host.inputPosition, 0u);
  }
}

// A name field that is not blank does not use the list: the list's names stay
// for the next blank name.
TEST(NameList, GivenNamesLeaveTheListAlone) {
  FakeHost host;
  host.files["obs.dat"];
  TextIo io(host, "a.out b.out");
  openUnit(io, DATA_UNIT, nameField("obs.dat"), true);
  EXPECT_TRUE(io.nameList().commandLineUnused);
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "a.out");
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "b.out");
  EXPECT_EQ(host.output, "");
}

// A blank data-file name with an empty command line: the text on the current
// console line, the pending CR LF, then the question for unit 4.
TEST(NameList, EmptyCommandLineAsksAfterThePendingLineEnd) {
  FakeHost host;
  host.files["obs.dat"];
  host.input = "obs.dat\r\n";
  TextIo io(host, "");
  writeLine(io, CONSOLE_UNIT, " ");  // the blank line before the open: LINE_END_PENDING
  host.output.clear();
  host.outputWrites.clear();
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "\r\nUNIT 4? ");
  EXPECT_EQ(io.findUnit(DATA_UNIT, true)->name(), "obs.dat");
  EXPECT_EQ(host.inputPosition, host.input.size());
  // After the question the console is in MID_LINE: the next console line is
  // written whole, opening blank included, with no CR LF in front.
  EXPECT_EQ(io.console().state(), ConsoleLineState::MID_LINE);
  host.output.clear();
  writeLine(io, CONSOLE_UNIT, "next");
  EXPECT_EQ(host.output, " next");
}

// The question for units 9 and 10; the command line having been used, a later
// blank name asks at once, without the text.
TEST(NameList, LaterBlankNamesAskDirectly) {
  FakeHost host;
  host.files["obs.dat"];
  host.input = "obs.dat\r\ngf.out\r\nph.out\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "UNIT 4? UNIT 9? UNIT 10? ");
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "gf.out");
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "ph.out");
}

// An empty answer repeats the text and the question.
TEST(NameList, EmptyAnswerRepeatsTheQuestion) {
  FakeHost host;
  host.files["obs.dat"];
  host.input = "\r\n   \r\nobs.dat\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  const std::string ask = std::string(NAME_MISSING_LINE) + "UNIT 4? ";
  EXPECT_EQ(host.output, ask + ask + ask);
  EXPECT_EQ(io.findUnit(DATA_UNIT, true)->name(), "obs.dat");
}

// An answer with three names supplies the data file now and the next two
// blank names later without questions.
TEST(NameList, AnswerWithThreeNames) {
  FakeHost host;
  host.files["obs.dat"];
  host.input = "obs.dat gf.out,ph.out\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "UNIT 4? ");
  EXPECT_EQ(io.findUnit(DATA_UNIT, true)->name(), "obs.dat");
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "gf.out");
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "ph.out");
}

// A comma with nothing before it yields no name: the rest of the list is
// dropped, the text and the question follow.
TEST(NameList, CommaFirstYieldsNoName) {
  FakeHost host;
  host.files["obs.dat"];
  host.files["other.dat"];
  host.input = "obs.dat\r\n";
  TextIo io(host, ",other.dat");
  writeLine(io, CONSOLE_UNIT, " ");  // a line holding one blank: the console shows one blank
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  EXPECT_EQ(host.output, " " + std::string(NAME_MISSING_LINE) + "\r\nUNIT 4? ");
  EXPECT_EQ(io.findUnit(DATA_UNIT, true)->name(), "obs.dat");
}

TEST(NameList, TwoCommasInARowDropTheRest) {
  FakeHost host;
  host.files["obs.dat"];
  host.input = "typed.out\r\n";
  TextIo io(host, "obs.dat,,gf.out ph.out");
  openUnit(io, DATA_UNIT, BLANK_FIELD, true);
  EXPECT_EQ(host.output, "");
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "UNIT 9? ");
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "typed.out");
  EXPECT_EQ(host.files.count("gf.out"), 0u);
}

// A blank and a comma between two names are one separator.
TEST(NameList, BlanksAroundACommaAreOneSeparator) {
  FakeHost host;
  TextIo io(host, "a.out , b.out");
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "a.out");
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "b.out");
  EXPECT_EQ(host.output, "");
}

// A command line of blanks only, or one longer than 79 characters, gives no
// name: the text and the question.
TEST(NameList, UnusableCommandLines) {
  for (const std::string& commandLine : {std::string("   "), std::string(80, 'a'), std::string(100, 'b')}) {
    SCOPED_TRACE(commandLine.size());
    FakeHost host;
    host.input = "x.out\r\n";
    TextIo io(host, commandLine);
    openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "UNIT 9? ");
    EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "x.out");
  }
}

// A command line of exactly 79 characters is used.
TEST(NameList, CommandLineOf79Characters) {
  FakeHost host;
  const std::string name(79, 'n');
  TextIo io(host, name);
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, "");
  EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), name);
  EXPECT_EQ(host.files.count(name), 1u);
}

// The command line is used once: after its names are used up, the next blank
// name is asked for.
TEST(NameList, CommandLineUsedOnce) {
  FakeHost host;
  host.input = "b.out\r\n";
  TextIo io(host, "a.out");
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, "");
  EXPECT_FALSE(io.nameList().commandLineUnused);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, "UNIT 10? ");
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "b.out");
}

// The typed line ends at CR LF or at a bare line feed; at most 80 characters
// of it are kept and the rest is read and dropped.
TEST(NameList, TypedLineEndsAndLimit) {
  {
    FakeHost host;
    host.input = "a.out\nb.out\n";
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
    openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "a.out");
    EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "b.out");
  }
  {
    // 85 characters typed: the first 80 are the name, the other 5 are dropped.
    FakeHost host;
    const std::string typed(85, 'x');
    host.input = typed + "\r\nph.out\r\n";
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), std::string(80, 'x'));
    EXPECT_EQ(host.inputPosition, typed.size() + 2);
    openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "ph.out");
  }
  {
    // The end of the input ends a line that has characters.
    FakeHost host;
    host.input = "last.out";
    TextIo io(host, "");
    openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
    EXPECT_EQ(io.findUnit(MERIT_UNIT, false)->name(), "last.out");
  }
}

// The question from AT_LINE_START writes no CR LF and leaves the state alone.
// (The command line having been used, the empty list asks at once.)
TEST(NameList, QuestionAtLineStart) {
  FakeHost host;
  host.input = "a.out\r\n";
  TextIo io(host, "");
  io.nameList().commandLineUnused = false;
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(host.output, "UNIT 9? ");
  EXPECT_EQ(io.console().state(), ConsoleLineState::AT_LINE_START);
}

// Standard input ends while a name is asked for with nothing read: the run
// fails on the console input with 1298 ("Operation", status 3, file USER).
TEST(NameList, EndOfInputAtTheQuestion) {
  FakeHost host;
  TextIo io(host, "");
  const Caught c = openFailure(io, DATA_UNIT, BLANK_FIELD, true);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Operation error in file USER");
  EXPECT_EQ(c.code, 1298);
  EXPECT_EQ(c.status, 3);
  EXPECT_EQ(c.unit, CONSOLE_UNIT);
  EXPECT_EQ(io.consoleInput().errorClass, 3);
  EXPECT_EQ(io.consoleInput().errorCode, 1298);
  EXPECT_EQ(host.output, std::string(NAME_MISSING_LINE) + "UNIT 4? ");
}

// After an empty answer the input ends: the question is not repeated without end.
TEST(NameList, EndOfInputAfterAnEmptyAnswer) {
  FakeHost host;
  host.input = "\r\n";
  TextIo io(host, "");
  const Caught c = openFailure(io, DATA_UNIT, BLANK_FIELD, true);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.code, 1298);
  EXPECT_EQ(c.message, "Operation error in file USER");
  const std::string ask = std::string(NAME_MISSING_LINE) + "UNIT 4? ";
  EXPECT_EQ(host.output, ask + ask);
}

// ---------------------------------------------------------------------------
// Scratch files: the single character 255 from the name list.

// On the data file's unit the open fails at once with 1269, status 3, and no
// name after " error in file ".
TEST(ScratchFile, OnTheDataUnitFails) {
  FakeHost host;
  TextIo io(host, "\xff");
  const Caught c = openFailure(io, DATA_UNIT, BLANK_FIELD, true);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Operation error in file ");
  EXPECT_EQ(c.code, 1269);
  EXPECT_EQ(c.status, 0x0003);
  EXPECT_TRUE(host.files.empty());
}

// On unit 9 the unit writes to T9.TMP, which is deleted when the unit is closed.
TEST(ScratchFile, CreatedAndDeletedOnClose) {
  FakeHost host;
  TextIo io(host, "\xff \xff");
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  UnitRecord* unit = io.findUnit(MERIT_UNIT, false);
  ASSERT_NE(unit, nullptr);
  EXPECT_TRUE(unit->isScratch);
  EXPECT_EQ(unit->name(), "T9.TMP");
  EXPECT_EQ(host.files.count("T9.TMP"), 1u);
  openUnit(io, PHASED_UNIT, BLANK_FIELD, false);
  EXPECT_EQ(io.findUnit(PHASED_UNIT, false)->name(), "T10.TMP");
  EXPECT_EQ(host.files.count("T10.TMP"), 1u);
  writeLine(io, MERIT_UNIT, "gone");
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.count("T9.TMP"), 0u);
  EXPECT_EQ(host.files.count("T10.TMP"), 1u);
  // The end of the run deletes the other one.
  endRun(io, EXIT_CLOSING);
  EXPECT_TRUE(host.files.empty());
  EXPECT_EQ(host.output, "");
}

// The 255 only stands for a scratch file when it is the whole name.
TEST(ScratchFile, OnlyTheSingleCharacter) {
  FakeHost host;
  TextIo io(host, "\xff" "a");
  const Caught c = openFailure(io, MERIT_UNIT, BLANK_FIELD, false);
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.code, 1027);
  EXPECT_EQ(c.message, "File name error in file \xff" "a");
}

// ---------------------------------------------------------------------------
// Closing and transfers.

// A failure of the write at the close: "Device full" 1028, class 8, the name shown.
TEST(CloseUnit, FullDeviceAtClose) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  writeLine(io, MERIT_UNIT, "line");
  host.failFileWriteNumber = 1;
  const Caught c = catchFailure([&] { closeUnit(io, MERIT_UNIT); });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Device full error in file gf.out");
  EXPECT_EQ(c.code, 1028);
  EXPECT_EQ(c.status, 8);
  EXPECT_EQ(c.unit, MERIT_UNIT);
  // The end of the run still releases the unit and reports nothing.
  endRun(io, EXIT_FAILURE_REPORT);
  EXPECT_EQ(io.recordCount(), 0u);
  EXPECT_TRUE(host.handles.empty());
}

// A full device in the middle of the writing, the second block.
TEST(CloseUnit, FullDeviceAtTheSecondBlock) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  host.failFileWriteNumber = 2;
  const Caught c = catchFailure([&] {
    for (int i = 0; i < 100; ++i) writeLine(io, MERIT_UNIT, std::string(37, 'g'));  // 40-byte lines
  });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Device full error in file gf.out");
  EXPECT_EQ(c.code, 1028);
  // The first block (12 lines of 40 bytes = 480; the 13th did not fit) was written.
  std::string block;
  for (int i = 0; i < 12; ++i) block += " " + std::string(37, 'g') + "\r\n";
  EXPECT_EQ(host.files.at("gf.out").bytes, block);
}

// A written file is cut at its position on close.
TEST(CloseUnit, WrittenFileIsCutAtItsPosition) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  writeLine(io, MERIT_UNIT, "short");
  // Something else put bytes behind the unit's position in the meantime.
  host.files.at("gf.out").bytes = std::string(100, '#');
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(host.files.at("gf.out").bytes, " short\r\n");
}

// A file unit releases its handle at the close; the unit leaves the table.
TEST(CloseUnit, ReleasesTheFile) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  EXPECT_EQ(host.handles.size(), 1u);
  closeUnit(io, MERIT_UNIT);
  EXPECT_TRUE(host.handles.empty());
  EXPECT_EQ(io.findRecord(MERIT_UNIT), nullptr);
  EXPECT_EQ(io.recordCount(), 2u);
  closeUnit(io, MERIT_UNIT);  // a second close does nothing
}

// A piece larger than the transfer buffer goes to the file directly, after
// what the buffer held.
TEST(Transfers, PieceLargerThanTheBuffer) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  UnitRecord& unit = *io.findUnit(MERIT_UNIT, false);
  writeUnitBytes(io, unit, "head", 4);
  const std::string big(600, 'B');
  writeUnitBytes(io, unit, big.data(), big.size());
  EXPECT_EQ(host.files.at("gf.out").bytes, "head" + big);
  writeUnitBytes(io, unit, "tail", 4);
  flushUnit(io, unit);
  EXPECT_EQ(host.files.at("gf.out").bytes, "head" + big + "tail");
}

// The failure of a write on a device unit is reported at once, for that unit.
TEST(Transfers, DeviceWritesGoOutAtOnce) {
  FakeHost host;
  TextIo io(host, "");
  UnitRecord& out = io.consoleOutput();
  writeUnitBytes(io, out, "abc", 3);
  writeUnitBytes(io, out, "de", 2);
  EXPECT_EQ(host.output, "abcde");
  EXPECT_EQ(host.outputWrites, (std::vector<std::size_t>{3, 2}));
}

// failHostStatus: a short write is "Device full" 1028; a refusal 1030 + n.
TEST(Transfers, FailHostStatus) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  UnitRecord& unit = *io.findUnit(MERIT_UNIT, false);
  Caught c = catchFailure([&] { failHostStatus(unit, HostStatus::deviceFull(), FailureSite::WriteUnit); });
  EXPECT_EQ(c.code, 1028);
  EXPECT_EQ(c.status, 8);
  EXPECT_EQ(c.message, "Device full error in file gf.out");
  c = catchFailure([&] { failHostStatus(unit, HostStatus::refused(6), FailureSite::WriteUnit); });
  EXPECT_EQ(c.code, 1036);
  EXPECT_EQ(c.status, 4);
  EXPECT_EQ(c.message, "File system error in file gf.out");
  EXPECT_EQ(unit.systemError, 6);
}

// ---------------------------------------------------------------------------
// The end of the run closes every unit, newest first, reporting nothing.

TEST(CloseAllUnits, EveryUnitClosed) {
  FakeHost host;
  host.files["obs.dat"].bytes = "1 2\r\n";
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, nameField("obs.dat"), true);
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  openUnit(io, PHASED_UNIT, nameField("CON"), false);
  writeLine(io, MERIT_UNIT, "m");
  writeLine(io, PHASED_UNIT, "p");
  writeLine(io, CONSOLE_UNIT, "c");
  closeAllUnits(io);
  EXPECT_EQ(io.recordCount(), 0u);
  EXPECT_TRUE(host.handles.empty());
  EXPECT_EQ(host.files.at("gf.out").bytes, " m\r\n");
  EXPECT_EQ(host.files.at("obs.dat").bytes, "1 2\r\n");
  // The CON unit (its own line state: CR LF before its first line) and the
  // console output (first line: none) share standard output; at the end each
  // writes its owed CR LF, the CON unit first (newest first).
  EXPECT_EQ(host.output, "\r\npc\r\n\r\n");
}

// A unit whose binding failed stays in the table, not open; the end of the
// run's close of it does nothing visible.
TEST(CloseAllUnits, FailedUnitClosesSilently) {
  FakeHost host;
  TextIo io(host, "");
  EXPECT_TRUE(openFailure(io, DATA_UNIT, nameField("none.dat"), true).thrown);
  EXPECT_EQ(io.recordCount(), 3u);
  closeAllUnits(io);
  EXPECT_EQ(io.recordCount(), 0u);
  EXPECT_EQ(host.output, "");
  EXPECT_TRUE(host.files.empty());
}

// A file unit with a failure recorded does not get its started line ended at
// the end of the run (its first step).
TEST(CloseAllUnits, FailedUnitsStartedLineIsDropped) {
  FakeHost host;
  TextIo io(host, "");
  openUnit(io, MERIT_UNIT, nameField("gf.out"), false);
  writeLine(io, MERIT_UNIT, "whole");
  ListLineWriter w(io);
  w.beginLine(MERIT_UNIT);
  w.putText("started");
  io.findUnit(MERIT_UNIT, false)->errorClass = 8;
  io.findUnit(MERIT_UNIT, false)->errorCode = 1028;
  closeAllUnits(io);
  EXPECT_EQ(host.files.at("gf.out").bytes, " whole\r\n");
}

// A write that fails while the run ends is ignored, and the close goes on:
// after the write-out the file is still released and a scratch file still
// deleted.
// Regression: a failed write-out at the end skipped the release and the deletion.
TEST(CloseAllUnits, FailedWriteAtTheEndStillReleases) {
  FakeHost host;
  TextIo io(host, "\xff");
  openUnit(io, MERIT_UNIT, BLANK_FIELD, false);
  ASSERT_EQ(host.files.count("T9.TMP"), 1u);
  writeLine(io, MERIT_UNIT, "scratch line");
  host.failFileWriteNumber = 1;
  endRun(io, EXIT_CLOSING);
  EXPECT_EQ(io.recordCount(), 0u);
  EXPECT_TRUE(host.handles.empty());
  EXPECT_EQ(host.files.count("T9.TMP"), 0u);
  EXPECT_EQ(host.output, "");
}

}  // namespace
}  // namespace velkstan
