// The console output gathered when standard output is not a terminal: the
// same bytes in the same order as when every line is written as it ends,
// written out before every other host operation, after 100 ms at most and in
// pieces of at most 64 KiB, and a refused write-out that leaves the result
// files and the report as a refusal of that line would have.
#include "textio/console.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_host.hpp"
#include "support/file_units.hpp"
#include "support/lines.hpp"
#include "textio/failures.hpp"
#include "textio/line_writer.hpp"
#include "textio/prompts.hpp"
#include "textio/units.hpp"
#include "textio/write_behind.hpp"

namespace velkstan {
namespace {

using testing::FakeHost;
using testing::MERIT_UNIT;
using testing::nameField;

void consoleLine(ListLineWriter& w, std::string_view text) {
  w.beginLine(CONSOLE_UNIT);
  w.putText(text);
  w.endLine();
}

// How a mini run writes its scan: at once, or behind it (as the dialogue's
// scan does), and what the test does once every point's lines are handed over
// (with writing behind, before waiting for the queued writes).
struct ScanWrites {
  bool behind = false;
  std::function<void()> afterPoints = [] {};
};

// A run in small: a blank line, a prompt and a name, the G(f) lines of
// `points` trial frequencies on the console and unit 9, a summary line, the
// closing message and the end of the run. `points` lines of 33 bytes write
// the G(f) buffer out every 15 lines.
void miniRun(TextIo& io, int points, const ScanWrites& scan = {}) {
  ListLineWriter w(io);
  consoleLine(w, " ");
  showPrompt(io, "(1X,'Enter G(f) Filename :'$)");
  char name[NAME_LENGTH];
  readName(io, name);
  openUnit(io, MERIT_UNIT, {name, NAME_LENGTH}, false);
  io.console().position().step = 17;
  auto lines = [&] {
    for (int k = 1; k <= points; ++k) {
      w.setItemIndex(static_cast<std::uint32_t>(k));
      // A failure met with a point's lines leaves with its index, as in the scan.
      try {
        for (std::int16_t unit : {CONSOLE_UNIT, MERIT_UNIT}) {
          w.beginLine(unit);
          w.putReal(static_cast<Real>(k));
          w.putReal(0.5f);
          w.endLine();
        }
      } catch (Failure& failure) {
        failure.setIndex(static_cast<std::uint32_t>(k));
        throw;
      }
    }
    scan.afterPoints();
  };
  io.console().writeBehindDuring(scan.behind, lines);
  w.setItemIndex(0);
  io.console().position().step = 18;
  consoleLine(w, "---- SUMMARY ----");
  closeUnit(io, MERIT_UNIT);
  io.console().position().step = 21;
  writeClosingMessage(io, "                            ....done!!...");
}

struct Outcome {
  std::string output, merit;
  bool failed = false;
  std::uint16_t code = 0, status = 0, step = 0;
  std::uint32_t index = 0;    // the console's failed position
  std::uint32_t counter = 0;  // the failure's own index (a console refusal's is its failed position)
  std::size_t writes = 0;
};

// The mini run on a host whose standard output is a terminal or not and takes
// `room` bytes before it refuses; a failure is reported and the run ended.
Outcome runOn(bool terminal, std::size_t room, int points, const ScanWrites& scan = {},
              const std::function<void(FakeHost&)>& prepare = [](FakeHost&) {}) {
  FakeHost host;
  host.outputIsTerminal = terminal;
  host.outputRoom = room;
  host.input = "gf.out\r\n";
  prepare(host);
  TextIo io(host, "");
  Outcome o;
  try {
    miniRun(io, points, scan);
    endRun(io, EXIT_CLOSING);
  } catch (const Failure& f) {
    FailureLocation where;
    where.step = io.console().position().step;
    where.counter = f.index();
    writeFailureReport(io, f, where);
    o.failed = true;
    o.code = f.code();
    o.status = f.status();
    o.counter = f.index();
    if (const RunPosition* at = io.console().failedPosition()) {
      o.step = at->step;
      o.index = at->index;
    }
    endRun(io, EXIT_FAILURE_REPORT);
  }
  o.output = host.output;
  o.merit = host.files.count("gf.out") != 0 ? host.files.at("gf.out").bytes : "";
  o.writes = host.outputWrites.size();
  return o;
}

void expectSameOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.failed, expected.failed);
  EXPECT_EQ(got.output, expected.output);
  EXPECT_EQ(got.merit, expected.merit);
  EXPECT_EQ(got.code, expected.code);
  EXPECT_EQ(got.status, expected.status);
  EXPECT_EQ(got.step, expected.step);
  EXPECT_EQ(got.index, expected.index);
}

