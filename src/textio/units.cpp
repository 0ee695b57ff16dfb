#include "textio/units.hpp"

#include <cstring>

namespace velkstan {

namespace {

constexpr std::string_view CONSOLE_NAME = "USER";
constexpr std::string_view NAME_MISSING = "File name missing or blank - Please enter name";

void setName(UnitRecord& unit, std::string_view name) {
  const std::size_t n = name.size() < NAME_LIST_LIMIT ? name.size() : NAME_LIST_LIMIT;
  std::memcpy(unit.fileName, name.data(), n);
  unit.fileNameLength = n;
  unit.hasName = n > 0;
}

void bindConsole(UnitRecord& unit, int stream, bool reading) {
  setName(unit, CONSOLE_NAME);
  unit.isDevice = true;
  unit.stream = stream;
  unit.reading = reading;
  unit.isOpen = true;
  unit.inputKind = InputKind::Device;
}

// A character that no file name may hold. The slash is this host's directory
// separator and is accepted.
bool isRejectedNameCharacter(unsigned char c) {
  if (c < 32 || c == ' ' || c == 127 || c >= 253) return true;
  switch (c) {
    case '"':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

enum class Device : std::uint8_t { None, Console, Auxiliary, Printer, Error };

// The device a name selects: a trailing colon is dropped, or else the last
// full stop and what follows it; 1 to 4 remaining characters, raised to upper
// case by subtracting 32 from every code from 'a' upwards, are looked up.
Device deviceOf(std::string_view name) {
  if (!name.empty() && name.back() == ':') {
    name.remove_suffix(1);
  } else if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos) {
    name = name.substr(0, dot);
  }
  if (name.empty() || name.size() > 4) return Device::None;
  char key[5] = {' ', ' ', ' ', ' ', '\0'};
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'a') c = static_cast<unsigned char>(c - 32);
    key[i] = static_cast<char>(c);
  }
  const std::string_view k(key, 4);
  if (k == "USER" || k == "CON ") return Device::Console;
  if (k == "LINE") return Device::Auxiliary;
  if (k == "LPT1" || k == "PRN ") return Device::Printer;
  if (k == "ERR ") return Device::Error;
  return Device::None;
}

}  // namespace

void failUnit(UnitRecord& unit, ErrorClass errorClass, std::uint16_t errorCode, FailureSite site) {
  unit.errorClass = static_cast<std::uint8_t>(errorClass);
  unit.errorCode = errorCode;
  char message[FAILURE_MESSAGE_LIMIT];
  std::size_t n = 0;
  auto add = [&](std::string_view s) {
    const std::size_t k = s.size() < FAILURE_MESSAGE_LIMIT - n ? s.size() : FAILURE_MESSAGE_LIMIT - n;
    std::memcpy(message + n, s.data(), k);
    n += k;
  };
  add(errorClassText(errorClass));
  add(ERROR_IN_FILE);
  add(unit.name());
  raiseFailure({message, n}, errorCode, static_cast<std::uint16_t>(errorClass), site,
               static_cast<std::uint16_t>(unit.unitNumber));
}

UnitRecord& unitOpenFor(TextIo& io, std::int16_t unitNumber, bool forReading, FailureSite site) {
  UnitRecord* unit = io.findUnit(unitNumber, forReading);
  if (unit == nullptr) {
    // The program only reads and writes units it has opened; anything else
    // is a fault of the program itself.
    raiseFailure("File not open error in file ", 1200, static_cast<std::uint16_t>(ErrorClass::FileNotOpen), site,
                 static_cast<std::uint16_t>(unitNumber));
  }
  return *unit;
}

void failHostStatus(UnitRecord& unit, HostStatus status, FailureSite site) {
  if (status.kind == HostStatus::Kind::DeviceFull) {
    failUnit(unit, ErrorClass::DeviceFull, 1028, site);
  }
  unit.systemError = status.systemError;
  failUnit(unit, systemErrorClass(status.systemError),
           static_cast<std::uint16_t>(SYSTEM_ERROR_BASE + status.systemError), site);
}

