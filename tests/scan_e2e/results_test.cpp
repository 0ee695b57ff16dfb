// velkstan-scan's answers end to end: peaks and labels on light curves of a
// known period with daily aliasing, the merits bit-identical to the dialogue
// program's, the same bytes on one processor or all, the output files (whole
// or not at all), --json, --help and --version.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"
#include "textio/number_fields.hpp"
#include "velkstan/version.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

// Observed a few hours around midnight on each of 60 nights: the window
// repeats every day, so f +- 1 c/d are strong aliases of the true 3 c/d...
// (period 1/3.3 d here, so no alias falls on a harmonic).
TEST(ScanResults, DailyAliasesAreLabelled) {
  const double f0 = 3.3;
  TempDir dir;
  dir.write("night.dat", asText(sineCurve(1 / f0, 0.3, 0.02, 60, 4, 2459000.0, 5), " ", "\n"));
  const ScanRun run = runScan({"--fmin", "0.5", "--fmax", "6", "--peaks", "5", "--json", "night.dat"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  const json& peaks = j["peaks"];
  ASSERT_GE(peaks.size(), 3u);
  EXPECT_NEAR(peaks[0]["frequency"].get<double>(), f0, 0.003);
  EXPECT_EQ(peaks[0]["label"]["text"], "best");
  // Both first daily aliases are among the peaks, labelled, near f0 -+ 1.
  for (int k : {-1, +1}) {
    SCOPED_TRACE(k);
    bool found = false;
    for (const json& p : peaks) {
      if (p["label"]["kind"] == "daily_alias" && p["label"]["k"] == k) {
        found = true;
        EXPECT_NEAR(p["frequency"].get<double>(), f0 + k, 0.01);
        EXPECT_LT(p["G"].get<double>(), peaks[0]["G"].get<double>());
      }
    }
    EXPECT_TRUE(found) << run.out;
  }
  // Every peak has an uncertainty; the true one's HWHM is a fraction of the peak width 1/span.
  const double width = 1.0 / j["span"].get<double>();
  EXPECT_GT(peaks[0]["frequency_hwhm"].get<double>(), 0.1 * width);
  EXPECT_LT(peaks[0]["frequency_hwhm"].get<double>(), width);
  for (const json& p : peaks) {
    EXPECT_GT(p["frequency_hwhm"].get<double>(), 0.0);
    EXPECT_LT(p["frequency_hwhm"].get<double>(), 2.0 * width);
    const double f = p["frequency"].get<double>();
    EXPECT_NEAR(p["period_hwhm"].get<double>(), p["frequency_hwhm"].get<double>() / (f * f), 1e-9);
  }
  // The table shows the same ranks and labels.
  const ScanRun table = runScan({"--fmin", "0.5", "--fmax", "6", "night.dat"}, dir.path());
  EXPECT_NE(table.out.find("daily alias of 1 (-1 c/d)"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("\n1    3.30"), std::string::npos) << table.out;
}

// The dialogue program and velkstan-scan on examples/variable.dat with the
// same REAL frequencies (steps of 2^-10 from 0.5: exact in both), the same
// REAL observations (--epoch 0 leaves the times as the dialogue reads them)
// and the dialogue's bin rule (--bins dialogue: 80 observations, 4 bins, the
// exponent 80^0.333): every G(f) is the same number, shown here in the
// dialogue's own fields.
TEST(ScanResults, MeritsBitIdenticalWithTheDialogue) {
  TempDir dir;
  const std::string data = TempDir::readFile(std::filesystem::path(VELKSTAN_SOURCE_DIR) / "examples" / "variable.dat");
  dir.write("variable.dat", data);
  const e2e::RunResult dialogue = e2e::runVelkstan(
      e2e::answers({"variable.dat", "gf.out", "ph.out", "0.5", "3", "0.0009765625"}), {}, dir.path());
  ASSERT_EQ(dialogue.status, 0) << dialogue.out;
  // The periodogram as the dialogue's G(f) file would show it.
  auto asDialogueFile = [&](const std::string& bins) {
    const ScanRun scan = runScan({"--epoch", "0", "--fmin", "0.5", "--fmax", "3", "--df", "0.0009765625", "--bins",
                                  bins, "--output", bins, "--quiet", "variable.dat"}, dir.path());
    EXPECT_EQ(scan.status, 0) << scan.err;
    std::istringstream tsv(dir.read(bins + "/variable.periodogram.tsv"));
    std::string lines, line;
    while (std::getline(tsv, line)) {
      if (line.empty() || line[0] == '#') continue;
      const std::size_t tab = line.find('\t');
      const float f = std::strtof(line.substr(0, tab).c_str(), nullptr);
      const float g = std::strtof(line.substr(tab + 1).c_str(), nullptr);
      lines += e2e::fileLine(formatRealField(f).view(), formatRealField(g).view());
    }
    return lines;
  };
  const std::string expected = asDialogueFile("dialogue");
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 2561);
  EXPECT_EQ(expected, dir.read("gf.out"));
  // The same 4 bins with the exponent 4 give other merits: the comparison
  // sees the unrounded exponent.
  EXPECT_NE(asDialogueFile("4"), dir.read("gf.out"));
}

// One processor or all of them: the same bytes on standard output and in
// every output file (a grid large enough for the parallel scan).
TEST(ScanResults, SameBytesOnOneProcessorOrAll) {
  TempDir dir;
  dir.write("obs.dat", asText(sineCurve(0.37, 0.2, 0.05, 100, 0, 50000.0, 3), " ", "\n"));
  const std::vector<std::string> args{"--fmin", "0.05", "--fmax", "10", "--oversample", "20"};
  auto run = [&](const std::string& out, int processors) {
    std::vector<std::string> a = args;
    a.insert(a.end(), {"--output", out, "obs.dat"});
    return runScan(a, dir.path(), "", processors);
  };
  const ScanRun one = run("one", 1);
  const ScanRun all = run("all", 0);
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(all.status, 0) << all.err;
  auto strip = [](std::string s, const std::string& dirName) {
    for (std::size_t p; (p = s.find(dirName + "/")) != std::string::npos;) s.erase(p, dirName.size() + 1);
    return s;
  };
  EXPECT_EQ(strip(one.out, "one"), strip(all.out, "all"));
  for (const char* name : {"obs.periodogram.tsv", "obs.folded.tsv"}) {
    EXPECT_EQ(dir.read(std::string("one/") + name), dir.read(std::string("all/") + name)) << name;
  }
  const std::string periodogram = dir.read("one/obs.periodogram.tsv");
  EXPECT_GT(std::count(periodogram.begin(), periodogram.end(), '\n'), 19000);
}

// A tuning option changes nothing printed: one FILE with --jobs is the
// one-curve mode, its table and its JSON the same bytes as without it.
TEST(ScanResults, JobsLeavesOneCurveModeAlone) {
  TempDir dir;
  dir.write("obs.dat", asText(sineCurve(0.37, 0.2, 0.05, 100, 0, 50000.0, 3), " ", "\n"));
  const std::vector<std::string> grid{"--fmin", "0.05", "--fmax", "10"};
  for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> plain = grid, tuned = grid;
    plain.insert(plain.end(), mode.begin(), mode.end());
    tuned.insert(tuned.end(), mode.begin(), mode.end());
    plain.push_back("obs.dat");
    tuned.insert(tuned.end(), {"--jobs", "2", "obs.dat"});
    const ScanRun a = runScan(plain, dir.path());
    const ScanRun b = runScan(tuned, dir.path());
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
  }
}

// The three outputs: LF only, commented headers that record what was used,
// the fold in time order, the JSON naming everything; no temporary file left.
TEST(ScanResults, OutputFiles) {
  TempDir dir;
  dir.write("obs.csv", "time,mag,err\r\n" + asText(sineCurve(0.7, 0.3, 0.02, 30, 0, 0.0, 9), ",", "\r\n"));
  const ScanRun run = runScan({"--fmin", "0.2", "--fmax", "3", "--output", "res", "obs.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(entriesOf(dir / "res"), (std::vector<std::string>{"obs.folded.tsv", "obs.json", "obs.periodogram.tsv"}));
  const std::string pg = dir.read("res/obs.periodogram.tsv");
  EXPECT_EQ(pg.find('\r'), std::string::npos);
  for (const char* piece : {"# velkstan-scan ", "# input: obs.csv (text)\n", "# columns: time = time, value = mag, error = err\n",
                            "# observations: 120 used, 0 skipped; span ", "# epoch: ", "# grid: 0.2 to 3 c/d by ",
                            "# bins: 5 (rule default; unrounded 5)\n", "# frequency (c/d)\tG(f)\n0.2\t"}) {
    EXPECT_NE(pg.find(piece), std::string::npos) << piece;
  }
  const std::string folded = dir.read("res/obs.folded.tsv");
  EXPECT_NE(folded.find("# time\tphase\tvalue\terror\n"), std::string::npos);
  EXPECT_EQ(std::count(folded.begin(), folded.end(), '\n'), 8 + 1 + 120);
  const json j = json::parse(dir.read("res/obs.json"));
  EXPECT_EQ(j["outputs"], json::array({"res/obs.periodogram.tsv", "res/obs.folded.tsv", "res/obs.json"}));
  EXPECT_EQ(j["grid"]["points"].get<int>() + 8, std::count(pg.begin(), pg.end(), '\n'));
  EXPECT_NE(run.out.find("# wrote res/obs.json\n"), std::string::npos);
}

// A failed run leaves no output file, not even a partial or temporary one;
// an output that would replace the input is refused before anything is written.
TEST(ScanResults, FailuresLeaveNoPartialOutput) {
  TempDir dir;
  dir.write("bad.dat", "1 2\n2 3\n3 x\n");
  dir.write("flat.dat", "1 2\n2 2\n3 2\n");
  dir.write("plain", "not a directory");
  for (const char* input : {"bad.dat", "flat.dat"}) {
    SCOPED_TRACE(input);
    const ScanRun run = runScan({"--output", "res", input}, dir.path());
    EXPECT_NE(run.status, 0);
    EXPECT_FALSE(dir.exists("res"));
  }
  // The output directory is a file: nothing is written anywhere.
  dir.write("good.dat", asText(sineCurve(0.7, 0.3, 0.02, 20, 0, 0.0, 2), " ", "\n"));
  const ScanRun blocked = runScan({"--fmin", "0.2", "--fmax", "3", "--output", "plain/sub", "good.dat"}, dir.path());
  EXPECT_EQ(blocked.status, 2);
  EXPECT_EQ(blocked.err.rfind("velkstan-scan: cannot create the output directory plain/sub: ", 0), 0u) << blocked.err;
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"bad.dat", "flat.dat", "good.dat", "plain"}));
  // An input named like an output in the output directory is left as it was.
  std::filesystem::create_directory(dir / "res");
  const std::string original = asText(sineCurve(0.7, 0.3, 0.02, 20, 0, 0.0, 2), " ", "\n");
  dir.write("res/obs.json", original);
  const ScanRun refused = runScan({"--output", "res", "res/obs.json"}, dir.path());
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "velkstan-scan: the output res/obs.json would replace the input file res/obs.json: choose "
                         "another --output directory\n");
  EXPECT_EQ(dir.read("res/obs.json"), original);
  EXPECT_EQ(entriesOf(dir / "res"), (std::vector<std::string>{"obs.json"}));
}