// Not a terminal: the same bytes as a terminal gets, in far fewer writes.
TEST(Console, GatheredBytesAreTheBytesOfLineByLineWrites) {
  const Outcome lineByLine = runOn(true, std::string::npos, 100);
  const Outcome gathered = runOn(false, std::string::npos, 100);
  EXPECT_FALSE(gathered.failed);
  EXPECT_EQ(gathered.output, lineByLine.output);
  EXPECT_EQ(gathered.merit, lineByLine.merit);
  EXPECT_GT(lineByLine.writes, 100u);
  EXPECT_LT(gathered.writes, 20u);
}

// A standard output that takes only part of the run's bytes, refusing at
// every byte position of the first 700 (inside a line, at its end, inside an
// owed CR LF, inside the prompt): the console bytes, the G(f) file, the
// failure and its step and index are those of line-by-line writes.
TEST(Console, RefusedWriteOutEndsTheRunAsTheRefusedLineWould) {
  for (std::size_t room = 0; room <= 700; ++room) {
    SCOPED_TRACE(room);
    const Outcome lineByLine = runOn(true, room, 30);
    ASSERT_TRUE(lineByLine.failed);
    expectSameOutcome(runOn(false, room, 30), lineByLine);
  }
}

// Holds the writing thread at its first write until every point's lines are
// handed over, so that every later write-out is queued when a refusal is met.
// Writes of the thread that runs the test (before the scan) pass at once.
class Gate {
 public:
  void hold(FakeHost& host) {
    host.beforeOutputWrite = [this] {
      if (std::this_thread::get_id() == runner_) return;
      std::unique_lock<std::mutex> lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    };
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::thread::id runner_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The scan written behind, by the thread of its own: the bytes of
// line-by-line writes, in far fewer console writes.
TEST(Console, WritingBehindGivesTheBytesOfLineByLineWrites) {
  const Outcome lineByLine = runOn(true, std::string::npos, 100);
  const Outcome behind = runOn(false, std::string::npos, 100, ScanWrites{true});
  expectSameOutcome(behind, lineByLine);
  EXPECT_LT(behind.writes, 20u);
}

// A console refused while the scan is written behind, at every third byte
// position of the run (before the scan, in it, in the summary: the lines are
// 35 bytes long, so every position within a line and its line end is met),
// the refusal met while writing goes on and (held) only once every point's
// lines are queued: the console bytes, the G(f) file (its buffer's bytes
// taken back from the queued write-outs), the failure and its step and index
// are those of line-by-line writes.
TEST(Console, RefusalBehindEndsTheRunAsTheRefusedLineWould) {
  const std::size_t whole = runOn(true, std::string::npos, 30).output.size();
  for (std::size_t room = 0; room < whole; room += 3) {
    SCOPED_TRACE(room);
    const Outcome lineByLine = runOn(true, room, 30);
    ASSERT_TRUE(lineByLine.failed);
    for (const bool held : {false, true}) {
      SCOPED_TRACE(held);
      Gate gate;
      const Outcome behind = runOn(false, room, 30, ScanWrites{true, [&] { gate.release(); }},
                                   [&](FakeHost& host) {
                                     if (held) gate.hold(host);
                                   });
      expectSameOutcome(behind, lineByLine);
    }
  }
}

// A G(f) write-out refused behind the scan (the n-th write to the file and
// every later one): the console holds exactly the lines before it and the
// report names the G(f) file at the trial frequency whose line filled the
// buffer, as when it is refused at once.
TEST(Console, FileRefusalBehindIsReportedWhereItWasQueued) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    auto failNth = [n](FakeHost& host) { host.failFileWriteNumber = n; };
    const Outcome lineByLine = runOn(true, std::string::npos, 100, {}, failNth);
    ASSERT_TRUE(lineByLine.failed);
    EXPECT_EQ(lineByLine.code, 1028);
    for (const bool held : {false, true}) {
      SCOPED_TRACE(held);
      Gate gate;
      const Outcome behind = runOn(false, std::string::npos, 100, ScanWrites{true, [&] { gate.release(); }},
                                   [&](FakeHost& host) {
                                     failNth(host);
                                     if (held) gate.hold(host);
                                   });
      expectSameOutcome(behind, lineByLine);
      EXPECT_EQ(behind.counter, lineByLine.counter);
    }
  }
}