namespace {

// The stored name as a NUL-terminated host path.
void hostPath(const UnitRecord& unit, char (&path)[NAME_LIST_LIMIT + 1]) {
  std::memcpy(path, unit.fileName, unit.fileNameLength);
  path[unit.fileNameLength] = '\0';
}

// An existing file: for reading and writing, else writing only, else reading
// only; the last refusal fails the binding.
HostStatus openExisting(HostFiles& host, const char* path, int& handle) {
  HostStatus status = host.open(path, OpenAccess::ReadWrite, handle);
  if (status.ok()) return status;
  status = host.open(path, OpenAccess::WriteOnly, handle);
  if (status.ok()) return status;
  return host.open(path, OpenAccess::ReadOnly, handle);
}

void bindDevice(TextIo& io, UnitRecord& unit, Device device) {
  unit.isDevice = true;
  unit.inputKind = InputKind::Device;
  switch (device) {
    case Device::Console:
      unit.stream = unit.reading ? STANDARD_INPUT : STANDARD_OUTPUT;
      return;
    case Device::Error:
      unit.stream = STANDARD_ERROR;
      return;
    case Device::Auxiliary:
    case Device::Printer: {
      const char* path = device == Device::Auxiliary ? "/dev/ttyS0" : "/dev/lp0";
      const HostStatus status =
          io.host().open(path, unit.reading ? OpenAccess::ReadOnly : OpenAccess::WriteOnly, unit.stream);
      if (!status.ok()) failHostStatus(unit, status, FailureSite::OpenUnit);
      unit.ownsStream = true;
      return;
    }
    case Device::None:
      return;
  }
}

// Takes the next name from the name list: blanks skipped, a comma ends the
// scan at once, a name runs to the next blank or comma. Empty result: no name.
std::string_view scanNameList(NameList& list) {
  auto at = [&list](std::size_t i) { return list.text[i]; };
  std::size_t p = list.position;
  while (p < list.length && at(p) == ' ') ++p;
  if (p >= list.length) {
    list.length = list.position = 0;
    return {};
  }
  if (at(p) == ',') {
    list.position = p + 1;
    return {};
  }
  const std::size_t start = p;
  while (p < list.length && at(p) != ' ' && at(p) != ',') ++p;
  const std::string_view name(list.text + start, p - start);
  while (p < list.length && at(p) == ' ') ++p;
  if (p < list.length && at(p) == ',') ++p;
  while (p < list.length && at(p) == ' ') ++p;
  list.position = p;
  if (p >= list.length) list.length = list.position = 0;  // the name stays readable in text
  return name;
}

// Writes a unit number (0..32767) in decimal without blanks; returns the count.
std::size_t appendDecimal(char* out, std::int16_t unitNumber) {
  char digits[8];
  std::size_t d = 0;
  int value = unitNumber;
  do {
    digits[d++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < d; ++i) out[i] = digits[d - 1 - i];
  return d;
}

// Asks for a name: "UNIT n? " after a pending CR LF, then one line read from
// standard input directly; at most 80 characters of it are kept.
void askForNames(TextIo& io, std::int16_t unitNumber) {
  char prompt[16];
  std::size_t n = 0;
  const char* head = "UNIT ";
  std::memcpy(prompt + n, head, 5);
  n += 5;
  n += appendDecimal(prompt + n, unitNumber);
  prompt[n++] = '?';
  prompt[n++] = ' ';
  io.console().direct({prompt, n}, true);

  NameList& list = io.nameList();
  list.length = list.position = 0;
  bool anything = false;
  bool pendingCr = false;
  for (;;) {
    unsigned char c;
    std::size_t got = 0;
    const HostStatus status = io.host().read(STANDARD_INPUT, &c, 1, got);
    if (!status.ok() || got == 0) {
      // The input has ended (or failed) while a name is asked for: the run
      // ends instead of asking again without end.
      if (!anything) failUnit(io.consoleInput(), ErrorClass::Operation, 1298, FailureSite::NameQuestion);
      // A CR that no LF follows is an ordinary character of the answer.
      if (pendingCr && list.length < NAME_LIST_LIMIT) list.text[list.length++] = '\r';
      break;
    }
    anything = true;
    if (c == '\n') break;  // a CR directly before the LF belongs to the line end
    if (pendingCr && list.length < NAME_LIST_LIMIT) list.text[list.length++] = '\r';
    pendingCr = c == '\r';
    if (!pendingCr && list.length < NAME_LIST_LIMIT) list.text[list.length++] = static_cast<char>(c);
  }
}

// A name for a blank name field, from the name list, the command line (once)
// or the user.
std::string_view nameForBlank(TextIo& io, std::int16_t unitNumber) {
  NameList& list = io.nameList();
  for (;;) {
    if (list.length == 0) {
      if (list.commandLineUnused) {
        list.commandLineUnused = false;
        if (!io.commandLineTooLong()) {
          const std::string_view cl = io.commandLine();
          std::memcpy(list.text, cl.data(), cl.size());
          list.length = cl.size();
          list.position = 0;
        }
      } else {
        askForNames(io, unitNumber);
      }
    }
    const std::string_view name = scanNameList(list);
    if (!name.empty()) return name;
    list.length = list.position = 0;
    char text[NAME_MISSING.size() + 2];
    std::memcpy(text, NAME_MISSING.data(), NAME_MISSING.size());
    text[NAME_MISSING.size()] = '\r';
    text[NAME_MISSING.size() + 1] = '\n';
    io.console().direct({text, sizeof text});
  }
}

// Closes a unit's file or device. An explicit close reports the failure of a
// step and stops there; the close at the end of the run ignores it and goes
// on with the next step.
void closeRecord(TextIo& io, UnitRecord& unit, bool report) {
  auto step = [&](auto&& action) {
    if (report) {
      action();
      return;
    }
    try {
      action();
    } catch (const Failure&) {
    }
  };
  auto check = [&](HostStatus status) {
    if (!status.ok()) failHostStatus(unit, status, FailureSite::CloseUnit);
  };
  // 1. The unit's recorded failure is cleared.
  unit.errorClass = 0;
  unit.errorCode = 0;
  if (unit.isOpen) {
    // 2. A line started on a file being written is ended.
    if (!unit.reading && !unit.isDevice && unit.startedLine != nullptr) {
      const StartedLine& line = *unit.startedLine;
      unit.startedLine = nullptr;
      step([&] { endFileLine(io, unit, line.text, line.length); });
    }
    // 3. The transfer buffer is written out and the file cut at its position;
    //    a device writes its pending line end.
    if (&unit == &io.consoleOutput()) {
      step([&] { io.console().endOfRun(); });
    } else if (!unit.reading && unit.isDevice && unit.discipline.state() == ConsoleLineState::LINE_END_PENDING) {
      unit.discipline.setState(ConsoleLineState::AT_LINE_START);
      step([&] { check(io.host().write(unit.stream, "\r\n", 2)); });
    }
    if (!unit.reading && !unit.isDevice) {
      step([&] { flushUnit(io, unit); });
      step([&] { check(io.host().cutAtPosition(unit.stream)); });
    }
    // 4. A file is released (a scratch file deleted); a device's stream stays open.
    if (!unit.isDevice || unit.ownsStream) {
      const int stream = unit.stream;
      unit.isOpen = false;
      unit.stream = -1;
      step([&] { check(io.host().close(stream)); });
      if (unit.isScratch) {
        char path[NAME_LIST_LIMIT + 1];
        hostPath(unit, path);
        step([&] { check(io.host().remove(path)); });
      }
    }
  }
  unit.isOpen = false;
}

}  // namespace

namespace {

// A refused console write-out is the console output's failure.
void consoleRefused(void* context, HostStatus status) {
  TextIo& io = *static_cast<TextIo*>(context);
  failHostStatus(io.consoleOutput(), status, FailureSite::WriteUnit);
}

// A refused write-out of a file unit's buffer, met behind, is that unit's failure.
void fileRefused(void* context, int handle, HostStatus status) {
  TextIo& io = *static_cast<TextIo*>(context);
  for (std::size_t i = 0; i < io.recordCount(); ++i) {
    UnitRecord& unit = io.recordAt(i);
    if (unit.isOpen && !unit.reading && !unit.isDevice && unit.stream == handle) {
      failHostStatus(unit, status, FailureSite::WriteUnit);
    }
  }
  failHostStatus(io.consoleOutput(), status, FailureSite::WriteUnit);
}

}  // namespace

TextIo::TextIo(HostFiles& host, std::string_view commandLine)
    : host_(host), console_(host, consoleRefused, fileRefused, this) {
  if (commandLine.size() > NAME_LIST_LIMIT - 1) {
    commandLineTooLong_ = true;
  } else {
    std::memcpy(commandLine_, commandLine.data(), commandLine.size());
    commandLineLength_ = commandLine.size();
  }
  consoleOutput_ = &newRecord(CONSOLE_UNIT);
  bindConsole(*consoleOutput_, STANDARD_OUTPUT, false);
  consoleInput_ = &newRecord(CONSOLE_UNIT);
  bindConsole(*consoleInput_, STANDARD_INPUT, true);
}

UnitRecord* TextIo::findUnit(std::int16_t unitNumber, bool forReading) {
  if (unitNumber == CONSOLE_UNIT) return forReading ? consoleInput_ : consoleOutput_;
  UnitRecord* r = findRecord(unitNumber);
  return r != nullptr && r->isOpen ? r : nullptr;
}

UnitRecord* TextIo::findRecord(std::int16_t unitNumber) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (order_[i]->unitNumber == unitNumber && order_[i] != consoleInput_ && order_[i] != consoleOutput_) {
      return order_[i];
    }
  }
  return nullptr;
}

