// Standard output as a regular file, a pipe, a pseudo-terminal and /dev/full:
// the console bytes are the same whether the console writes every line as it
// ends (a terminal) or gathers them (anything else), and a console that
// fails mid-scan leaves the G(f) file holding exactly the lines whose
// console lines were written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

// Runs the program in `dir` with standard input from the file "answers" and
// standard output made by `output` in the child (it returns the descriptor to
// put on 1, or -1 to give up); `prepare` runs in the child before the exec.
// Returns the exit status (128 + n when killed by signal n).
int runWithOutput(const TempDir& dir, const std::function<int()>& output,
                  const std::function<void()>& prepare = [] {}) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int in = open("answers", O_RDONLY);
    const int out = output();
    if (in < 0 || out < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    close(in);
    close(out);
    prepare();
    char* argv[] = {const_cast<char*>("velkstan"), nullptr};
    execv(VELKSTAN_BINARY, argv);
    _exit(127);
  }
  return exitStatus(pid);
}

// The run on a pseudo-terminal in raw mode (no line-end translation), its
// output read from the master side: the console of a user at a terminal.
int runOnTerminal(const TempDir& dir, std::string& out, const std::function<void()>& prepare = [] {}) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const std::string slave = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const int in = open("answers", O_RDONLY);
    const int tty = open(slave.c_str(), O_RDWR);
    if (in < 0 || tty < 0) _exit(126);
    termios mode{};
    tcgetattr(tty, &mode);
    cfmakeraw(&mode);
    tcsetattr(tty, TCSANOW, &mode);
    dup2(in, 0);
    dup2(tty, 1);
    close(in);
    close(tty);
    close(master);
    prepare();
    char* argv[] = {const_cast<char*>("velkstan"), nullptr};
    execv(VELKSTAN_BINARY, argv);
    _exit(127);
  }
  // Read until the slave side is closed by the program's exit (EIO).
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  close(master);
  return exitStatus(pid);
}

// The four-observation example over 3,001 trial frequencies (f = 0 to 3 by
// 0.001): enough console lines to gather many write-outs' worth.
void writeLongRun(const TempDir& dir) {
  dir.write("d.dat", four::data());
  dir.write("answers", answers({"d.dat", "g.out", "p.out", "0", "3", "0.001"}));
}

TEST(ConsoleOutput, SameBytesToAFileAPipeAndATerminal) {
  TempDir fileRun, pipeRun, terminalRun;
  for (const TempDir* d : {&fileRun, &pipeRun, &terminalRun}) writeLongRun(*d);

  const int fileStatus = runWithOutput(fileRun, [] { return open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644); });
  const RunResult piped = runVelkstan(pipeRun.read("answers"), {}, pipeRun.path());
  std::string terminal;
  const int terminalStatus = runOnTerminal(terminalRun, terminal);

  EXPECT_EQ(fileStatus, 0);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(terminalStatus, 0);
  const std::string console = fileRun.read("console.out");
  EXPECT_GT(console.size(), 3000u * 30u);
  EXPECT_EQ(piped.out, console);
  EXPECT_EQ(terminal, console);
  for (const std::string name : {"g.out", "p.out"}) {
    EXPECT_EQ(pipeRun.read(name), fileRun.read(name)) << name;
    EXPECT_EQ(terminalRun.read(name), fileRun.read(name)) << name;
  }
}

