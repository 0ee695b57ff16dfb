#include "textio/free_format.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>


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

namespace {

// A field's number before scaling: the sign, the first MAX_SIGNIFICANT_DIGITS
// significant digits and the power of ten that applies to them.
struct ParsedNumber {
  bool negative = false;
  bool nonZero = false;  // the mantissa has a nonzero digit
  char significand[MAX_SIGNIFICANT_DIGITS] = {};
  int kept = 0;
  long adjust = 0;    // the decimal-point adjustment of the power of ten
  long exponent = 0;  // the explicit exponent, saturated at +-32767
};

bool isExponentLetter(char c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An E is inserted before every minus that is not the first character and has
// no exponent letter anywhere before it: "1.5-3" reads as 1.5E-3. `copy` holds
// 2 * FIELD_CAPACITY characters, room for a full field with an E before every
// character but the first. Returns the copy's length.
std::size_t insertExponentLetters(std::string_view field, char (&copy)[2 * FIELD_CAPACITY]) {
  std::size_t n = 0;
  bool letterSeen = false;
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c == '-' && i > 0 && !letterSeen) copy[n++] = 'E';
    if (isExponentLetter(c)) letterSeen = true;
    copy[n++] = c;
  }
  return n;
}

// The mantissa: digits with at most one point. Leading zeros are dropped; after
// the first 18 significant digits further digits are ignored, but those before
// the point still count for the magnitude. Stops at the first other
// character; false for a second point.
bool parseMantissa(std::string_view text, std::size_t& p, ParsedNumber& number) {
  bool point = false;
  for (; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '.') {
      if (point) return false;
      point = true;
      continue;
    }
    if (!isDigit(c)) break;
    if (c != '0') number.nonZero = true;
    if (!number.nonZero) {
      if (point) --number.adjust;  // a leading zero after the point
      continue;
    }
    if (number.kept < MAX_SIGNIFICANT_DIGITS) {
      number.significand[number.kept++] = c;
      if (point) --number.adjust;
    } else if (!point) {
      ++number.adjust;
    }
  }
  return true;
}

// The exponent part from text[p]: one of E e D d, an optional sign and at least
// one digit, up to the end of the text. Its digits accumulate up to 32767 and
// stay there.
bool parseExponent(std::string_view text, std::size_t p, ParsedNumber& number) {
  if (!isExponentLetter(text[p])) return false;
  ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= text.size()) return false;
  long exponent = 0;
  for (; p < text.size(); ++p) {
    if (!isDigit(text[p])) return false;
    exponent = exponent * 10 + (text[p] - '0');
    if (exponent > 32767) exponent = 32767;
  }
  number.exponent = negative ? -exponent : exponent;
  return true;
}

// Sign, mantissa, optional exponent part, nothing after it.
bool parseNumber(std::string_view text, ParsedNumber& number) {
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) number.negative = text[p++] == '-';
  if (!parseMantissa(text, p, number)) return false;
  return p == text.size() || parseExponent(text, p, number);
}

// The significand times the power of ten (clamped to -346..+314), rounded once
// to the 64-bit significand (strtold converts the normalised digits exactly
// and rounds to nearest), then to double; beyond REAL_INPUT_LIMIT it is not a
// number this program can hold (false), otherwise it is rounded to REAL.
bool scaleToReal(const ParsedNumber& number, Real& value) {
  long power = number.exponent + number.adjust;
  if (power < -346) power = -346;
  if (power > 314) power = 314;
  char text[2 + MAX_SIGNIFICANT_DIGITS + 8];
  const int length = std::snprintf(text, sizeof text, "%s%.*se%ld", number.negative ? "-" : "", number.kept,
                                   number.significand, power);
  if (length <= 0) return false;
  const Extended scaled = std::strtold(text, nullptr);
  const double rounded = static_cast<double>(scaled);
  if (!(std::fabs(rounded) <= REAL_INPUT_LIMIT)) return false;
  value = static_cast<Real>(rounded);
  return true;
}

}  // namespace

bool convertField(std::string_view field, Real& value) {
  // A field holds at most FIELD_CAPACITY characters; a longer text is not a
  // number field, whatever its characters.
  if (field.size() > FIELD_CAPACITY) return false;
  char copy[2 * FIELD_CAPACITY];
  const std::size_t n = insertExponentLetters(field, copy);
  ParsedNumber number;
  if (!parseNumber({copy, n}, number)) return false;
  // A mantissa without a nonzero digit is +0.0, whatever the sign and exponent.
  if (!number.nonZero) {
    value = 0.0f;
    return true;
  }
  return scaleToReal(number, value);
}

void FreeFormatReader::fail(ErrorClass errorClass, std::uint16_t code) {
  failUnit(*unit_, errorClass, code, FailureSite::FreeFormat);
}

