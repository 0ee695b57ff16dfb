// velkstan-scan --id end to end: a table of many objects in shuffled row
// order gives each object what a file of its rows alone gives; shards of a
// table merge to the whole; --resume works object by object; hostile
// identifiers neither leave the output directory nor meet another's files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

// These options are shared by the scans here except the resume test, which spells out its own grid
// without --quiet because it reads the closing count from standard error.
const std::vector<std::string> GRID{"--fmin", "0.2", "--fmax", "4", "--df", "0.001", "--quiet"};
// Kept apart from --id so that a file holding one object's rows can be scanned as an ordinary
// light curve: it still has the objid column, so the other columns have to be named.
const std::vector<std::string> NAMED{"--time", "time", "--value", "mag", "--error", "err"};
// Built from NAMED while the program starts, so it must stay below NAMED: objects in one source
// file are initialised from top to bottom.
const std::vector<std::string> COLUMNS = with({"--id", "objid"}, NAMED);

// The id is written into the table exactly as it stands, so one that needs CSV quoting has to
// bring its own quotes. The period and nights go straight to sineCurve.
struct Object {
  std::string id;
  double period;
  int nights;
};

/// The table of the objects' rows (header objid,time,mag,err) in an order
/// shuffled by `seed`; `rowsOf` receives each object's rows in table order.
std::string shuffledTable(const std::vector<Object>& objects, std::uint64_t seed,
                          std::vector<std::string>* rowsOf = nullptr) {
  std::vector<std::string> rows;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    const std::string text = asText(sineCurve(objects[k].period, 0.3, 0.03, objects[k].nights, 0, 100.0, 7 + k), ",", "\n");
    for (const std::string& line : linesOf(text)) rows.push_back(objects[k].id + "," + line + "\n");
  }
  Sequence random(seed);
  // A Fisher-Yates shuffle from the back: with i = 5 and a draw of 0.5, row 4 changes places with
  // row 2. It relies on next() staying below 1, as a draw of exactly 1 would pick index i, one
  // past the rows still in play.
  for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[static_cast<std::size_t>(random.next() * static_cast<double>(i))]);
  std::string table = "objid,time,mag,err\n";
  // The table holds nothing but the header at this point, so each object's text starts with a
  // header of its own. This has to come before the loop that appends rows.
  if (rowsOf != nullptr) rowsOf->assign(objects.size(), table);
  for (const std::string& r : rows) {
    table += r;
    if (rowsOf != nullptr) {
      for (std::size_t k = 0; k < objects.size(); ++k) {
        // The comma is part of the comparison, so the id "S1" does not also collect rows of "S10".
        // An empty id matches rows that begin with a comma.
        if (r.compare(0, objects[k].id.size() + 1, objects[k].id + ",") == 0) (*rowsOf)[k] += r;
      }
    }
  }
  return table;
}

/// A text output without its line naming the input.
std::string withoutInputLine(const std::string& text) {
  std::string out;
  for (const std::string& line : linesOf(text)) {
    // rfind with position 0 can match only at the start of the line, so a line that mentions the
    // prefix further on is kept.
    if (line.rfind("# input: ", 0) != 0) out += line + "\n";
  }
  return out;
}

/// A JSON summary without what names the input and its files.
json withoutNames(json j) {
  // Erasing a key that is absent does nothing, so the same list serves both an object's JSON and a
  // plain file's. The argument is a copy, and the caller's JSON keeps its fields.
  for (const char* key : {"input", "input_file", "id", "outputs", "output_bytes"}) j.erase(key);
  return j;
}

/// The fields after the index and the name of the summary row named `name`
/// (empty when there is none, which fails the comparison it is used in).
std::vector<std::string> rowFieldsAfterName(const std::vector<std::string>& lines, const std::string& name) {
  // The first two lines come before the rows, so the search starts at the third. The size check
  // keeps begin() + 2 within the fields, and the first row with the name wins.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> fields = fieldsOf(lines[i]);
    if (fields.size() > 2 && fields[1] == name) return {fields.begin() + 2, fields.end()};
  }
  return {};
}

