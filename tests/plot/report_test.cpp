#include "plot/report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "plot/plot.hpp"

#include "support/temp_dir.hpp"

namespace velkstan::plot {
namespace {

std::vector<ReportRow> sampleRows() {
  ReportRow good;
  good.name = "a b.dat";
  good.count = 80;
  good.bestFrequency = 1.43;
  good.period = 1 / 1.43;
  good.merit = 1.977318e-3;
  good.uncertainty = 2.1e-2;
  good.nextPeaks = {{2, 0.72, "harmonic 1/2 of 1"}, {3, 2.43, "1-day alias of 1"}};
  good.svgLink = "plots/a b.svg";
  std::vector<double> f{0, 1, 2}, g{0, 1, 0};
  good.thumbnail = renderThumbnail({f, g, {{1, 1, 1, "best"}}, ""});
  ReportRow failed;
  failed.name = "<bad>.dat";
  failed.status = "velkstan-scan: <bad>.dat line 3, column 2: expected a number, found \"x\"";
  return {good, failed};
}

using velkstan::testing::readFile;

// The data-sort keys of the cells of each body row.
std::vector<std::vector<std::string>> sortKeys(const std::string& html) {
  std::vector<std::vector<std::string>> rows;
  std::size_t body = html.find("<tbody>"), end = html.find("</tbody>");
  std::string part = html.substr(body, end - body);
  std::regex row("<tr[^>]*>([\\s\\S]*?)</tr>"), cell("data-sort=\"([^\"]*)\"");
  for (auto r = std::sregex_iterator(part.begin(), part.end(), row); r != std::sregex_iterator(); ++r) {
    std::string inner = (*r)[1];
    std::vector<std::string> keys;
    for (auto c = std::sregex_iterator(inner.begin(), inner.end(), cell); c != std::sregex_iterator(); ++c) {
      keys.push_back((*c)[1]);
    }
    rows.push_back(keys);
  }
  return rows;
}

TEST(Report, RowsCarryExactSortKeysAndShownFigures) {
  std::string html = renderReport(sampleRows(), "Survey & <friends>");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"));
  EXPECT_NE(html.find("<title>Survey &amp; &lt;friends&gt;</title>"), std::string::npos);
  EXPECT_NE(html.find("<p>2 light curves, 1 failed."), std::string::npos);
  auto rows = sortKeys(html);
  ASSERT_EQ(rows.size(), 2u);
  // #, name, status, N, f, P, G, +-f, next peaks, periodogram (by G).
  EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "a b.dat", "ok", "80", "1.43", "0.6993006993006994", "0.001977318",
                                               "0.021", "2: 0.72000 (harmonic 1/2 of 1); 3: 2.43000 (1-day alias of 1)",
                                               "0.001977318"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "&lt;bad&gt;.dat",
                                               "velkstan-scan: &lt;bad&gt;.dat line 3, column 2: expected a number, "
                                               "found &quot;x&quot;",
                                               "", "", "", "", "", "", ""}));
  EXPECT_NE(html.find(">1.4300000</td>"), std::string::npos);
  EXPECT_NE(html.find(">0.6993007</td>"), std::string::npos);
  EXPECT_NE(html.find(">1.977e-03</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"failed\">"), std::string::npos);
}

// Links are relative and percent-encoded, the thumbnail is inline, and the
// page asks for nothing outside itself.
TEST(Report, SelfContainedWithRelativeLinks) {
  std::string html = renderReport(sampleRows(), "t");
  EXPECT_NE(html.find("<a href=\"plots/a%20b.svg\">a b.dat</a>"), std::string::npos);
  std::regex href("(href|src)=\"([^\"]*)\"");
  int links = 0;
  for (auto m = std::sregex_iterator(html.begin(), html.end(), href); m != std::sregex_iterator(); ++m) {
    std::string attribute = (*m)[1], target = (*m)[2];
    EXPECT_EQ(attribute, "href");  // no src: no image, script or style file
    EXPECT_EQ(target, "plots/a%20b.svg");
    ++links;
  }
  EXPECT_EQ(links, 2);  // the name and the thumbnail
  EXPECT_EQ(html.find("<link"), std::string::npos);
  std::regex url("[a-z]+://[^\"]*");
  for (auto m = std::sregex_iterator(html.begin(), html.end(), url); m != std::sregex_iterator(); ++m) {
    EXPECT_EQ(m->str(), "http://www.w3.org/2000/svg");  // a namespace name, never fetched
  }
  // The inline thumbnail is the one given, intact.
  EXPECT_NE(html.find(sampleRows()[0].thumbnail), std::string::npos);
  // The sorting script is inline and refers to the table by its id.
  EXPECT_NE(html.find("<table id=\"summary\">"), std::string::npos);
  EXPECT_NE(html.find("document.getElementById('summary')"), std::string::npos);
}