// The small example's exact console text, standard output a regular file.
TEST(ConsoleOutput, FileGetsTheWholeDialogue) {
  TempDir dir;
  dir.write("d.dat", four::data());
  dir.write("answers", answers({"d.dat", "g.out", "p.out", "0", "2", "1"}));
  EXPECT_EQ(runWithOutput(dir, [] { return open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644); }), 0);
  EXPECT_EQ(dir.read("console.out"), four::console());
  EXPECT_EQ(dir.read("g.out"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
}

// /dev/full as standard output: the first console bytes written out are
// refused before any answer is read; the run ends with the failure report's
// status before any result file is made.
TEST(ConsoleOutput, FullDeviceEndsTheRunBeforeTheFirstAnswer) {
  TempDir dir;
  writeLongRun(dir);
  EXPECT_EQ(runWithOutput(dir, [] { return open("/dev/full", O_WRONLY); }), 1);
  EXPECT_FALSE(dir.exists("g.out"));
  EXPECT_FALSE(dir.exists("p.out"));
}

// Standard output, opened for appending, is a file already filled to within
// ROOM bytes of the file-size limit (SIGXFSZ ignored, so writes past it are
// refused): the console fails a few hundred lines into the scan while the
// G(f) file stays far below the limit. The console file gets exactly the
// bytes up to the limit, the run ends with the failure report's status, and
// the G(f) file holds the first k - 1 lines of a complete run's G(f) file,
// where k - 1 is the number of scan lines the console file holds whole, as
// when every console line is written as it ends.
TEST(ConsoleOutput, ConsoleFullMidScanLeavesTheLinesItWrote) {
  TempDir complete;
  writeLongRun(complete);
  ASSERT_EQ(runWithOutput(complete, [] { return open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644); }), 0);
  const std::string console = complete.read("console.out");
  const std::string merit = complete.read("g.out");
  const std::size_t scanStart = dialogueThrough(11).size();
  ASSERT_EQ(console.compare(0, scanStart, dialogueThrough(11)), 0);

  constexpr rlim_t LIMIT = 1 << 20;
  for (const std::size_t room : {scanStart + 9000, scanStart + 9001, scanStart + 12345, scanStart + 20000}) {
    SCOPED_TRACE(room);
    TempDir dir;
    writeLongRun(dir);
    dir.write("console.out", std::string(LIMIT - room, 'x'));
    const int status = runWithOutput(
        dir, [] { return open("console.out", O_WRONLY | O_APPEND); },
        [] {
          signal(SIGXFSZ, SIG_IGN);
          const rlimit limit{LIMIT, LIMIT};
          setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(status, 1);
    const std::string got = dir.read("console.out");
    ASSERT_EQ(got.size(), LIMIT);
    EXPECT_EQ(got.substr(LIMIT - room), console.substr(0, room));

    // Each scan line on the console is a CR LF and the line; it is whole when
    // its last byte is within the room.
    std::size_t whole = 0;
    for (std::size_t at = scanStart;;) {
      const std::size_t next = console.find("\r\n", at + 2);
      if (next == std::string::npos || next > room) break;
      ++whole;
      at = next;
    }
    ASSERT_GT(whole, 100u);
    std::size_t end = 0;
    for (std::size_t i = 0; i < whole; ++i) end = merit.find("\r\n", end) + 2;
    EXPECT_EQ(dir.read("g.out"), merit.substr(0, end));
    EXPECT_EQ(dir.read("p.out"), "");
  }
}

// The G(f) file refused mid-scan by the file-size limit (SIGXFSZ ignored),
// inside a 512-byte write-out (a short write: "Device full") or at its start
// (refused whole). The lines are written behind the scan when standard output
// is a file, at once on a terminal: both runs end with the failure report's
// status, the same console bytes (the report names the trial frequency whose
// line filled the buffer) and the same G(f) file, cut at the limit. Standard
// output stays below the limit: a G(f) line is one byte longer than its
// console line.
TEST(ConsoleOutput, ResultFileRefusedMidScanIsReportedWhereItWasRefused) {
  for (const rlim_t limit : {rlim_t{40000}, rlim_t{40960}, rlim_t{65536 + 100}, rlim_t{100000}}) {
    SCOPED_TRACE(limit);
    const auto limitFiles = [limit] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit l{limit, limit};
      setrlimit(RLIMIT_FSIZE, &l);
    };
    TempDir fileRun, terminalRun;
    writeLongRun(fileRun);
    writeLongRun(terminalRun);
    const int fileStatus = runWithOutput(
        fileRun, [] { return open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644); }, limitFiles);
    std::string terminal;
    const int terminalStatus = runOnTerminal(terminalRun, terminal, limitFiles);
    EXPECT_EQ(fileStatus, 1);
    EXPECT_EQ(terminalStatus, 1);
    const std::string console = fileRun.read("console.out");
    EXPECT_EQ(console, terminal);
    EXPECT_NE(console.find("? Error: "), std::string::npos);
    EXPECT_NE(console.find(" error in file g.out"), std::string::npos);
    EXPECT_EQ(fileRun.read("g.out"), terminalRun.read("g.out"));
    EXPECT_EQ(fileRun.read("g.out").size(), limit);
    EXPECT_EQ(fileRun.read("p.out"), "");
  }
}

