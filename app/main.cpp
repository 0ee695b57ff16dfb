// The process: the signals, the command-line text from the argument vector,
// the NO87 variable, the real host and a zeroed working set for the run, and
// the run's exit status.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "analysis/velk1.hpp"
#include "textio/failures.hpp"
#include "textio/host_files.hpp"

namespace {

// A processor fault on an integer division (none of the program's own
// computations divides integers): the fatal-fault text on standard error and
// the exit status 255.
extern "C" void onDivideError(int) {
  static constexpr char TEXT[] = "\r\nDivide error\r\n";
  (void)!::write(velkstan::STANDARD_ERROR, TEXT, sizeof TEXT - 1);
  ::_exit(velkstan::EXIT_FATAL);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is reported as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGFPE, onDivideError);
  // The command-line text: the arguments after the program's name joined by
  // single blanks (the name list ignores a text longer than 79 characters).
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  auto io = std::make_unique<velkstan::TextIo>(velkstan::systemHostFiles(), commandLine);
  auto ws = std::make_unique<velkstan::WorkingSet>();
  velkstan::ScanOptions scan;
  scan.processors = velkstan::availableProcessors();
  return velkstan::velk1(*io, *ws, std::getenv("NO87"), scan);
}