// One scan of the whole table is held against a separate scan, without --id, of each object's rows
// written to a file of their own. The outputs must agree as text once the names of the inputs are
// taken out.
TEST(ScanObjects, EachObjectOfAShuffledTableIsItsRowsAlone) {
  TempDir dir;
  const std::vector<Object> objects{{"S1", 0.43, 30}, {"S 2", 1.21, 45}, {"S3", 0.77, 20}};
  std::vector<std::string> alone;
  // The one-row object is added after the shuffle, so it is the last to appear and its summary row
  // is the last line. Its failure sets the exit status, yet the other three objects must still
  // have full outputs.
  dir.write("table.csv", shuffledTable(objects, 99, &alone) + "lonely,150.0,12.0,0.01\n");
  const ScanRun run = runScan(with(with(GRID, COLUMNS), {"--output", "out", "--peaks", "3", "table.csv"}), dir.path());
  EXPECT_EQ(run.status, 3) << run.err;  // the object of one row fails
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 2 + objects.size() + 1) << run.out;
  EXPECT_EQ(lines[0], "# velkstan-scan summary: 4 light curves in the list");
  for (std::size_t k = 0; k < objects.size(); ++k) {
    SCOPED_TRACE(objects[k].id);
    const std::string file = "alone" + std::to_string(k) + ".csv";
    dir.write(file, alone[k]);
    const std::string single = "single" + std::to_string(k);
    // The summary goes to standard output so that its row can be compared below, and each single
    // scan has its own output directory, apart from the table's.
    const ScanRun one =
        runScan(with(with(GRID, NAMED), {"--output", single, "--peaks", "3", "--summary", "-", file}), dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    // A space is percent-encoded in file names: "S 2" becomes "S", "%20", "2". The other
    // identifiers are used unchanged.
    const std::string stem = objects[k].id == "S 2" ? "S%202" : objects[k].id;
    const std::string base = "alone" + std::to_string(k);
    // The comparison is exact, digit for digit. The object's own file keeps its rows in table
    // order, so both scans meet the same rows in the same sequence.
    EXPECT_EQ(withoutInputLine(dir.read("out/" + stem + ".periodogram.tsv")),
              withoutInputLine(dir.read(single + "/" + base + ".periodogram.tsv")));
    EXPECT_EQ(withoutInputLine(dir.read("out/" + stem + ".folded.tsv")),
              withoutInputLine(dir.read(single + "/" + base + ".folded.tsv")));
    const json object = json::parse(dir.read("out/" + stem + ".json"));
    // The JSON describes the input as the whole table, with the table's size and not that of the
    // object's rows; the id alone tells the objects apart.
    EXPECT_EQ(object["input"], "table.csv");
    EXPECT_EQ(object["id"], objects[k].id);
    EXPECT_EQ(object["input_file"]["size"], std::filesystem::file_size(dir / "table.csv"));
    EXPECT_EQ(withoutNames(object), withoutNames(json::parse(dir.read(single + "/" + base + ".json"))));
    EXPECT_NE(dir.read("out/" + stem + ".periodogram.tsv").find("# input: table.csv object \"" + objects[k].id + "\" (text)\n"),
              std::string::npos);
    // The row: the object's identifier, then the single file's row.
    EXPECT_EQ(rowFieldsAfterName(lines, objects[k].id), rowFieldsAfterName(linesOf(one.out), file));
  }
  const std::vector<std::string> last = fieldsOf(lines.back());
  EXPECT_EQ(last[1], "lonely");
  EXPECT_EQ(last[2], "search-failed");
  // The error message is the field before the last, since the bands column closes the row. It
  // names both the table and the object, because the table's name alone would not tell which light
  // curve failed.
  EXPECT_EQ(last[last.size() - 2].rfind("table.csv object \"lonely\": ", 0), 0u) << lines.back();
}

