// Files that are not regular files: a FIFO, a pipe given as /dev/stdin or by
// the shell's process substitution, a FIFO whose reader goes away; a result
// file that is the data file under another name; and standard streams closed
// by the shell. Each run is the four-observation example.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

constexpr unsigned MERIT_UNIT_NUMBER = 9;
constexpr unsigned PHASED_UNIT_NUMBER = 10;

const std::string FOUR_ANSWERS_AFTER_NAMES = answers({"0", "2", "1"});

std::string unitCode(unsigned code, unsigned status) {
  char text[48];
  std::snprintf(text, sizeof text, "  Error Code%5u, Status  %04X", code, status);
  return text;
}

// A process that writes `bytes` into the FIFO once a reader has opened it, as
// a shell's `printf ... > d.fifo &` does; killed at the end if still waiting.
class FifoWriter {
 public:
  FifoWriter(const std::filesystem::path& fifo, const std::string& bytes) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(fifo.c_str(), O_WRONLY);
      if (fd < 0) _exit(1);
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) _exit(2);
        done += static_cast<std::size_t>(n);
      }
      close(fd);
      _exit(0);
    }
  }
  ~FifoWriter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  pid_t pid_ = -1;
};

void expectFourResults(const TempDir& dir) {
  EXPECT_EQ(dir.read("g.out"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
}

// A FIFO as the data file is opened for reading only, so the data end when
// its writer closes it (a unit that could also write it would wait for ever).
TEST(NonRegularFiles, FifoAsTheDataFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "d.fifo").c_str(), 0600), 0);
  FifoWriter writer(dir / "d.fifo", four::data());
  const RunResult r = runVelkstan(answers({"d.fifo", "g.out", "p.out"}) + FOUR_ANSWERS_AFTER_NAMES, {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, four::console());
  expectFourResults(dir);
}

// /dev/stdin as the data file: the answers are read line by line, and the
// data are what follows them on standard input, up to its end.
TEST(NonRegularFiles, StandardInputAsTheDataFile) {
  TempDir dir;
  const RunResult r =
      runVelkstan(answers({"/dev/stdin", "g.out", "p.out"}) + FOUR_ANSWERS_AFTER_NAMES + four::data(), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, four::console());
  expectFourResults(dir);
}

// The shell's process substitution, the natural way to feed an LF file
// through a converter: the data file is a pipe named /dev/fd/N.
TEST(NonRegularFiles, ProcessSubstitutionAsTheDataFile) {
  TempDir dir;
  dir.write("obs.txt", "0 1\n0.25 -1\n0.5 1\n0.75 -1\n");
  RunOptions options;
  options.command = {"/bin/bash", "-c", "exec \"$VELKSTAN\" <(sed 's/$/\\r/' obs.txt) g.out p.out"};
  const RunResult r = runVelkstan(answers({"", "", ""}) + FOUR_ANSWERS_AFTER_NAMES, {}, dir.path(), options);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, four::console());
  expectFourResults(dir);
}

