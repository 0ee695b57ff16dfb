// velkstan-scan's bands end to end: one band of a file of several is that
// band's rows alone, several bands need --multiband, a band-like column
// read as one curve is warned of, and the joint search's outputs.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

struct Row {
  double time, value;
  const char* band;
};

// Two bands of a 0.37-day star, g brighter and of larger amplitude, on
// interleaved nights; with `withU` a band u of one row.
std::vector<Row> twoBands(bool withU = false) {
  Sequence random(17);
  const double pi = 3.14159265358979323846;
  std::vector<Row> rows;
  for (int i = 0; i < 120; ++i) {
    const bool g = i % 2 == 0;
    const double t = 58000.0 + 1.3 * i + 0.9 * random.next();
    const double phase = 2.0 * pi * t / 0.37;
    rows.push_back({t, (g ? 15.0 + 0.5 * std::sin(phase) : 16.2 + 0.3 * std::sin(phase)) + 0.04 * random.next(),
                    g ? "g" : "r"});
  }
  if (withU) rows.push_back({58010.05, 17.5, "u"});
  return rows;
}

/// The rows as a table with a header; with `only`, just the rows of that band.
std::string csv(const std::vector<Row>& rows, const char* only = nullptr) {
  std::string s = "time,mag,band\n";
  char line[96];
  for (const Row& r : rows) {
    if (only != nullptr && std::string(only) != r.band) continue;
    std::snprintf(line, sizeof line, "%.5f,%.4f,%s\n", r.time, r.value, r.band);
    s += line;
  }
  return s;
}

/// The text without its lines that start with `prefix`.
std::string without(const std::string& text, const std::string& prefix) {
  std::string out;
  for (const std::string& line : linesOf(text)) {
    if (line.rfind(prefix, 0) != 0) out += line + "\n";
  }
  return out;
}

const std::vector<std::string> GRID = {"--fmin", "0.5", "--fmax", "4"};

// --bands r keeps the r rows: the table and the JSON are those of a file of
// the r rows alone, but for the line and the members that count the rows
// of other bands.
TEST(ScanBands, OneBandKeptIsThatBandsRowsAlone) {
  TempDir mixed, alone;
  mixed.write("obs.csv", csv(twoBands(true)));
  alone.write("obs.csv", csv(twoBands(), "r"));
  const ScanRun kept = runScan(with(GRID, {"--bands", "r", "obs.csv"}), mixed.path());
  const ScanRun own = runScan(with(GRID, {"--band", "band", "obs.csv"}), alone.path());
  ASSERT_EQ(kept.status, 0) << kept.err;
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(kept.err, "");
  EXPECT_EQ(own.err, "");
  EXPECT_NE(kept.out.find("# bands: column band, r; 61 rows of other bands dropped\n"), std::string::npos) << kept.out;
  EXPECT_NE(own.out.find("# bands: column band, r\n"), std::string::npos) << own.out;
  EXPECT_EQ(without(kept.out, "# bands:"), without(own.out, "# bands:"));

  const ScanRun keptJson = runScan(with(GRID, {"--bands", "r", "--json", "obs.csv"}), mixed.path());
  const ScanRun ownJson = runScan(with(GRID, {"--band", "band", "--json", "obs.csv"}), alone.path());
  ASSERT_EQ(keptJson.status, 0) << keptJson.err;
  json a = json::parse(keptJson.out), b = json::parse(ownJson.out);
  EXPECT_EQ(a["observations"]["other_bands"], 61);
  EXPECT_EQ(a["observations"]["rows"], 121);
  EXPECT_EQ(a["columns"]["band"], "band");
  for (json* j : {&a, &b}) {
    (*j)["observations"].erase("other_bands");
    (*j)["observations"].erase("rows");
    EXPECT_FALSE(j->contains("multiband"));
  }
  EXPECT_EQ(a.dump(), b.dump());
}

