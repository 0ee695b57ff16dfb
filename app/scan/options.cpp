#include "scan/options.hpp"

#include <charconv>

#include "lightcurve/error.hpp"
#include "lightcurve/reader.hpp"
#include "scan/common.hpp"

namespace velkstan::scanapp {

using namespace velkstan::lightcurve;

/// An integer option's text as a number from `low` to `high`; a sentence
/// naming the option and its range otherwise (a sign, a fraction, digits
/// beyond the type are all refused, never wrapped or rounded).
std::optional<long long> wholeNumber(const std::string& option, const std::string& text, long long low, long long high) {
  long long n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec == std::errc() && ptr == end && n >= low && n <= high) return n;
  printError(option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + text + "\"");
  return std::nullopt;
}

/// The delimiter --delimiter names; empty when it names one, else the sentence saying why not.
std::string delimiterFrom(const std::string& s, char& out) {
  try {
    const std::optional<char> named = delimiterNamed(s);
    if (!named) return "--delimiter \"" + s + "\" is not comma, semicolon, tab, space or one character";
    out = *named;
  } catch (const ScanError& e) {
    return e.sentence().render(optionName);
  }
  return "";
}

}  // namespace velkstan::scanapp