// A fatal fault (SIGFPE from outside) while a long scan is written behind:
// the writes queued and the gathered console bytes go out before the fault's
// text, nothing twice and nothing out of order. Standard output is a prefix
// of a complete run's, the G(f) file a prefix of its G(f) file, and it holds
// no line whose console line is missing.
TEST(ConsoleOutput, FatalFaultMidScanWritesWhatWasQueued) {
  TempDir complete;
  complete.write("d.dat", four::data());
  complete.write("answers", answers({"d.dat", "g.out", "p.out", "0", "100", "0.0001"}));
  ASSERT_EQ(runWithOutput(complete, [] { return open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644); }), 0);
  const std::string console = complete.read("console.out");
  const std::string merit = complete.read("g.out");
  const std::size_t scanStart = dialogueThrough(11).size();

  int faulted = 0;
  for (const int delayMs : {0, 40}) {
    SCOPED_TRACE(delayMs);
    TempDir dir;
    dir.write("d.dat", four::data());
    dir.write("answers", complete.read("answers"));
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      const int in = open("answers", O_RDONLY);
      const int out = open("console.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("error.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      char* argv[] = {const_cast<char*>("velkstan"), nullptr};
      execv(VELKSTAN_BINARY, argv);
      _exit(127);
    }
    // The signal is sent once the scan has written its first G(f) bytes: the
    // handler is in place by then, however slowly the program started.
    int status = 0;
    bool ended = false;
    struct stat meritFile {};
    const std::string meritPath = (dir.path() / "g.out").string();
    while (!ended && (stat(meritPath.c_str(), &meritFile) != 0 || meritFile.st_size == 0)) {
      const pid_t waited = waitpid(pid, &status, WNOHANG);
      ASSERT_GE(waited, 0);
      ended = waited == pid;
      if (!ended) usleep(1000);
    }
    if (!ended) {
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      kill(pid, SIGFPE);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 0) continue;  // the run ended before the signal
    ++faulted;
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_EQ(dir.read("error.out"), "\r\nDivide error\r\n");
    const std::string got = dir.read("console.out");
    const std::string gotMerit = dir.read("g.out");
    EXPECT_EQ(got, console.substr(0, got.size()));
    EXPECT_EQ(gotMerit, merit.substr(0, gotMerit.size()));
    std::size_t meritLines = 0, consoleLines = 0;
    for (std::size_t at = gotMerit.find("\r\n"); at != std::string::npos; at = gotMerit.find("\r\n", at + 2)) {
      ++meritLines;
    }
    // A console scan line is whole once the CR LF after it has been written.
    for (std::size_t at = got.find("\r\n", scanStart); at != std::string::npos; at = got.find("\r\n", at + 2)) {
      ++consoleLines;
    }
    EXPECT_LE(meritLines, consoleLines + 1);
  }
  // Sent right after the first G(f) bytes, the signal always meets the scan.
  EXPECT_GT(faulted, 0);
}

}  // namespace
}  // namespace velkstan::e2e
