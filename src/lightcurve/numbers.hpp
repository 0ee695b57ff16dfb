// Numbers as the outputs write them: the shortest decimal that reads back as
// the same number, so a summary rebuilt from a file holds the very numbers
// the scan gave. NaN is "nan".
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace velkstan::lightcurve {

template <typename T>
std::string shortestDecimal(T x) {
  if (std::isnan(x)) return "nan";
  char text[48];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

/// A single-precision figure as the double of its shortest decimal (the
/// number a JSON summary holds for it).
inline double jsonNumber(float x) {
  const std::string s = shortestDecimal(x);
  double d = 0.0;
  std::from_chars(s.data(), s.data() + s.size(), d);
  return d;
}

}  // namespace velkstan::lightcurve
