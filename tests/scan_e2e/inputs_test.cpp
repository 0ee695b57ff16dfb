// velkstan-scan end to end on every input kind it reads: CSV with a header, a
// three-column JD file, blank / semicolon / tab separated, CR and CR LF line
// ends, comments, standard input and FITS tables written here with CFITSIO;
// and each malformed case with its exact message and exit status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lightcurve/fits_writer.hpp"
#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

// 40 nights of 3 observations of a 0.7-day sine.
std::vector<Observation> curve() { return sineCurve(0.7, 0.3, 0.02, 40, 0, 0.0, 11); }

const std::vector<std::string> GRID{"--fmin", "0.2", "--fmax", "3", "--df", "0.0009765625", "--quiet"};

json peaksOf(const ScanRun& run) { return json::parse(run.out)["peaks"]; }

/// The curve as FITS columns TIME, FLUX and FLUX_ERR, the value column in
/// `valueForm`; a complex one ("C", "M") holds each value as its real part.
testing::FitsTableSpec fitsOf(const std::vector<Observation>& obs, const std::string& valueForm = "D") {
  testing::FitsTableSpec table{"LIGHTCURVE", {{"TIME", "D", {}}, {"FLUX", valueForm, {}}, {"FLUX_ERR", "D", {}}},
                               static_cast<long>(obs.size())};
  const bool complex = valueForm == "C" || valueForm == "M";
  for (const Observation& o : obs) {
    table.columns[0].numbers.push_back(o.time);
    table.columns[1].numbers.push_back(o.value);
    if (complex) table.columns[1].numbers.push_back(0.0);
    table.columns[2].numbers.push_back(o.error);
  }
  return table;
}

// The same observations in every text layout give the same table, byte for byte.
TEST(ScanInputs, TextLayoutsGiveTheSameAnswer) {
  const std::vector<Observation> obs = curve();
  const struct Layout {
    const char* name;
    std::string bytes;
  } layouts[] = {
      {"blanks, LF", asText(obs, " ", "\n")},
      {"blanks, CR LF", asText(obs, "  ", "\r\n")},
      {"blanks, CR", asText(obs, " ", "\r")},
      {"tabs", asText(obs, "\t", "\n")},
      {"semicolons", asText(obs, ";", "\n")},
      {"commas with comments and blank lines",
       "# observed by hand\n% second comment\n\n" + asText(obs, ",", "\n") + "\n\n# end\n"},
  };
  std::string first;
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    TempDir dir;
    dir.write("obs.txt", l.bytes);
    const ScanRun run = runScan(with(GRID, {"obs.txt"}), dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    if (first.empty()) first = run.out;
    EXPECT_EQ(run.out, first);
  }
  EXPECT_NE(first.find("\n1    1.42"), std::string::npos) << first;
}

