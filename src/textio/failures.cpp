#include "textio/failures.hpp"

#include <cstring>

namespace velkstan {

namespace {

constexpr std::string_view CLASS_TEXTS[19] = {
    "",               "Hard data",     "Device name",   "Operation",      "File system",
    "Device offline", "Lost file",     "File name",     "Device full",    "Unknown device",
    "File not found", "Protected file", "File in use",  "File not open",  "Data format",
    "Line too long",  "Locking",       "List directed", "Blocking",
};

// Appends bytes to a fixed report buffer.
struct ReportBuffer {
  char bytes[256];
  std::size_t length = 0;
  void add(std::string_view s) {
    const std::size_t n = s.size() < sizeof bytes - length ? s.size() : sizeof bytes - length;
    std::memcpy(bytes + length, s.data(), n);
    length += n;
  }
  void lineEnd() { add("\r\n"); }
  // A 5-character decimal field: right-aligned, blanks on the left.
  void decimal5(std::uint16_t value) {
    char f[5] = {' ', ' ', ' ', ' ', ' '};
    int p = 5;
    do {
      f[--p] = static_cast<char>('0' + value % 10);
      value = static_cast<std::uint16_t>(value / 10);
    } while (value != 0 && p > 0);
    add({f, 5});
  }
  // A 5-character hexadecimal field: a blank and four upper-case digits.
  void hex5(std::uint16_t value) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const char f[5] = {' ', DIGITS[value >> 12 & 15], DIGITS[value >> 8 & 15], DIGITS[value >> 4 & 15],
                       DIGITS[value & 15]};
    add({f, 5});
  }
};

}  // namespace

std::string_view errorClassText(ErrorClass c) {
  const auto i = static_cast<std::size_t>(c);
  return i < 19 ? CLASS_TEXTS[i] : std::string_view{};
}

ErrorClass systemErrorClass(std::uint16_t n) {
  switch (n) {
    case 1:
      return ErrorClass::Operation;
    case 2:
    case 3:
      return ErrorClass::FileNotFound;
    case 5:
      return ErrorClass::ProtectedFile;
    case 11:
    case 13:
      return ErrorClass::DataFormat;
    case 15:
      return ErrorClass::UnknownDevice;
    default:
      return ErrorClass::FileSystem;
  }
}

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

void writeFailureReport(TextIo& io, const Failure& failure, const FailureLocation& where) {
  ReportBuffer r;
  r.lineEnd();
  r.add("? Error: ");
  r.add(failure.message());
  r.lineEnd();
  r.add("  Error Code");
  r.decimal5(failure.code());
  if (failure.status() != 0) {
    r.add(", Status ");
    r.hex5(failure.status());
  }
  r.lineEnd();
  r.add("PC =");
  r.hex5(where.step);
  r.add(":");
  r.hex5(where.site);
  r.add("; SS =");
  r.hex5(where.unit);
  r.add(", FP =");
  r.hex5(static_cast<std::uint16_t>(where.counter >> 16));
  r.add(", SP =");
  r.hex5(static_cast<std::uint16_t>(where.counter & 0xFFFFu));
  r.lineEnd();
  io.writeStandardOutput(r.bytes, r.length);
}

void writeClosingMessage(TextIo& io, std::string_view message) {
  UnitRecord& out = io.consoleOutput();
  io.consoleInput().errorClass = 0;
  io.consoleInput().errorCode = 0;
  out.errorClass = 0;
  out.errorCode = 0;
  char text[2 + 80 + 2];
  std::size_t n = 0;
  if (out.lineState == ConsoleLineState::LINE_END_PENDING) {
    text[n++] = '\r';
    text[n++] = '\n';
  }
  const std::size_t k = message.size() < 80 ? message.size() : 80;
  std::memcpy(text + n, message.data(), k);
  n += k;
  text[n++] = '\r';
  text[n++] = '\n';
  out.lineState = ConsoleLineState::AT_LINE_START;
  writeUnitBytes(io, out, text, n);
}

int endRun(TextIo& io, int status) {
  closeAllUnits(io);
  return status;
}

void echoNo87(TextIo& io, const char* value) {
  if (value == nullptr) return;
  std::string_view v(value);
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  if (v.empty()) return;
  // The echo is written straight to standard output, the value whole however
  // long it is, and leaves the console line state as it was.
  io.writeStandardOutput(v.data(), v.size());
  io.writeStandardOutput("\r\n", 2);
}

}  // namespace velkstan
