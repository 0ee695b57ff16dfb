/*
 * Turns a prompt's format text into plain characters for the console and reads typed names into
 * fixed fields. The console settles its output before a name is read and is told afterwards that
 * the line came in. Formats are parsed in one forward pass, with no error reports.
 */
#include "textio/prompts.hpp"

#include <cstring>

#include "textio/free_format.hpp"

namespace velkstan {

std::size_t interpretPromptFormat(std::string_view format, char* record, std::size_t capacity) {
  std::size_t n = 0;
  std::size_t p = 0;
  auto put = [&](char c) {
    // Characters beyond the capacity are dropped, so the returned length never exceeds it.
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
    // Tells a missing count from a zero: X gives one blank, 3X three, 0X none.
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
          // A doubled quote stands for one quote inside the text: 'Don''t' gives Don't.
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
  io.console().prompt(record, length);
}

void readName(TextIo& io, char (&field)[NAME_LENGTH]) {
  UnitRecord& in = io.consoleInput();
  io.console().settleBeforeInput();
  // The failure is thrown, so at the end of input the field stays untouched.
  if (!readConsoleLine(io, in)) failUnit(in, ErrorClass::Operation, 1298, FailureSite::ConsoleLine);
  io.console().inputLineRead();
  // The name format "(A)": the field's whole width, 64 characters.
  const std::size_t n = in.consoleLineLength < NAME_LENGTH ? in.consoleLineLength : NAME_LENGTH;
  std::memcpy(field, in.consoleLine, n);
  // A 10-character name gets 54 blanks; no terminating NUL is stored.
  std::memset(field + n, ' ', NAME_LENGTH - n);
}

}  // namespace velkstan
