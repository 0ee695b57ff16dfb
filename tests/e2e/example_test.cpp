// The example for new users (examples/variable.dat, examples/README.md): run
// with the answers the README gives, the search finds the grid point nearest
// the known frequency of the synthetic variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

const std::filesystem::path EXAMPLE = std::filesystem::path(VELKSTAN_SOURCE_DIR) / "examples/variable.dat";

// The lines of a text whose lines all end in CR LF, without their line ends.
std::vector<std::string> crLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(Example, DataFileHasCrLfLineEnds) {
  const std::string data = TempDir::readFile(EXAMPLE);
  ASSERT_FALSE(data.empty());
  ASSERT_EQ(data.substr(data.size() - 2), "\r\n");
  std::size_t lineEnds = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != '\n') continue;
    ASSERT_GT(i, 0u);
    ASSERT_EQ(data[i - 1], '\r') << "a line ending in LF alone, at byte " << i;
    ++lineEnds;
  }
  EXPECT_EQ(lineEnds, 80u);
}

// Period 0.7 days: the frequency 1/0.7 = 1.4285714 cycles per day. The grid
// 0.05, 0.06, ..., 3.0 has 296 points ((3.0 - 0.05) / 0.01 = 295.0000066);
// the one nearest the frequency is 0.05 + 138 x 0.01 = 1.43.
TEST(Example, FindsTheKnownFrequency) {
  TempDir dir;
  const std::string data = TempDir::readFile(EXAMPLE);
  dir.write("variable.dat", data);
  const RunResult r =
      runVelkstan(answers({"variable.dat", "variable.gf", "variable.ph", "0.05", "3", "0.01"}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  const std::vector<std::string> merit = crLfLines(dir.read("variable.gf"));
  ASSERT_EQ(merit.size(), 296u);
  EXPECT_EQ(merit.front().substr(0, 16), join({"  ", ex("5.000000E-002")}));
  EXPECT_EQ(merit[138].substr(0, 19), join({"  ", fx("1.4300000")}));
  EXPECT_EQ(merit.back().substr(0, 19), join({"  ", fx("3.0000000")}));

  // The console shows the same lines, then 80 observations in 4 bins
  // (80^0.333 = 4.3025804) and fo.
  std::string console = dialogueThrough(11);
  for (const std::string& line : merit) console += join({"\r\n", std::string_view(line).substr(1)});
  EXPECT_EQ(r.out, console + summary(80, 4, fx("1.4300000")));

  // The phased-data file: one line per observation in data-file order, the
  // value back on the input scale (magnitudes written with four decimals).
  const std::vector<std::string> phased = crLfLines(dir.read("variable.ph"));
  std::istringstream in(data);
  std::string time;
  std::string magnitude;
  std::size_t i = 0;
  while (in >> time >> magnitude) {
    ASSERT_LT(i, phased.size());
    EXPECT_EQ(phased[i].substr(phased[i].size() - 18), join({" ", fx(join({magnitude, "000"}))})) << "observation " << i + 1;
    ++i;
  }
  EXPECT_EQ(i, 80u);
  EXPECT_EQ(phased.size(), 80u);
}

}  // namespace
}  // namespace velkstan::e2e
