// The free-format reader's fuzz harness, shared by the libFuzzer entry
// (tests/fuzz/free_format_fuzz.cpp) and the CTest replay of the saved corpus
// (tests/textio/fuzz_replay_test.cpp). It feeds the bytes to the reader as a
// data file and as console input, on an in-memory host, and checks what must
// hold for every input. Knows nothing of the analysis.
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/fake_host.hpp"
#include "textio/failures.hpp"
#include "textio/free_format.hpp"
#include "textio/units.hpp"
#include "support/file_units.hpp"

namespace velkstan::fuzz {

using testing::DATA_UNIT;

inline constexpr const char* FUZZ_DATA_NAME = "FUZZ.DAT";
/// Items per data-file statement, as in the observation read (2 x 1024).
inline constexpr int FUZZ_ITEMS_PER_STATEMENT = 2048;
/// Data-file statements per input: later ones start on the next line.
inline constexpr int FUZZ_FILE_STATEMENTS = 3;

namespace detail {

inline constexpr std::uint32_t SENTINEL_BITS = 0x7FC0DEADu;  // a NaN no field gives

// A failure the reader may end with on this unit: 1236, 1281, 1282 or 1283
// (and 1273 and 1298 only on the console), its class as status, the message
// "<class text> error in file <name>" and the unit's number.
inline bool allowedFailure(const Failure& f, bool console, std::string_view name, std::uint16_t unit) {
  ErrorClass expected;
  switch (f.code()) {
    case 1236:
      expected = ErrorClass::DataFormat;
      break;
    case 1281:
    case 1282:
    case 1283:
      expected = ErrorClass::ListDirected;
      break;
    case 1273:
      if (!console) return false;
      expected = ErrorClass::DataFormat;
      break;
    case 1298:
      if (!console) return false;
      expected = ErrorClass::Operation;
      break;
    default:
      return false;
  }
  const std::string message = std::string(errorClassText(expected)) + " error in file " + std::string(name);
  return f.status() == static_cast<std::uint16_t>(expected) && f.message() == message && f.unit() == unit;
}

// A stored value is a finite REAL; a null or the end of the data leaves the
// target as it was.
inline const char* checkItem(ReadResult r, float target) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(target);
  if (r == ReadResult::Stored) {
    if (!std::isfinite(target) || std::fabs(target) > FLT_MAX) return "a stored value is not a finite REAL";
  } else if (bits != SENTINEL_BITS) {
    return "a null or the end of the data wrote the target";
  }
  return nullptr;
}

// What the first item of the data-file pass gave.
struct FirstItem {
  bool seen = false;
  ReadResult result = ReadResult::Null;
  std::uint32_t bits = 0;
  std::uint16_t failureCode = 0;
};

inline const char* filePass(const std::uint8_t* data, std::size_t size, FirstItem& first) {
  testing::FakeHost host;
  host.files[FUZZ_DATA_NAME].bytes.assign(reinterpret_cast<const char*>(data), size);
  TextIo io(host, "");
  openUnit(io, DATA_UNIT, FUZZ_DATA_NAME, true);
  FreeFormatReader reader(io);
  try {
    for (int statement = 0; statement < FUZZ_FILE_STATEMENTS; ++statement) {
      reader.beginRead(DATA_UNIT, true);
      bool ended = false;
      for (int i = 0; i < FUZZ_ITEMS_PER_STATEMENT && !ended; ++i) {
        float target = std::bit_cast<float>(SENTINEL_BITS);
        const ReadResult r = reader.readReal(target);
        if (!first.seen) {
          first.seen = true;
          first.result = r;
          first.bits = std::bit_cast<std::uint32_t>(target);
        }
        if (const char* broken = checkItem(r, target)) return broken;
        ended = r == ReadResult::EndOfData;
      }
      if (ended) break;
      reader.endRead();
    }
  } catch (const Failure& f) {
    if (!first.seen) {
      first.seen = true;
      first.failureCode = f.code();
    }
    if (!allowedFailure(f, false, FUZZ_DATA_NAME, static_cast<std::uint16_t>(DATA_UNIT))) {
      return "the data file failed with a code, status or message the number reader never gives";
    }
  }
  if (host.inputPosition != 0) return "the data-file read took standard input";
  return nullptr;
}

inline const char* consolePass(const std::uint8_t* data, std::size_t size) {
  testing::FakeHost host;
  host.input.assign(reinterpret_cast<const char*>(data), size);
  TextIo io(host, "");
  io.console().setState(ConsoleLineState::MID_LINE);  // as after a prompt
  FreeFormatReader reader(io);
  try {
    // Every statement takes at least one byte, so the input ends in time.
    for (std::size_t statement = 0; statement <= size + 1; ++statement) {
      const std::size_t before = host.inputPosition;
      reader.beginRead(CONSOLE_UNIT, false);
      float target = std::bit_cast<float>(SENTINEL_BITS);
      const ReadResult r = reader.readReal(target);
      if (r == ReadResult::EndOfData) return "a console read returned EndOfData";
      if (const char* broken = checkItem(r, target)) return broken;
      reader.endRead();
      if (io.console().state() != ConsoleLineState::AT_LINE_START) {
        return "a completed console read did not leave the console at a line start";
      }
      if (host.inputPosition == before) return "a console read statement took no input";
    }
    return "the console reads did not meet the end of the input";
  } catch (const Failure& f) {
    if (!allowedFailure(f, true, "USER", static_cast<std::uint16_t>(CONSOLE_UNIT))) {
      return "the console input failed with a code, status or message the number reader never gives";
    }
  }
  if (!host.output.empty()) return "a console read after a prompt wrote to standard output";
  if (host.inputPosition > size) return "the console read past the input";
  return nullptr;
}

// The field scanner and convertField agree on a field that holds no
// separator, quote, parenthesis, asterisk, line end or Ctrl-Z, at any length:
// beyond 132 characters both reject it.
inline bool isPlainFieldText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  for (std::size_t i = 0; i < size; ++i) {
    switch (data[i]) {
      case ' ':
      case '\t':
      case ',':
      case '/':
      case '*':
      case '(':
      case ')':
      case '\'':
      case '\r':
      case '\n':
      case 0x1A:
        return false;
      default:
        break;
    }
  }
  return true;
}

