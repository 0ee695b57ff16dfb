// What happens before the dialogue: --help, -h and --version as the only
// argument, and the echo of the NO87 variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"
#include "velkstan/version.hpp"

namespace velkstan::e2e {
namespace {

bool isEmptyDirectory(const TempDir& dir) { return std::filesystem::is_empty(dir.path()); }

// The usage: LF text on standard output, exit status 0, no dialogue, no file.
TEST(Options, HelpAndItsShortForm) {
  std::string first;
  for (const char* option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    const RunResult r = runVelkstan("", {option}, dir.path());
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Usage: velkstan ")) << r.out;
    EXPECT_TRUE(r.out.ends_with("docs/velkstan.md describes the program in full.\n")) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
    EXPECT_TRUE(isEmptyDirectory(dir));
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
}

// The version is the project's, as CMake's project(VERSION) sets it.
TEST(Options, Version) {
  TempDir dir;
  const RunResult r = runVelkstan("", {"--version"}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("velkstan ") + VELKSTAN_VERSION + "\n");
  EXPECT_TRUE(isEmptyDirectory(dir));
}

// Beside other arguments an option is a name like any other: here the G(f) file.
TEST(Options, AmongOtherArgumentsIsAName) {
  TempDir dir;
  dir.write("a.dat", four::data());
  const RunResult r = runVelkstan(answers({"", "", "", "0", "2", "1"}), {"a.dat", "--help", "p.out"}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, four::console());
  EXPECT_EQ(dir.read("--help"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
}

// NO87 set to a value that is not blank: the value without its leading blanks
// and CR LF stand before the dialogue, whole however long the value is.
struct No87Case {
  const char* name;
  std::string value;
  std::string echo;
};

void PrintTo(const No87Case& c, std::ostream* os) { *os << c.name; }

class No87 : public ::testing::TestWithParam<No87Case> {};

TEST_P(No87, IsEchoedBeforeTheDialogue) {
  const No87Case& c = GetParam();
  TempDir dir;
  dir.write("a.dat", four::data());
  RunOptions options;
  options.environment = {"NO87=" + c.value};
  const RunResult r = runVelkstan(answers({"a.dat", "g.out", "p.out", "0", "2", "1"}), {}, dir.path(), options);
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, c.echo + four::console());
}

const std::string LONG(5000, 'n');

INSTANTIATE_TEST_SUITE_P(
    Run, No87,
    ::testing::Values(No87Case{"Blank", "   ", ""}, No87Case{"Short", "  off", "off\r\n"},
                      No87Case{"Of254", std::string(254, 'n'), std::string(254, 'n') + "\r\n"},
                      No87Case{"Of255", std::string(255, 'n'), std::string(255, 'n') + "\r\n"},
                      No87Case{"Of5000AfterBlanks", "  " + LONG, LONG + "\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velkstan::e2e
