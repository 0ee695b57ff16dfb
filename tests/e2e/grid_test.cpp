// The grid of trial frequencies as a user sees it: one console line and one
// G(f) line per point, in grid order, each point REAL(k-1) x Df + f(low), and
// the step count truncated from the unrounded quotient (f(high)-f(low))/Df.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

// Four observations all at time 0: every phase is 0 at every frequency, all
// values share bin 1 and their mean cancels, so G(f) is exactly 0.0 at every
// point. Merits of 0.0 never become best: fo stays 0.0 and the phased-data
// lines stay (0.0, 0.0), whatever the grid.
std::string simultaneousData() { return dataFile({{"0", "1"}, {"0", "-1"}, {"0", "1"}, {"0", "-1"}}); }

struct GridCase {
  const char* name;
  const char* fLow;
  const char* fHigh;
  const char* df;
  std::vector<std::string> points;  // the frequency fields, in order
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class Grid : public ::testing::TestWithParam<GridCase> {};

void expectGrid(const GridCase& c, const std::string& data) {
  TempDir dir;
  dir.write("a.dat", data);
  const RunResult r = runVelkstan(answers({"a.dat", "g.out", "p.out", c.fLow, c.fHigh, c.df}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string console = dialogueThrough(11);
  std::string merit;
  for (const std::string& f : c.points) {
    console += consoleLine(f, ZERO);
    merit += fileLine(f, ZERO);
  }
  EXPECT_EQ(r.out, console + summary(4, 3, ZERO));
  EXPECT_EQ(dir.read("g.out"), merit);
  const std::string zeros = fileLine(ZERO, ZERO);
  EXPECT_EQ(dir.read("p.out"), zeros + zeros + zeros + zeros);
}

TEST_P(Grid, VisitsEveryPointInOrder) { expectGrid(GetParam(), simultaneousData()); }

INSTANTIATE_TEST_SUITE_P(
    Run, Grid,
    ::testing::Values(
        // 0.1 is not exact: the quotient is 9.99999985..., so 9 steps and 10
        // points; 1.0 is not tried and the last point is 0.90000004.
        GridCase{"TenthSteps", "0", "1", "0.1",
                 {ZERO, ex("1.000000E-001"), ex("2.000000E-001"), ex("3.000000E-001"), ex("4.000000E-001"),
                  ex("5.000000E-001"), ex("6.000000E-001"), ex("7.000000E-001"), ex("8.000000E-001"),
                  ex("9.000000E-001")}},
        GridCase{"EighthSteps", "0", "1", "0.125",
                 {ZERO, ex("1.250000E-001"), ex("2.500000E-001"), ex("3.750000E-001"), ex("5.000000E-001"),
                  ex("6.250000E-001"), ex("7.500000E-001"), ex("8.750000E-001"), fx("1.0000000")}},
        GridCase{"Downwards", "1.0", "0.0", "-0.25",
                 {fx("1.0000000"), ex("7.500000E-001"), ex("5.000000E-001"), ex("2.500000E-001"), ZERO}},
        GridCase{"HighEqualsLow", "0.5", "0.5", "0.1", {ex("5.000000E-001")}},
        GridCase{"HighBelowLowByLessThanAStep", "1.0", "0.95", "0.1", {fx("1.0000000")}}),
    [](const auto& p) { return std::string(p.param.name); });

// Grids without any point: no G(f) line on the console or in the file, the
// whole summary with fo = 0.0, and one (0.0, 0.0) line per observation even
// though the observations have real merits at any frequency.
class EmptyGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(EmptyGrid, WritesNoMeritLine) { expectGrid(GetParam(), four::data()); }

INSTANTIATE_TEST_SUITE_P(
    Run, EmptyGrid,
    ::testing::Values(GridCase{"HighBelowLowByOneStep", "1.0", "0.9", "0.1", {}},
                      GridCase{"HighBelowLowBySeveralSteps", "1.0", "0.5", "0.1", {}},
                      GridCase{"NegativeStepUpwards", "0", "1", "-0.25", {}},
                      // (2147483648 - 0.5) / 1 truncates to 2147483647; the
                      // bound 2147483647 + 1 wraps to -2147483648, so the run
                      // ends at once instead of scanning 2^31 points.
                      GridCase{"StepCountWraps", "0.5", "2147483648", "1", {}}),
    [](const auto& p) { return std::string(p.param.name); });

// A long scan, more than a million presentations of observations: 1024
// observations (10 bins, exponent 10.0) at the times 0, 0.25, 0.5, 0.75
// repeated, with the values 1, -1, 2, -2, scanned from 0 to 137.375 by 0.125:
// 1100 points. Every point n/8 is exact, and so is every unfolded phase
// j n / 32 (j = 0..3), so the merit depends only on n mod 32: the lines
// repeat the 32 merits below, however the evaluation is spread over
// processors, and the lines must come in grid order. Up to n = 2 each bin
// holds pairs that cancel (n = 2: bins {1, -1} and {2, -2}), so G = 0; the
// other merits were worked out with exact arithmetic, each operation rounded
// to a 64-bit significand and each stored value to a REAL. The largest merit
// is first reached at n = 23: fo = 2.875.
TEST(LongGrid, WritesEveryPointInGridOrder) {
  static const char* const MERITS[32] = {
      ".0000000",      ".0000000",      ".0000000",      "3722.8410000",   // n mod 32 = 0..3
      "34671.6600000", "34671.6600000", "34671.6600000", "34671.6600000",  // 4..7
      "34671.6600000", "34671.6600000", "34671.6600000", "87.8216800",     // 8..11
      "34671.6600000", "34671.6600000", "34671.6600000", "20759.2100000",  // 12..15
      "12089.2600000", "12089.2600000", "34671.6600000", "34671.6600000",  // 16..19
      "34671.6600000", "34671.6600000", "87.8216800",    "34671.6900000",  // 20..23
      "34671.6900000", "34671.6900000", "34671.6900000", "34671.6900000",  // 24..27
      "34671.6900000", "34671.6900000", "3.550378E-003", "6.156859E-005",  // 28..31
  };
  auto meritField = [](int n) {
    const std::string_view m = MERITS[n % 32];
    return m.find('E') == std::string_view::npos ? fx(m) : ex(m);
  };
  // n/8 below 1 in exponent form, from 1 on in fixed form with 7 decimals.
  auto frequencyField = [](int n) {
    if (n == 0) return ZERO;
    static const char* const EIGHTHS[8] = {"",              "1.250000E-001", "2.500000E-001", "3.750000E-001",
                                           "5.000000E-001", "6.250000E-001", "7.500000E-001", "8.750000E-001"};
    if (n < 8) return ex(EIGHTHS[n]);
    char text[32];
    std::snprintf(text, sizeof text, "%.7f", n / 8.0);
    return fx(text);
  };
  std::string data;
  std::string phased;
  for (int i = 0; i < 256; ++i) {
    data += "0 1\r\n0.25 -1\r\n0.5 2\r\n0.75 -2\r\n";
    // At 2.875 the phases are 0, 0.71875, 1.4375 and 2.15625 folded.
    phased += fileLine(ZERO, fx("1.0000000")) + fileLine(ex("7.187500E-001"), fx("-1.0000000")) +
              fileLine(ex("4.375000E-001"), fx("2.0000000")) + fileLine(ex("1.562500E-001"), fx("-2.0000000"));
  }
  TempDir dir;
  dir.write("a.dat", data);
  const RunResult r = runVelkstan(answers({"a.dat", "g.out", "p.out", "0", "137.375", "0.125"}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::string console = dialogueThrough(11);
  std::string merit;
  for (int n = 0; n < 1100; ++n) {
    console += consoleLine(frequencyField(n), meritField(n));
    merit += fileLine(frequencyField(n), meritField(n));
  }
  EXPECT_EQ(r.out, console + summary(1024, 10, fx("2.8750000")));
  EXPECT_EQ(dir.read("g.out"), merit);
  EXPECT_EQ(dir.read("p.out"), phased);
}

}  // namespace
}  // namespace velkstan::e2e