void FreeFormatReader::beginRead(std::int16_t unitNumber, bool hasEndBranch) {
  UnitRecord* unit = &unitOpenFor(io_, unitNumber, true, FailureSite::ReadUnit);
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
    if (unit->stream == STANDARD_INPUT) io_.console().settleBeforeInput();
    consoleLineValid_ = readConsoleLine(io_, *unit);
    if (consoleLineValid_ && unit->stream == STANDARD_INPUT) {
      io_.console().inputLineRead();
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
      io_.console().inputLineRead();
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

namespace {

// A repeat count's text: optionally signed decimal digits, or base#digits with
// a base of 2 to 36. False unless it forms a count in 1..65536.
// Example: "16#a" gives 10; "-2", "0", "1#1" and "" are not counts.
bool parseRepeatCount(std::string_view text, std::uint16_t& remaining) {
  bool minus = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    minus = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned long base = 10;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    if (hash == 0) return false;
    unsigned long b = 0;
    for (std::size_t i = 0; i < hash; ++i) {
      if (!isDigit(text[i]) || b > 36) return false;
      b = b * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    if (b < 2 || b > 36) return false;
    base = b;
    text.remove_prefix(hash + 1);
  }
  if (text.empty()) return false;
  unsigned long count = 0;
  for (const char d : text) {
    unsigned long digit = 99;
    if (isDigit(d)) {
      digit = static_cast<unsigned long>(d - '0');
    } else if (d >= 'a' && d <= 'z') {
      digit = static_cast<unsigned long>(d - 'a' + 10);
    } else if (d >= 'A' && d <= 'Z') {
      digit = static_cast<unsigned long>(d - 'A' + 10);
    }
    if (digit >= base) return false;
    count = count * base + digit;
    if (count > 65536) count = 65537;  // saturates: beyond the accepted range
  }
  if (minus || count < 1 || count > 65536) return false;
  remaining = static_cast<std::uint16_t>(count - 1);
  return true;
}

}  // namespace

bool FreeFormatReader::nextFieldCharacter(char& c, bool& lineEnd) {
  if (lineFinished_) {
    moveToNextLine();
    lineFinished_ = false;
  }
  c = ' ';
  const Supply s = next(c);
  if (s == Supply::EndOfData) {
    if (hasEndBranch_) return false;
    fail(ErrorClass::Operation, 1298);
  }
  lineEnd = s == Supply::LineEnd;
  if (lineEnd) {
    // Every line end acts as a blank separator.
    c = ' ';
    lineFinished_ = true;
  }
  return true;
}

FreeFormatReader::Scan FreeFormatReader::quotedCharacter(char c, bool lineEnd) {
  if (lineEnd) return Scan::Continue;  // the line-end blank is dropped; the field goes on
  if (c != '\'') {
    addToField(c);
    return Scan::Continue;
  }
  // Two apostrophes stand for one; after the closing one the next character
  // is consumed as the separator.
  char after = ' ';
  const Supply t = next(after);
  if (t == Supply::LineEnd) lineFinished_ = true;
  if (t == Supply::Char && after == '\'') {
    addToField('\'');
    return Scan::Continue;
  }
  lastSeparator_ = t == Supply::Char ? after : ' ';
  return Scan::FieldEnds;
}

void FreeFormatReader::takeRepeatCount() {
  if (fieldKind_ != FieldKind::Plain) fail(ErrorClass::ListDirected, 1281);
  if (repeatRemaining_ != 0) fail(ErrorClass::ListDirected, 1282);
  if (!parseRepeatCount({field_, fieldLength_}, repeatRemaining_)) fail(ErrorClass::ListDirected, 1283);
  fieldLength_ = 0;
}

FreeFormatReader::Scan FreeFormatReader::unquotedCharacter(char c) {
  switch (c) {
    case ' ':
    case '\t':
      // Blanks before a field and inside parentheses are skipped; otherwise a
      // blank ends the field.
      if (fieldLength_ == 0 && repeatRemaining_ == 0) return Scan::Continue;
      if (fieldKind_ == FieldKind::Parenthesised) return Scan::Continue;
      lastSeparator_ = ' ';
      return Scan::FieldEnds;
    case '(':
      if (fieldLength_ != 0) break;
      fieldKind_ = FieldKind::Parenthesised;
      return Scan::Continue;
    case ')':
      if (fieldKind_ != FieldKind::Parenthesised) break;
      lastSeparator_ = ' ';
      return Scan::FieldEnds;
    case '\'':
      if (fieldLength_ != 0) break;
      fieldKind_ = FieldKind::Quoted;
      lastSeparator_ = '\'';
      return Scan::Continue;
    case '*':
      takeRepeatCount();
      return Scan::Continue;
    case ',':
      // A comma after blanks before any field turns them into one comma
      // separator; inside parentheses it is part of the field.
      if (fieldLength_ == 0 && lastSeparator_ == ' ' && repeatRemaining_ == 0) {
        lastSeparator_ = ',';
        return Scan::Continue;
      }
      if (fieldKind_ == FieldKind::Parenthesised) break;
      lastSeparator_ = ',';
      return Scan::FieldEnds;
    case '/':
      lastSeparator_ = '/';
      return Scan::FieldEnds;
    default:
      break;
  }
  addToField(c);
  return Scan::Continue;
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
  // 3. Characters are taken until one ends the field.
  fieldKind_ = FieldKind::Plain;
  for (;;) {
    char c;
    bool lineEnd;
    if (!nextFieldCharacter(c, lineEnd)) return false;
    const Scan scan = fieldKind_ == FieldKind::Quoted ? quotedCharacter(c, lineEnd) : unquotedCharacter(c);
    if (scan == Scan::FieldEnds) return true;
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
