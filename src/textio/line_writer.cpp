/*
 * Gathers text and number fields in one line buffer and hands each full or ended line to the
 * console, another device or a file. A line has to be begun before anything is put into it.
 * Meanwhile a file unit points at the buffer, so closing the unit can still end the line.
 */
#include "textio/line_writer.hpp"

#include <cstring>

namespace velkstan {

namespace {

// A complete line on a device unit other than the console, by its line
// discipline: the owed CR LF and the line leave in one write.
void writeDeviceLine(TextIo& io, UnitRecord& unit, const char* line, std::size_t length) {
  char out[2 + LIST_LINE_WIDTH];
  const std::size_t n = unit.discipline.composeLine(line, length, out);
  writeUnitBytes(io, unit, out, n);
  // Not reached when the write is refused, since that raises a failure.
  unit.discipline.lineShown();
}

}  // namespace

ListLineWriter::~ListLineWriter() {
  if (unit_ != nullptr && unit_->startedLine == &line_) unit_->startedLine = nullptr;
}

void ListLineWriter::start(UnitRecord& unit) {
  line_.text[0] = ' ';
  line_.length = 1;
  unit_ = &unit;
  if (!unit.isDevice) unit.startedLine = &line_;
}

void ListLineWriter::emit() {
  UnitRecord& unit = *unit_;
  // Both links are cut before writing, so a failure thrown there leaves no started line for a
  // later close to write again.
  unit_ = nullptr;
  if (unit.startedLine == &line_) unit.startedLine = nullptr;
  if (&unit == &io_.consoleOutput()) {
    io_.console().line(line_.text, line_.length);
  } else if (unit.isDevice) {
    writeDeviceLine(io_, unit, line_.text, line_.length);
  } else {
    endFileLine(io_, unit, line_.text, line_.length);
  }
}

void ListLineWriter::breakLine() {
  UnitRecord& unit = *unit_;
  emit();
  start(unit);
}

void ListLineWriter::beginLine(std::int16_t unitNumber) {
  start(unitOpenFor(io_, unitNumber, false, FailureSite::WriteUnit));
}

void ListLineWriter::putText(std::string_view text) {
  while (!text.empty()) {
    // 100 characters put after beginLine split into 79 and 21.
    if (room() == 0) breakLine();
    const std::size_t n = text.size() < room() ? text.size() : room();
    std::memcpy(line_.text + line_.length, text.data(), n);
    line_.length += n;
    text.remove_prefix(n);
  }
}

void ListLineWriter::putField(const NumberField& field) {
  const std::size_t width = static_cast<std::size_t>(field.length);
  // Blank and field need width + 1 columns: a 17-character field fits in room 18, not 17.
  if (room() <= width) breakLine();
  line_.text[line_.length++] = ' ';
  std::memcpy(line_.text + line_.length, field.text, width);
  line_.length += width;
}

void ListLineWriter::putInteger(Integer value) { putField(formatIntegerField(value)); }

void ListLineWriter::putReal(Real value) { putField(formatRealField(value)); }

void ListLineWriter::endLine() { emit(); }

}  // namespace velkstan
