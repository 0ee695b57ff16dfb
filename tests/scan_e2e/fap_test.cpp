// velkstan-scan --fap end to end: the false-alarm probability of every peak
// in the table, the JSON, the batch summaries and the report; the same
// numbers on one processor and on all, alone and inside a batch, however the
// file's path is spelled; small for a strong signal (from the fit, shown),
// not small for noise; plain refusals of counts and seeds that cannot work;
// a resume that trusts only outputs drawn as this run asks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

/// Pure noise: the sine helper with no amplitude.
std::string noiseText(std::uint64_t seed) { return asText(sineCurve(1.0, 0.0, 0.5, 40, 0, 2459000.0, seed), " ", "\n"); }
/// A strong sine (amplitude 0.3 against noise of at most 0.1).
std::string sineText(std::uint64_t seed) { return asText(sineCurve(0.37, 0.3, 0.1, 40, 0, 2459000.0, seed), " ", "\n"); }

const std::vector<std::string> GRID = {"--fmin", "0.1", "--fmax", "5", "--peaks", "3"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

/// The lines of a text, without their LF.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The FAPs of a --json run's peaks, as their exact JSON numbers.
std::vector<double> fapsOf(const json& j) {
  std::vector<double> faps;
  for (const json& p : j.at("peaks")) faps.push_back(p.at("fap").get<double>());
  return faps;
}

TEST(ScanFap, SameNumbersOnOneProcessorAndAllAloneAndInABatch) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  dir.write("data/star.dat", sineText(11));
  dir.write("data/other.dat", noiseText(12));
  dir.write("curves.list", "data/other.dat\ndata/star.dat\n");
  const std::vector<std::string> fap = with(GRID, {"--fap", "40", "--seed", "7"});

  // Alone, as data/star.dat from the tree and as star.dat from its directory.
  const ScanRun one = runScan(with(fap, {"--jobs", "1", "--json", "data/star.dat"}), dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  const json j = json::parse(one.out);
  const std::vector<double> expected = fapsOf(j);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(j["significance"]["permutations"], 40);
  EXPECT_EQ(j["significance"]["seed"], 7);
  EXPECT_EQ(j["significance"]["name"], "star.dat");
  for (const auto& [args, cwd] : std::vector<std::pair<std::vector<std::string>, std::filesystem::path>>{
           {with(fap, {"--json", "data/star.dat"}), dir.path()},
           {with(fap, {"--jobs", "1", "--json", "star.dat"}), dir.path() / "data"},
           {with(fap, {"--json", (dir.path() / "data" / "star.dat").string()}), dir.path()}}) {
    SCOPED_TRACE(args.back());
    const ScanRun run = runScan(args, cwd);
    ASSERT_EQ(run.status, 0) << run.err;
    const json k = json::parse(run.out);
    EXPECT_EQ(fapsOf(k), expected);
    EXPECT_EQ(k["significance"], j["significance"]);
  }

  // In a batch (JSON lines), with one worker and with all.
  for (const char* jobs : {"1", "64"}) {
    SCOPED_TRACE(jobs);
    const ScanRun batch =
        runScan(with(fap, {"--list", "curves.list", "--summary-format", "jsonl", "--jobs", jobs, "-q"}), dir.path());
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::vector<std::string> rows = linesOf(batch.out);
    ASSERT_EQ(rows.size(), 2u);
    const nlohmann::ordered_json row = nlohmann::ordered_json::parse(rows[1]);
    EXPECT_EQ(row["name"], "data/star.dat");
    std::string last;
    for (const auto& item : row.items()) last = item.key();
    EXPECT_EQ(last, "fap");  // appended after every member a reader knew
    EXPECT_EQ(row["fap"]["permutations"], 40);
    EXPECT_EQ(row["fap"]["seed"], 7);
    std::vector<double> faps;
    for (const auto& p : row["fap"]["peaks"]) faps.push_back(p["fap"].get<double>());
    EXPECT_EQ(faps, expected);
  }
  // Another seed draws other permutations.
  const ScanRun other = runScan(with(GRID, {"--fap", "40", "--seed", "8", "--json", "data/star.dat"}), dir.path());
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_NE(fapsOf(json::parse(other.out)), expected);
}

TEST(ScanFap, AStrongSignalGetsASmallFapFromTheFitAndNoiseDoesNot) {
  struct Case {
    const char* name;
    std::string text;
    bool strong;
  };
  const std::vector<Case> cases = {
      {"sine.dat", sineText(21), true},
      {"sine2.dat", sineText(22), true},
      {"noise.dat", noiseText(23), false},
      {"noise2.dat", noiseText(24), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, c.text);
    const ScanRun run = runScan(with(GRID, {"--fap", "--json", c.name}), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["significance"]["permutations"], 100);  // --fap without a number
    EXPECT_EQ(j["significance"]["seed"], 20240611);
    const json& best = j["peaks"][0];
    const double fap = best["fap"].get<double>();
    EXPECT_GT(fap, 0.0);
    EXPECT_LE(fap, 1.0);
    if (c.strong) {
      EXPECT_LT(fap, 1e-6);
      EXPECT_EQ(best["fap_method"], "fit");
      EXPECT_EQ(best["fap_exceeded"], 0);
      EXPECT_EQ(best["fap_fit"].get<double>(), fap);
      EXPECT_EQ(best["fap_empirical"].get<double>(), 1.0 / 101.0);
    } else {
      EXPECT_GT(fap, 0.05);
      EXPECT_EQ(best["fap_method"], "empirical");
      EXPECT_EQ(fap, (best["fap_exceeded"].get<double>() + 1.0) / 101.0);
    }
    // The table shows it with its method, never as 0, before the label.
    // --fap before the file takes the default count (a value is a number).
    const ScanRun table = runScan(with(GRID, {"--fap", c.name}), dir.path());
    ASSERT_EQ(table.status, 0) << table.err;
    const std::vector<std::string> lines = linesOf(table.out);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3].rfind("# FAP from 100 permutations (seed 20240611): Gumbel fit A2* ", 0), 0u) << lines[3];
    EXPECT_NE(lines[4].find("FAP                label"), std::string::npos) << lines[4];
    const std::string& row = lines[5];
    EXPECT_NE(row.find(c.strong ? "e-" : "0."), std::string::npos) << row;
    EXPECT_NE(row.find(c.strong ? " (fit) " : " (empirical) "), std::string::npos) << row;
    EXPECT_EQ(row.find(" 0 ("), std::string::npos) << row;
  }
}