UnitRecord& TextIo::newRecord(std::int16_t unitNumber) {
  for (std::size_t i = 0; i < MAX_UNITS; ++i) {
    if (!used_[i]) {
      used_[i] = true;
      pool_[i] = UnitRecord{};
      pool_[i].unitNumber = unitNumber;
      for (std::size_t j = count_; j > 0; --j) order_[j] = order_[j - 1];
      order_[0] = &pool_[i];
      ++count_;
      return pool_[i];
    }
  }
  raiseFailure("no room in heap ", 2001, 0, FailureSite::UnitStorage, static_cast<std::uint16_t>(unitNumber));
}

void TextIo::discardRecord(UnitRecord& record) {
  for (std::size_t i = 0; i < count_; ++i) {
    if (order_[i] == &record) {
      console_.unwatchBuffer(&record.bufferCount);
      for (std::size_t j = i; j + 1 < count_; ++j) order_[j] = order_[j + 1];
      --count_;
      used_[static_cast<std::size_t>(&record - pool_)] = false;
      return;
    }
  }
}

void writeUnitBytes(TextIo& io, UnitRecord& unit, const char* bytes, std::size_t size) {
  if (&unit == &io.consoleOutput()) {
    io.console().bytes(bytes, size);
    return;
  }
  if (unit.isDevice) {
    const HostStatus s = io.host().write(unit.stream, bytes, size);
    if (!s.ok()) failHostStatus(unit, s, FailureSite::WriteUnit);
    return;
  }
  if (unit.bufferCount + size > UNIT_BUFFER_SIZE) flushUnit(io, unit);
  if (size > UNIT_BUFFER_SIZE) {
    const HostStatus s = io.host().write(unit.stream, bytes, size);
    if (!s.ok()) failHostStatus(unit, s, FailureSite::WriteUnit);
    return;
  }
  std::memcpy(unit.buffer + unit.bufferCount, bytes, size);
  unit.bufferCount += size;
}