// A CSV with a header row: columns by name, the table names them, the error
// column is read; standard input gives the same peaks.
TEST(ScanInputs, CsvWithHeaderAndStandardInput) {
  TempDir dir;
  const std::string csv = "time,mag,mag_err\n" + asText(curve(), ",", "\n");
  dir.write("obs.csv", csv);
  const ScanRun run = runScan(with(GRID, {"--time", "time", "--value", "mag", "--json", "obs.csv"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["columns"], json::parse(R"({"time": "time", "value": "mag", "error": "mag_err"})"));
  EXPECT_EQ(j["observations"]["used"], 160);
  EXPECT_NEAR(j["best"]["frequency"].get<double>(), 1 / 0.7, 0.003);
  const ScanRun piped = runScan(with(GRID, {"--json", "-"}), dir.path(), csv);
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(json::parse(piped.out)["input"], "standard input");
  EXPECT_EQ(peaksOf(piped), j["peaks"]);
}

// Full Julian dates: the epoch is subtracted in double before the times
// become single precision, so a JD file gives the same merits as the same
// times written relative to that epoch.
TEST(ScanInputs, ThreeColumnJulianDatesLoseNothing) {
  std::vector<Observation> obs = curve();
  std::vector<Observation> jd = obs;
  for (Observation& o : jd) o.time += 2459000.5;
  TempDir dir;
  dir.write("jd.dat", asText(jd, " ", "\n", true, 6));
  dir.write("rel.dat", asText(obs, " ", "\n", true, 6));
  const double epoch = jd.front().time;
  char epochText[32];
  std::snprintf(epochText, sizeof epochText, "%.6f", obs.front().time);
  const ScanRun a = runScan(with(GRID, {"--json", "--output", "a", "jd.dat"}), dir.path());
  const ScanRun b = runScan(with(GRID, {"--json", "--epoch", epochText, "--output", "b", "rel.dat"}),
                            dir.path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.err, "");  // no precision warning: the span is 40 days
  const json ja = json::parse(a.out);
  EXPECT_NEAR(ja["epoch"].get<double>(), epoch, 1e-6);  // as written, to 6 decimals
  EXPECT_EQ(ja["columns"]["error"], "3");
  EXPECT_NEAR(ja["best"]["frequency"].get<double>(), 1 / 0.7, 0.003);
  // The G(f) columns of the two periodograms agree line for line.
  auto body = [](const std::string& text) { return text.substr(text.find("# frequency")); };
  EXPECT_EQ(body(dir.read("a/jd.periodogram.tsv")), body(dir.read("b/rel.periodogram.tsv")));
  // Without the epoch rule (--epoch 0) the same JDs blur the phase, and the user is warned.
  const ScanRun raw = runScan({"--fmin", "0.2", "--fmax", "3", "--df", "0.0009765625", "--epoch", "0", "jd.dat"},
                              dir.path());
  EXPECT_EQ(raw.status, 0);
  EXPECT_NE(raw.err.find("velkstan-scan: warning: single-precision times blur the phase at 3 c/d"), std::string::npos)
      << raw.err;
  EXPECT_EQ(runScan({"--fmin", "0.2", "--fmax", "3", "--df", "0.0009765625", "--epoch", "0", "--quiet", "jd.dat"},
                    dir.path()).err, "");
}

// A FITS binary table written with CFITSIO: columns by name, quality flags,
// NaN rows; the same rows as a text file give the same peaks.
TEST(ScanInputs, FitsTableMatchesTheSameRowsAsText) {
  std::vector<Observation> obs = curve();
  std::vector<double> t, v, e, q;
  std::vector<Observation> kept;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const bool flagged = i % 17 == 5, missing = i % 23 == 7;
    t.push_back(obs[i].time + 1000.0);
    v.push_back(missing ? std::nan("") : obs[i].value);
    e.push_back(obs[i].error);
    q.push_back(flagged ? 512 : 0);
    if (!flagged && !missing) kept.push_back(obs[i]);
  }
  TempDir dir;
  ASSERT_TRUE(testing::writeFitsTables((dir / "lc.fits").string(),
                                       {{"LIGHTCURVE", {{"TIME", "D", t}, {"FLUX", "D", v}, {"FLUX_ERR", "D", e},
                                                        {"QUALITY", "J", q}}, static_cast<long>(obs.size())}}));
  for (Observation& o : kept) o.time += 1000.0;
  dir.write("lc.txt", asText(kept, " ", "\n", true, 6));
  const ScanRun fits = runScan(with(GRID, {"--json", "--time", "TIME", "--value", "flux", "--error", "FLUX_ERR",
                                           "--quality", "QUALITY", "lc.fits"}), dir.path());
  ASSERT_EQ(fits.status, 0) << fits.err;
  const json j = json::parse(fits.out);
  EXPECT_EQ(j["format"], "fits");
  EXPECT_EQ(j["observations"]["used"], kept.size());
  EXPECT_GT(j["observations"]["dropped_by_quality"].get<int>(), 0);
  EXPECT_GT(j["observations"]["skipped"].get<int>(), 0);
  const ScanRun text = runScan(with(GRID, {"--json", "lc.txt"}), dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  // The text holds the times to 6 decimals, as the FITS doubles were made from them.
  EXPECT_EQ(peaksOf(text).size(), j["peaks"].size());
  EXPECT_NEAR(peaksOf(text)[0]["frequency"].get<double>(), j["peaks"][0]["frequency"].get<double>(), 1e-4);
  // The table's HDU by name too.
  EXPECT_EQ(runScan(with(GRID, {"--hdu", "LIGHTCURVE", "--value", "FLUX", "lc.fits"}), dir.path()).status, 0);
}

// --quality on a text table drops and counts the rows whose flag is non-zero
// (an empty flag keeps its row), as in a FITS table: the answer is that of the
// table without them. A quality column the table does not have, or a flag that
// is not a number, is refused.
TEST(ScanInputs, QualityFlagsOfATextTable) {
  const std::vector<Observation> obs = curve();
  std::string flagged = "time,mag,err,flag\n", kept = "time,mag,err\n";
  std::size_t dropped = 0;
  const char* flags[] = {"1", "512", "-1", "0.5"};
  for (std::size_t i = 0; i < obs.size(); ++i) {
    const std::string row = asText({obs[i]}, ",", "");
    if (i % 7 == 3) {
      // A flagged row holds a value far off the curve: kept, it would change the answer.
      Observation off = obs[i];
      off.value = 99.0;
      flagged += asText({off}, ",", ",") + flags[dropped++ % 4] + "\n";
      continue;
    }
    flagged += row + (i % 11 == 2 ? ",\n" : ",0\n");
    kept += row + "\n";
  }
  TempDir dir;
  dir.write("flagged.csv", flagged);
  dir.write("kept.csv", kept);
  const ScanRun run = runScan(with(GRID, {"--json", "--quality", "flag", "flagged.csv"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const ScanRun clean = runScan(with(GRID, {"--json", "kept.csv"}), dir.path());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const json j = json::parse(run.out);
  EXPECT_EQ(j["observations"]["used"], obs.size() - dropped);
  EXPECT_EQ(j["observations"]["dropped_by_quality"], dropped);
  EXPECT_EQ(j["observations"]["skipped"], 0);
  EXPECT_EQ(j["peaks"], json::parse(clean.out)["peaks"]);
  const ScanRun table = runScan(with(GRID, {"--quality", "4", "flagged.csv"}), dir.path());
  EXPECT_NE(table.out.find("# " + std::to_string(obs.size() - dropped) + " observations (0 skipped, " +
                           std::to_string(dropped) + " flagged)"),
            std::string::npos)
      << table.out;

  dir.write("bad.csv", "time,mag,flag\n1,12.1,0\n2,12.3,x\n3,12.2,0\n");
  const struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--quality", "qual", "flagged.csv"},
       "velkstan-scan: flagged.csv has no column named \"qual\" for the quality flag (its columns are: time, mag, "
       "err, flag)\n"},
      {{"--quality", "5", "flagged.csv"},
       "velkstan-scan: flagged.csv has no column 5 for the quality flag (it has 4 columns)\n"},
      {{"--quality", "flag", "bad.csv"}, "velkstan-scan: bad.csv line 3, column 3: expected a quality flag, found \"x\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const ScanRun refused = runScan(with(GRID, c.args), dir.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, c.err);
    EXPECT_EQ(refused.out, "");
  }
}

// Each malformed input or usage error: one sentence on standard error,
// nothing on standard output, exit 2 (1 when the search fails on valid input).
TEST(ScanInputs, MalformedInputsAndTheirMessages) {
  TempDir dir;
  dir.write("bad.csv", "time,mag\n1,12.1\n2,12.2\n3,abc\n4,12.0\n");
  dir.write("one.dat", "# a single row\n1 12\n");
  dir.write("flat.dat", "1 12\n2 12\n3 12\n");
  dir.write("short.dat", "1 12\n2 13\n3 12.5\n");
  dir.write("big.dat", "1 12\n2 1e39\n");
  std::string fits = "SIMPLE  =                    T";
  fits.resize(2880, ' ');
  dir.write("cut.fits", fits);
  std::filesystem::create_directory(dir / "folder");
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"bad.csv"}, 2, "bad.csv line 4, column 2: expected a number, found \"abc\""},
      {{"missing.csv"}, 2, "missing.csv: No such file or directory"},
      {{"folder"}, 2, "folder: Is a directory"},
      {{"--value", "flux", "bad.csv"}, 2, "bad.csv has no column named \"flux\" for the value (its columns are: time, mag)"},
      {{"big.dat"}, 2, "big.dat line 2, column 2: the value \"1e39\" is beyond the single-precision range"},
      {{"cut.fits"}, 2, "cut.fits: not a readable FITS file (CFITSIO: "},
      {{"one.dat"}, 1, "one.dat: 1 observation was read (0 rows skipped), but the search needs at least two"},
      {{"flat.dat"}, 1, "flat.dat: all 3 values are equal, so there is nothing to fold"},
      {{"--fmin", "1", "--pmax", "2", "short.dat"}, 2,
       "give the lower end of the range either as --fmin or as --pmax, not both"},
      {{"--fmin", "0", "--fmax", "100", "--df", "1e-5", "short.dat"}, 2,
       "the grid 0 to 100 c/d by 1e-05 c/d would have 1e+07 points, more than the limit of 5000000: narrow the "
       "range, use a larger --df or a smaller --oversample, or raise --max-points"},
      {{"--fmin", "9.99", "--fmax", "10", "--df", "1e-7", "short.dat"}, 2,
       "the step 1e-07 c/d is finer than single precision can tell apart: from 9.99 c/d neighbouring trial "
       "frequencies round to one"},
      {{"--fmin", "abc", "short.dat"}, 2, "Could not convert: --fmin = abc (see velkstan-scan --help)"},
      {{"--frobnicate", "short.dat"}, 2, "The following argument was not expected: --frobnicate"},
      {{}, 2, "FILE is required"},
      {{"--delimiter", "ab", "short.dat"}, 2, "--delimiter \"ab\" is not comma, semicolon, tab, space or one character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ScanRun run = runScan(c.args, dir.path());
    expectRefused(run, c.status, c.message);
    EXPECT_EQ(run.err.back(), '\n');
  }
}

// A data line that is not a comment must parse: a field that is there and
// is not a number is an error however short its row, so rows written with
// another delimiter than the one detected or forced are refused, not
// skipped. A column chosen by number must exist; '#', '%' and '"' cannot
// be delimiters.
TEST(ScanInputs, TextRowsThatDoNotParseAreRefused) {
  const std::vector<Observation> obs = curve();
  const std::vector<Observation> first(obs.begin(), obs.begin() + 30), rest(obs.begin() + 30, obs.begin() + 100);
  TempDir dir;
  dir.write("word.dat", asText(first, " ", "\n") + "abc\n" + asText(rest, " ", "\n"));
  dir.write("mixed.csv", asText(first, ",", "\n") + asText(rest, ";", "\n"));
  dir.write("blanks.csv", "t,v,e\n" + asText(first, ",", "\n") + asText(rest, " ", "\n"));
  dir.write("obs.csv", "time,mag,err\n" + asText(obs, ",", "\n"));
  dir.write("obs.dat", asText(obs, " ", "\n"));
  const struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"word.dat"}, "word.dat line 31, column 1: expected a number, found \"abc\""},
      {{"mixed.csv"}, "mixed.csv line 31, column 1: expected a number, found \"" +
                          asText({obs[30]}, ";", "") + "\""},
      {{"blanks.csv"}, "blanks.csv line 32, column 1: expected a number, found \"" +
                           asText({obs[30]}, " ", "") + "\""},
      {{"--delimiter", "semicolon", "obs.csv"},
       "obs.csv line 2, column 1: expected a number, found \"" + asText({obs[0]}, ",", "") + "\""},
      {{"--value", "99", "obs.dat"}, "obs.dat has no column 99 for the value (it has 3 columns)"},
      {{"--error", "7", "obs.dat"}, "obs.dat has no column 7 for the error (it has 3 columns)"},
      {{"--time", "4", "obs.csv"}, "obs.csv has no column 4 for the time (it has 3 columns)"},
      {{"--delimiter", "#", "obs.dat"}, "--delimiter: '#' cannot be a delimiter, as it starts a comment"},
      {{"--delimiter", "%", "obs.dat"}, "--delimiter: '%' cannot be a delimiter, as it starts a comment"},
      {{"--delimiter", "\"", "obs.dat"}, "--delimiter: '\"' cannot be a delimiter, as it quotes a field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused(runScan(with(GRID, c.args), dir.path()), 2, c.message);
  }
  // Still skipped and counted: an empty field, a NaN word, a row too short to hold the value.
  dir.write("gaps.csv", "time,mag\n" + asText(first, ",", "\n", false) + "31.5,\n32.5,NaN\n33.5\n" +
                            asText(rest, ",", "\n", false));
  const ScanRun gaps = runScan(with(GRID, {"--json", "gaps.csv"}), dir.path());
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  EXPECT_EQ(json::parse(gaps.out)["observations"]["skipped"], 3);
  EXPECT_EQ(json::parse(gaps.out)["observations"]["used"], 100);
}