// Another failure met while console lines are gathered: the report writes
// them out first, and when that is refused the console's failure is the one
// reported, at the step and index of its first line not written whole.
TEST(Console, RefusalBeforeTheReportIsTheFailureReported) {
  FakeHost host;
  host.outputIsTerminal = false;
  host.outputRoom = 5;
  host.outputRecovers = true;
  TextIo io(host, "");
  ListLineWriter w(io);
  io.console().position().step = 17;
  for (std::uint32_t k = 1; k <= 3; ++k) {
    w.setItemIndex(k);
    consoleLine(w, "abc");  // "abc", then CR LF "abc" twice: byte 5 is inside line 2
  }
  FailureLocation where;
  where.step = 17;
  where.site = static_cast<std::uint16_t>(FailureSite::Divide);
  where.unit = Failure::NO_UNIT;
  where.counter = 4;
  try {
    raiseFailure("division by zero", 2100, 0, FailureSite::Divide);
  } catch (const Failure& f) {
    writeFailureReport(io, f, where);
  }
  EXPECT_EQ(host.output,
            "abc\r\n\r\n? Error: Device full error in file USER\r\n  Error Code 1028, Status  0008\r\n"
            "PC = 0011: 0203; SS = 0000, FP = 0000, SP = 0002\r\n");
  EXPECT_EQ(io.console().state(), ConsoleLineState::LINE_END_PENDING);
}

// Every write-out of a file unit's buffer comes after the console bytes
// written before it: each G(f) write is preceded by a write to standard output.
TEST(Console, ConsoleIsWrittenOutBeforeEveryFileWriteOut) {
  FakeHost host;
  host.outputIsTerminal = false;
  host.input = "gf.out\r\n";
  TextIo io(host, "");
  miniRun(io, 100);
  std::size_t fileWrites = 0;
  for (std::size_t i = 0; i < host.writeLog.size(); ++i) {
    if (host.writeLog[i].first != "gf.out") continue;
    ++fileWrites;
    ASSERT_GT(i, 0u);
    EXPECT_EQ(host.writeLog[i - 1].first, "stdout") << i;
  }
  EXPECT_GE(fileWrites, 6u);
}

// The oldest gathered byte is written out at the first piece 100 ms after it,
// not at 99 ms.
TEST(Console, OldestGatheredByteWaitsAtMostATenthOfASecond) {
  FakeHost host;
  host.outputIsTerminal = false;
  TextIo io(host, "");
  ListLineWriter w(io);
  host.now = 1000;
  consoleLine(w, "one");
  host.now = 1099;
  consoleLine(w, "two");
  EXPECT_EQ(host.output, "");
  host.now = 1100;
  consoleLine(w, "three");
  EXPECT_EQ(host.output, "one\r\ntwo\r\nthree");
  EXPECT_EQ(host.outputWrites, std::vector<std::size_t>{3 + 5 + 7});
  // The age counts from the first piece gathered after a write-out.
  host.now = 1150;
  consoleLine(w, "four");
  host.now = 1249;
  consoleLine(w, "five");
  EXPECT_EQ(host.outputWrites.size(), 1u);
}