void flushUnit(TextIo& io, UnitRecord& unit) {
  if (unit.isDevice || unit.reading || unit.bufferCount == 0) return;
  if (io.console().writeOutBehind(unit.stream, unit.buffer, &unit.bufferCount)) return;
  // The console is written first: a refusal there cuts this buffer back to
  // the lines whose console lines were written.
  HostFiles& host = io.host();
  const std::size_t n = unit.bufferCount;
  unit.bufferCount = 0;
  const HostStatus s = host.write(unit.stream, unit.buffer, n);
  if (!s.ok()) failHostStatus(unit, s, FailureSite::WriteUnit);
}

void endFileLine(TextIo& io, UnitRecord& unit, const char* line, std::size_t length) {
  static constexpr char CR_LF[2] = {'\r', '\n'};
  writeUnitBytes(io, unit, line, length);
  writeUnitBytes(io, unit, CR_LF, sizeof CR_LF);
}

namespace {

bool allBlank(std::string_view name) {
  for (char c : name) {
    if (c != ' ') return false;
  }
  return true;
}

// The scratch file name of a unit: T, the unit number, ".TMP".
std::string_view scratchName(std::int16_t unitNumber, char (&out)[16]) {
  std::size_t n = 0;
  out[n++] = 'T';
  n += appendDecimal(out + n, unitNumber);
  std::memcpy(out + n, ".TMP", 4);
  n += 4;
  return {out, n};
}

bool hasRejectedCharacter(std::string_view name) {
  for (char c : name) {
    if (isRejectedNameCharacter(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Whether the open of `next` as a new file is certain to be refused as a file
// read, seen before anything else happens: its name is known without writing
// or asking anything (given, or the next one of the name list, filled from
// the command line if that has not been used yet; the list itself is left as
// it is), it is a valid name that selects no device, and it names a protected
// regular file. `refused` receives the name as the open would store it.
bool certainlyProtected(TextIo& io, const NewUnit& next, char (&refused)[NAME_LIST_LIMIT + 1], std::size_t& length) {
  std::string_view name = next.name;
  NameList list = io.nameList();
  char scratch[16];
  if (allBlank(name)) {
    if (list.length == 0) {
      // An empty list is asked for once the command line has been used.
      if (!list.commandLineUnused || io.commandLineTooLong()) return false;
      const std::string_view cl = io.commandLine();
      std::memcpy(list.text, cl.data(), cl.size());
      list.length = cl.size();
      list.position = 0;
    }
    name = scanNameList(list);
    // No name there: the open says so and asks.
    if (name.empty()) return false;
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) == 255) name = scratchName(next.unitNumber, scratch);
  }
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.size() > NAME_LIST_LIMIT) name = name.substr(0, NAME_LIST_LIMIT);
  if (name.empty() || hasRejectedCharacter(name) || deviceOf(name) != Device::None) return false;
  std::memcpy(refused, name.data(), name.size());
  refused[name.size()] = '\0';
  length = name.size();
  return io.isProtected(io.host().identify(refused));
}

// openUnit, with the unit to be opened next as a new file, if any.
void openUnitBefore(TextIo& io, std::int16_t unitNumber, std::string_view name, bool existing, const NewUnit* next) {
  // 1. Unit 0 is the console and is never opened; an open unit is closed first.
  if (unitNumber == CONSOLE_UNIT) return;
  if (UnitRecord* old = io.findRecord(unitNumber)) {
    closeRecord(io, *old, true);
    io.discardRecord(*old);
  }
  // 2. A new record at the head of the table.
  UnitRecord& unit = io.newRecord(unitNumber);
  unit.reading = existing;

  // 3. A blank name is replaced by one from the name list; the single
  //    character 255 stands for a scratch file.
  char scratch[16];
  if (allBlank(name)) {
    name = nameForBlank(io, unitNumber);
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) == 255) {
      if (existing) failUnit(unit, ErrorClass::Operation, 1269, FailureSite::OpenUnit);
      name = scratchName(unitNumber, scratch);
      unit.isScratch = true;
    }
  }