// With the FAP column: one more numeric heading after +-f, each row's cell
// keyed by the number and showing its text; the other cells as without it.
TEST(Report, FapColumnAfterTheUncertaintySortsByTheNumber) {
  std::vector<ReportRow> rows = sampleRows();
  const std::string plain = renderReport(rows, "t");
  EXPECT_EQ(renderReport(rows, "t", false), plain);
  rows[0].fap = 4.5e-13;
  rows[0].fapShown = "4.5e-13 (fit)";
  EXPECT_EQ(renderReport(rows, "t"), plain);  // asked for, or not shown
  const std::string html = renderReport(rows, "t", true);
  const std::string uncertainty = "<button type=\"button\">\u00B1f (c/d)</button></th>";
  EXPECT_NE(html.find(uncertainty + "<th class=\"num\"><button type=\"button\">FAP</button></th>"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"num\" data-sort=\"4.5e-13\">4.5e-13 (fit)</td>"), std::string::npos);
  const auto keys = sortKeys(html), before = sortKeys(plain);
  ASSERT_EQ(keys.size(), 2u);
  for (std::size_t r = 0; r < keys.size(); ++r) {
    std::vector<std::string> expected = before[r];
    expected.insert(expected.begin() + 8, r == 0 ? "4.5e-13" : "");
    EXPECT_EQ(keys[r], expected);
  }
}

TEST(Report, EmptyBatchIsAValidPage) {
  std::string html = renderReport({}, "none");
  EXPECT_NE(html.find("<p>0 light curves."), std::string::npos);
  EXPECT_TRUE(sortKeys(html).empty());
  EXPECT_TRUE(html.ends_with("</html>\n"));
}

class ReportFiles : public ::testing::Test {
 protected:
  std::vector<std::string> entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const velkstan::testing::TempDir temp_;
  const std::filesystem::path dir_ = temp_.path();
};

TEST_F(ReportFiles, WritesIndexIntoANewDirectory) {
  auto rows = sampleRows();
  writeReport(dir_ / "out" / "report", rows, "t");
  EXPECT_EQ(entries(dir_ / "out" / "report"), (std::vector<std::string>{"index.html"}));
  EXPECT_EQ(readFile(dir_ / "out" / "report" / "index.html"), renderReport(rows, "t"));
}

// A failed write names the file and the reason and leaves no file behind:
// neither a partial index.html nor the temporary one.
TEST_F(ReportFiles, FailureLeavesNothingAndSaysWhy) {
  std::filesystem::create_directories(dir_ / "index.html");  // a directory where the file must go
  try {
    writeReport(dir_, sampleRows(), "t");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + (dir_ / "index.html").string() + ": Is a directory");
  }
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"index.html"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "index.html"));

  try {
    writeWholeFile(dir_ / "missing" / "x.svg", "abc");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + (dir_ / "missing" / "x.svg").string() +
                                         ": No such file or directory");
  }
  std::ofstream(dir_ / "file") << "x";
  EXPECT_THROW(writeReport(dir_ / "file" / "sub", sampleRows(), "t"), std::runtime_error);
}

TEST_F(ReportFiles, ReplacesAnOldFileWhole) {
  std::ofstream(dir_ / "x.svg") << "old contents that are longer than the new";
  writeWholeFile(dir_ / "x.svg", "new");
  EXPECT_EQ(readFile(dir_ / "x.svg"), "new");
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"x.svg"}));
}

}  // namespace
}  // namespace velkstan::plot
