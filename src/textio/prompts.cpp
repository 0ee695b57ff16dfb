#include "textio/prompts.hpp"

#include <cstring>

#include "textio/failures.hpp"
#include "textio/free_format.hpp"
#include "textio/line_writer.hpp"

namespace velkstan {

std::size_t interpretPromptFormat(std::string_view format, char* record, std::size_t capacity) {
  std::size_t n = 0;
  std::size_t p = 0;
  auto put = [&](char c) {
    if (n < capacity) record[n++] = c;
  };
  while (p < format.size() && format[p] == ' ') ++p;
  if (p >= format.size() || format[p] != '(') return 0;
  ++p;
  while (p < format.size()) {
    const char c = format[p];
    if (c == ' ' || c == ',') {
      ++p;
      continue;
    }
    unsigned count = 0;
    bool counted = false;
    while (p < format.size() && format[p] >= '0' && format[p] <= '9') {
      count = count * 10 + static_cast<unsigned>(format[p] - '0');
      counted = true;
      ++p;
    }
    if (p >= format.size()) break;
    const char element = format[p];
    if (element == 'X' || element == 'x') {
      for (unsigned i = 0; i < (counted ? count : 1u); ++i) put(' ');
      ++p;
    } else if (element == '\'') {
      ++p;
      while (p < format.size()) {
        if (format[p] == '\'') {
          if (p + 1 < format.size() && format[p + 1] == '\'') {
            put('\'');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        put(format[p++]);
      }
    } else {
      // "$" ends the interpretation: the record goes out without a line end.
      // Nothing else occurs in the program's formats.
      break;
    }
  }
  return n;
}

void showPrompt(TextIo& io, std::string_view format) {
  char record[96];
  const std::size_t length = interpretPromptFormat(format, record, sizeof record);
  UnitRecord& out = io.consoleOutput();
  char bytes[2 + sizeof record];
  std::size_t n = 0;
  const ConsoleLineState before = out.lineState;
  if (before == ConsoleLineState::LINE_END_PENDING) {
    bytes[n++] = '\r';
    bytes[n++] = '\n';
  }
  const std::size_t skip = before == ConsoleLineState::MID_LINE || length == 0 ? 0 : 1;
  std::memcpy(bytes + n, record + skip, length - skip);
  n += length - skip;
  out.lineState = ConsoleLineState::MID_LINE;
  writeUnitBytes(io, out, bytes, n);
}

void readName(TextIo& io, char (&field)[NAME_LENGTH]) {
  UnitRecord& in = io.consoleInput();
  beginConsoleRead(io);
  if (!readConsoleLine(io, in)) failUnit(in, ErrorClass::Operation, 1298, FailureSite::ConsoleLine);
  io.consoleOutput().lineState = ConsoleLineState::AT_LINE_START;
  // The name format "(A)": the field's whole width, 64 characters.
  const std::size_t n = in.consoleLineLength < NAME_LENGTH ? in.consoleLineLength : NAME_LENGTH;
  std::memcpy(field, in.consoleLine, n);
  std::memset(field + n, ' ', NAME_LENGTH - n);
}

}  // namespace velkstan
