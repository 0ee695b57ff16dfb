#include "textio/free_format.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "textio/failures.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

namespace {

constexpr unsigned char CTRL_Z = 0x1A;

// Makes sure a byte is waiting in the unit's buffer: a file refills it with up
// to 512 bytes, a device with one byte per system read. False at the end.
bool ensureByte(TextIo& io, UnitRecord& unit) {
  if (unit.bufferPosition < unit.bufferCount) return true;
  if (unit.sourceExhausted) return false;
  const std::size_t size = unit.inputKind == InputKind::File ? UNIT_BUFFER_SIZE : 1;
  std::size_t got = 0;
  const HostStatus status = io.host().read(unit.stream, unit.buffer, size, got);
  if (!status.ok()) failHostStatus(unit, status, FailureSite::ReadUnit);
  unit.bufferPosition = 0;
  unit.bufferCount = got;
  if (got == 0) {
    unit.sourceExhausted = true;
    return false;
  }
  return true;
}

LineRequest completeLine(UnitRecord& unit) {
  unit.lineEndSeen = true;
  if (unit.charsInLine == 0) {
    unit.endOfData = true;
    return LineRequest::EndOfData;
  }
  return LineRequest::LineComplete;
}

void deliverCount(UnitRecord& unit) {
  if (unit.charsInLine != 0xFFFF) ++unit.charsInLine;
}

}  // namespace

void startNextLine(UnitRecord& unit) {
  unit.charsInLine = 0;
  unit.lineEndSeen = false;
}

LineRequest requestCharacter(TextIo& io, UnitRecord& unit, char& c) {
  if (unit.endPending) unit.endOfData = true;
  if (unit.endOfData) return LineRequest::EndOfData;
  if (unit.lineEndSeen) return LineRequest::LineComplete;
  if (!ensureByte(io, unit)) return completeLine(unit);
  const unsigned char b = unit.buffer[unit.bufferPosition];
  if (b == CTRL_Z) {
    // Ctrl-Z completes the line and is not consumed: nothing after it is read.
    unit.lineEndSeen = true;
    if (unit.charsInLine == 0) {
      unit.endOfData = true;
      return LineRequest::EndOfData;
    }
    unit.endPending = true;
    return LineRequest::LineComplete;
  }
  ++unit.bufferPosition;
  if (b == '\n' && unit.inputKind == InputKind::Device) {
    // A terminal delivers LF for Enter; a CR directly before it belongs to the
    // line end (handled below), so LF and CR LF answers behave the same.
    unit.lineEndSeen = true;
    return LineRequest::LineComplete;
  }
  if (b == '\r') {
    // CR LF ends a line, also when the CR ends one block and the LF starts the next.
    if (ensureByte(io, unit) && unit.buffer[unit.bufferPosition] == '\n') {
      ++unit.bufferPosition;
      unit.lineEndSeen = true;
      return LineRequest::LineComplete;
    }
  }
  deliverCount(unit);
  c = static_cast<char>(b);
  return LineRequest::Char;
}

bool readConsoleLine(TextIo& io, UnitRecord& unit) {
  startNextLine(unit);
  unit.consoleLineLength = 0;
  unit.consoleLinePosition = 0;
  for (;;) {
    char c;
    switch (requestCharacter(io, unit, c)) {
      case LineRequest::Char:
        if (unit.consoleLineLength + 1 >= CONSOLE_LINE_CAPACITY) {
          failUnit(unit, ErrorClass::DataFormat, 1273, FailureSite::ConsoleLine);
        }
        unit.consoleLine[unit.consoleLineLength++] = c;
        break;
      case LineRequest::LineComplete:
        return true;
      case LineRequest::EndOfData:
        return false;
    }
  }
}

