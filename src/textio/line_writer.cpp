#include "textio/line_writer.hpp"

#include <cstring>

#include "textio/failures.hpp"

namespace velkstan {

namespace {

constexpr char CR_LF[2] = {'\r', '\n'};

UnitRecord& writableUnit(TextIo& io, std::int16_t unitNumber) {
  UnitRecord* unit = io.findUnit(unitNumber, false);
  if (unit == nullptr) {
    // The program only writes to units it has opened; anything else is a fault
    // of the program itself.
    raiseFailure("File not open error in file ", 1200, static_cast<std::uint16_t>(ErrorClass::FileNotOpen),
                 FailureSite::WriteUnit, static_cast<std::uint16_t>(unitNumber));
  }
  return *unit;
}

void startLine(TextIo& io, UnitRecord& unit) {
  io.listLine[0] = ' ';
  io.listLineLength = 1;
  io.listLineUnit = &unit;
  unit.lineStarted = true;
}

std::size_t room(const TextIo& io) { return LIST_LINE_WIDTH - io.listLineLength; }

void breakLine(TextIo& io) {
  UnitRecord& unit = *io.listLineUnit;
  emitListLine(io);
  startLine(io, unit);
}

}  // namespace

void writeDeviceLine(TextIo& io, UnitRecord& unit, const char* line, std::size_t length) {
  // The CR LF owed before the line and the line leave in one write.
  char out[2 + LIST_LINE_WIDTH + 2];
  std::size_t n = 0;
  const bool console = &unit == &io.consoleOutput();
  ConsoleLineState before = unit.lineState;
  // A device unit other than the console writes CR LF before every line, its
  // first included.
  if (!console && before == ConsoleLineState::AT_LINE_START) before = ConsoleLineState::LINE_END_PENDING;
  if (before == ConsoleLineState::LINE_END_PENDING) {
    out[n++] = '\r';
    out[n++] = '\n';
  }
  if (before == ConsoleLineState::MID_LINE) {
    std::memcpy(out + n, line, length);
    n += length;
  } else if (length > 1) {
    std::memcpy(out + n, line + 1, length - 1);
    n += length - 1;
  }
  writeUnitBytes(io, unit, out, n);
  unit.lineState = ConsoleLineState::LINE_END_PENDING;
}

void emitListLine(TextIo& io) {
  UnitRecord& unit = *io.listLineUnit;
  io.listLineUnit = nullptr;
  unit.lineStarted = false;
  if (unit.isDevice) {
    writeDeviceLine(io, unit, io.listLine, io.listLineLength);
  } else {
    writeUnitBytes(io, unit, io.listLine, io.listLineLength);
    writeUnitBytes(io, unit, CR_LF, sizeof CR_LF);
  }
}

void beginConsoleRead(TextIo& io) {
  UnitRecord& out = io.consoleOutput();
  if (out.lineState == ConsoleLineState::LINE_END_PENDING) {
    // The owed line end is written once: the answer is typed on a fresh line.
    out.lineState = ConsoleLineState::MID_LINE;
    writeUnitBytes(io, out, CR_LF, sizeof CR_LF);
  }
}

void ListLineWriter::beginLine(std::int16_t unitNumber) { startLine(io_, writableUnit(io_, unitNumber)); }

void ListLineWriter::putText(std::string_view text) {
  while (!text.empty()) {
    if (room(io_) == 0) breakLine(io_);
    const std::size_t n = text.size() < room(io_) ? text.size() : room(io_);
    std::memcpy(io_.listLine + io_.listLineLength, text.data(), n);
    io_.listLineLength += n;
    text.remove_prefix(n);
  }
}

void ListLineWriter::putField(const NumberField& field) {
  const std::size_t width = static_cast<std::size_t>(field.length);
  if (room(io_) <= width) breakLine(io_);
  io_.listLine[io_.listLineLength++] = ' ';
  std::memcpy(io_.listLine + io_.listLineLength, field.text, width);
  io_.listLineLength += width;
}

void ListLineWriter::putInteger(Integer value) { putField(formatIntegerField(value)); }

void ListLineWriter::putReal(Real value) { putField(formatRealField(value)); }

void ListLineWriter::endLine() { emitListLine(io_); }

}  // namespace velkstan