// A FIFO as the phased-data file whose reader goes away once the scan has
// begun: the write at the file's close finds no reader (EPIPE) and ends the
// run with that unit's write failure, error 1 of the file services (1031).
// The unit is opened for writing only; one that could also read the FIFO
// would be its own reader and its write would never fail. The scan of 10000
// points writes far more to the console than its pipe holds, so the program
// is still scanning when the test, seeing the first scan line, closes the
// FIFO's reader.
TEST(NonRegularFiles, ResultFifoWhoseReaderHasGone) {
  TempDir dir;
  dir.write("a.dat", four::data());
  ASSERT_EQ(mkfifo((dir / "p.fifo").c_str(), 0600), 0);
  int reader = open((dir / "p.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  RunOptions options;
  const std::string scanBegun = dialogueThrough(11) + "\r\n ";
  options.onOutput = [&](const std::string& out) {
    if (reader >= 0 && out.size() >= scanBegun.size()) {
      close(reader);
      reader = -1;
    }
  };
  const RunResult r =
      runVelkstan(answers({"a.dat", "g.out", "p.fifo", "0", "9999", "1"}), {}, dir.path(), options);
  if (reader >= 0) close(reader);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // The console: the dialogue, the scan, the summary up to its last blank
  // line, the report, the owed line end.
  const std::string normalEnd = summary(4, 3, fx("2.0000000"));
  const std::string closing = "\r\n                            ....done!!...\r\n";
  const std::string end = normalEnd.substr(0, normalEnd.size() - closing.size()) +
                          report("Operation error in file p.fifo", unitCode(1031, 0x03),
                                 location(20, FailureSite::WriteUnit, 10)) +
                          "\r\n";
  ASSERT_TRUE(r.out.starts_with(dialogueThrough(11)));
  ASSERT_TRUE(r.out.ends_with(end)) << r.out.substr(r.out.size() - std::min(r.out.size(), end.size()));
  // The G(f) file holds every scan line the console showed.
  const std::string scan = r.out.substr(dialogueThrough(11).size(),
                                        r.out.size() - dialogueThrough(11).size() - end.size());
  std::string merit;
  for (std::size_t p = 0; p < scan.size();) {
    const std::size_t next = scan.find("\r\n", p + 2);
    const std::size_t stop = next == std::string::npos ? scan.size() : next;
    merit += join({" ", std::string_view(scan).substr(p + 2, stop - p - 2), "\r\n"});
    p = stop;
  }
  EXPECT_EQ(std::count(merit.begin(), merit.end(), '\n'), 10000);
  EXPECT_EQ(dir.read("g.out"), merit);
}

// A result file that is the data file, however it is named, is refused as a
// protected file before anything is emptied; the data file stays as it was.
struct SameFileCase {
  const char* name;
  std::string dataName, meritName, phasedName;
  std::string refused;  // the name in the report
  unsigned unit;
};

void PrintTo(const SameFileCase& c, std::ostream* os) { *os << c.name; }

class SameFileAsTheData : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(SameFileAsTheData, IsRefusedAndTheDataKept) {
  const SameFileCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", four::data());
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_hard_link(dir / "a.dat", dir / "hard.dat");
  std::filesystem::create_symlink("a.dat", dir / "soft.dat");
  const RunResult r =
      runVelkstan(answers({c.dataName, c.meritName, c.phasedName}) + FOUR_ANSWERS_AFTER_NAMES, {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dialogueThrough(11) +
                       report("Protected file error in file " + c.refused, unitCode(1035, 0x0B),
                              location(15, FailureSite::OpenUnit, c.unit)) +
                       "\r\n");
  EXPECT_EQ(dir.read("a.dat"), four::data());
  if (c.unit == PHASED_UNIT_NUMBER) {
    EXPECT_EQ(dir.read(c.meritName), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Run, SameFileAsTheData,
    ::testing::Values(SameFileCase{"SameName", "a.dat", "a.dat", "p.out", "a.dat", MERIT_UNIT_NUMBER},
                      SameFileCase{"OtherSpelling", "a.dat", "g.out", "./a.dat", "./a.dat", PHASED_UNIT_NUMBER},
                      SameFileCase{"ThroughADirectory", "a.dat", "sub/../a.dat", "p.out", "sub/../a.dat",
                                   MERIT_UNIT_NUMBER},
                      SameFileCase{"HardLink", "a.dat", "hard.dat", "p.out", "hard.dat", MERIT_UNIT_NUMBER},
                      SameFileCase{"SymbolicLink", "a.dat", "g.out", "soft.dat", "soft.dat", PHASED_UNIT_NUMBER},
                      SameFileCase{"DataThroughALink", "soft.dat", "a.dat", "p.out", "a.dat", MERIT_UNIT_NUMBER}),
    [](const auto& p) { return std::string(p.param.name); });

// The phased-data file named as the data file is refused before the G(f)
// file is emptied whenever its name is known by then: given at its prompt,
// left blank for the command line, or the second name of the answer to the
// G(f) file's question. The G(f) file keeps its bytes (one that does not
// exist is created empty, as its open creates it), and a G(f) file whose own
// open fails is reported first. A name asked for only after the G(f) file's
// open comes too late: the G(f) file has been emptied by then.
struct PhasedIsDataCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::optional<std::string> meritBefore;  // gold.out before the run; none: absent
  std::string question;                    // the console between the dialogue and the report
  std::string refused;                     // the report's message
  unsigned unit;
  std::optional<std::string> meritAfter;   // gold.out after the run; none: absent
};

void PrintTo(const PhasedIsDataCase& c, std::ostream* os) { *os << c.name; }

class PhasedFileIsTheData : public ::testing::TestWithParam<PhasedIsDataCase> {};

TEST_P(PhasedFileIsTheData, RefusedBeforeTheMeritFileIsEmptied) {
  const PhasedIsDataCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", four::data());
  std::filesystem::create_directory(dir / "sub");
  if (c.meritBefore) dir.write("gold.out", *c.meritBefore);
  const RunResult r = runVelkstan(c.input, c.args, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string owed = c.question.empty() ? "\r\n" : "";
  EXPECT_EQ(r.out, dialogueThrough(11) + c.question +
                       report(c.refused, unitCode(1035, 0x0B), location(15, FailureSite::OpenUnit, c.unit)) + owed);
  EXPECT_EQ(dir.read("a.dat"), four::data());
  EXPECT_EQ(dir.exists("gold.out"), c.meritAfter.has_value());
  if (c.meritAfter) {
    EXPECT_EQ(dir.read("gold.out"), *c.meritAfter);
  }
}

const std::string GOLD = "123456789";
std::string nameQuestion(int unit) {
  return join({"File name missing or blank - Please enter name\r\n\r\nUNIT ", std::to_string(unit), "? "});
}

INSTANTIATE_TEST_SUITE_P(
    Run, PhasedFileIsTheData,
    ::testing::Values(
        PhasedIsDataCase{"GivenAtItsPrompt", {}, answers({"a.dat", "gold.out", "a.dat"}) + FOUR_ANSWERS_AFTER_NAMES,
                         GOLD, "", "Protected file error in file a.dat", PHASED_UNIT_NUMBER, GOLD},
        PhasedIsDataCase{"FromTheCommandLine", {"./a.dat"},
                         answers({"a.dat", "gold.out", ""}) + FOUR_ANSWERS_AFTER_NAMES, GOLD, "",
                         "Protected file error in file ./a.dat", PHASED_UNIT_NUMBER, GOLD},
        PhasedIsDataCase{"SecondNameOfTheMeritQuestion", {},
                         answers({"a.dat", "", ""}) + FOUR_ANSWERS_AFTER_NAMES + answers({"gold.out a.dat"}), GOLD,
                         nameQuestion(9), "Protected file error in file a.dat", PHASED_UNIT_NUMBER, GOLD},
        PhasedIsDataCase{"NewMeritFileCreatedEmpty", {},
                         answers({"a.dat", "gold.out", "a.dat"}) + FOUR_ANSWERS_AFTER_NAMES, std::nullopt, "",
                         "Protected file error in file a.dat", PHASED_UNIT_NUMBER, ""},
        PhasedIsDataCase{"MeritFileRefusedFirst", {}, answers({"a.dat", "sub", "a.dat"}) + FOUR_ANSWERS_AFTER_NAMES,
                         GOLD, "", "Protected file error in file sub", MERIT_UNIT_NUMBER, GOLD},
        PhasedIsDataCase{"AskedForAfterTheMeritFileOpened", {},
                         answers({"a.dat", "gold.out", ""}) + FOUR_ANSWERS_AFTER_NAMES + answers({"a.dat"}), GOLD,
                         nameQuestion(10), "Protected file error in file a.dat", PHASED_UNIT_NUMBER, ""}),
    [](const auto& p) { return std::string(p.param.name); });

// A standard stream the shell has closed keeps its number to itself: no file
// takes it, and the stream still behaves as closed, its reads and writes
// refused as on a descriptor that is not open (6: 1036, "File system").
struct ClosedCase {
  const char* name;
  int closed;
  std::vector<std::string> names;
  std::string out;
  std::string phased;  // what p.out holds after the run
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.name; }

class ClosedStandardStream : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardStream, StaysClosed) {
  const ClosedCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", four::data());
  RunOptions options;
  options.closed = {c.closed};
  std::string input;
  for (const std::string& n : c.names) input += answers({n});
  const RunResult r = runVelkstan(input + FOUR_ANSWERS_AFTER_NAMES, {}, dir.path(), options);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(dir.read("a.dat"), four::data());
  if (dir.exists("p.out")) {
    EXPECT_EQ(dir.read("p.out"), c.phased);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Run, ClosedStandardStream,
    ::testing::Values(
        // ERR as the G(f) file: its first line, after the console's, fails; the phased-data file,
        // which would otherwise have received descriptor 2, stays empty.
        ClosedCase{"ErrorClosedErrAsMeritFile", 2, {"a.dat", "ERR", "p.out"},
                   dialogueThrough(11) + consoleLine(ZERO, ZERO) +
                       report("File system error in file ERR", unitCode(1036, 0x04),
                              location(17, FailureSite::WriteUnit, 9, 1)) +
                       "\r\n",
                   ""},
        // The first answer cannot be read.
        ClosedCase{"InputClosed", 0, {"a.dat", "g.out", "p.out"},
                   dialogueThrough(4) + report("File system error in file USER", unitCode(1036, 0x04),
                                               location(4, FailureSite::ReadUnit, 0)),
                   ""},
        // Nothing reaches the console, the report included.
        ClosedCase{"OutputClosed", 1, {"a.dat", "g.out", "p.out"}, "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// /dev/full as a result file: the first write-out fails with "Device full"
// (1028), and the report shows the step of the run it fell in: the phased
// data (step 19) when they fill a block before the close, the closes
// (step 20) otherwise; the console owes the line end of the summary's last
// blank line.
struct FullCase {
  const char* name;
  int observations;
  std::string merit, phased;
  unsigned step, unit;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class FullDevice : public ::testing::TestWithParam<FullCase> {};

// Observations at times 0, 0.25, ... with values alternating 1 and -1.
std::string alternating(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += join({std::to_string(i * 0.25), i % 2 == 0 ? " 1\r\n" : " -1\r\n"});
  return s;
}

TEST_P(FullDevice, EndsWithDeviceFullAtItsStep) {
  const FullCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", alternating(c.observations));
  const RunResult r = runVelkstan(answers({"a.dat", c.merit, c.phased, "0", "2", "1"}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  const std::string end = report("Device full error in file /dev/full", unitCode(1028, 0x08),
                                 location(c.step, FailureSite::WriteUnit, c.unit)) +
                          "\r\n";
  const std::string closing = "\r\n                            ....done!!...\r\n";
  const std::size_t summaryEnd = r.out.find("\r\nThe best frequency is:");
  ASSERT_NE(summaryEnd, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(summaryEnd), "\r\nThe best frequency is:   fo=  " + fx("2.0000000") + "\r\n " + end);
}

INSTANTIATE_TEST_SUITE_P(
    Run, FullDevice,
    ::testing::Values(FullCase{"PhasedFileAtTheClose", 4, "g.out", "/dev/full", 20, PHASED_UNIT_NUMBER},
                      FullCase{"PhasedFileWhileWritten", 20, "g.out", "/dev/full", 19, PHASED_UNIT_NUMBER},
                      FullCase{"MeritFileAtTheClose", 4, "/dev/full", "p.out", 20, MERIT_UNIT_NUMBER}),
    [](const auto& p) { return std::string(p.param.name); });

// A directory as the data file opens for reading, and its first read is
// refused as a protected file (1035, class 11) while the first observation
// is read; no result file is made.
TEST(NonRegularFiles, DirectoryAsTheDataFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "obs");
  const RunResult r = runVelkstan(answers({"obs", "g.out", "p.out", "0", "2", "1"}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dialogueThrough(11) +
                       report("Protected file error in file obs", unitCode(1035, 0x0B),
                              location(12, FailureSite::ReadUnit, 4, 1)) +
                       "\r\n");
  EXPECT_FALSE(dir.exists("g.out"));
  EXPECT_FALSE(dir.exists("p.out"));
}

}  // namespace
}  // namespace velkstan::e2e
