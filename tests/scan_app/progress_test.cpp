// velkstan-scan's progress bars against a terminal of the test's own: its
// clock, its answer to "is a terminal" and the bytes drawn.
#include "scan/progress.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkstan::scanapp {
namespace {

using Clock = BarTerminal::Clock;

/// A terminal whose time moves only when the test says, keeping every write.
class FakeTerminal {
 public:
  BarTerminal terminal(bool isTerminal = true) {
    BarTerminal t;
    t.isTerminal = isTerminal;
    t.now = [this] { return now_; };
    t.write = [this](std::string_view bytes) {
      text += bytes;
      writeTimes.push_back(seconds());
    };
    return t;
  }
  void advance(double s) { now_ += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); }
  double seconds() const { return std::chrono::duration<double>(now_ - Clock::time_point{}).count(); }
  /// How many times a bar was drawn (each drawing begins with CR and '[').
  std::size_t drawings() const {
    std::size_t n = 0;
    for (std::size_t at = text.find("\r["); at != std::string::npos; at = text.find("\r[", at + 1)) ++n;
    return n;
  }

  std::string text;
  std::vector<double> writeTimes;

 private:
  Clock::time_point now_{};
};

/// A scan of `total` points at `rate` points a second, reported every `step`
/// seconds for `seconds` seconds (not finished).
void scanFor(ProgressBar& bar, FakeTerminal& t, std::int64_t total, double rate, double step, double seconds) {
  bar.update(0, total);
  for (double s = step; s <= seconds + 1e-9; s += step) {
    t.advance(step);
    bar.update(static_cast<std::int64_t>(rate * s), total);
  }
}

/// A batch of `total` curves done at `rate` a second, reported every `step` seconds.
void batchFor(BatchBar& bar, FakeTerminal& t, std::size_t total, double rate, double step, double seconds) {
  for (double s = step; s <= seconds + 1e-9; s += step) {
    t.advance(step);
    BatchProgress p;
    p.total = total;
    p.done = static_cast<std::size_t>(rate * s);
    p.elapsed = s;
    bar.update(p);
  }
}

const std::string ERASE = "\r\033[K";

