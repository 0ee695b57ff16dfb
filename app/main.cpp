// The process: the standard descriptors held, the signals, --help and
// --version, the command-line text from the argument vector, the NO87
// variable, the real host and a zeroed working set for the run, and the run's
// exit status.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/velk1.hpp"
#include "textio/failures.hpp"
#include "textio/host_files.hpp"
#include "util/processors.hpp"
#include "velkstan/version.hpp"

namespace {

// Writes all of `size` bytes with write(2), again when interrupted or short;
// gives up at the first refusal. Async-signal-safe.
void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A processor fault on an integer division (none of the program's own
// computations divides integers): the writes queued behind the scan and what
// the console has gathered go out first, as they would have before any other
// write, then the
// fatal-fault text on standard error, and the exit status 255. Only
// async-signal-safe calls: atomic loads, write(2) and _exit.
extern "C" void onDivideError(int) {
  velkstan::Console::writeForFault(writeAll);
  static constexpr char TEXT[] = "\r\nDivide error\r\n";
  writeAll(velkstan::STANDARD_ERROR, TEXT, sizeof TEXT - 1);
  ::_exit(velkstan::EXIT_FATAL);
}

constexpr std::string_view USAGE =
    "Usage: velkstan [DATA-FILE [G(f)-FILE [PHASED-DATA-FILE]]]\n"
    "       velkstan --help | -h | --version\n"
    "\n"
    "Finds the period of a time series sampled at uneven times by folding it at\n"
    "every trial frequency into phase bins. Asks on standard input, one answer\n"
    "per line, for: the data file (time and value pairs, CR LF line ends), the\n"
    "G(f) file, the phased-data file, f(low), f(high) and the step Df.\n"
    "An empty answer for a file takes the next name from the command line.\n"
    "\n"
    "The scan goes to standard output and to the G(f) file (f and G(f) for every\n"
    "trial frequency); the phased-data file gets each observation's phase at the\n"
    "best frequency fo and its value. Existing result files are rewritten.\n"
    "\n"
    "Exit status: 0 the run ended normally, 1 it ended with a failure report,\n"
    "255 a fatal fault of the execution environment.\n"
    "docs/velkstan.md describes the program in full.\n";

constexpr std::string_view VERSION_LINE = "velkstan " VELKSTAN_VERSION "\n";

// The only argument --help or -h gives the usage, --version the version; any
// other argument vector is the names of the dialogue.
bool answersOption(int argc, char** argv) {
  if (argc != 2) return false;
  const std::string_view a = argv[1];
  const std::string_view text = a == "--help" || a == "-h" ? USAGE : a == "--version" ? VERSION_LINE : "";
  if (text.empty()) return false;
  (void)velkstan::systemHostFiles().write(velkstan::STANDARD_OUTPUT, text.data(), text.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A standard stream the caller closed keeps its number, so that no file
  // the run opens becomes standard input, output or error.
  velkstan::holdStandardDescriptors();
  if (answersOption(argc, argv)) return velkstan::EXIT_CLOSING;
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
  io->console().serveFaults();
  auto ws = std::make_unique<velkstan::WorkingSet>();
  velkstan::ScanOptions scan;
  scan.processors = velkstan::availableProcessors();
  // VELKSTAN_KERNEL chooses how the merits are computed, for diagnosis and
  // for the tests that compare them: "avx2" (no AVX-512), "x87" (no vector
  // instructions) or "reference" (one update at a time); anything else
  // ("avx512", say), the fastest exact kernel. The bytes written are the
  // same whichever it is.
  if (const char* kernel = std::getenv("VELKSTAN_KERNEL")) {
    const std::string_view k(kernel);
    if (k == "avx2") scan.kernel = velkstan::MeritKernel::Avx2;
    if (k == "x87") scan.kernel = velkstan::MeritKernel::Portable;
    if (k == "reference") scan.kernel = velkstan::MeritKernel::Reference;
  }
  return velkstan::velk1(*io, *ws, std::getenv("NO87"), scan);
}