// Several bands without a joint search are refused, however they are named;
// without --band a joint search asks for the column.
TEST(ScanBands, SeveralBandsWithoutMultibandAreRefused) {
  TempDir dir;
  dir.write("obs.csv", csv(twoBands()));
  dir.write("plain.dat", "1 10\n2 11\n3 10.5\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--bands", "r,g", "obs.csv"},
       "--bands r,g names 2 bands, whose values are not comparable: give --multiband to search them together or name "
       "one band"},
      {{"--band", "3", "obs.csv"},
       "obs.csv: the band column band holds 2 bands (g, r), whose values are not comparable: give --multiband to "
       "search them together or name one band with --bands"},
      {{"--bands", "r,", "obs.csv"}, "--bands must name the bands separated by commas, not \"r,\""},
      {{"--multiband", "plain.dat"},
       "plain.dat has no column named band, filter, passband or flt to take the bands from: give --band COLUMN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefusedExactly(runScan(with(GRID, c.args), dir.path()), 2, c.message);
  }
}

// --fap with --multiband: every peak's FAP from permutations of each band's
// values among its own times, in the table and the JSON; the same bytes on
// a second run and on one processor as on all; one band jointly has the
// FAPs of that band searched alone.
TEST(ScanBands, JointSearchGivesFalseAlarmProbabilities) {
  TempDir dir;
  dir.write("obs.csv", csv(twoBands()));
  const std::vector<std::string> fap = with(GRID, {"--multiband", "--fap", "50"});
  const ScanRun table = runScan(with(fap, {"obs.csv"}), dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "");
  const std::vector<std::string> lines = linesOf(table.out);
  auto has = [&](const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  EXPECT_TRUE(has("# FAP from 50 permutations (seed 20240611): Gumbel fit A2* ")) << table.out;
  EXPECT_TRUE(has("#    frequency(c/d)  period(d)       G(f)          +-f(c/d)   +-P(d)     FAP ")) << table.out;
  EXPECT_TRUE(has("# band g: 60 observations")) << table.out;
  const auto best = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("1 ", 0) == 0; });
  ASSERT_NE(best, lines.end()) << table.out;
  EXPECT_NE(best->find(" (fit) "), std::string::npos) << *best;  // the strong signal is beyond every permutation

  for (const std::vector<std::string>& again : {with(fap, {"obs.csv"}), with(fap, {"--jobs", "1", "obs.csv"})}) {
    const ScanRun run = runScan(again, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, table.out);
  }

  const ScanRun js = runScan(with(fap, {"--json", "obs.csv"}), dir.path());
  ASSERT_EQ(js.status, 0) << js.err;
  EXPECT_EQ(runScan(with(fap, {"--jobs", "1", "--json", "obs.csv"}), dir.path()).out, js.out);
  const json j = json::parse(js.out);
  EXPECT_EQ(j["multiband"], true);
  EXPECT_EQ(j["significance"]["permutations"], 50);
  EXPECT_EQ(j["significance"]["name"], "obs.csv");
  EXPECT_TRUE(j["significance"]["fit"]["valid"].get<bool>());
  ASSERT_FALSE(j["peaks"].empty());
  for (const json& p : j["peaks"]) {
    for (const char* member : {"fap", "fap_method", "fap_empirical", "fap_fit", "fap_exceeded", "fap_fit_floored"}) {
      EXPECT_TRUE(p.contains(member)) << member;
    }
    EXPECT_GT(p["fap"].get<double>(), 0.0);
    EXPECT_LE(p["fap"].get<double>(), 1.0);
  }
  EXPECT_EQ(j["peaks"][0]["fap_method"], "fit");
  EXPECT_LT(j["peaks"][0]["fap"].get<double>(), 1e-3);

  // One band under --multiband: the band's own FAPs.
  const ScanRun jointG = runScan(with(fap, {"--bands", "g", "--json", "obs.csv"}), dir.path());
  const ScanRun aloneG = runScan(with(GRID, {"--bands", "g", "--fap", "50", "--json", "obs.csv"}), dir.path());
  ASSERT_EQ(jointG.status, 0) << jointG.err;
  ASSERT_EQ(aloneG.status, 0) << aloneG.err;
  const json a = json::parse(jointG.out), b = json::parse(aloneG.out);
  EXPECT_EQ(a["significance"], b["significance"]);
  ASSERT_EQ(a["peaks"].size(), b["peaks"].size());
  for (std::size_t k = 0; k < a["peaks"].size(); ++k) EXPECT_EQ(a["peaks"][k]["fap"], b["peaks"][k]["fap"]) << k;
}