  // 4. The name without its trailing blanks; rejected characters are noted.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  setName(unit, name);
  unit.nameRejected = hasRejectedCharacter(unit.name());

  // 5. Binding.
  if (unit.nameRejected || !unit.hasName) failUnit(unit, ErrorClass::FileName, 1027, FailureSite::OpenUnit);
  if (const Device device = deviceOf(unit.name()); device != Device::None) {
    bindDevice(io, unit, device);
    unit.isOpen = true;
    return;
  }
  char path[NAME_LIST_LIMIT + 1];
  hostPath(unit, path);
  const FileIdentity identity = io.host().identify(path);
  HostStatus opened;
  if (identity.exists && !identity.regular) {
    // A FIFO, pipe or device is opened once, with only the access the unit
    // needs: a unit that could also read a FIFO it writes would be that
    // FIFO's reader itself, and one that could also write the FIFO it reads
    // would keep the data from ever ending. Nothing is created or emptied.
    opened = io.host().open(path, existing ? OpenAccess::ReadOnly : OpenAccess::WriteOnly, unit.stream);
  } else if (existing) {
    opened = openExisting(io.host(), path, unit.stream);
    // The file read is never changed: no unit of this run may create it.
    if (opened.ok()) io.protectFile(identity);
  } else {
    // A new file that is the file read, under any of its names, is refused
    // before it is emptied, as the system refuses a protected file.
    if (io.isProtected(identity)) failHostStatus(unit, HostStatus::refused(5), FailureSite::OpenUnit);
    // So is the file read when the unit opened next names it: this file is
    // then not emptied for a run that ends at that open. It is made to exist
    // as the creation would make it, and a refusal here is still this unit's.
    char refused[NAME_LIST_LIMIT + 1];
    std::size_t refusedLength = 0;
    if (next != nullptr && certainlyProtected(io, *next, refused, refusedLength)) {
      const HostStatus made = io.host().createIfMissing(path);
      if (!made.ok()) failHostStatus(unit, made, FailureSite::OpenUnit);
      UnitRecord& nextUnit = io.newRecord(next->unitNumber);
      setName(nextUnit, {refused, refusedLength});
      failHostStatus(nextUnit, HostStatus::refused(5), FailureSite::OpenUnit);
    }
    const HostStatus created = io.host().create(path);
    if (!created.ok()) failHostStatus(unit, created, FailureSite::OpenUnit);
    opened = openExisting(io.host(), path, unit.stream);
  }
  if (!opened.ok()) failHostStatus(unit, opened, FailureSite::OpenUnit);
  unit.isOpen = true;
  if (!existing) {
    io.console().resultFileOpened(io.host().identifyHandle(unit.stream));
    io.console().watchBuffer(&unit.bufferCount, unit.buffer, unit.stream);
  }
}

}  // namespace