inline const char* conversionPass(const std::uint8_t* data, std::size_t size, const FirstItem& first) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  float value = std::bit_cast<float>(SENTINEL_BITS);
  const bool ok = convertField(field, value);
  if (ok && size > FIELD_CAPACITY) return "convertField accepted a field longer than 132 characters";
  if (ok && (!std::isfinite(value) || std::fabs(value) > FLT_MAX)) return "convertField gave a non-REAL";
  if (!ok && std::bit_cast<std::uint32_t>(value) != SENTINEL_BITS) return "a rejected field wrote the value";
  if (!isPlainFieldText(data, size)) return nullptr;
  if (ok) {
    if (first.result != ReadResult::Stored || first.failureCode != 0 ||
        first.bits != std::bit_cast<std::uint32_t>(value)) {
      return "the reader and convertField disagree on an accepted field";
    }
  } else if (first.failureCode != 1236) {
    return "the reader did not fail with 1236 on a field convertField rejects";
  }
  return nullptr;
}

}  // namespace detail

/// Runs one input through the reader as a data file (FUZZ_FILE_STATEMENTS
/// statements of at most 2048 REALs, with the end-of-data branch, until
/// EndOfData or a failure), as console input (one-REAL statements until a
/// failure, which must come: at the latest 1298 at the end of the input), and
/// through convertField as one field. Returns nullptr when
/// every outcome was one the number reader allows, else the rule that broke. Only
/// velkstan::Failure is caught: any other exception, and every sanitizer
/// report, is a crash. Example: for "1 2 /" it returns nullptr (the file
/// gives 1, 2 and nulls, the console 1.0 and then 1298 at the end of the input).
inline const char* runFreeFormatHarness(const std::uint8_t* data, std::size_t size) {
  detail::FirstItem first;
  if (const char* broken = detail::filePass(data, size, first)) return broken;
  if (const char* broken = detail::consolePass(data, size)) return broken;
  return detail::conversionPass(data, size, first);
}

}  // namespace velkstan::fuzz
