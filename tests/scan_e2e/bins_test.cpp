// velkstan-scan's phase bins end to end: the default finds a near-sinusoid
// that three bins miss, the count and the rule in every output, and --bins
// refused when it is no count of 3 to 10 or rule.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

std::string fixture(const char* name) {
  return TempDir::readFile(std::filesystem::path(VELKSTAN_SOURCE_DIR) / "tests" / "fixtures" / name);
}

/// The first row of the peak table: "1", the frequency and the period fields.
std::string bestRow(const std::string& table) {
  const std::size_t start = table.find("\n1    ");
  if (start == std::string::npos) return "";
  return table.substr(start + 1, 36);
}

// 56 nights over 8 years, near one sidereal time, of a 0.263-day pulsator of
// nearly sinusoidal shape (3.80178 c/d): at 3 bins (the dialogue's count for
// 56) its alias one year away has the higher merit; at the default 5 bins
// the true frequency is the best peak.
TEST(ScanBins, DefaultFindsTheNearSinusoidThatThreeBinsMiss) {
  TempDir dir;
  dir.write("rrc.dat", fixture("rrc_sidereal.dat"));
  const ScanRun byDefault = runScan({"--peaks", "1", "rrc.dat"}, dir.path());
  ASSERT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_EQ(bestRow(byDefault.out), "1    3.8017297       0.26303817     ") << byDefault.out;
  const ScanRun dialogue = runScan({"--peaks", "1", "--bins", "dialogue", "rrc.dat"}, dir.path());
  ASSERT_EQ(dialogue.status, 0) << dialogue.err;
  EXPECT_EQ(bestRow(dialogue.out), "1    3.8045089       0.26284601     ") << dialogue.out;
}

// The count and the rule that gave it, in the table's header, the
// periodogram's header and the JSON summary.
TEST(ScanBins, CountAndRuleInEveryOutput) {
  TempDir dir;
  dir.write("obs.dat", asText(sineCurve(0.7, 0.3, 0.02, 25, 0, 0.0, 9), " ", "\n"));  // 100 observations
  struct Case {
    std::vector<std::string> bins;
    std::string table, header, rule;
    int count;
    double unrounded;
  };
  const Case cases[] = {
      {{}, "; 5 phase bins (default)\n", "# bins: 5 (rule default; unrounded 5)\n", "default", 5, 5.0},
      {{"--bins", "default"}, "; 5 phase bins (default)\n", "# bins: 5 (rule default; unrounded 5)\n", "default", 5,
       5.0},
      {{"--bins", "10"}, "; 10 phase bins (fixed)\n", "# bins: 10 (rule fixed; unrounded 10)\n", "fixed", 10, 10.0},
      {{"--bins", "7"}, "; 7 phase bins (fixed)\n", "# bins: 7 (rule fixed; unrounded 7)\n", "fixed", 7, 7.0},
      {{"--bins", "3"}, "; 3 phase bins (fixed)\n", "# bins: 3 (rule fixed; unrounded 3)\n", "fixed", 3, 3.0},
      {{"--bins", "dialogue"}, "; 4 phase bins (dialogue, unrounded 4.6344695)\n",
       "# bins: 4 (rule dialogue; unrounded 4.6344695)\n", "dialogue", 4, 4.6344695},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " " + std::to_string(c.count));
    std::vector<std::string> args{"--fmin", "0.2", "--fmax", "3", "--output", "res"};
    args.insert(args.end(), c.bins.begin(), c.bins.end());
    args.push_back("obs.dat");
    const ScanRun run = runScan(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.table), std::string::npos) << run.out;
    EXPECT_NE(dir.read("res/obs.periodogram.tsv").find(c.header), std::string::npos);
    const json j = json::parse(dir.read("res/obs.json"));
    EXPECT_EQ(j["bins"], c.count);
    EXPECT_EQ(j["bin_rule"], c.rule);
    EXPECT_FLOAT_EQ(j["bins_unrounded"].get<float>(), static_cast<float>(c.unrounded));
  }
}

// --bins is a whole number from 3 to 10, "default" or "dialogue": anything
// else is a usage error (exit 2) naming what was given, before any input is read.
TEST(ScanBins, RefusesWhatIsNoCountOrRule) {
  TempDir dir;
  const std::string message = "velkstan-scan: --bins must be a whole number from 3 to 10, \"default\" or "
                              "\"dialogue\", not ";
  for (const char* bad : {"2", "11", "0", "-3", "4.5", "ten", "", "1e1", "10000", " 5", "Dialogue"}) {
    SCOPED_TRACE(bad);
    const ScanRun run = runScan({"--bins", bad, "missing.dat"}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, message + "\"" + bad + "\"\n");
    EXPECT_EQ(run.out, "");
  }
  const ScanRun noValue = runScan({"missing.dat", "--bins"}, dir.path());
  EXPECT_EQ(noValue.status, 2);
  EXPECT_EQ(noValue.err.rfind("velkstan-scan: ", 0), 0u) << noValue.err;
}

}  // namespace
}  // namespace velkstan::scan_e2e
