// Free-format number input: the text lines of a file (512-byte blocks, CR LF
// line ends, Ctrl-Z) and of the console (one byte per read, at most 131
// characters), the scanning of fields and separators (nulls, repeat counts,
// quotes, parentheses, the slash) and the conversion of a field to a REAL.
// Knows nothing of what the numbers mean.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "numeric/real.hpp"
#include "textio/error_classes.hpp"
#include "textio/units.hpp"

namespace velkstan {

inline constexpr std::size_t FIELD_CAPACITY = 132;
inline constexpr int MAX_SIGNIFICANT_DIGITS = 18;
/// The largest double that still rounds to a finite REAL.
inline constexpr double REAL_INPUT_LIMIT = 3.4028235677973362E+38;

/// One character request on a unit's current line.
enum class LineRequest : std::uint8_t { Char, LineComplete, EndOfData };

/// Delivers the next character of the unit's current line, or says that the
/// line is complete or that the data has ended.
LineRequest requestCharacter(TextIo& io, UnitRecord& unit, char& c);

/// Starts the unit's next line (after the current one is complete).
void startNextLine(UnitRecord& unit);

/// Reads one console line of a device unit into its console line: false when
/// the end of the data is met instead. A line still not complete after 132
/// characters fails with 1273.
bool readConsoleLine(TextIo& io, UnitRecord& unit);

/// Converts a field's characters to a REAL: false when they do not form a
/// number or its magnitude exceeds REAL_INPUT_LIMIT. Examples: "1.5-3" gives
/// 0.0015, "1d+2" gives 100, "." gives +0.0, "1.5+3" fails.
bool convertField(std::string_view field, Real& value);

enum class ReadResult : std::uint8_t { Stored, Null, EndOfData };

/// One read statement at a time: beginRead, readReal per item, endRead unless
/// EndOfData was returned. Every failure ends the run through failUnit.
class FreeFormatReader {
 public:
  explicit FreeFormatReader(TextIo& io) : io_(io) {}

  /// Starts a statement on a unit open for reading (0: the console input).
  /// `hasEndBranch`: the end of the data returns EndOfData instead of failing.
  void beginRead(std::int16_t unitNumber, bool hasEndBranch);
  /// Scans the next field; stores its value in `target` (Stored), leaves the
  /// target alone for a null field (Null), or meets the end of the data.
  ReadResult readReal(Real& target);
  /// Ends the statement: the rest of the current line is discarded.
  void endRead();

 private:
  enum class FieldKind : std::uint8_t { Plain, Parenthesised, Quoted };
  enum class Supply : std::uint8_t { Char, LineEnd, EndOfData };

  enum class Scan : std::uint8_t { Continue, FieldEnds };

  Supply next(char& c);
  void moveToNextLine();
  bool scanField();  // false: the end of the data was met
  // The next character for the field scanner, a blank at a line end; false
  // at the end of the data when the statement has an end-of-data branch.
  bool nextFieldCharacter(char& c, bool& lineEnd);
  Scan quotedCharacter(char c, bool lineEnd);
  Scan unquotedCharacter(char c);
  void takeRepeatCount();  // the field before an asterisk becomes the count
  void addToField(char c);
  [[noreturn]] void fail(ErrorClass errorClass, std::uint16_t code);

  TextIo& io_;
  UnitRecord* unit_ = nullptr;
  bool hasEndBranch_ = false;
  bool consoleLineValid_ = false;
  char lastSeparator_ = ',';
  std::uint16_t repeatRemaining_ = 0;
  char field_[FIELD_CAPACITY] = {};
  std::size_t fieldLength_ = 0;
  FieldKind fieldKind_ = FieldKind::Plain;
  bool lineFinished_ = false;
};

}  // namespace velkstan