bool convertField(std::string_view field, Real& value) {
  // 1. An E is inserted before every minus that is not the first character and
  //    has no exponent letter anywhere before it: "1.5-3" reads as 1.5E-3.
  char copy[2 * FIELD_CAPACITY];
  std::size_t n = 0;
  bool letterSeen = false;
  for (std::size_t i = 0; i < field.size() && n + 2 <= sizeof copy; ++i) {
    const char c = field[i];
    if (c == '-' && i > 0 && !letterSeen) copy[n++] = 'E';
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') letterSeen = true;
    copy[n++] = c;
  }
  // 2. sign, mantissa (digits, at most one point), optional exponent part.
  std::size_t p = 0;
  bool negative = false;
  if (p < n && (copy[p] == '+' || copy[p] == '-')) negative = copy[p++] == '-';
  char significand[MAX_SIGNIFICANT_DIGITS + 1];
  int kept = 0;
  long adjust = 0;  // the decimal-point adjustment of the power of ten
  bool point = false;
  bool nonZero = false;
  for (; p < n; ++p) {
    const char c = copy[p];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (c != '0') nonZero = true;
    if (!nonZero) {
      if (point) --adjust;  // a leading zero after the point
      continue;
    }
    if (kept < MAX_SIGNIFICANT_DIGITS) {
      significand[kept++] = c;
      if (point) --adjust;
    } else if (!point) {
      ++adjust;  // an ignored digit before the point still counts for the magnitude
    }
  }
  long exponent = 0;
  if (p < n) {
    const char c = copy[p];
    if (c != 'E' && c != 'e' && c != 'D' && c != 'd') return false;
    ++p;
    bool exponentNegative = false;
    if (p < n && (copy[p] == '+' || copy[p] == '-')) exponentNegative = copy[p++] == '-';
    if (p >= n) return false;
    for (; p < n; ++p) {
      if (copy[p] < '0' || copy[p] > '9') return false;
      // The exponent's digits accumulate up to 32767 and stay there.
      exponent = exponent * 10 + (copy[p] - '0');
      if (exponent > 32767) exponent = 32767;
    }
    if (exponentNegative) exponent = -exponent;
  }
  // 3. A mantissa without a nonzero digit is +0.0, whatever the sign.
  if (!nonZero) {
    value = 0.0f;
    return true;
  }
  // 4. The power of ten, clamped to -346..+314.
  long power = exponent + adjust;
  if (power < -346) power = -346;
  if (power > 314) power = 314;
  // 5. The exact product of the significand and the power of ten rounded once
  //    to the 64-bit significand (a correctly rounding conversion of the
  //    normalised digits), then rounded to double, then checked and rounded
  //    to REAL.
  char text[2 + MAX_SIGNIFICANT_DIGITS + 8];
  const int length = std::snprintf(text, sizeof text, "%s%.*se%ld", negative ? "-" : "", kept, significand, power);
  if (length <= 0) return false;
  const Extended scaled = std::strtold(text, nullptr);
  const double rounded = static_cast<double>(scaled);
  // 6. Beyond the REAL range: not a number this program can hold.
  if (!(std::fabs(rounded) <= REAL_INPUT_LIMIT)) return false;
  value = static_cast<Real>(rounded);
  return true;
}

void FreeFormatReader::fail(ErrorClass errorClass, std::uint16_t code) {
  failUnit(*unit_, errorClass, code, FailureSite::FreeFormat);
}

void FreeFormatReader::beginRead(std::int16_t unitNumber, bool hasEndBranch) {
  UnitRecord* unit = io_.findUnit(unitNumber, true);
  if (unit == nullptr) {
    raiseFailure("File not open error in file ", 1200, static_cast<std::uint16_t>(ErrorClass::FileNotOpen),
                 FailureSite::ReadUnit, static_cast<std::uint16_t>(unitNumber));
  }
  unit_ = unit;
  hasEndBranch_ = hasEndBranch;
  lastSeparator_ = ',';
  repeatRemaining_ = 0;
  fieldLength_ = 0;
  fieldKind_ = FieldKind::Plain;
  lineFinished_ = false;
  if (unit->inputKind == InputKind::Device) {
    // A console read: the console output settles its owed line end, then one
    // line is read; the user's Enter leaves the cursor at a line start.
    if (unit->stream == STANDARD_INPUT) beginConsoleRead(io_);
    consoleLineValid_ = readConsoleLine(io_, *unit);
    if (consoleLineValid_ && unit->stream == STANDARD_INPUT) {
      io_.consoleOutput().lineState = ConsoleLineState::AT_LINE_START;
    }
  } else if (unit->lineEndSeen) {
    // A statement after an earlier one starts at the beginning of the next line.
    startNextLine(*unit);
  }
}

FreeFormatReader::Supply FreeFormatReader::next(char& c) {
  if (unit_->inputKind == InputKind::Device) {
    if (!consoleLineValid_) return Supply::EndOfData;
    if (unit_->consoleLinePosition < unit_->consoleLineLength) {
      c = unit_->consoleLine[unit_->consoleLinePosition++];
      return Supply::Char;
    }
    return Supply::LineEnd;
  }
  switch (requestCharacter(io_, *unit_, c)) {
    case LineRequest::Char:
      return Supply::Char;
    case LineRequest::LineComplete:
      return Supply::LineEnd;
    case LineRequest::EndOfData:
      break;
  }
  return Supply::EndOfData;
}

void FreeFormatReader::moveToNextLine() {
  if (unit_->inputKind == InputKind::Device) {
    consoleLineValid_ = readConsoleLine(io_, *unit_);
    if (consoleLineValid_ && unit_->stream == STANDARD_INPUT) {
      io_.consoleOutput().lineState = ConsoleLineState::AT_LINE_START;
    }
  } else {
    startNextLine(*unit_);
  }
}

void FreeFormatReader::addToField(char c) {
  // Only a file line can hold a field longer than 132 characters; it is not a number.
  if (fieldLength_ >= FIELD_CAPACITY) fail(ErrorClass::DataFormat, 1236);
  field_[fieldLength_++] = c;
}