TEST(ProgressBars, NothingIsDrawnWhereThereIsNoTerminal) {
  FakeTerminal t;
  ProgressBar scan(t.terminal(false));
  BatchBar batch(t.terminal(false));
  EXPECT_FALSE(scan.drawable());
  EXPECT_FALSE(batch.drawable());
  scanFor(scan, t, 1'000'000, 1000.0, 0.05, 5.0);
  batchFor(batch, t, 10'000, 10.0, 0.05, 5.0);
  scan.finish();
  batch.clear();
  EXPECT_EQ(t.text, "");

  FakeTerminal shown;
  EXPECT_TRUE(ProgressBar(shown.terminal()).drawable());
  EXPECT_TRUE(BatchBar(shown.terminal()).drawable());
}

// The scan's bar waits a quarter of a second, then appears only when the
// scan looks like lasting a second or more (elapsed + estimated time left).
TEST(ProgressBars, AScanEndingWithinASecondDrawsNothing) {
  struct Case {
    const char* what;
    double at;          // seconds after the first report
    std::int64_t done;  // of 100 points
    bool drawn;
  } const cases[] = {
      {"half done at 0.3 s: 0.6 s in all", 0.3, 50, false},
      {"a tenth done at 0.3 s: 3 s in all", 0.3, 10, true},
      {"before a quarter of a second", 0.2, 1, false},
      {"nothing done yet", 0.5, 0, false},
      {"0.95 s in all", 0.5, 53, false},
      {"1.25 s in all", 0.5, 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeTerminal t;
    ProgressBar bar(t.terminal());
    bar.update(0, 100);
    t.advance(c.at);
    bar.update(c.done, 100);
    EXPECT_EQ(t.drawings(), c.drawn ? 1u : 0u);
    bar.finish();
    EXPECT_EQ(t.text.empty(), !c.drawn);
  }
  // A whole quick scan, reported often, leaves no byte at all.
  FakeTerminal t;
  ProgressBar bar(t.terminal());
  scanFor(bar, t, 1000, 1100.0, 0.01, 0.9);
  bar.update(1000, 1000);
  bar.finish();
  EXPECT_EQ(t.text, "");
}

TEST(ProgressBars, RedrawnAtMostTenTimesASecond) {
  FakeTerminal scanTerminal, batchTerminal;
  ProgressBar scan(scanTerminal.terminal());
  BatchBar batch(batchTerminal.terminal());
  scanFor(scan, scanTerminal, 10'000, 1000.0, 0.007, 3.0);
  batchFor(batch, batchTerminal, 10'000, 1000.0, 0.007, 3.0);
  for (const FakeTerminal* t : {&scanTerminal, &batchTerminal}) {
    // Reports every 7 ms from 0.25 s to 3 s: about 27 drawings, never two within 0.1 s.
    EXPECT_GE(t->drawings(), 25u);
    EXPECT_LE(t->drawings(), 28u);
    for (std::size_t i = 1; i < t->writeTimes.size(); ++i) {
      EXPECT_GE(t->writeTimes[i] - t->writeTimes[i - 1], 0.1 - 1e-9) << "drawing " << i;
    }
  }
}

TEST(ProgressBars, TheScanBarSaysHowFarAndHowLong) {
  FakeTerminal t;
  ProgressBar bar(t.terminal());
  bar.update(0, 100);
  t.advance(0.5);
  bar.update(25, 100);
  EXPECT_EQ(t.text, "\r[=======                       ]  25%  50 points/s  2 s left ");
}

TEST(ProgressBars, TheBatchBarSaysDoneFailedRateAndTimeLeft) {
  struct Case {
    std::size_t done, total, failed;
    double elapsed;
    const char* text;
  } const cases[] = {
      {3, 10, 1, 1.5, "\r[=========                     ] 3/10 curves, 1 failed, 2 curves/s, 4 s left \033[K"},
      {0, 10, 0, 0.5, "\r[                              ] 0/10 curves, 0 failed, 0 curves/s, ? s left \033[K"},
      {250, 1000, 7, 100.0,
       "\r[=======                       ] 250/1000 curves, 7 failed, 2.5 curves/s, 300 s left \033[K"},
      {12345, 20000, 0, 1.0,
       "\r[==================            ] 12345/20000 curves, 0 failed, 1.23e+04 curves/s, 1 s left \033[K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeTerminal t;
    BatchBar bar(t.terminal());
    BatchProgress p;
    p.done = c.done;
    p.total = c.total;
    p.failed = c.failed;
    p.elapsed = c.elapsed;
    bar.update(p);
    EXPECT_EQ(t.text, c.text);
  }
  // Nothing before a quarter of a second, nothing once every curve is done.
  FakeTerminal t;
  BatchBar bar(t.terminal());
  BatchProgress early;
  early.total = 10;
  early.done = 1;
  early.elapsed = 0.2;
  bar.update(early);
  BatchProgress finished;
  finished.total = finished.done = 10;
  finished.elapsed = 5.0;
  bar.update(finished);
  EXPECT_EQ(t.text, "");
}

// At the end (or before a line of its own is written) a bar that was drawn
// is erased with CR and erase-line, once, so the next line starts clean.
TEST(ProgressBars, ErasedAtTheEndSoTheNextLineStartsClean) {
  {
    FakeTerminal t;
    ProgressBar bar(t.terminal());
    scanFor(bar, t, 10'000, 1000.0, 0.05, 1.0);
    ASSERT_GT(t.drawings(), 0u);
    bar.update(10'000, 10'000);  // the last point erases it
    EXPECT_TRUE(t.text.ends_with(ERASE));
    const std::size_t length = t.text.size();
    bar.finish();
    EXPECT_EQ(t.text.size(), length) << "erased twice";
  }
  {
    FakeTerminal t;
    ProgressBar bar(t.terminal());
    scanFor(bar, t, 10'000, 1000.0, 0.05, 1.0);
    bar.finish();  // a scan that stopped before its last point
    EXPECT_TRUE(t.text.ends_with(ERASE));
  }
  {
    FakeTerminal t;
    BatchBar bar(t.terminal());
    batchFor(bar, t, 100, 10.0, 0.05, 1.0);
    ASSERT_GT(t.drawings(), 0u);
    bar.clear();
    EXPECT_TRUE(t.text.ends_with("s left \033[K" + ERASE));
    const std::size_t length = t.text.size();
    bar.clear();
    EXPECT_EQ(t.text.size(), length) << "erased twice";
    // Drawn again after a failure's line, at the next report.
    t.advance(0.1);
    BatchProgress p;
    p.total = 100;
    p.done = 12;
    p.elapsed = 1.1;
    bar.update(p);
    EXPECT_TRUE(t.text.substr(length).starts_with("\r[===")) << t.text.substr(length);
  }
}

}  // namespace
}  // namespace velkstan::scanapp
