// The text-table reader's fuzz harness, shared by the libFuzzer entry
// (tests/fuzz/text_table_fuzz.cpp) and the CTest replay of the saved corpus
// (tests/lightcurve/text_fuzz_replay_test.cpp). The bytes are read as a
// light-curve table with several sets of options; what must hold for every
// input is checked. Knows nothing of the search.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lightcurve/reader.hpp"

namespace velkstan::fuzz {

namespace detail {

inline lightcurve::TextOptions textOptions(int variant) {
  lightcurve::TextOptions o;
  switch (variant) {
    case 1: o.delimiter = ','; o.header = lightcurve::HeaderMode::Present; break;
    case 2: o.delimiter = '\t'; o.header = lightcurve::HeaderMode::Absent; break;
    // Names moved in whole: assigning a literal draws a false -Wrestrict from GCC 12 at -O3.
    case 3: o.time.given = std::string("t"); o.value.given = std::string("3"); o.error.given = std::string("err"); break;
    case 4: o.delimiter = ';'; o.noError = true; o.value.given = std::string("1"); break;
    default: break;
  }
  return o;
}

inline const char* checkCurve(const lightcurve::LightCurve& c) {
  const std::size_t n = c.times.size();
  if (c.values.size() != n || c.searchValues.size() != n) return "the time and value tables differ in length";
  if (!c.errors.empty() && c.errors.size() != n) return "the error table differs in length";
  if (c.errorColumn.empty() != c.errors.empty() && n > 0) return "an error column without errors, or errors without one";
  if (c.rowsRead < n + c.rowsSkipped) return "more rows used and skipped than read";
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(c.times[i]) || !std::isfinite(c.values[i])) return "a kept time or value is not finite";
    if (!std::isfinite(c.searchValues[i])) return "a kept value is not a finite single";
    // The single is the value's own rounding (or within one rounding of it).
    const double d = static_cast<double>(c.searchValues[i]);
    if (std::fabs(d - c.values[i]) > std::fabs(c.values[i]) * 1.2e-7 + 1.5e-45) return "the single value is not the value";
  }
  return nullptr;
}

inline const char* checkMessage(std::string_view m) {
  if (m.empty()) return "an error without a sentence";
  for (char c : m) {
    if (c == '\n' || c == '\r') return "an error sentence spans lines";
    if (static_cast<unsigned char>(c) < 0x20) return "an error sentence holds a control byte";
  }
  return nullptr;
}

}  // namespace detail

/// Reads the input with five option sets (detected layout; forced commas and
/// header; forced tabs and no header; columns by name; semicolons, one
/// column). Returns nullptr when each read gave a consistent curve or a
/// ScanError with a one-line sentence, else the rule that broke. Any other
/// exception, and every sanitizer report, is a crash.
/// Example: for "t,v\n1,2\n" it returns nullptr.
inline const char* runTextTableHarness(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int variant = 0; variant < 5; ++variant) {
    try {
      const lightcurve::LightCurve c = lightcurve::readTextTable(bytes, "fuzz.txt", detail::textOptions(variant));
      if (const char* broken = detail::checkCurve(c)) return broken;
    } catch (const lightcurve::ScanError& e) {
      if (const char* broken = detail::checkMessage(e.what())) return broken;
    }
  }
  return nullptr;
}

}  // namespace velkstan::fuzz
