// velkstan-scan's command line: the checks of option values CLI11 does not make.
#pragma once

#include <optional>
#include <string>

namespace velkstan::scanapp {

/// An integer option's text as a number from `low` to `high`; a sentence
/// naming the option and its range otherwise (a sign, a fraction, digits
/// beyond the type are all refused, never wrapped or rounded).
std::optional<long long> wholeNumber(const std::string& option, const std::string& text, long long low, long long high);

/// The delimiter --delimiter names; empty when it names one, else the sentence saying why not.
std::string delimiterFrom(const std::string& s, char& out);

}  // namespace velkstan::scanapp