TEST(ScanResults, HelpVersionAndJson) {
  TempDir dir;
  const ScanRun version = runScan({"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("velkstan-scan ") + VELKSTAN_VERSION + "\n");
  const ScanRun help = runScan({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--time", "--value", "--error", "--no-error", "--delimiter", "--header", "--no-header",
                             "--format", "--hdu", "--quality", "--epoch", "--fmin", "--fmax", "--df", "--pmin",
                             "--pmax", "--oversample", "--max-points", "--peaks", "--bins", "--output", "--json",
                             "--quiet", "--version", "Example:"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  dir.write("obs.dat", asText(sineCurve(0.7, 0.3, 0.02, 20, 0, 0.0, 4), " ", "\n"));
  const ScanRun js = runScan({"--pmin", "0.4", "--pmax", "4", "--json", "obs.dat"}, dir.path());
  ASSERT_EQ(js.status, 0) << js.err;
  const json j = json::parse(js.out);
  EXPECT_EQ(j["program"], "velkstan-scan");
  EXPECT_EQ(j["grid"]["fmin"], 0.25);
  EXPECT_EQ(j["grid"]["fmax"], 2.5);
  EXPECT_EQ(j["peaks"].size(), 5u);
  EXPECT_EQ(j["best"]["frequency"], j["peaks"][0]["frequency"]);
}

}  // namespace
}  // namespace velkstan::scan_e2e
