// The one error type of the light-curve scan: a plain sentence (no program
// name, no line end) and the kind of failure, which decides the exit status.
// A sentence that names a setting holds it as a Parameter (message.hpp), so
// that each face words it in its own names; the scan turns the search's own
// Failure into a ScanError where it meets it.
#pragma once

#include <stdexcept>
#include <string>

#include "lightcurve/message.hpp"

namespace velkstan::lightcurve {

enum class ErrorKind {
  Usage,   // options that contradict each other or a value out of range: exit 2
  Input,   // an unreadable or malformed input file, an output that cannot be written: exit 2
  Search,  // valid input on which the search fails (fewer than two observations, equal values): exit 1
};

/// Thrown by every part of the light-curve scan. what() is the sentence in
/// velkstan-scan's option names (optionName), as its tool layer prints it;
/// other faces render sentence() in their own.
/// Example: ScanError(ErrorKind::Input, "obs.csv line 17, column 2: expected a number, found \"abc\"").
class ScanError : public std::runtime_error {
 public:
  ScanError(ErrorKind kind, const Sentence& sentence)
      : std::runtime_error(sentence.render(optionName)), kind_(kind), sentence_(sentence) {}
  ScanError(ErrorKind kind, const std::string& sentence) : ScanError(kind, Sentence(sentence)) {}
  ScanError(ErrorKind kind, const char* sentence) : ScanError(kind, Sentence(sentence)) {}
  ErrorKind kind() const noexcept { return kind_; }
  /// 1 for a search failure, 2 for every other kind.
  int exitStatus() const noexcept { return kind_ == ErrorKind::Search ? 1 : 2; }
  const Sentence& sentence() const noexcept { return sentence_; }

 private:
  ErrorKind kind_;
  Sentence sentence_;
};

}  // namespace velkstan::lightcurve