bool FreeFormatReader::scanField() {
  // 1. A repeat count still running gives the previous field again.
  if (repeatRemaining_ > 0) {
    --repeatRemaining_;
    return true;
  }
  // 2. After a slash every remaining item is null and nothing more is read.
  fieldLength_ = 0;
  if (lastSeparator_ == '/') return true;
  // 3. Scan characters until the field ends.
  fieldKind_ = FieldKind::Plain;
  for (;;) {
    if (lineFinished_) {
      moveToNextLine();
      lineFinished_ = false;
    }
    char c = ' ';
    const Supply s = next(c);
    if (s == Supply::EndOfData) {
      if (hasEndBranch_) return false;
      fail(ErrorClass::Operation, 1298);
    }
    const bool lineEnd = s == Supply::LineEnd;
    if (lineEnd) {
      // Every line end acts as a blank separator.
      c = ' ';
      lineFinished_ = true;
    }
    if (fieldKind_ == FieldKind::Quoted) {
      if (lineEnd) continue;  // the line-end blank is dropped; the field goes on
      if (c != '\'') {
        addToField(c);
        continue;
      }
      char after = ' ';
      const Supply t = next(after);
      if (t == Supply::LineEnd) lineFinished_ = true;
      if (t == Supply::Char && after == '\'') {
        addToField('\'');
        continue;
      }
      lastSeparator_ = t == Supply::Char ? after : ' ';
      return true;
    }
    if (c == ' ' || c == '\t') {
      if (fieldLength_ == 0 && repeatRemaining_ == 0) continue;
      if (fieldKind_ == FieldKind::Parenthesised) continue;
      lastSeparator_ = ' ';
      return true;
    }
    if (c == '(' && fieldLength_ == 0) {
      fieldKind_ = FieldKind::Parenthesised;
      continue;
    }
    if (c == ')' && fieldKind_ == FieldKind::Parenthesised) {
      lastSeparator_ = ' ';
      return true;
    }
    if (c == '\'' && fieldLength_ == 0) {
      fieldKind_ = FieldKind::Quoted;
      lastSeparator_ = '\'';
      continue;
    }
    if (c == '*') {
      if (fieldKind_ != FieldKind::Plain) fail(ErrorClass::ListDirected, 1281);
      if (repeatRemaining_ != 0) fail(ErrorClass::ListDirected, 1282);
      // The count: optionally signed decimal digits, or base#digits with a
      // base of 2 to 36; it must lie in 1..65536.
      std::string_view text(field_, fieldLength_);
      bool minus = false;
      if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        minus = text[0] == '-';
        text.remove_prefix(1);
      }
      unsigned long base = 10;
      if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        unsigned long b = 0;
        if (hash == 0) fail(ErrorClass::ListDirected, 1283);
        for (std::size_t i = 0; i < hash; ++i) {
          if (text[i] < '0' || text[i] > '9' || b > 36) fail(ErrorClass::ListDirected, 1283);
          b = b * 10 + static_cast<unsigned long>(text[i] - '0');
        }
        if (b < 2 || b > 36) fail(ErrorClass::ListDirected, 1283);
        base = b;
        text.remove_prefix(hash + 1);
      }
      if (text.empty()) fail(ErrorClass::ListDirected, 1283);
      unsigned long count = 0;
      for (const char d : text) {
        unsigned long digit;
        if (d >= '0' && d <= '9') {
          digit = static_cast<unsigned long>(d - '0');
        } else if (d >= 'a' && d <= 'z') {
          digit = static_cast<unsigned long>(d - 'a' + 10);
        } else if (d >= 'A' && d <= 'Z') {
          digit = static_cast<unsigned long>(d - 'A' + 10);
        } else {
          digit = 99;
        }
        if (digit >= base) fail(ErrorClass::ListDirected, 1283);
        count = count * base + digit;
        if (count > 65536) count = 65537;  // saturates: beyond the accepted range
      }
      if (minus || count < 1 || count > 65536) fail(ErrorClass::ListDirected, 1283);
      repeatRemaining_ = static_cast<std::uint16_t>(count - 1);
      fieldLength_ = 0;
      continue;
    }
    if (c == ',') {
      if (fieldLength_ == 0 && lastSeparator_ == ' ' && repeatRemaining_ == 0) {
        lastSeparator_ = ',';
        continue;
      }
      if (fieldKind_ == FieldKind::Parenthesised) {
        addToField(c);
        continue;
      }
      lastSeparator_ = ',';
      return true;
    }
    if (c == '/') {
      lastSeparator_ = '/';
      return true;
    }
    addToField(c);
  }
}

ReadResult FreeFormatReader::readReal(Real& target) {
  if (!scanField()) return ReadResult::EndOfData;
  if (fieldLength_ == 0) return ReadResult::Null;
  if (fieldKind_ == FieldKind::Quoted) fail(ErrorClass::ListDirected, 1283);
  Real value;
  if (!convertField({field_, fieldLength_}, value)) fail(ErrorClass::DataFormat, 1236);
  target = value;
  return ReadResult::Stored;
}

void FreeFormatReader::endRead() {
  if (unit_->inputKind == InputKind::File && !lineFinished_) {
    // The rest of the current line, its line end included, is discarded; the
    // end of the data met here is not reported.
    char c;
    while (requestCharacter(io_, *unit_, c) == LineRequest::Char) {
    }
  }
  unit_ = nullptr;
}

}  // namespace velkstan