// A column named like bands, read as one curve, is warned of on standard
// error, in the JSON and in the batch row's message.
TEST(ScanBands, MixedBandsAreWarnedOf) {
  TempDir dir;
  dir.write("obs.csv", csv(twoBands()));
  const std::string warning =
      "the column band looks like a band column, and the values of all its bands are mixed into one curve: give "
      "--bands to search one band or --multiband to search them together";
  const ScanRun table = runScan(with(GRID, {"obs.csv"}), dir.path());
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.err, "velkstan-scan: warning: " + warning + "\n");
  const ScanRun js = runScan(with(GRID, {"--json", "obs.csv"}), dir.path());
  EXPECT_EQ(json::parse(js.out)["warnings"], json::array({warning}));
  const ScanRun batch = runScan(with(GRID, {"--summary", "all.tsv", "obs.csv"}), dir.path());
  ASSERT_EQ(batch.status, 0) << batch.err;
  const std::vector<std::string> rows = linesOf(TempDir::readFile(dir.path() / "all.tsv"));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[2].find("\t" + warning + "\t"), std::string::npos) << rows[2];
}

// The joint search: the band lines of the table, the JSON's bands, the
// folded data's band column, the batch's bands column rebuilt alike on resume.
TEST(ScanBands, MultibandOutputs) {
  TempDir dir;
  const std::vector<Row> rows = twoBands(true);
  dir.write("obs.csv", csv(rows));
  const ScanRun run = runScan(with(GRID, {"--multiband", "--output", "out", "obs.csv"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const json j = json::parse(TempDir::readFile(dir.path() / "out" / "obs.json"));
  EXPECT_EQ(j["multiband"], true);
  ASSERT_EQ(j["bands"].size(), 3u);
  const std::vector<std::string> names{"g", "r", "u"};
  for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(j["bands"][b]["name"], names[b]);
  EXPECT_EQ(j["bands"][0]["observations"], 60);
  EXPECT_EQ(j["bands"][0]["searched"], true);
  EXPECT_EQ(j["bands"][0]["left_out"], nullptr);
  EXPECT_EQ(j["bands"][2]["searched"], false);
  EXPECT_EQ(j["bands"][2]["left_out"], "fewer than 2 observations");
  EXPECT_EQ(j["bands"][2]["best_frequency"], nullptr);
  EXPECT_NEAR(j["best"]["frequency"].get<double>(), 1.0 / 0.37, 0.002);
  EXPECT_NE(run.out.find("# band u: 1 observation, left out (fewer than 2 observations)\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("# band g: 60 observations, 5 bins, its own best "), std::string::npos) << run.out;

  // Every observation's band beside its phase, in time order.
  const std::vector<std::string> folded = linesOf(TempDir::readFile(dir.path() / "out" / "obs.folded.tsv"));
  std::vector<std::string> data;
  for (const std::string& line : folded) {
    if (line.rfind("# time", 0) == 0) {
      EXPECT_EQ(line, "# time\tphase\tvalue\terror\tband");
    }
    if (!line.empty() && line[0] != '#') data.push_back(line);
  }
  ASSERT_EQ(data.size(), rows.size());
  std::vector<Row> sorted = rows;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(fieldsOf(data[i]).back(), sorted[i].band) << data[i];

  // The batch row's last column, and the same row again from the JSON on resume.
  const std::vector<std::string> batch = with(GRID, {"--multiband", "--output", "out", "--summary", "all.tsv",
                                                     "obs.csv"});
  ASSERT_EQ(runScan(batch, dir.path()).status, 0);
  const std::string first = TempDir::readFile(dir.path() / "all.tsv");
  const std::vector<std::string> lines = linesOf(first);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(fieldsOf(lines[1]).back(), "bands");
  const std::string field = fieldsOf(lines[2]).back();
  const std::size_t comma = field.find(',');
  const std::string g = field.substr(0, comma);
  ASSERT_EQ(g.rfind("g:", 0), 0u) << field;
  const std::size_t at = g.find('@');
  ASSERT_NE(at, std::string::npos) << field;
  EXPECT_EQ(std::stod(g.substr(2, at - 2)), j["bands"][0]["best_frequency"].get<double>());
  EXPECT_EQ(std::stod(g.substr(at + 1)), j["bands"][0]["best_merit"].get<double>());
  EXPECT_EQ(field.substr(field.rfind(',') + 1), "u:-");
  ASSERT_EQ(runScan(with(batch, {"--resume"}), dir.path()).status, 0);
  EXPECT_EQ(TempDir::readFile(dir.path() / "all.tsv"), first);

  const ScanRun jsonl = runScan(with(GRID, {"--multiband", "--summary-format", "jsonl", "obs.csv"}), dir.path());
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  const json row = json::parse(jsonl.out);
  ASSERT_EQ(row["bands"].size(), 3u);
  EXPECT_EQ(row["bands"][1]["name"], "r");
  EXPECT_EQ(row["bands"][1]["merit_at_best"], j["bands"][1]["merit_at_best"]);
}

// A FITS table's band column of text, chosen by name.
TEST(ScanBands, BandColumnOfAFitsTable) {
  TempDir dir;
  const std::vector<Row> rows = twoBands();
  const std::string path = (dir.path() / "lc.fits").string();
  fitsfile* f = nullptr;
  int status = 0;
  fits_create_file(&f, path.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  char n1[] = "TIME", n2[] = "MAG", n3[] = "FILTER", f1[] = "D", f2[] = "D", f3[] = "2A";
  char* names[] = {n1, n2, n3};
  char* forms[] = {f1, f2, f3};
  fits_create_tbl(f, BINARY_TBL, 0, 3, names, forms, nullptr, nullptr, &status);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    double t = rows[i].time, v = rows[i].value;
    char band[3] = {rows[i].band[0], 0, 0};
    char* text[] = {band};
    const auto row = static_cast<LONGLONG>(i + 1);
    fits_write_col(f, TDOUBLE, 1, row, 1, 1, &t, &status);
    fits_write_col(f, TDOUBLE, 2, row, 1, 1, &v, &status);
    fits_write_col(f, TSTRING, 3, row, 1, 1, text, &status);
  }
  fits_close_file(f, &status);
  ASSERT_EQ(status, 0);
  const ScanRun run = runScan(with(GRID, {"--band", "filter", "--multiband", "--json", "lc.fits"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["columns"]["band"], "FILTER");
  EXPECT_EQ(j["columns"]["error"], nullptr);
  EXPECT_EQ(j["bands"][0]["name"], "g");
  EXPECT_EQ(j["bands"][1]["observations"], 60);
  EXPECT_NEAR(j["best"]["frequency"].get<double>(), 1.0 / 0.37, 0.002);
  const ScanRun one = runScan(with(GRID, {"--bands", "g", "--json", "lc.fits"}), dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(json::parse(one.out)["observations"]["used"], 60);
  EXPECT_EQ(json::parse(one.out)["observations"]["other_bands"], 60);
}

}  // namespace
}  // namespace velkstan::scan_e2e
