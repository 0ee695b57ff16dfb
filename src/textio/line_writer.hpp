// List-style line output: the opening blank, the separating blanks before
// numbers, 80-column lines broken before a field that does not fit, CR LF line
// ends on files and the console's owed line end. Knows nothing of what the
// lines mean.
#pragma once

#include <cstdint>
#include <string_view>

#include "numeric/real.hpp"
#include "textio/number_fields.hpp"
#include "textio/units.hpp"

namespace velkstan {

/// Builds list-style lines on a unit open for writing and hands each line to
/// its unit when it is complete. Example: beginLine(9), putReal(0.05f),
/// putReal(0.001234f), endLine() puts "   5.000000E-002  1.234000E-003" and
/// CR LF into the G(f) file's buffer.
class ListLineWriter {
 public:
  explicit ListLineWriter(TextIo& io) : io_(io) {}

  /// Starts a line on the unit (unit 0: the console output): one blank, room 79.
  void beginLine(std::int16_t unitNumber);
  /// Appends the text unchanged; a text longer than the room goes on in
  /// column 2 of a new line. A text of length 0 changes nothing.
  void putText(std::string_view text);
  /// One blank and the 12-column field.
  void putInteger(Integer value);
  /// One blank and the 17- or 14-character field.
  void putReal(Real value);
  /// One blank and a field already made by formatRealField or formatIntegerField.
  void putField(const NumberField& field);
  /// Ends the line on its unit.
  void endLine();

 private:
  TextIo& io_;
};

/// Hands the line under construction to its unit (CR LF on a file, the console
/// line discipline on a device) and leaves no line under construction.
void emitListLine(TextIo& io);

/// Writes one complete line (its opening blank first) to a device unit by the
/// console line discipline, in a single write together with an owed CR LF.
void writeDeviceLine(TextIo& io, UnitRecord& unit, const char* line, std::size_t length);

/// The console input begins: a pending CR LF is written first.
void beginConsoleRead(TextIo& io);

}  // namespace velkstan
