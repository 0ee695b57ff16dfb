// Failure reports and the end of the run: the unit failure classes and their
// texts, failUnit, the report written straight to standard output, the closing
// message and the exit status. Knows nothing of the analysis.
#pragma once

#include <cstdint>
#include <string_view>

#include "numeric/failure.hpp"
#include "textio/units.hpp"

namespace velkstan {

enum class ErrorClass : std::uint8_t {
  None = 0,
  HardData = 1,
  DeviceName = 2,
  Operation = 3,
  FileSystem = 4,
  DeviceOffline = 5,
  LostFile = 6,
  FileName = 7,
  DeviceFull = 8,
  UnknownDevice = 9,
  FileNotFound = 10,
  ProtectedFile = 11,
  FileInUse = 12,
  FileNotOpen = 13,
  DataFormat = 14,
  LineTooLong = 15,
  Locking = 16,
  ListDirected = 17,
  Blocking = 18,
};

inline constexpr std::size_t FAILURE_MESSAGE_LIMIT = 78;
inline constexpr std::string_view ERROR_IN_FILE = " error in file ";

/// The text of a class ("Data format" for 14); empty for 0.
std::string_view errorClassText(ErrorClass c);

/// The class of the file-service error number n (1..18): 2 and 3 are
/// "File not found", 5 "Protected file", 11 and 13 "Data format", 15
/// "Unknown device", 1 "Operation", the rest "File system".
ErrorClass systemErrorClass(std::uint16_t n);

/// The failure of an operation on `unit`: records class and code in it and
/// raises the failure with the message class text + " error in file " + the
/// unit's name (at most 78 characters) and the class as status.
[[noreturn]] void failUnit(UnitRecord& unit, ErrorClass errorClass, std::uint16_t errorCode, FailureSite site);

/// Where the run stood when it failed, shown in the report's location line.
struct FailureLocation {
  std::uint16_t step = 0;     // the step of the run (1..21)
  std::uint16_t site = 0;     // the raising site (FailureSite)
  std::uint16_t unit = 0;     // the failing unit's number, FFFF when none
  std::uint32_t counter = 0;  // the observation or trial frequency being handled
};

/// Writes the report of a failure straight to standard output: a line end,
/// "? Error: " and the message, the code line, the location line.
void writeFailureReport(TextIo& io, const Failure& failure, const FailureLocation& where);

/// The normal end: the console's pending CR LF, the message exactly as given,
/// a line end.
void writeClosingMessage(TextIo& io, std::string_view message);

/// Closes every unit still open (ignoring failures) and gives the exit status.
int endRun(TextIo& io, int status);

inline constexpr int EXIT_CLOSING = 0;
inline constexpr int EXIT_FAILURE_REPORT = 1;
inline constexpr int EXIT_FATAL = 255;

/// Start-up: echoes a NO87 value that is not blank (without its leading
/// blanks) followed by CR LF. `value` null: the variable is not set.
void echoNo87(TextIo& io, const char* value);

}  // namespace velkstan