TEST(ScanFap, CountsAndSeedsThatCannotWorkAreRefusedPlainly) {
  TempDir dir;
  dir.write("a.dat", sineText(31));
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--fap", "0", "a.dat"}, "--fap must be a whole number from 1 to 100000, not \"0\""},
      {{"--fap", "-5", "a.dat"}, "--fap must be a whole number from 1 to 100000, not \"-5\""},
      {{"--fap", "100001", "a.dat"}, "--fap must be a whole number from 1 to 100000, not \"100001\""},
      {{"--fap", "1e9", "a.dat"}, "--fap must be a whole number from 1 to 100000, not \"1e9\""},
      {{"--fap=ten", "a.dat"}, "--fap must be a whole number from 1 to 100000, not \"ten\""},
      {{"--seed", "5", "a.dat"}, "--seed draws the permutations of --fap: give --fap too"},
      {{"--fap", "10", "--seed", "-1", "a.dat"},
       "--seed must be a whole number from 0 to 18446744073709551615, not \"-1\""},
      {{"--fap", "10", "--seed", "18446744073709551616", "a.dat"},
       "--seed must be a whole number from 0 to 18446744073709551615, not \"18446744073709551616\""},
      {{"--merge", "--fap", "10", "x.tsv"}, "--merge joins finished summaries: --fap has no meaning there"},
  };
  for (const auto& [args, sentence] : cases) {
    SCOPED_TRACE(args[1]);
    const ScanRun run = runScan(args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "velkstan-scan: " + sentence + "\n");
  }
  // The largest count and seed are taken.
  const ScanRun top = runScan({"--fmin", "0.1", "--fmax", "2", "--df", "0.05", "--fap", "100000", "--seed",
                               "18446744073709551615", "--json", "a.dat"},
                              dir.path());
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(json::parse(top.out)["significance"]["seed"].get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(ScanFap, WithoutFapNoOutputHasItsFields) {
  TempDir dir;
  dir.write("a.dat", sineText(41));
  const ScanRun one = runScan(with(GRID, {"--json", "a.dat"}), dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  const json j = json::parse(one.out);
  EXPECT_FALSE(j.contains("significance"));
  for (const json& p : j["peaks"]) EXPECT_FALSE(p.contains("fap"));
  const ScanRun table = runScan(with(GRID, {"a.dat"}), dir.path());
  EXPECT_EQ(table.out.find("FAP"), std::string::npos) << table.out;
  for (const char* format : {"tsv", "jsonl"}) {
    const ScanRun batch = runScan(with(GRID, {"--summary-format", format, "-q", "a.dat", "a.dat"}), dir.path());
    EXPECT_EQ(batch.out.find("fap"), std::string::npos) << batch.out;
  }
}

TEST(ScanFap, SummaryColumnsAtTheEndOfTheRowAndTheReportSortsByIt) {
  TempDir dir;
  dir.write("star.dat", sineText(51));
  dir.write("flat.dat", "1 5\n2 5\n3 5\n4 5\n");  // fails: all values equal
  dir.write("noise.dat", noiseText(52));
  const ScanRun plain = runScan(with(GRID, {"-q", "star.dat", "flat.dat", "noise.dat"}), dir.path());
  const ScanRun run =
      runScan(with(GRID, {"--fap", "30", "-q", "--report", "rep", "star.dat", "flat.dat", "noise.dat"}), dir.path());
  ASSERT_EQ(run.status, 3) << run.err;
  const std::vector<std::string> lines = linesOf(run.out), before = linesOf(plain.out);
  ASSERT_EQ(lines.size(), 5u);
  ASSERT_EQ(before.size(), 5u);
  // Every line is the line without --fap with the FAP fields appended.
  EXPECT_EQ(lines[0], before[0]);
  EXPECT_EQ(lines[1], before[1] + "\tfap\tfap_method\tpeak2_fap\tpeak2_fap_method\tpeak3_fap\tpeak3_fap_method");
  for (std::size_t i = 2; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ASSERT_EQ(lines[i].substr(0, before[i].size() + 1), before[i] + "\t");
    EXPECT_EQ(fieldsOf(lines[i]).size(), fieldsOf(lines[1]).size());
  }
  // The row's numbers are the JSON's.
  const ScanRun star = runScan(with(GRID, {"--fap", "30", "--json", "star.dat"}), dir.path());
  const json j = json::parse(star.out);
  const std::vector<std::string> starRow = fieldsOf(lines[2]);
  const std::vector<std::string> tail(starRow.end() - 6, starRow.end());
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::stod(tail[2 * k]), j["peaks"][k]["fap"].get<double>());
    EXPECT_EQ(tail[2 * k + 1], j["peaks"][k]["fap_method"]);
  }
  EXPECT_EQ(tail[1], "fit");
  const std::vector<std::string> failed = fieldsOf(lines[3]);
  EXPECT_EQ(std::vector<std::string>(failed.end() - 6, failed.end()), std::vector<std::string>(6, ""));

  // The merge keeps the columns; a summary without them does not merge with one with them.
  dir.write("with.tsv", run.out);
  dir.write("without.tsv", plain.out);
  const ScanRun merged = runScan({"--merge", "with.tsv", "-q"}, dir.path());
  EXPECT_EQ(merged.out, run.out);
  const ScanRun mixed = runScan({"--merge", "with.tsv", "without.tsv"}, dir.path());
  EXPECT_EQ(mixed.status, 2);
  EXPECT_NE(mixed.err.find("its columns differ"), std::string::npos) << mixed.err;
  const ScanRun jsonl = runScan(with(GRID, {"--fap", "30", "-q", "--summary-format", "jsonl", "star.dat", "flat.dat"}),
                                dir.path());
  const ScanRun jsonlPlain = runScan(with(GRID, {"-q", "--summary-format", "jsonl", "star.dat", "flat.dat"}), dir.path());
  const std::vector<std::string> rows = linesOf(jsonl.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(json::parse(rows[1])["fap"].is_null());
  dir.write("a.jsonl", rows[0] + "\n");
  dir.write("b.jsonl", linesOf(jsonlPlain.out)[1] + "\n");
  const ScanRun mixedLines = runScan({"--merge", "a.jsonl", "b.jsonl"}, dir.path());
  EXPECT_EQ(mixedLines.status, 2);
  EXPECT_NE(mixedLines.err.find("b.jsonl line 1: a row without the FAP (--fap)"), std::string::npos) << mixedLines.err;

  // The report: a sortable FAP column after +-f, each cell keyed by its number.
  const std::string html = dir.read("rep/index.html");
  EXPECT_NE(html.find("<th class=\"num\"><button type=\"button\">\u00B1f (c/d)</button></th><th class=\"num\"><button "
                      "type=\"button\">FAP</button></th>"),
            std::string::npos);
  EXPECT_NE(html.find(" (fit)</td>"), std::string::npos);
  EXPECT_NE(html.find(" (empirical)</td>"), std::string::npos);
  EXPECT_LT(j["peaks"][0]["fap"].get<double>(), 1e-6);
  ASSERT_EQ(runScan(with(GRID, {"-q", "--report", "rep2", "star.dat"}), dir.path()).status, 0);
  EXPECT_EQ(dir.read("rep2/index.html").find("FAP"), std::string::npos);
}

TEST(ScanFap, ResumeTrustsOnlyOutputsDrawnAsAsked) {
  TempDir dir;
  dir.write("a.dat", sineText(61));
  dir.write("b.dat", noiseText(62));
  const std::vector<std::string> batch = with(GRID, {"--output", "out", "--resume", "a.dat", "b.dat"});
  struct Step {
    std::vector<std::string> fap;
    bool taken;  // from the outputs of the step before
  };
  const std::vector<Step> steps = {
      {{"--fap", "20"}, false},
      {{"--fap", "20"}, true},
      {{"--fap", "20", "--seed", "3"}, false},
      {{"--fap", "20", "--seed", "3"}, true},
      {{"--fap", "21", "--seed", "3"}, false},
      {{}, false},  // made with --fap: scanned again without
      {{}, true},
      {{"--fap", "21", "--seed", "3"}, false},  // made without --fap
  };
  std::string expectedAfterSeed3;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const ScanRun run = runScan(with(batch, steps[i].fap), dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("(2 taken from earlier outputs)") != std::string::npos, steps[i].taken) << run.err;
    const json j = json::parse(dir.read("out/a.json"));
    EXPECT_EQ(j.contains("significance"), !steps[i].fap.empty());
    if (!steps[i].fap.empty()) {
      EXPECT_EQ(j["significance"]["permutations"], std::stoi(steps[i].fap[1]));
    }
    if (i == 2) expectedAfterSeed3 = run.out;
    if (i == 3) {
      EXPECT_EQ(run.out, expectedAfterSeed3);  // a resumed row is the scanned row, byte for byte
    }
  }
}

}  // namespace
}  // namespace velkstan::scan_e2e
