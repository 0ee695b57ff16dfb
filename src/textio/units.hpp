// Units: the numbered channels through which the program reads and writes.
// Keeps the unit table, binds a unit to a file or a standard stream, resolves
// blank file names from the command line or by asking, moves data through each
// unit's 512-byte transfer buffer, and writes out and releases a unit on close.
// Knows nothing of numbers, frequencies or observations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "numeric/failure.hpp"
#include "textio/console.hpp"
#include "textio/error_classes.hpp"
#include "textio/host_files.hpp"

namespace velkstan {

inline constexpr std::int16_t CONSOLE_UNIT = 0;

inline constexpr std::size_t UNIT_BUFFER_SIZE = 512;
inline constexpr std::size_t NAME_LENGTH = 64;
inline constexpr std::size_t NAME_LIST_LIMIT = 80;
inline constexpr std::size_t CONSOLE_LINE_CAPACITY = 132;
inline constexpr std::uint16_t SYSTEM_ERROR_BASE = 1030;
inline constexpr std::size_t LIST_LINE_WIDTH = 80;
/// Units the table holds at once: the two console units and the program's own.
inline constexpr std::size_t MAX_UNITS = 8;

/// How a unit's input is cut into lines: a file in 512-byte blocks with CR LF
/// line ends, or a device one byte per system read with LF (or CR LF) line ends.
enum class InputKind : std::uint8_t { File, Device };

/// A list line begun on a file unit and not yet ended: its characters, the
/// opening blank first. The line writer owns it; the unit points at it while
/// it is begun, so that closing the unit ends it.
struct StartedLine {
  char text[LIST_LINE_WIDTH] = {};
  std::size_t length = 0;
};

struct UnitRecord {
  std::int16_t unitNumber = 0;
  char fileName[NAME_LIST_LIMIT] = {};
  std::size_t fileNameLength = 0;
  bool hasName = false;
  bool nameRejected = false;
  bool isDevice = false;
  int stream = -1;
  bool ownsStream = false;  // the stream was opened for this unit and is closed with it
  bool reading = false;
  bool isOpen = false;
  bool isScratch = false;
  std::uint8_t errorClass = 0;
  std::uint16_t errorCode = 0;
  std::uint16_t systemError = 0;

  // Transfer buffer: output fills it from the start; input reads from
  // bufferPosition up to bufferCount.
  unsigned char buffer[UNIT_BUFFER_SIZE] = {};
  std::size_t bufferPosition = 0;
  std::size_t bufferCount = 0;

  // Output line state: the line discipline of a device unit other than the
  // console output (whose discipline is the Console's), and the list line
  // begun on a file unit, if any.
  LineDiscipline discipline{false};
  StartedLine* startedLine = nullptr;

  // Input line state.
  InputKind inputKind = InputKind::File;
  std::uint16_t charsInLine = 0;
  bool lineEndSeen = false;
  bool endOfData = false;
  bool endPending = false;
  bool sourceExhausted = false;  // a system read has returned nothing
  // The console line of a device input unit (at most 132 characters).
  char consoleLine[CONSOLE_LINE_CAPACITY] = {};
  std::size_t consoleLineLength = 0;
  std::size_t consoleLinePosition = 0;

  std::string_view name() const { return {fileName, fileNameLength}; }
};

/// Pending file names for blank name fields: filled once from the command
/// line, later from the answer to the "UNIT n? " question.
struct NameList {
  char text[NAME_LIST_LIMIT] = {};
  std::size_t length = 0;
  std::size_t position = 0;  // 0-based scan position
  bool commandLineUnused = true;
};

/// The text-input-and-output state of one run: the host, the unit table with
/// the two console units, the name list and the command-line text.
class TextIo {
 public:
  /// `commandLine` is the text after the program's name, without the blank
  /// that separates it from the name.
  TextIo(HostFiles& host, std::string_view commandLine);
  TextIo(const TextIo&) = delete;
  TextIo& operator=(const TextIo&) = delete;

  /// The host, for any operation other than the console's own writes: what
  /// the console has gathered is written out first, so that it reaches
  /// standard output before anything else the program does with the host.
  HostFiles& host() {
    console_.settle();
    return host_;
  }
  /// The console output's line state and its one path to standard output.
  Console& console() { return console_; }
  UnitRecord& consoleInput() { return *consoleInput_; }
  UnitRecord& consoleOutput() { return *consoleOutput_; }
  NameList& nameList() { return nameList_; }

  /// The open unit with this number for a read (reading) or a write; unit 0 is
  /// the console input or output. Null when there is none.
  UnitRecord* findUnit(std::int16_t unitNumber, bool forReading);
  /// Any record in the table with this number (open or not), other than the console.
  UnitRecord* findRecord(std::int16_t unitNumber);

