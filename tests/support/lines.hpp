// Small helpers for tests of units and lines: a name field as the program
// passes it, and one list-style line of text on a unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "textio/line_writer.hpp"
#include "textio/units.hpp"

namespace velkstan::testing {

/// A 64-character name field: the name, then blanks.
inline std::string nameField(std::string_view name) {
  std::string f(name);
  f.resize(NAME_LENGTH, ' ');
  return f;
}

/// One list-style line holding the text on the unit.
inline void writeLine(TextIo& io, std::int16_t unit, std::string_view text) {
  ListLineWriter w(io);
  w.beginLine(unit);
  w.putText(text);
  w.endLine();
}

}  // namespace velkstan::testing
