// The progress bars velkstan-scan draws on standard error: one scan's
// (ProgressBar) and a batch's (BatchBar), over what they share (BarLine).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "scantool/batch.hpp"

namespace velkstan::scanapp {

using lightcurve::BatchProgress;

/// What the progress bars on standard error share: a bar of 30 columns,
/// redrawn at most ten times a second, erased with CR and erase-line.
class BarLine {
 public:
  using Clock = std::chrono::steady_clock;
  /// Whether a drawing is due at `now`; when it is, it counts as drawn.
  bool due(Clock::time_point now) {
    if (shown_ && std::chrono::duration<double>(now - lastDraw_).count() < 0.1) return false;
    lastDraw_ = now;
    shown_ = true;
    return true;
  }
  bool shown() const { return shown_; }
  /// The bar filled to `fraction` (0..1).
  static std::string bar(double fraction) {
    constexpr int WIDTH = 30;
    std::string bar(static_cast<std::size_t>(static_cast<int>(fraction * WIDTH)), '=');
    bar.resize(WIDTH, ' ');
    return bar;
  }
  /// Erases the bar so that a line can be written in its place.
  void erase() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool shown_ = false;
  Clock::time_point lastDraw_;
};

/// The progress bar on standard error: drawn only when it is a terminal and
/// the scan looks like taking more than about a second, at most ten times a
/// second, and erased when the scan ends.
class ProgressBar {
 public:
  void update(std::int64_t done, std::int64_t total) {
    const auto now = BarLine::Clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
      return;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (done >= total) {
      finish();
      return;
    }
    if (elapsed < 0.25 || done <= 0) return;
    const double rate = static_cast<double>(done) / elapsed;
    const double left = static_cast<double>(total - done) / rate;
    if (!line_.shown() && elapsed + left < 1.0) return;
    if (!line_.due(now)) return;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    std::fprintf(stderr, "\r[%s] %3d%%  %.3g points/s  %.0f s left ", BarLine::bar(fraction).c_str(),
                 static_cast<int>(fraction * 100.0), rate, std::ceil(left));
    std::fflush(stderr);
  }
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
  void update(const BatchProgress& p) {
    if (p.elapsed < 0.25 || p.done >= p.total) return;
    if (!line_.due(BarLine::Clock::now())) return;
    const double fraction = p.total == 0 ? 1.0 : static_cast<double>(p.done) / static_cast<double>(p.total);
    const double rate = static_cast<double>(p.done) / p.elapsed;
    char left[32] = "?";
    if (p.done > 0) std::snprintf(left, sizeof left, "%.0f", std::ceil(static_cast<double>(p.total - p.done) / rate));
    std::fprintf(stderr, "\r[%s] %zu/%zu curves, %zu failed, %.3g curves/s, %s s left \033[K",
                 BarLine::bar(fraction).c_str(), p.done, p.total, p.failed, rate, left);
    std::fflush(stderr);
  }
  /// Erases the bar so that a line can be written in its place.
  void clear() { line_.erase(); }

 private:
  BarLine line_;
};

}  // namespace velkstan::scanapp