// No write is longer than 64 KiB and no more than 2048 pieces are gathered;
// the bytes are those of line-by-line writes.
TEST(Console, GatheredWritesHoldAtMost64KiB) {
  const std::string text(79, 'x');
  std::string expected;
  for (const bool terminal : {true, false}) {
    FakeHost host;
    host.outputIsTerminal = terminal;
    TextIo io(host, "");
    ListLineWriter w(io);
    for (int i = 0; i < 3000; ++i) consoleLine(w, text);
    io.console().writeOut();
    if (terminal) {
      expected = host.output;
      continue;
    }
    EXPECT_EQ(host.output, expected);
    for (std::size_t size : host.outputWrites) EXPECT_LE(size, CONSOLE_GATHER_BYTES);
    EXPECT_EQ(host.outputWrites.size(), 4u);  // 3000 lines of 81 bytes: 809 lines in each 64 KiB
  }
  FakeHost host;
  host.outputIsTerminal = false;
  TextIo io(host, "");
  ListLineWriter w(io);
  for (std::size_t i = 0; i <= CONSOLE_GATHER_PIECES; ++i) consoleLine(w, "x");
  EXPECT_EQ(host.outputWrites, std::vector<std::size_t>{1 + 3 * (CONSOLE_GATHER_PIECES - 1)});
}

// Standard output that is one of the result files: every line is written as
// it ends from the open on; another file leaves the gathering on.
TEST(Console, ResultFileThatIsStandardOutputStopsTheGathering) {
  for (const std::string_view name : {"gf.out", "other.out"}) {
    FakeHost host;
    host.outputIsTerminal = false;
    host.outputFile = "gf.out";
    host.files["gf.out"];
    TextIo io(host, "");
    ListLineWriter w(io);
    consoleLine(w, "before");
    EXPECT_TRUE(io.console().gathering());
    openUnit(io, MERIT_UNIT, nameField(name), false);
    EXPECT_EQ(io.console().gathering(), name != "gf.out");
    EXPECT_EQ(host.output, "before");  // the open wrote the console out first
    consoleLine(w, "after");
    EXPECT_EQ(host.output, name == "gf.out" ? "before\r\nafter" : "before");
  }
}

// The fatal-fault path sees exactly the bytes gathered and not yet written.
TEST(Console, FaultPathSeesTheGatheredBytes) {
  FakeHost host;
  host.outputIsTerminal = false;
  TextIo io(host, "");
  EXPECT_EQ(Console::gatheredForFault(), "");
  io.console().serveFaults();
  ListLineWriter w(io);
  consoleLine(w, "one");
  consoleLine(w, "two");
  EXPECT_EQ(Console::gatheredForFault(), "one\r\ntwo");
  io.console().writeOut();
  EXPECT_EQ(Console::gatheredForFault(), "");
  consoleLine(w, "three");
  EXPECT_EQ(Console::gatheredForFault(), "\r\nthree");
}

// A fatal fault (a signal on the thread that writes the lines) while that
// thread waits for room in the queue behind it: the writes queued and the
// bytes it was queuing are written, each once, in order. Run in a child
// process, since the fault path ends the run. The writing thread is held in
// its first write until the fault has been taken, and every line is written
// out on its own, so the queue's slots bind: line 0 is being written, lines
// 1 .. WRITE_BEHIND_SLOTS - 1 take every slot, and line WRITE_BEHIND_SLOTS,
// gathered, finds no room. The fault comes only once the lines thread has
// committed exactly that many lines and the system shows it asleep, which it
// is only while it waits for room.
std::atomic<long> committedLines{-1};
std::atomic<long> linesAtFault{-1};
std::atomic<bool> inFault{false};
std::atomic<bool> faultTaken{false};
std::string faultBytes;
void appendFaultBytes(int handle, const char* bytes, std::size_t size) {
  if (handle == STANDARD_OUTPUT) faultBytes.append(bytes, size);
}
extern "C" void takeFault(int) {
  linesAtFault.store(committedLines.load());
  inFault.store(true);
  Console::writeForFault(appendFaultBytes);
  faultTaken.store(true);
  // The fault path ends the run: the lines thread goes no further.
  for (;;) pause();
}

