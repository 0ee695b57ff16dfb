// Failure reports and the end of the run: the unit failure classes and their
// texts, failUnit, the report written straight to standard output, the closing
// message and the exit status. Knows nothing of the analysis.
#pragma once

#include <cstdint>
#include <string_view>

#include "numeric/failure.hpp"
#include "textio/error_classes.hpp"
#include "textio/units.hpp"

namespace velkstan {

/// Where the run stood when it failed, shown in the report's location line.
struct FailureLocation {
  std::uint16_t step = 0;     // the step of the run (1..21)
  std::uint16_t site = 0;     // the raising site (FailureSite)
  std::uint16_t unit = 0;     // the failing unit's number, FFFF when none
  std::uint32_t counter = 0;  // the observation or trial frequency being handled
};

/// Writes the report of a failure straight to standard output: a line end,
/// "? Error: " and the message, the code line, the location line. What the
/// console has gathered goes first; when that write-out is refused, the
/// console's failure is the one reported (its own site and unit), at the step
/// and index where its first line not written was written (as when each line is written as it
/// ends). Likewise for a console failure met at a later write-out.
void writeFailureReport(TextIo& io, const Failure& failure, FailureLocation where);

/// The normal end: the console's pending CR LF, the message exactly as given,
/// a line end; everything written out (a refusal ends the run with the
/// console output's failure).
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