// Bands travel with their object: each object of a shuffled table of two
// bands, searched jointly, is its rows alone searched jointly (the folded
// data's band column, the JSON's bands and the row's bands column included).
TEST(ScanObjects, EachObjectsBandsAreSearchedAsItsRowsAlone) {
  TempDir dir;
  // The identifiers must be single letters that differ, as the rows are dealt out below by their
  // first character alone.
  const std::vector<Object> objects{{"A", 0.43, 40}, {"B", 1.21, 45}};
  std::vector<std::string> rows;
  std::vector<std::string> alone(objects.size(), "objid,time,mag,err,filter\n");
  for (std::size_t k = 0; k < objects.size(); ++k) {
    for (const auto& [band, amplitude] : {std::pair{"g", 0.4}, std::pair{"r", 0.25}}) {
      // The comparison with 'r' adds 0 or 1 to the last argument, so the two bands of one object
      // are generated differently: 11 for A's g and 12 for its r.
      const std::string text =
          asText(sineCurve(objects[k].period, amplitude, 0.03, objects[k].nights, 0, 100.0, 11 + k + (band[0] == 'r')), ",", "\n");
      for (const std::string& line : linesOf(text)) rows.push_back(objects[k].id + "," + line + "," + band + "\n");
    }
  }
  Sequence random(5);
  // The same shuffle as in shuffledTable, repeated because these rows carry a fifth field, the
  // band, which that function does not write.
  for (std::size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[static_cast<std::size_t>(random.next() * static_cast<double>(i))]);
  std::string table = "objid,time,mag,err,filter\n";
  for (const std::string& r : rows) {
    table += r;
    alone[r[0] == 'A' ? 0 : 1] += r;
  }
  dir.write("table.csv", table);
  const std::vector<std::string> joint{"--multiband", "--band", "filter"};
  const ScanRun run = runScan(with(with(with(GRID, COLUMNS), joint), {"--output", "out", "table.csv"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 2 + objects.size()) << run.out;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    SCOPED_TRACE(objects[k].id);
    const std::string file = "alone" + std::to_string(k) + ".csv";
    dir.write(file, alone[k]);
    const std::string single = "single" + std::to_string(k);
    const ScanRun one =
        runScan(with(with(with(GRID, NAMED), joint), {"--output", single, "--summary", "-", file}), dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string base = single + "/alone" + std::to_string(k);
    const std::string folded = dir.read("out/" + objects[k].id + ".folded.tsv");
    EXPECT_EQ(withoutInputLine(folded), withoutInputLine(dir.read(base + ".folded.tsv")));
    // The band is the last column of the folded data, so a tab, "r" and a line end show that rows
    // of the second band reached the output, not just those of the first.
    EXPECT_NE(folded.find("\tr\n"), std::string::npos);
    const json object = json::parse(dir.read("out/" + objects[k].id + ".json"));
    ASSERT_EQ(object["bands"].size(), 2u);
    EXPECT_EQ(object["bands"][0]["name"], "g");
    EXPECT_EQ(withoutNames(object), withoutNames(json::parse(dir.read(base + ".json"))));
    // Rows come in order of first appearance, which the shuffle decides.
    const std::vector<std::string> row = rowFieldsAfterName(lines, objects[k].id);
    // Without this check two missing rows would compare equal as empty lists, and back() on an
    // empty list is undefined.
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row, rowFieldsAfterName(linesOf(one.out), file));
    EXPECT_EQ(row.back().rfind("g:", 0), 0u) << row.back();
  }
}

// The summary of one full run is the reference. The same tables are then scanned in three shards,
// and the merged parts must reproduce that file byte for byte.
TEST(ScanObjects, ShardsOfTablesMergeToTheWholeSummary) {
  TempDir dir;
  const std::vector<Object> first{{"a", 0.41, 12}, {"b", 0.9, 15}, {"c", 1.3, 10}, {"d", 0.55, 14}};
  const std::vector<Object> second{{"e", 0.61, 11}, {"f", 2.2, 16}, {"g", 0.35, 12}};
  dir.write("one.csv", shuffledTable(first, 3));
  dir.write("two.csv", shuffledTable(second, 4));
  dir.write("tables.list", "one.csv\ntwo.csv\n");
  const std::vector<std::string> scan = with(GRID, COLUMNS);
  const ScanRun whole = runScan(with(scan, {"--list", "tables.list", "--summary", "whole.tsv"}), dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::vector<std::string> rows = linesOf(dir.read("whole.tsv"));
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], "# velkstan-scan summary: 7 light curves in the list");
  // The first table's objects, then the second's, each in order of first appearance.
  std::string names;
  // Each identifier is one letter, so the names in row order can be joined into one string and
  // compared with the order of first appearance.
  for (std::size_t p = 0; p < 7; ++p) names += fieldsOf(rows[2 + p])[1];
  std::string firstSeen;
  for (const std::string& table : {dir.read("one.csv"), dir.read("two.csv")}) {
    for (const std::string& line : linesOf(table)) {
      // A comma at position 1 marks a row with a one-letter identifier; the header has its first
      // comma at position 5 and is passed over. Rows a, c, a, b would give "acb".
      if (line.find(',') == 1 && firstSeen.find(line[0]) == std::string::npos) firstSeen += line[0];
    }
  }
  EXPECT_EQ(names, firstSeen);
  // The first four names may come in any order among themselves, but no object of the second table
  // may come before them.
  EXPECT_EQ(std::string(names.begin(), names.begin() + 4).find_first_not_of("abcd"), std::string::npos);
  for (int k = 0; k < 3; ++k) {
    const std::string shard = std::to_string(k) + "/3";
    const ScanRun part = runScan(with(scan, {"--list", "tables.list", "--shard", shard, "--summary",
                                             "part" + std::to_string(k) + ".tsv"}), dir.path());
    ASSERT_EQ(part.status, 0) << part.err;
  }
  // The merge is tried from the parts alone and again with the list and the identifier column
  // given; both ways must end in the same summary.
  for (const std::vector<std::string>& list : {std::vector<std::string>{}, {"--id", "objid", "--list", "tables.list"}}) {
    const ScanRun merged =
        runScan(with({"--merge", "part0.tsv", "part1.tsv", "part2.tsv", "--summary", "merged.tsv"}, list), dir.path());
    ASSERT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(dir.read("merged.tsv"), dir.read("whole.tsv"));
  }
}

