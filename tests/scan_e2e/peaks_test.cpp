// velkstan-scan's peaks end to end: the best and the ranking whatever --peaks
// asks for, daily aliases at the solar and the sidereal day named by their
// smallest shift, and the flag of a best frequency on a multiple of the day in
// the table, the JSON and the batch summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

constexpr double SIDEREAL = 1.0027379093;

/// A survey's curve: 56 observations over 8 seasons at the same sidereal
/// time each night. Its G(f) is spiky: the peaks are far narrower than the
/// default grid step, so the grid's order of the maxima is not their order.
std::string survey() { return asText(surveyCurve(0.521, 0.3, 0.1, 56, 8, 2455000.0, 7), " ", "\n"); }

json scanJson(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.end(), {"--quiet", "--json"});
  const ScanRun run = runScan(args, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  return json::parse(run.out);
}

// The first k peaks, the best among them, are the same for every --peaks of
// at least k: candidates are refined and ranked before the count is applied.
TEST(ScanPeaks, BestAndRankingDoNotDependOnTheCount) {
  TempDir dir;
  dir.write("survey.dat", survey());
  const json all = scanJson(dir, {"--fmax", "3", "--peaks", "8", "survey.dat"})["peaks"];
  ASSERT_EQ(all.size(), 8u);
  for (const std::size_t count : {1u, 2u, 3u, 5u, 7u}) {
    SCOPED_TRACE(count);
    const json j = scanJson(dir, {"--fmax", "3", "--peaks", std::to_string(count), "survey.dat"});
    ASSERT_EQ(j["peaks"].size(), count);
    EXPECT_EQ(j["best"]["frequency"], all[0]["frequency"]);
    for (std::size_t i = 0; i < count; ++i) {
      for (const char* key : {"frequency", "G", "frequency_hwhm", "label"}) {
        EXPECT_EQ(j["peaks"][i][key], all[i][key]) << i << " " << key;
      }
    }
  }
  // The table's best line is the same with --peaks 1.
  const ScanRun one = runScan({"--fmax", "3", "--peaks", "1", "--quiet", "survey.dat"}, dir.path());
  const ScanRun eight = runScan({"--fmax", "3", "--peaks", "8", "--quiet", "survey.dat"}, dir.path());
  const auto bestLine = [](const std::string& table) {
    const std::size_t at = table.find("\n1 ");
    return table.substr(at + 1, table.find('\n', at + 1) - at);
  };
  EXPECT_EQ(bestLine(one.out), bestLine(eight.out));
}

// Data taken at the same sidereal time each night alias at multiples of the
// sidereal day, 0.0027 c/d from the solar ones: those peaks are named so
// (with the dialogue's bins, whose peaks on this curve are all such aliases).
TEST(ScanPeaks, SiderealDailyAliasesAreLabelled) {
  TempDir dir;
  dir.write("survey.dat", survey());
  const json j = scanJson(dir, {"--bins", "dialogue", "--fmax", "3", "--peaks", "6", "survey.dat"});
  const json& peaks = j["peaks"];
  ASSERT_EQ(peaks.size(), 6u);
  const double f1 = peaks[0]["frequency"].get<double>();
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    SCOPED_TRACE(i);
    const json& label = peaks[i]["label"];
    ASSERT_EQ(label["kind"], "daily_alias") << label;
    EXPECT_EQ(label.value("sidereal", json()), true);
    const int k = label["k"].get<int>();
    const std::string sign = k < 0 ? "-" : "+";
    EXPECT_EQ(label["text"], "daily alias of 1 (" + sign + std::to_string(std::abs(k)) + " sidereal c/d)");
    EXPECT_NEAR(peaks[i]["frequency"].get<double>(), std::fabs(f1 + k * SIDEREAL), 0.5 / j["span"].get<double>());
  }
  const ScanRun table = runScan({"--bins", "dialogue", "--fmax", "3", "--peaks", "6", "--quiet", "survey.dat"}, dir.path());
  EXPECT_NE(table.out.find(" sidereal c/d)\n"), std::string::npos) << table.out;
}

// With the best at 2.4988 c/d, the peak at 1.5032 is its -1 c/d alias
// (2.4988 - 1 = 1.4988), not the -4 c/d one that |2.4988 - 4| = 1.5012 lands
// nearer: the smallest shift that fits names the alias (the dialogue's bins
// put the best there on this curve).
TEST(ScanPeaks, DailyAliasNamedByTheSmallestShift) {
  TempDir dir;
  dir.write("night.dat", asText(sineCurve(1 / 2.499, 0.3, 0.3, 30, 3, 2459000.0, 4), " ", "\n"));
  const json j = scanJson(dir, {"--bins", "dialogue", "--fmin", "0.5", "--fmax", "4", "--peaks", "4", "night.dat"});
  const json& peaks = j["peaks"];
  ASSERT_EQ(peaks.size(), 4u);
  EXPECT_NEAR(peaks[0]["frequency"].get<double>(), 2.4988, 1e-4);
  bool found = false;
  for (const json& p : peaks) {
    if (std::fabs(p["frequency"].get<double>() - 1.5032) < 1e-4) {
      found = true;
      EXPECT_EQ(p["label"],
                (json{{"text", "daily alias of 1 (-1 c/d)"}, {"kind", "daily_alias"}, {"k", -1}, {"sidereal", false}}));
    }
  }
  EXPECT_TRUE(found) << peaks;
}

// A best frequency on the sidereal day is flagged in the table, the JSON and
// the batch summary's last column; one elsewhere is not.
TEST(ScanPeaks, BestOnTheSiderealDayIsFlagged) {
  TempDir dir;
  dir.write("day.dat", asText(sineCurve(1 / SIDEREAL, 0.3, 0.05, 200, 0, 2459000.0, 1), " ", "\n"));
  dir.write("star.dat", asText(sineCurve(1 / 3.3, 0.3, 0.05, 200, 0, 2459000.0, 1), " ", "\n"));
  const std::vector<std::string> grid{"--fmin", "0.5", "--fmax", "4", "--quiet"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = grid;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const ScanRun table = runScan(with({"day.dat"}), dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("\n# sampling alias: the best frequency is within its width of 1 sidereal c/d: the period "
                           "is likely the sampling's, not the star's\n"),
            std::string::npos)
      << table.out;
  const json day = scanJson(dir, with({"day.dat"}));
  EXPECT_EQ(day["best"].value("sampling_alias", json()),
            (json{{"text", "1 sidereal c/d"}, {"k", 1}, {"sidereal", true}, {"frequency", SIDEREAL}}));
  const ScanRun plain = runScan(with({"star.dat"}), dir.path());
  EXPECT_EQ(plain.out.find("sampling alias"), std::string::npos) << plain.out;
  EXPECT_EQ(scanJson(dir, with({"star.dat"}))["best"].value("sampling_alias", json("missing")), json());

  const ScanRun batch = runScan(with({"day.dat", "star.dat"}), dir.path());
  ASSERT_EQ(batch.status, 0) << batch.err;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = batch.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(batch.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << batch.out;
  EXPECT_TRUE(lines[1].ends_with("\tmessage\tsampling_alias")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with("\t1 sidereal c/d")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with("\t")) << lines[3];
  const ScanRun jsonl = runScan(with({"--summary-format", "jsonl", "day.dat", "star.dat"}), dir.path());
  EXPECT_NE(jsonl.out.find(R"("sampling_alias":"1 sidereal c/d"})"), std::string::npos) << jsonl.out;
}

}  // namespace
}  // namespace velkstan::scan_e2e