// A UTF-8 byte-order mark before the first line is no part of it: the header
// row, or the comment naming the columns, reads as it would without one.
TEST(ScanInputs, ByteOrderMarkIsSkipped) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string csv = "time,mag,err\n" + asText(curve(), ",", "\n");
  const std::string commented = "# t m e\n" + asText(curve(), " ", "\n");
  TempDir dir;
  dir.write("plain.csv", csv);
  dir.write("bom.csv", bom + csv);
  dir.write("bom.dat", bom + commented);
  const ScanRun plain = runScan(with(GRID, {"--time", "time", "--value", "mag", "--json", "plain.csv"}), dir.path());
  const ScanRun marked = runScan(with(GRID, {"--time", "time", "--value", "mag", "--json", "bom.csv"}), dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(marked.status, 0) << marked.err;
  EXPECT_EQ(json::parse(marked.out)["columns"], json::parse(plain.out)["columns"]);
  EXPECT_EQ(peaksOf(marked), peaksOf(plain));
  const ScanRun named = runScan(with(GRID, {"--time", "t", "--value", "m", "--error", "e", "--json", "bom.dat"}),
                                dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(json::parse(named.out)["columns"], json::parse(R"({"time": "t", "value": "m", "error": "e"})"));
  EXPECT_EQ(peaksOf(named), peaksOf(plain));
}

// A gzip-compressed FITS file (CFITSIO writes one for a name ending .gz) is
// read as the same table, from a file or from standard input.
TEST(ScanInputs, GzipCompressedFitsReadsAsTheTable) {
  TempDir dir;
  ASSERT_TRUE(testing::writeFitsTables((dir / "lc.fits").string(), {fitsOf(curve())}));
  ASSERT_TRUE(testing::writeFitsTables((dir / "lc.fits.gz").string(), {fitsOf(curve())}));
  const std::string packed = dir.read("lc.fits.gz");
  ASSERT_EQ(packed.substr(0, 2), "\x1F\x8B");
  const ScanRun plain = runScan(with(GRID, {"--json", "lc.fits"}), dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::string input : {"lc.fits.gz", "-"}) {
    SCOPED_TRACE(input);
    const ScanRun run = runScan(with(GRID, {"--json", input}), dir.path(), input == "-" ? packed : "");
    ASSERT_EQ(run.status, 0) << run.err;
    const json j = json::parse(run.out);
    EXPECT_EQ(j["format"], "fits");
    EXPECT_EQ(j["columns"], json::parse(plain.out)["columns"]);
    EXPECT_EQ(j["peaks"], peaksOf(plain));
  }
}

// FITS tables the search cannot use, and damaged files, are refused with the
// place: a complex column, an infinity or a value beyond single precision
// in a row (as text refuses them), a file cut inside an extension header, a
// compressed file cut short.
TEST(ScanInputs, UnusableAndDamagedFitsAreRefused) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const std::vector<Observation> obs = curve();
  TempDir dir;
  auto write = [&](const std::string& name, const testing::FitsTableSpec& table) {
    ASSERT_TRUE(testing::writeFitsTables((dir / name).string(), {table}));
  };
  write("complex.fits", fitsOf(obs, "C"));
  write("dcomplex.fits", fitsOf(obs, "M"));
  testing::FitsTableSpec table = fitsOf(obs);
  table.columns[1].numbers[4] = inf;
  write("inf.fits", table);
  table = fitsOf(obs);
  table.columns[0].numbers[7] = -inf;
  write("time.fits", table);
  table = fitsOf(obs);
  table.columns[2].numbers[9] = inf;
  write("error.fits", table);
  table = fitsOf(obs);
  table.columns[1].numbers[3] = 1e300;
  write("big.fits", table);
  write("lc.fits", fitsOf(obs));
  const std::string whole = dir.read("lc.fits");
  dir.write("cut.fits", whole.substr(0, 2880 + 500));
  write("lc.fits.gz", fitsOf(obs));
  dir.write("cut.fits.gz", dir.read("lc.fits.gz").substr(0, 400));
  const std::string cutHeader =
      "the file is damaged or cut short: the header of extension 1 cannot be read (CFITSIO: ";
  const struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"complex.fits"}, "complex.fits: column FLUX holds complex numbers; choose a column of real numbers"},
      {{"dcomplex.fits"}, "dcomplex.fits: column FLUX holds complex numbers; choose a column of real numbers"},
      {{"inf.fits"}, "inf.fits row 5, column FLUX: expected a number, found infinity"},
      {{"time.fits"}, "time.fits row 8, column TIME: expected a number, found -infinity"},
      {{"error.fits"}, "error.fits row 10, column FLUX_ERR: expected a number, found infinity"},
      {{"big.fits"}, "big.fits row 4, column FLUX: the value 1e+300 is beyond the single-precision range"},
      {{"cut.fits"}, "cut.fits: " + cutHeader},
      {{"--hdu", "1", "cut.fits"}, "cut.fits: " + cutHeader},
      {{"--hdu", "LIGHTCURVE", "cut.fits"}, "cut.fits: " + cutHeader},
      {{"cut.fits.gz"}, "cut.fits.gz: the gzip-compressed file is cut short or damaged: it expands to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expectRefused(runScan(with(GRID, c.args), dir.path()), 2, c.message);
  }
  // The same rows as text: the same rule, with the line for the row.
  std::vector<Observation> big = obs;
  big[3].value = 1e300;
  dir.write("big.dat", asText(big, " ", "\n"));
  const ScanRun text = runScan(with(GRID, {"big.dat"}), dir.path());
  EXPECT_EQ(text.status, 2);
  EXPECT_NE(text.err.find("big.dat line 4, column 2: the value"), std::string::npos) << text.err;
}

}  // namespace
}  // namespace velkstan::scan_e2e
