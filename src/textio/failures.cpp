#include "textio/failures.hpp"

#include <cstring>

namespace velkstan {

namespace {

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

void writeFailureReport(TextIo& io, const Failure& met, FailureLocation where) {
  // A console refused on the way is the failure that ended the run first.
  Failure failure = met;
  try {
    io.console().writeOut();
  } catch (const Failure& refused) {
    failure = refused;
    where.site = static_cast<std::uint16_t>(refused.site());
    where.unit = refused.unit();
  }
  if (const RunPosition* at = io.console().failedPosition()) {
    where.step = at->step;
    where.counter = at->index;
  }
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
  io.console().direct({r.bytes, r.length});
}

void writeClosingMessage(TextIo& io, std::string_view message) {
  UnitRecord& out = io.consoleOutput();
  io.consoleInput().errorClass = 0;
  io.consoleInput().errorCode = 0;
  out.errorClass = 0;
  out.errorCode = 0;
  io.console().closingMessage(message);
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
  io.console().direct(v);
  io.console().direct("\r\n");
}

}  // namespace velkstan