void openUnit(TextIo& io, std::int16_t unitNumber, std::string_view name, bool existing) {
  openUnitBefore(io, unitNumber, name, existing, nullptr);
}

void openNewUnits(TextIo& io, std::span<const NewUnit> units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    openUnitBefore(io, units[i].unitNumber, units[i].name, false, i + 1 < units.size() ? &units[i + 1] : nullptr);
  }
}

void closeUnit(TextIo& io, std::int16_t unitNumber) {
  if (unitNumber == CONSOLE_UNIT) return;
  UnitRecord* unit = io.findRecord(unitNumber);
  if (unit == nullptr || !unit->isOpen) return;
  closeRecord(io, *unit, true);
  io.discardRecord(*unit);
}

void closeAllUnits(TextIo& io) {
  // What the console has gathered goes first; a refusal is ignored as every
  // failure is while the run ends.
  try {
    io.console().writeOut();
  } catch (const Failure&) {
  }
  while (io.recordCount() > 0) {
    UnitRecord& unit = io.recordAt(0);
    // A file being written whose line was started and that has no failure
    // recorded gets that line ended; a device being read that failed drops
    // the rest of its current line.
    if (unit.reading && unit.isDevice && unit.isOpen && unit.errorClass != 0 && !unit.lineEndSeen &&
        !unit.endOfData && !unit.sourceExhausted) {
      for (;;) {
        unsigned char c;
        std::size_t got = 0;
        if (!io.host().read(unit.stream, &c, 1, got).ok() || got == 0 || c == '\n') break;
      }
    }
    if (unit.errorClass != 0) unit.startedLine = nullptr;
    // Nothing is reported while the run ends: closeRecord ignores the failure
    // of each step and goes on with the next.
    closeRecord(io, unit, false);
    io.discardRecord(unit);
  }
}

}  // namespace velkstan
