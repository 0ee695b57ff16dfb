/*
 * Draws the one-line progress displays on standard error. Each update first decides whether a line
 * is worth drawing, then asks BarLine::due, which limits the pace and records that a line is
 * shown, and then writes over the old line from a carriage return. Time and output go through
 * BarTerminal's functions, and erase clears what due has marked as shown.
 */
#include "scan/progress.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace velkstan::scanapp {
namespace {

/// printf's formatting into a string.
__attribute__((format(printf, 1, 2))) std::string formatted(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  // The first vsnprintf only measures and uses up args, so the second one needs its own copy.
  std::va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  // The extra byte is for the closing zero, which falls on the string's own terminator.
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

}  // namespace

BarTerminal BarTerminal::standardError() {
  BarTerminal t;
  t.isTerminal = ::isatty(2) != 0;
  t.now = [] { return Clock::now(); };
  t.write = [](std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
  };
  return t;
}

// Lets through at most ten draws a second, the first at once. A true answer already counts as
// drawn, so the caller must write the line.
bool BarLine::due(Clock::time_point now) {
  if (shown_ && std::chrono::duration<double>(now - lastDraw_).count() < 0.1) return false;
  lastDraw_ = now;
  shown_ = true;
  return true;
}

// fraction must lie from 0 to 1: 0.5 gives 15 signs and 15 blanks, and a negative one would turn
// into a huge length.
std::string BarLine::bar(double fraction) {
  constexpr int WIDTH = 30;
  std::string bar(static_cast<std::size_t>(static_cast<int>(fraction * WIDTH)), '=');
  bar.resize(WIDTH, ' ');
  return bar;
}

void BarLine::erase() {
  if (shown_) terminal_.write("\r\033[K");
  shown_ = false;
}

void ProgressBar::update(std::int64_t done, std::int64_t total) {
  if (!drawable()) return;
  const auto now = line_.terminal().now();
  // The first call only starts the clock, so no rate is computed without a start time.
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
  // Short runs show no bar: half done after 0.3 s means 0.6 s in all, under the limit. Once shown,
  // the bar keeps being updated even if the estimate falls.
  if (!line_.shown() && elapsed + left < 1.0) return;
  if (!line_.due(now)) return;
  const double fraction = static_cast<double>(done) / static_cast<double>(total);
  line_.terminal().write(formatted("\r[%s] %3d%%  %.3g points/s  %.0f s left ", BarLine::bar(fraction).c_str(),
                                   static_cast<int>(fraction * 100.0), rate, std::ceil(left)));
}

void BatchBar::update(const BatchProgress& p) {
  if (!drawable()) return;
  if (p.elapsed < 0.25 || p.done >= p.total) return;
  if (!line_.due(line_.terminal().now())) return;
  const double fraction = p.total == 0 ? 1.0 : static_cast<double>(p.done) / static_cast<double>(p.total);
  const double rate = static_cast<double>(p.done) / p.elapsed;
  // Until one curve is done the rate is 0 and the time left would be a division by it, so a
  // question mark stands there.
  char left[32] = "?";
  if (p.done > 0) std::snprintf(left, sizeof left, "%.0f", std::ceil(static_cast<double>(p.total - p.done) / rate));
  line_.terminal().write(formatted("\r[%s] %zu/%zu curves, %zu failed, %.3g curves/s, %s s left \033[K",
                                   BarLine::bar(fraction).c_str(), p.done, p.total, p.failed, rate, left));
}

}  // namespace velkstan::scanapp