/// The modification times of the JSON files in `dir`, by name.
std::vector<std::pair<std::string, std::filesystem::file_time_type>> jsonTimes(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::filesystem::file_time_type>> times;
  for (const std::string& name : entriesOf(dir)) {
    // Comparing two of these lists finds a JSON file that was added, removed or written again,
    // even when its content came out the same.
    if (name.ends_with(".json")) times.emplace_back(name, std::filesystem::last_write_time(dir / name));
  }
  return times;
}

// Four runs with the same arguments share one output directory, and each step changes what the
// step before left behind. The order therefore matters: the expected counts of objects taken are
// none, 3, 2 and 1.
TEST(ScanObjects, ResumeTakesEachObjectFromItsOwnOutputs) {
  TempDir dir;
  dir.write("one.csv", shuffledTable({{"a", 0.41, 12}, {"b", 0.9, 15}}, 5));
  dir.write("two.csv", shuffledTable({{"c", 1.3, 10}}, 6));
  const std::vector<std::string> args =
      with({"--fmin", "0.2", "--fmax", "4", "--df", "0.001"},
           with(COLUMNS, {"--output", "out", "--resume", "--summary", "s.tsv", "one.csv", "two.csv"}));
  // Returns an empty string when the closing line has the expected count, otherwise the whole of
  // standard error, so a failed comparison prints what the program said. An empty count requires
  // ", in " right after "0 failed", so no object may be reported as taken.
  auto taken = [&](const std::string& count) {
    const ScanRun run = runScan(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return run.err.find("3 light curves: 3 ok, 0 failed" + count + ", in ") != std::string::npos ? "" : run.err;
  };
  EXPECT_EQ(taken(""), "");
  const std::string first = dir.read("s.tsv");
  const auto before = jsonTimes(dir / "out");
  EXPECT_EQ(taken(" (3 taken from earlier outputs)"), "");  // nothing touched: nothing scanned again
  // Unchanged modification times show that the results were reused, which equal contents alone
  // could not tell from a repeated scan.
  EXPECT_EQ(jsonTimes(dir / "out"), before);
  EXPECT_EQ(dir.read("s.tsv"), first);
  // Objects a and c still have their JSON files, so two are taken and one is scanned.
  std::filesystem::remove(dir / "out" / "b.json");  // only b scanned again
  EXPECT_EQ(taken(" (2 taken from earlier outputs)"), "");
  EXPECT_EQ(dir.read("s.tsv"), first);
  // A table changed: all its objects are scanned again, the other table's are not.
  dir.write("one.csv", dir.read("one.csv") + "# one more line\n");
  EXPECT_EQ(taken(" (1 taken from earlier outputs)"), "");
  EXPECT_EQ(dir.read("s.tsv"), first);
}

TEST(ScanObjects, HostileIdentifiersStayInTheOutputDirectoryAndApart) {
  TempDir dir;
  // The quoted field "%2F" is the identifier %2F (a line starting with % is a comment).
  dir.write("table.csv", shuffledTable({{"../x", 0.41, 12}, {"", 0.9, 12}, {".", 1.3, 12}, {"..", 0.5, 12},
                                        {"a/b", 0.7, 12}, {"\"%2F\"", 0.6, 12}, {std::string(1, '\xE9'), 0.8, 12}},
                                       8));
  const ScanRun run = runScan(with(with(GRID, COLUMNS), {"--output", "out", "--plot", "--report", "report",
                                                         "--summary", "s.tsv", "table.csv"}),
                              dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // Used unencoded, "../x" would place its files beside "out", where this exact listing would show
  // them.
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"out", "report", "s.tsv", "table.csv"}));
  std::vector<std::string> expected;
  // In the order of the objects above. Only a leading dot is encoded, so ".." becomes "%2E.". A
  // percent sign is encoded too, which keeps the identifier %2F ("%252F") apart from a real slash
  // ("%2F") and leaves "%empty" free for the empty identifier.
  for (const char* stem : {"%2E.%2Fx", "%empty", "%2E", "%2E.", "a%2Fb", "%252F", "%E9"}) {
    for (const char* suffix : {".folded.tsv", ".json", ".periodogram.tsv", ".svg"}) expected.push_back(std::string(stem) + suffix);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entriesOf(dir / "out"), expected);
  EXPECT_EQ(entriesOf(dir / "report"), std::vector<std::string>{"index.html"});
  // The report's rows are named by identifier and link to their own figures.
  const std::string report = dir.read("report/index.html");
  // The file is called "%2E.%2Fx.svg", and in a link its percent signs are encoded once more. A
  // browser decodes once and so arrives at the name on disk.
  EXPECT_NE(report.find("../out/%252E.%252Fx.svg"), std::string::npos);
  EXPECT_NE(report.find("a/b"), std::string::npos);
  const std::vector<std::string> rows = linesOf(dir.read("s.tsv"));
  ASSERT_EQ(rows.size(), 9u);
  std::vector<std::string> names;
  for (std::size_t i = 2; i < rows.size(); ++i) names.push_back(fieldsOf(rows[i])[1]);
  // Sorted because the row order follows the shuffle. Strings compare by unsigned byte, so "\xE9"
  // comes last. The summary holds the identifiers themselves, not their encoded file names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "%2F", ".", "..", "../x", "a/b", "\xE9"}));
}

