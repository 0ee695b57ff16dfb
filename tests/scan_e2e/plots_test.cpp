// velkstan-scan --plot end to end: the figure is written beside the other
// outputs before the JSON summary that marks a complete set, it is well-formed
// SVG with the best peak's marker at the reported best frequency, the fold's
// value axis follows the magnitude rule, and a failed run leaves no figure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "plot/xml_reader.hpp"
#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;
using plot::test::XmlElement;

// The x of a frequency on the periodogram's axis, from the first and last
// tick labels' positions.
double axisX(const XmlElement& root, double frequency) {
  const XmlElement* panel = root.byId("periodogram");
  const std::vector<const XmlElement*> axes = panel->byClass("x-axis");
  std::vector<std::pair<double, double>> ticks;  // (value, x)
  for (const XmlElement* label : axes.front()->byClass("tick-label")) {
    ticks.emplace_back(std::stod(label->text), std::stod(label->get("x")));
  }
  const auto [v0, x0] = ticks.front();
  const auto [v1, x1] = ticks.back();
  return x0 + (frequency - v0) / (v1 - v0) * (x1 - x0);
}

TEST(ScanPlots, FigureBesideTheOutputsAndTheBestPeakWhereItIsReported) {
  TempDir dir;
  dir.write("star.csv", "time,vmag,err\n" + asText(sineCurve(0.7, 0.3, 0.02, 30, 0, 0.0, 9), ",", "\n"));
  const ScanRun run =
      runScan({"--fmin", "0.2", "--fmax", "3", "--plot", "--plot-peaks", "2", "--output", "res", "star.csv"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(entriesOf(dir / "res"),
            (std::vector<std::string>{"star.folded.tsv", "star.json", "star.periodogram.tsv", "star.svg"}));
  const json j = json::parse(dir.read("res/star.json"));
  EXPECT_EQ(j["outputs"],
            json::array({"res/star.periodogram.tsv", "res/star.folded.tsv", "res/star.svg", "res/star.json"}));
  const XmlElement root = plot::test::parseXml(dir.read("res/star.svg"));
  EXPECT_EQ(root.name, "svg");
  ASSERT_NE(root.byId("fold-1"), nullptr);
  ASSERT_NE(root.byId("fold-3"), nullptr);  // the best fold and two more
  EXPECT_EQ(root.byId("fold-4"), nullptr);
  const double best = j["peaks"][0]["frequency"].get<double>();
  const XmlElement* marker = root.byId("peak-1");
  ASSERT_NE(marker, nullptr);
  const XmlElement* leader = marker->byClass("peak-leader").front();
  EXPECT_NEAR(std::stod(leader->get("x1")), axisX(root, best), 0.5);
  // "vmag" names magnitudes: the fold's value axis grows downwards, so its
  // first tick (the smallest value) is drawn at the top (the smallest y).
  const auto yTicks = root.byId("fold-1")->byClass("y-axis").front()->byClass("tick-label");
  ASSERT_GE(yTicks.size(), 2u);
  EXPECT_LT(std::stod(yTicks.front()->get("y")), std::stod(yTicks.back()->get("y")));
}

TEST(ScanPlots, MagnitudeRuleAndTheCurrentDirectory) {
  TempDir dir;
  dir.write("flux.txt", asText(sineCurve(0.7, 0.3, 0.02, 30, 0, 0.0, 9), " ", "\n"));
  struct Case {
    std::vector<std::string> flags;
    bool inverted;
  };
  const Case cases[] = {{{}, false}, {{"--magnitudes"}, true}};
  for (const Case& c : cases) {
    std::vector<std::string> args{"--fmin", "0.2", "--fmax", "3", "--plot"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back("flux.txt");
    const ScanRun run = runScan(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("# wrote ./flux.svg\n"), std::string::npos) << run.out;
    const XmlElement root = plot::test::parseXml(dir.read("flux.svg"));
    const auto yTicks = root.byId("fold-1")->byClass("y-axis").front()->byClass("tick-label");
    const bool inverted = std::stod(yTicks.front()->get("y")) < std::stod(yTicks.back()->get("y"));
    EXPECT_EQ(inverted, c.inverted);
  }
}

TEST(ScanPlots, FailedRunDrawsNothing) {
  TempDir dir;
  dir.write("flat.txt", "1 5\n2 5\n3 5\n4 5\n");
  const ScanRun run = runScan({"--fmin", "0.1", "--fmax", "1", "--plot", "--output", "res", "flat.txt"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "flat.svg"));
  EXPECT_TRUE(!std::filesystem::exists(dir / "res") || entriesOf(dir / "res").empty());
}

// --report on a batch: one row per curve in list order, a failed curve's row
// says why, every link is relative and names a figure that exists; a resumed
// run keeps the rows and links.
TEST(ScanPlots, ReportOfABatch) {
  TempDir dir;
  dir.write("a.dat", asText(sineCurve(0.7, 0.3, 0.02, 30, 0, 0.0, 3), " ", "\n"));
  dir.write("bad.dat", "1 2\n2 x\n");
  dir.write("b.dat", asText(sineCurve(0.4, 0.3, 0.02, 30, 0, 0.0, 4), " ", "\n"));
  const std::vector<std::string> args{"--quiet", "--fmin", "0.2", "--fmax", "5", "--plot", "--output", "out",
                                      "--report", "rep", "--summary", "all.tsv", "a.dat", "bad.dat", "b.dat"};
  const ScanRun run = runScan(args, dir.path());
  ASSERT_EQ(run.status, 3) << run.err;
  const std::string page = dir.read("rep/index.html");
  const std::size_t a = page.find(">a.dat<"), bad = page.find(">bad.dat<"), b = page.find(">b.dat<");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(bad, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, bad);
  EXPECT_LT(bad, b);
  EXPECT_NE(page.find("bad.dat line 2, column 2: expected a number, found"), std::string::npos);
  for (const char* link : {"href=\"../out/a.svg\"", "href=\"../out/b.svg\""}) {
    EXPECT_NE(page.find(link), std::string::npos) << link;
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "out/a.svg"));
  EXPECT_EQ(page.find("/tmp/"), std::string::npos);  // nothing absolute
  const auto thumbnails = [](const std::string& html) {
    std::size_t n = 0;
    for (std::size_t at = html.find("class=\"thumbnail\""); at != std::string::npos;
         at = html.find("class=\"thumbnail\"", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(thumbnails(page), 2u);

  std::vector<std::string> again = args;
  again.insert(again.begin(), "--resume");
  const ScanRun resumed = runScan(again, dir.path());
  ASSERT_EQ(resumed.status, 3) << resumed.err;
  const std::string second = dir.read("rep/index.html");
  EXPECT_NE(second.find("href=\"../out/a.svg\""), std::string::npos);
  // Resumed rows draw their thumbnails from the periodogram files: the same page.
  EXPECT_EQ(thumbnails(second), 2u);
  EXPECT_EQ(second, page);
}

}  // namespace
}  // namespace velkstan::scan_e2e
