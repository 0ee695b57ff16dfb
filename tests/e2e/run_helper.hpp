// Runs the real velkstan executable as a user would: the answers piped on
// standard input, the command-line arguments given, the files in a fresh
// temporary directory. Also builds the console texts every run shares, so that
// the tests can state whole transcripts byte for byte.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numeric/failure.hpp"

extern char** environ;

#include "support/processors.hpp"
#include "support/temp_dir.hpp"

namespace velkstan::e2e {

struct RunResult {
  int status = -1;        // the exit status; 128 + n when killed by signal n
  std::string out;        // every byte written to standard output
  std::string err;        // every byte written to standard error
  bool hung = false;      // still running after the guard limit, and killed
};

/// How a run is made, beyond its input, arguments and directory.
struct RunOptions {
  /// Run the program as the user nobody when the test runs as the superuser,
  /// so that file permissions hold (the caller checks unprivilegedCanRun).
  bool unprivileged = false;
  /// Above 0: the program may run only on that many of the processors the
  /// test may use (its CPU affinity), as taskset would hold it.
  int processors = 0;
  /// Entries added to the environment ("NO87=...").
  std::vector<std::string> environment;
  /// Standard descriptors (0, 1, 2) closed in the program, as the shell's
  /// 2>&- closes them; what it writes there or reads from there is lost.
  std::vector<int> closed;
  /// Called with all standard output so far each time more of it arrives.
  std::function<void(const std::string&)> onOutput;
  /// When not empty, this command runs instead of the program, the
  /// program's path given in its environment as VELKSTAN.
  std::vector<std::string> command;
};

/// Waits for the child `pid`, through interruptions: its exit status, or
/// 128 + the number of the signal that ended it.
inline int exitStatus(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

/// Runs VELKSTAN_BINARY in `cwd` with `input` as its whole standard input
/// (closed after the last byte) and `args` after the program's name. The
/// variable NO87 is removed from its environment. A run that has not ended
/// after a generous guard limit is killed and reported as hung, so that a
/// looping program fails its test instead of stalling the suite.
inline RunResult runVelkstan(std::string_view input, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const RunOptions& options);

/// The same with the usual options: `unprivileged` as in RunOptions.
inline RunResult runVelkstan(std::string_view input, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, bool unprivileged = false) {
  RunOptions options;
  options.unprivileged = unprivileged;
  return runVelkstan(input, args, cwd, options);
}

/// The program as the user nobody runs it: a copy in a directory that every
/// user may enter, made once, so that where the checkout lives does not
/// matter (it may sit under a directory only its owner can enter).
inline const std::string& unprivilegedBinary() {
  struct Copy {
    std::string dir, path;
    Copy() {
      std::string pattern = (std::filesystem::temp_directory_path() / "velkstan-bin-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) return;
      dir = pattern;
      const std::filesystem::path copy = std::filesystem::path(dir) / "velkstan";
      std::error_code ec;
      std::filesystem::copy_file(VELKSTAN_BINARY, copy, ec);
      if (ec) return;
      chmod(dir.c_str(), 0755);
      chmod(copy.c_str(), 0755);
      path = copy.string();
    }
    ~Copy() {
      std::error_code ignored;
      if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
  };
  static const Copy copy;
  return copy.path;
}

/// Empty when an unprivileged run can be made in `cwd`; otherwise why not:
/// the test runs as the superuser and the user nobody cannot reach the
/// program's copy or cannot write in `cwd`.
inline std::string unprivilegedCannotRun(const std::filesystem::path& cwd) {
  if (geteuid() != 0) return {};
  const std::string& binary = unprivilegedBinary();
  if (binary.empty()) return "the program could not be copied to the temporary directory";
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr gid_t NOBODY = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(1);
    if (access(binary.c_str(), X_OK) != 0) _exit(2);
    if (access(cwd.c_str(), W_OK | X_OK) != 0) _exit(3);
    _exit(0);
  }
  int wstatus = 0;
  while (pid > 0 && waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const int code = pid > 0 && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  switch (code) {
    case 0:
      return {};
    case 1:
      return "the superuser cannot drop to the user nobody here";
    case 2:
      return "the user nobody cannot run " + binary + " (set TMPDIR to a directory every user may enter)";
    case 3:
      return "the user nobody cannot write in " + cwd.string() +
             " (set TMPDIR to a directory every user may enter)";
    default:
      return "the check of the user nobody could not be made";
  }
}

inline RunResult runVelkstan(std::string_view input, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd, const RunOptions& options) {
  const bool dropPrivileges = options.unprivileged && geteuid() == 0;
  const std::string binary = dropPrivileges ? unprivilegedBinary() : std::string(VELKSTAN_BINARY);
  RunResult result;
  std::vector<std::string> argStore{"velkstan"};
  argStore.insert(argStore.end(), args.begin(), args.end());
  if (!options.command.empty()) argStore = options.command;
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "NO87=", 5) != 0) envp.push_back(*e);
  }
  std::vector<std::string> added = options.environment;
  added.push_back("VELKSTAN=" + binary);
  for (std::string& e : added) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = cwd.string();

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  // The child may end before it has read all of its input.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    if (dropPrivileges) {
      constexpr gid_t NOBODY = 65534;
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(126);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (options.processors > 0 && !testing::holdToProcessors(options.processors)) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    for (int fd : options.closed) close(fd);
    execve(options.command.empty() ? binary.c_str() : argStore[0].c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    return result;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  std::size_t written = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  int outFd = out[0], errFd = err[0];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (outFd >= 0 || errFd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{inFd, POLLOUT, 0}, {outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inFd >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = input.size();  // the reader is gone
      if (written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
    for (auto [fd, text] : {std::pair{&outFd, &result.out}, std::pair{&errFd, &result.err}}) {
      const pollfd& p = fd == &outFd ? fds[1] : fds[2];
      if (*fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*fd, buffer, sizeof buffer);
      if (n > 0) {
        text->append(buffer, static_cast<std::size_t>(n));
        if (text == &result.out && options.onOutput) options.onOutput(result.out);
      } else if (n == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
      }
    }
  }
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  result.status = exitStatus(pid);
  return result;
}

using velkstan::testing::TempDir;

// ---------------------------------------------------------------------------
// Console and file texts. Every list-style line starts with one blank; the
// console does not show it and owes each line's CR LF until its next output.

/// The pieces one after the other. (Built by appending: concatenations that
/// start with a literal draw a false -Wrestrict from GCC 12 at -O3.)
inline std::string join(std::initializer_list<std::string_view> pieces) {
  std::string s;
  for (std::string_view p : pieces) s.append(p);
  return s;
}

/// `text` right-aligned in `width` characters.
inline std::string rightAligned(std::string_view text, std::size_t width) {
  std::string s(width > text.size() ? width - text.size() : 0, ' ');
  s.append(text);
  return s;
}
/// A REAL field: fixed form right-aligned in 17 characters, exponent form in 14.
inline std::string fx(std::string_view text) { return rightAligned(text, 17); }
inline std::string ex(std::string_view text) { return rightAligned(text, 14); }
/// An INTEGER field: right-aligned in 12 columns.
inline std::string ix(std::string_view text) { return rightAligned(text, 12); }

/// A line of two REAL fields in a result file, opening blank and CR LF included.
inline std::string fileLine(std::string_view a, std::string_view b) {
  return join({"  ", a, " ", b, "\r\n"});
}
/// The same line as the console shows it, preceded by the CR LF of the line before.
inline std::string consoleLine(std::string_view a, std::string_view b) {
  return join({"\r\n ", a, " ", b});
}

inline const std::string ZERO = fx(".0000000");

/// What the console shows of the dialogue, through run step `step` (1..11),
/// when every answer is accepted: steps 1-3 the blank line, banner and blank
/// line; 4-6 the name prompts; 7 the dashes; 8-10 the frequency prompts;
/// 11 the blank line before the scan, whose CR LF is still owed.
inline std::string dialogueThrough(int step) {
  static const char* const pieces[] = {
      " ",
      "\r\n*=============== VELKSTAN =================*"
      "\r\n|   Artificial Neural Network for Period   |"
      "\r\n|  Search for Unevenly Spaced Time Series  |"
      "\r\n*------------------------------------------*"
      "\r\n| VELKSTAN: period search by phase binning |"
      "\r\n*==========================================*",
      "\r\n ",
      "\r\nEnter Data Filename: ",
      "Enter G(f) Filename :",
      "Enter Phased-Data Filename :",
      "--------------------------------------------",
      "\r\nMinimum Test Frequency f(low): ",
      "Maximum Test Frequency f(high): ",
      "Frequency Step Df: ",
      " ",
  };
  std::string s;
  for (int i = 0; i < step && i < 11; ++i) s += pieces[i];
  return s;
}

/// The console from the end of the scan to the end of a normal run: the
/// summary with the counts and fo, then the closing message.
inline std::string summary(int inputs, int hidden, std::string_view foField) {
  return join({"\r\n \r\n \r\n---- SUMMARY OF THE ADOPTED MESOSTRUCTURE ----\r\n ",
               "\r\n Number of input  neurons:  ", ix(std::to_string(inputs)),
               "\r\n Number of hidden neurons:  ", ix(std::to_string(hidden)),
               "\r\n Number of output neurons:  ", ix("1"),
               "\r\n \r\n----------------------------------------------\r\n ",
               "\r\nThe best frequency is:   fo=  ", foField,
               "\r\n \r\n                            ....done!!...\r\n"});
}

/// A failure report as written to standard output.
inline std::string report(std::string_view message, std::string_view codeLine, std::string_view location) {
  return join({"\r\n? Error: ", message, "\r\n", codeLine, "\r\n", location, "\r\n"});
}

/// The location line: run step and raising site, failing unit, and the index
/// of the observation or trial frequency being handled.
inline constexpr unsigned NO_UNIT = 0xFFFF;
inline std::string location(unsigned step, FailureSite site, unsigned unit, unsigned long index = 0) {
  char text[64];
  std::snprintf(text, sizeof text, "PC = %04X: %04X; SS = %04X, FP = %04lX, SP = %04lX", step,
                static_cast<unsigned>(site), unit, index >> 16 & 0xFFFFu, index & 0xFFFFu);
  return text;
}

/// Answers, one per line, each ended with CR LF.
inline std::string answers(std::initializer_list<std::string_view> lines, std::string_view end = "\r\n") {
  std::string s;
  for (std::string_view l : lines) s += join({l, end});
  return s;
}

/// Observations as a data file: one "time value" pair per CR LF line.
inline std::string dataFile(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string s;
  for (auto [t, v] : pairs) s += join({t, " ", v, "\r\n"});
  return s;
}

// The four-observation example used by several tests: times 0, 0.25, 0.5 and
// 0.75 with values 1, -1, 1, -1, scanned at f = 0, 1, 2 (answers 0, 2, 1).
// N = 4 gives 3 bins, the exponent 3.0 and the factor 1/16; the normalised
// values are +-a with a = 0.33333334. At f = 1 the bins hold {a, -a}, {a},
// {-a}: G = (2a^2/3)^3 / 16 = 2.540263E-005. At f = 2 they hold {a, a},
// {-a, -a}: G = (4a^2/3)^3 / 16 = 2.032211E-004, the best, so fo = 2.0 and
// the phases at fo are 0, 0.5, 0, 0.5.
namespace four {

inline std::string data() { return dataFile({{"0", "1"}, {"0.25", "-1"}, {"0.5", "1"}, {"0.75", "-1"}}); }

/// The console after the blank line of the dialogue: the scan and the summary.
inline std::string scanAndSummary() {
  return consoleLine(ZERO, ZERO) + consoleLine(fx("1.0000000"), ex("2.540263E-005")) +
         consoleLine(fx("2.0000000"), ex("2.032211E-004")) + summary(4, 3, fx("2.0000000"));
}
inline std::string console() { return dialogueThrough(11) + scanAndSummary(); }

inline std::string meritFile() {
  return fileLine(ZERO, ZERO) + fileLine(fx("1.0000000"), ex("2.540263E-005")) +
         fileLine(fx("2.0000000"), ex("2.032211E-004"));
}
inline std::string phasedFile() {
  const std::string up = fileLine(ZERO, fx("1.0000000"));
  const std::string down = fileLine(ex("5.000000E-001"), fx("-1.0000000"));
  return up + down + up + down;
}

}  // namespace four

}  // namespace velkstan::e2e
