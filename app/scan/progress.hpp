// The progress bars velkstan-scan draws on standard error: one scan's
// (ProgressBar) and a batch's (BatchBar), over what they share (BarLine).
// Where a bar draws, whether that is a terminal and the clock it reads are
// given to it (BarTerminal), standard error and the steady clock by default.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "scantool/batch.hpp"

namespace velkstan::scanapp {

using lightcurve::BatchProgress;

/// Where a bar is drawn and the time it reads.
struct BarTerminal {
  using Clock = std::chrono::steady_clock;
  /// Whether the output is a terminal: nothing is drawn otherwise.
  bool isTerminal = false;
  std::function<Clock::time_point()> now;
  /// Writes the bytes out at once.
  std::function<void(std::string_view)> write;

  /// Standard error (a terminal when isatty(2) says so) and the steady clock.
  static BarTerminal standardError();
};

/// What the progress bars on standard error share: a bar of 30 columns,
/// redrawn at most ten times a second, erased with CR and erase-line.
class BarLine {
 public:
  using Clock = BarTerminal::Clock;
  explicit BarLine(BarTerminal terminal) : terminal_(std::move(terminal)) {}
  /// Whether a drawing is due at `now`; when it is, it counts as drawn.
  bool due(Clock::time_point now);
  bool shown() const { return shown_; }
  /// The bar filled to `fraction` (0..1).
  static std::string bar(double fraction);
  /// Erases the bar so that a line can be written in its place.
  void erase();
  const BarTerminal& terminal() const { return terminal_; }

 private:
  BarTerminal terminal_;
  bool shown_ = false;
  Clock::time_point lastDraw_;
};

/// The progress bar on standard error: drawn only when it is a terminal and
/// the scan looks like taking more than about a second, at most ten times a
/// second, and erased when the scan ends.
class ProgressBar {
 public:
  explicit ProgressBar(BarTerminal terminal = BarTerminal::standardError()) : line_(std::move(terminal)) {}
  /// Whether the bar can be drawn at all (its output is a terminal).
  bool drawable() const { return line_.terminal().isTerminal; }
  void update(std::int64_t done, std::int64_t total);
  void finish() { line_.erase(); }

 private:
  bool started_ = false;
  BarLine::Clock::time_point start_;
  BarLine line_;
};

/// The batch's progress bar on standard error: curves done of the total,
/// failures so far, curves per second and the time left; drawn at most ten
/// times a second once the batch has run a quarter of a second, erased at the end.
class BatchBar {
 public:
  explicit BatchBar(BarTerminal terminal = BarTerminal::standardError()) : line_(std::move(terminal)) {}
  /// Whether the bar can be drawn at all (its output is a terminal).
  bool drawable() const { return line_.terminal().isTerminal; }
  void update(const BatchProgress& p);
  /// Erases the bar so that a line can be written in its place.
  void clear() { line_.erase(); }

 private:
  BarLine line_;
};

}  // namespace velkstan::scanapp