std::string faultLine(long k) { return std::to_string(k) + std::string(60, static_cast<char>('a' + k % 26)); }

// The scheduling state of thread `tid` of this process ('R' running, 'S'
// asleep in a wait, ...), read with system calls only.
char threadState(pid_t tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return '?';
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return '?';
  text[n] = '\0';
  // "tid (name) S ...": the name may hold blanks and parentheses.
  const char* close = std::strrchr(text, ')');
  return close != nullptr && close[1] == ' ' ? close[2] : '?';
}

[[noreturn]] void faultWhileTheQueueIsFull() {
  FakeHost host;
  host.outputIsTerminal = false;
  std::atomic<bool> held{true};
  const std::thread::id lines = std::this_thread::get_id();
  host.beforeOutputWrite = [&] {
    while (std::this_thread::get_id() != lines && held.load()) std::this_thread::yield();
  };
  faultBytes.reserve(std::size_t{8} << 20);
  TextIo io(host, "");
  io.console().serveFaults();
  io.console().beginWritingBehind();
  std::signal(SIGUSR1, takeFault);
  const pthread_t linesThread = pthread_self();
  const pid_t linesTid = static_cast<pid_t>(::syscall(SYS_gettid));
  constexpr long lastQueued = static_cast<long>(WRITE_BEHIND_SLOTS) - 1;
  std::thread watcher([&] {
    // With the first write held no line past lastQueued can be committed;
    // the lines thread asleep there waits for room.
    while (committedLines.load() != lastQueued || threadState(linesTid) != 'S') std::this_thread::yield();
    pthread_kill(linesThread, SIGUSR1);
    // The fault path waits for the write under way: release it once the
    // fault has been taken.
    while (!inFault.load()) std::this_thread::yield();
    held.store(false);
    while (!faultTaken.load()) std::this_thread::yield();
    if (linesAtFault.load() != lastQueued) {
      std::fprintf(stderr, "fault after line %ld, not %ld\n", linesAtFault.load(), lastQueued);
      std::_Exit(1);
    }
    // Every line queued, and the line that was waiting for room, once each.
    const std::string got = host.output + faultBytes;
    std::string expected;
    for (long k = 0; k <= lastQueued + 1; ++k) expected += (k == 0 ? "" : "\r\n") + faultLine(k);
    if (got == expected) std::_Exit(0);
    std::fprintf(stderr, "%zu bytes written, %zu expected for %ld lines\n", got.size(), expected.size(),
                 lastQueued + 2);
    std::_Exit(1);
  });
  ListLineWriter w(io);
  for (long k = 0;; ++k) {
    consoleLine(w, faultLine(k));
    io.console().writeOut();  // one queued write per line
    committedLines.store(k);
  }
}

TEST(ConsoleDeathTest, FaultWhileWaitingForRoomWritesWhatWasBeingQueued) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(faultWhileTheQueueIsFull(), ::testing::ExitedWithCode(0), "");
}

// A console that goes away no longer serves the fault path.
TEST(Console, FaultPathForgetsAConsoleThatIsGone) {
  {
    FakeHost host;
    host.outputIsTerminal = false;
    TextIo io(host, "");
    io.console().serveFaults();
    ListLineWriter w(io);
    consoleLine(w, "one");
  }
  EXPECT_EQ(Console::gatheredForFault(), "");
}

}  // namespace
}  // namespace velkstan