  /// A new record at the head of the table; the storage failure (2001) when full.
  UnitRecord& newRecord(std::int16_t unitNumber);
  /// Takes the record out of the table.
  void discardRecord(UnitRecord& record);

  /// The records newest first.
  std::size_t recordCount() const { return count_; }
  UnitRecord& recordAt(std::size_t i) { return *order_[i]; }

  /// Protects a regular file opened to be read: a later open of a new file
  /// that is the same file (isProtected) is refused. Other files are exempt.
  void protectFile(const FileIdentity& identity) {
    if (identity.regular && protectedCount_ < MAX_UNITS) protected_[protectedCount_++] = identity;
  }
  bool isProtected(const FileIdentity& identity) const {
    for (std::size_t i = 0; i < protectedCount_; ++i) {
      if (protected_[i].sameFileAs(identity)) return true;
    }
    return false;
  }

  std::string_view commandLine() const { return {commandLine_, commandLineLength_}; }
  bool commandLineTooLong() const { return commandLineTooLong_; }

 private:
  HostFiles& host_;
  Console console_;
  UnitRecord pool_[MAX_UNITS];
  bool used_[MAX_UNITS] = {};
  UnitRecord* order_[MAX_UNITS] = {};
  std::size_t count_ = 0;
  UnitRecord* consoleInput_ = nullptr;
  UnitRecord* consoleOutput_ = nullptr;
  NameList nameList_;
  FileIdentity protected_[MAX_UNITS] = {};
  std::size_t protectedCount_ = 0;
  char commandLine_[NAME_LIST_LIMIT - 1] = {};
  std::size_t commandLineLength_ = 0;
  bool commandLineTooLong_ = false;
};

/// The open unit with this number for a read or a write (unit 0: the
/// console); the run ends with "File not open" (1200, class 13) when there is
/// none, a fault of the program itself.
UnitRecord& unitOpenFor(TextIo& io, std::int16_t unitNumber, bool forReading, FailureSite site);

/// The failure of an operation on `unit`: records class and code in it and
/// raises the failure with the message class text + " error in file " + the
/// unit's name (at most 78 characters) and the class as status.
[[noreturn]] void failUnit(UnitRecord& unit, ErrorClass errorClass, std::uint16_t errorCode, FailureSite site);

/// Binds `unitNumber` to the file named by `name` (a name field exactly as
/// entered, trailing blanks included). `existing`: the file must exist and is
/// opened for reading; otherwise it is created empty and opened for writing.
/// Every failure ends the run through failUnit (1027, 1028, 1031..1048, 1269).
void openUnit(TextIo& io, std::int16_t unitNumber, std::string_view name, bool existing);

/// A unit to be opened as a new file: its number and its name field.
struct NewUnit {
  std::int16_t unitNumber = 0;
  std::string_view name;
};

/// Opens the units in order as openUnit does with `existing` false, except
/// that a file read (protected) is not emptied for nothing: before a unit's
/// regular file is emptied, the name of the unit opened next is looked at, and
/// when it certainly names a protected file (it is given, or the name list
/// holds it, so that nothing has to be asked) that refusal is raised at once.
/// The unit before it is then made to exist as its open would make it,
/// failing as that open would fail, but an existing file keeps its content.
void openNewUnits(TextIo& io, std::span<const NewUnit> units);

/// Writes out the unit's last data, cuts a written file at its position,
/// releases it and takes the unit out of the table; the file stays. Unit 0 or a unit that is
/// not open: nothing. Failures end the run through failUnit.
void closeUnit(TextIo& io, std::int16_t unitNumber);

/// Appends bytes to a file unit's transfer buffer, writing the buffer out
/// first whenever the piece does not fit; a device unit writes them at once
/// (the console output through the console).
void writeUnitBytes(TextIo& io, UnitRecord& unit, const char* bytes, std::size_t size);

/// Writes out what the transfer buffer of a file unit holds.
void flushUnit(TextIo& io, UnitRecord& unit);

/// The file line end: the line whole (opening blank first), then CR LF, into
/// the unit's transfer buffer.
void endFileLine(TextIo& io, UnitRecord& unit, const char* line, std::size_t length);

/// Ends the run with the failure of a refused host operation on the unit: a
/// short write is "Device full" (1028), a refusal 1030 + its error number.
[[noreturn]] void failHostStatus(UnitRecord& unit, HostStatus status, FailureSite site);

/// Closes every unit still open, newest first, reporting nothing: the end of
/// every run. The console output writes its pending CR LF.
void closeAllUnits(TextIo& io);

}  // namespace velkstan
