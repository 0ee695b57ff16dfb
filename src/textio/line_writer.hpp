// List-style line output: the opening blank, the separating blanks before
// numbers, 80-column lines broken before a field that does not fit, CR LF line
// ends on files and the line discipline on the console and other devices.
// Knows nothing of what the lines mean.
#pragma once

#include <cstdint>
#include <string_view>

#include "numeric/real.hpp"
#include "textio/number_fields.hpp"
#include "textio/units.hpp"

namespace velkstan {

/// Builds list-style lines on a unit open for writing and hands each line to
/// its unit when it is complete; the line under construction is the writer's
/// own (one at a time). Example: beginLine(9), putReal(0.05f),
/// putReal(0.001234f), endLine() puts "   5.000000E-002  1.234000E-003" and
/// CR LF into the buffer of the file open on unit 9.
class ListLineWriter {
 public:
  explicit ListLineWriter(TextIo& io) : io_(io) {}
  /// A line still begun on a file unit is taken back from it: the unit's
  /// close no longer ends it.
  ~ListLineWriter();
  ListLineWriter(const ListLineWriter&) = delete;
  ListLineWriter& operator=(const ListLineWriter&) = delete;

  /// Starts a line on the unit (unit 0: the console output): one blank, room
  /// 79. A unit not open for writing ends the run with "File not open" (1200).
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

  /// The lines that follow are written for item `index` of the run (a trial
  /// frequency, 1-based; 0: none), the index a failure in writing them out
  /// is reported with, even when the console meets it later.
  void setItemIndex(std::uint32_t index) { io_.console().position().index = index; }

  /// The text input and output the lines go to.
  TextIo& io() const { return io_; }

 private:
  void start(UnitRecord& unit);
  void emit();
  void breakLine();
  std::size_t room() const { return LIST_LINE_WIDTH - line_.length; }

  TextIo& io_;
  StartedLine line_;
  UnitRecord* unit_ = nullptr;
};

}  // namespace velkstan
