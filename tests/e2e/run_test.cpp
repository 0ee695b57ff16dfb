// Complete runs of the program: the console transcript, the G(f) file and the
// phased-data file compared byte for byte, and the exit status 0.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"
#include "search/kernel/kernel.hpp"

namespace velkstan::e2e {
namespace {

void expectCleanEnd(const RunResult& r) {
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A run recorded once and checked line by line: 100 observations (4 bins, the
// exponent 4.6344695) of a signal that is high for 30% of a 0.8-day cycle,
// scanned from 0.8 to 1.6 by 0.05 (17 points); fo is 1.25, the signal's
// frequency. See tests/fixtures/golden/README.md.
// The same bytes on every path of the merit evaluation: the automatic
// choice, each vector kernel forced (VELKSTAN_KERNEL; "avx512" is the
// automatic choice where the processor has AVX-512), the x87 kernel and the
// reference. A vector path this processor lacks is skipped, saying so.
class GoldenRun : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Kernels, GoldenRun, ::testing::Values("automatic", "avx512", "avx2", "x87", "reference"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

TEST_P(GoldenRun, MatchesTheGoldenTranscript) {
  const std::string kernel = GetParam();
  if (kernel == "avx512" && !velkstan::kernel::avx512Supported()) {
    GTEST_SKIP() << "this processor has no AVX-512 (F, VL, DQ, BW) with FMA";
  }
  if (kernel == "avx2" && !velkstan::kernel::avx2Supported()) GTEST_SKIP() << "this processor has no AVX2 and FMA";
  const std::filesystem::path golden = std::filesystem::path(VELKSTAN_SOURCE_DIR) / "tests/fixtures/golden";
  TempDir dir;
  dir.write("obs.dat", TempDir::readFile(golden / "obs.dat"));
  RunOptions options;
  if (kernel != "automatic") options.environment.push_back("VELKSTAN_KERNEL=" + kernel);
  const RunResult r = runVelkstan(TempDir::readFile(golden / "answers.txt"), {}, dir.path(), options);
  expectCleanEnd(r);
  EXPECT_EQ(r.out, TempDir::readFile(golden / "stdout.txt"));
  EXPECT_EQ(dir.read("gf.out"), TempDir::readFile(golden / "gf.out"));
  EXPECT_EQ(dir.read("ph.out"), TempDir::readFile(golden / "ph.out"));
}

TEST(CompleteRun, FourObservationsScannedAtZeroOneAndTwo) {
  TempDir dir;
  dir.write("a.dat", four::data());
  // Existing result files longer than the new ones: emptied and rewritten,
  // nothing of the old content left behind.
  dir.write("g.out", std::string(2000, 'g'));
  dir.write("p.out", std::string(2000, 'p'));
  const RunResult r = runVelkstan(answers({"a.dat", "g.out", "p.out", "0", "2", "1"}), {}, dir.path());
  expectCleanEnd(r);
  EXPECT_EQ(r.out, four::console());
  EXPECT_EQ(dir.read("g.out"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
  EXPECT_EQ(dir.read("a.dat"), four::data());  // the data file is never changed
}

TEST(CompleteRun, ReadsADataFileGivenWithItsDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "data");
  dir.write("data/obs.dat", four::data());
  const RunResult r = runVelkstan(answers({"data/obs.dat", "g.out", "p.out", "0", "2", "1"}), {}, dir.path());
  expectCleanEnd(r);
  EXPECT_EQ(r.out, four::console());
  EXPECT_EQ(dir.read("g.out"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
}

// The number of hidden neurons is the truncated N^0.333, and the unrounded
// count is the exponent of the merit. Observations at times 0, 1, ..., N-1
// alternate between 1 and -1; at f = 0.5 the +1 values fold to phase 0 and the
// -1 values to phase 0.5, each group in a bin of its own, so
// G = ((N/9) / h)^h / N^2 with h the unrounded count. Using the whole count as
// exponent would give 3.251537E-003 for 64 and 5.953742E-003 for 100.
struct SizeCase {
  int n;
  int hidden;
  const char* merit;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "N = " << c.n; }

class NetworkSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(NetworkSize, ShowsInTheSummaryAndTheMerit) {
  const SizeCase& c = GetParam();
  std::string data;
  std::string phased;
  for (int i = 0; i < c.n; ++i) {
    data += std::to_string(i) + (i % 2 == 0 ? " 1\r\n" : " -1\r\n");
    phased += i % 2 == 0 ? fileLine(ZERO, fx("1.0000000")) : fileLine(ex("5.000000E-001"), fx("-1.0000000"));
  }
  TempDir dir;
  dir.write("a.dat", data);
  const RunResult r = runVelkstan(answers({"a.dat", "g.out", "p.out", "0", "0.5", "0.5"}), {}, dir.path());
  expectCleanEnd(r);
  EXPECT_EQ(r.out, dialogueThrough(11) + consoleLine(ZERO, ZERO) + consoleLine(ex("5.000000E-001"), ex(c.merit)) +
                       summary(c.n, c.hidden, ex("5.000000E-001")));
  EXPECT_EQ(dir.read("g.out"), fileLine(ZERO, ZERO) + fileLine(ex("5.000000E-001"), ex(c.merit)));
  EXPECT_EQ(dir.read("p.out"), phased);
}

INSTANTIATE_TEST_SUITE_P(CompleteRun, NetworkSize,
                         ::testing::Values(SizeCase{64, 3, "2.444389E-003"},    // 64^0.333 = 3.9944587
                                           SizeCase{100, 4, "5.754062E-003"}),  // 100^0.333 = 4.6344695
                         [](const auto& p) { return join({"N", std::to_string(p.param.n)}); });

// Observations out of time order, several earlier than the first one in the
// table, scanned at positive and negative frequencies. Phases are counted from
// the first observation (time 5.0), so they are negative for the times 2.0,
// 3.5 and 1.0 at f > 0 and for the later times at f < 0; a phase at or below
// -1/3 goes to bin trunc(3 (phase + 1)) + 1. The phased-data file keeps the
// order of the data file and the phases as computed, negative ones included.
// The merits were worked out with exact arithmetic, each operation rounded to
// a 64-bit significand and each stored value to a REAL.
struct OrderCase {
  const char* name;
  std::vector<const char*> answers;  // f(low), f(high), Df
  std::vector<std::pair<std::string, std::string>> meritLines;
  std::string fo;
  std::vector<std::string> phases;  // at fo, in data-file order
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class OutOfOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OutOfOrder, CompletesAndKeepsTheDataFileOrder) {
  const OrderCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", dataFile({{"5.0", "1"}, {"2.0", "-2"}, {"9.0", "3"}, {"3.5", "0.5"}, {"7.25", "-1"}, {"1.0", "2"}}));
  const RunResult r =
      runVelkstan(answers({"a.dat", "g.out", "p.out", c.answers[0], c.answers[1], c.answers[2]}), {}, dir.path());
  expectCleanEnd(r);
  std::string console = dialogueThrough(11);
  std::string merit;
  for (const auto& [f, g] : c.meritLines) {
    console += consoleLine(f, g);
    merit += fileLine(f, g);
  }
  EXPECT_EQ(r.out, console + summary(6, 3, c.fo));
  EXPECT_EQ(dir.read("g.out"), merit);
  const std::string values[6] = {fx("1.0000000"), fx("-2.0000000"), fx("3.0000000"),
                                 ex("5.000000E-001"), fx("-1.0000000"), fx("2.0000000")};
  std::string phased;
  for (int i = 0; i < 6; ++i) phased += fileLine(c.phases[static_cast<std::size_t>(i)], values[i]);
  EXPECT_EQ(dir.read("p.out"), phased);
}

INSTANTIATE_TEST_SUITE_P(
    CompleteRun, OutOfOrder,
    ::testing::Values(
        OrderCase{"BothSigns",
                  {"-1", "1", "0.25"},
                  {{fx("-1.0000000"), ex("3.461790E-014")},
                   {ex("-7.500000E-001"), ZERO},
                   {ex("-5.000000E-001"), ex("3.619910E-005")},
                   {ex("-2.500000E-001"), ex("1.670936E-004")},
                   {ZERO, ZERO},
                   {ex("2.500000E-001"), ex("5.409032E-007")},
                   {ex("5.000000E-001"), ex("3.072344E-005")},
                   {ex("7.500000E-001"), ex("1.628625E-006")},
                   {fx("1.0000000"), ex("3.461790E-014")}},
                  ex("-2.500000E-001"),
                  {ZERO, ex("7.500000E-001"), ZERO, ex("3.750000E-001"), ex("-5.625000E-001"), ZERO}},
        OrderCase{"PositiveFrequencies",
                  {"0.1", "0.5", "0.1"},  // (0.5 - 0.1) / 0.1 is just below 4: four points
                  {{ex("1.000000E-001"), ex("8.007310E-005")},
                   {ex("2.000000E-001"), ex("2.245619E-004")},
                   {ex("3.000000E-001"), ex("1.975522E-006")},
                   {ex("4.000000E-001"), ex("5.196561E-005")}},
                  ex("2.000000E-001"),
                  {ZERO, ex("-6.000000E-001"), ex("8.000000E-001"), ex("-3.000000E-001"), ex("4.500000E-001"),
                   ex("-8.000000E-001")}},
        OrderCase{"NegativeFrequencies",
                  {"-0.5", "-0.1", "0.1"},
                  {{ex("-5.000000E-001"), ex("3.619910E-005")},
                   {ex("-4.000000E-001"), ex("4.928981E-005")},
                   {ex("-3.000000E-001"), ex("3.619910E-005")},
                   {ex("-2.000000E-001"), ex("1.378439E-004")}},
                  ex("-2.000000E-001"),
                  {ZERO, ex("6.000000E-001"), ex("-8.000000E-001"), ex("3.000000E-001"), ex("-4.500000E-001"),
                   ex("8.000000E-001")}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace velkstan::e2e