TEST(ScanObjects, RefusedBeforeAnyScan) {
  TempDir dir;
  dir.write("one.csv", shuffledTable({{"s1", 0.41, 12}, {"s2", 0.9, 12}}, 9));
  dir.write("two.csv", shuffledTable({{"s3", 0.41, 12}, {"s1", 0.9, 12}}, 10));
  // The two long identifiers differ in their last character only, so cutting both to the same
  // leading part would give them one name.
  const std::string longA(200, 'a');
  dir.write("long.csv", shuffledTable({{longA + "1", 0.41, 12}, {longA + "2", 0.9, 12}}, 11));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--output", "out", "one.csv", "two.csv"},
       "one.csv object \"s1\" and two.csv object \"s1\" would both write out/s1.json: scan their tables into "
       "different --output directories"},
      {{"--id", "name", "one.csv"},
       "one.csv has no column named \"name\" for the object id (its columns are: objid, time, mag, err)"},
      {{"one.csv", "-", "-"}, "standard input (\"-\") can be read once only: name the other tables' files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A case that begins with its own --id must not be given the usual one as well; the others get
    // objid.
    const std::vector<std::string> id = c.args.front() == "--id" ? std::vector<std::string>{} : std::vector<std::string>{"--id", "objid"};
    expectRefusedExactly(runScan(with(with(with(GRID, NAMED), id), c.args), dir.path()), 2, c.message);
    // The directory still holds just the three tables, so the refusal came before "out" was
    // created or any result written.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"long.csv", "one.csv", "two.csv"}));
  }
  // Two long identifiers are cut to names of their own.
  const ScanRun run = runScan(with(with(GRID, COLUMNS), {"--output", "out", "long.csv"}), dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  // Two objects with three files each: periodogram, folded data and JSON, with no figure as --plot
  // is not given. A shared name would leave fewer.
  EXPECT_EQ(entriesOf(dir / "out").size(), 6u);
}

// The identifier's column is none of the curve's: without column options
// the time, value and error are the first three of the other columns.
TEST(ScanObjects, DefaultColumnsAreThoseBesideTheIdentifiers) {
  TempDir dir;
  dir.write("table.csv", shuffledTable({{"p", 0.41, 12}, {"q", 0.9, 12}}, 13));
  const ScanRun named = runScan(with(with(GRID, COLUMNS), {"table.csv"}), dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  // Here objid is the first column, so taking the first three columns without leaving it out would
  // read identifiers as times. Equal output shows that time, mag and err were chosen.
  const ScanRun defaults = runScan(with(GRID, {"--id", "objid", "table.csv"}), dir.path());
  EXPECT_EQ(defaults.status, 0) << defaults.err;
  EXPECT_EQ(defaults.out, named.out);
  EXPECT_EQ(defaults.err, "");
}

TEST(ScanObjects, ATableFromStandardInput) {
  TempDir dir;
  const std::string table = shuffledTable({{"p", 0.41, 12}, {"q", 0.9, 12}}, 12);
  dir.write("table.csv", table);
  // The third argument is the text fed to standard input, which "-" reads. The summary rows carry
  // the objects' identifiers and not the table's name, so the two outputs can be compared whole.
  const ScanRun piped = runScan(with(with(GRID, COLUMNS), {"-"}), dir.path(), table);
  const ScanRun named = runScan(with(with(GRID, COLUMNS), {"table.csv"}), dir.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, named.out);
}

}  // namespace
}  // namespace velkstan::scan_e2e
