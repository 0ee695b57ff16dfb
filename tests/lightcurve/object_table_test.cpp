// Tables of many objects: rows grouped by their identifier in order of first
// appearance, each object's curve what a file of its rows alone gives, the
// objects not kept never stored, bands re-indexed to each object's own.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lightcurve/error.hpp"
#include "lightcurve/object_table.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/fits_writer.hpp"
#include "support/temp_dir.hpp"

namespace velkstan::lightcurve {
namespace {

// Objects "b", "a", "" and "c" interleaved, with a skipped row ("nan") and
// a flagged row for "a", a short row of "b" missing its value, a comment and
// a blank line.
constexpr const char* TABLE =
    "id,t,v,e,q\n"
    "b,1.0,10.5,0.1,0\n"
    "a,1.1,11.0,0.1,0\n"
    "# a comment\n"
    ",1.2,12.0,0.2,0\n"
    "a,1.3,nan,0.1,0\n"
    "b,1.4\n"
    "\n"
    "c,1.5,13.0,0.3,0\n"
    "a,1.6,11.5,0.1,4\n"
    "b,1.7,10.7,0.1,0\n"
    "a,1.8,11.8,0.1,0\n";

/// The rows of one object as a file of their own: the header and its lines, in table order.
std::string rowsOf(const std::string& table, const std::string& id) {
  std::string out;
  std::size_t start = 0;
  bool header = true;
  while (start < table.size()) {
    const std::size_t end = table.find('\n', start);
    const std::string line = table.substr(start, end - start);
    if (header || line.rfind(id + ",", 0) == 0) out += line + "\n";
    header = false;
    start = end + 1;
  }
  return out;
}

TextOptions columns() {
  TextOptions o;
  o.time.given = "t";
  o.value.given = "v";
  o.error.given = "e";
  o.quality.given = "q";
  return o;
}

void expectSameCurve(const LightCurve& got, const LightCurve& alone) {
  EXPECT_EQ(got.times, alone.times);
  EXPECT_EQ(got.values, alone.values);
  EXPECT_EQ(got.searchValues, alone.searchValues);
  EXPECT_EQ(got.errors.size(), alone.errors.size());
  EXPECT_EQ(got.rowsRead, alone.rowsRead);
  EXPECT_EQ(got.rowsSkipped, alone.rowsSkipped);
  EXPECT_EQ(got.rowsFlagged, alone.rowsFlagged);
  EXPECT_EQ(got.format, alone.format);
  EXPECT_EQ(got.timeColumn, alone.timeColumn);
  EXPECT_EQ(got.valueColumn, alone.valueColumn);
  EXPECT_EQ(got.errorColumn, alone.errorColumn);
}

TEST(ObjectTable, TextObjectsComeInFirstAppearanceEachAsItsRowsAlone) {
  const ObjectTable t = readObjectTable(TABLE, "t.csv", InputFormat::Detect, columns(), {}, ColumnChoice{"id"});
  EXPECT_EQ(t.ids, (std::vector<std::string>{"b", "a", "", "c"}));
  ASSERT_EQ(t.objects.size(), 4u);
  for (std::size_t p = 0; p < 4; ++p) {
    SCOPED_TRACE(t.ids[p]);
    EXPECT_EQ(t.objects[p].position, p);
    EXPECT_EQ(t.objects[p].id, t.ids[p]);
    // The empty identifier's rows start with ",", which rowsOf finds as the id "".
    const LightCurve alone = readTextTable(rowsOf(TABLE, t.ids[p]), "alone.csv", columns());
    expectSameCurve(t.objects[p].curve, alone);
  }
  EXPECT_EQ(t.objects[1].curve.rowsSkipped, 1u);  // "a" at 1.3
  EXPECT_EQ(t.objects[1].curve.rowsFlagged, 1u);  // "a" at 1.6
  EXPECT_EQ(t.objects[0].curve.rowsSkipped, 1u);  // "b"'s short row
}

TEST(ObjectTable, DefaultColumnsAreTheOthersThanTheIdentifiers) {
  struct Case {
    const char* table;
    const char* time;
    const char* value;
    const char* error;  // "" none
  };
  for (const Case& c : {Case{"id,t,v,e\na,1,2,3\na,2,3,4\n", "t", "v", "e"},
                        Case{"t,id,v,e\n1,a,2,3\n2,a,3,4\n", "t", "v", "e"},
                        Case{"t,v,e,id\n1,2,3,a\n2,3,4,a\n", "t", "v", "e"},
                        Case{"id,t,v\na,1,2\na,2,3\n", "t", "v", ""},
                        Case{"t,v,id\n1,2,a\n2,3,a\n", "t", "v", ""}}) {
    SCOPED_TRACE(c.table);
    const ObjectTable t = readObjectTable(c.table, "t.csv", InputFormat::Text, {}, {}, ColumnChoice{"id"});
    ASSERT_EQ(t.objects.size(), 1u);
    const LightCurve& curve = t.objects[0].curve;
    EXPECT_EQ(curve.timeColumn, c.time);
    EXPECT_EQ(curve.valueColumn, c.value);
    EXPECT_EQ(curve.errorColumn, c.error);
    EXPECT_EQ(curve.times, (std::vector<double>{1, 2}));
    EXPECT_EQ(curve.values, (std::vector<double>{2, 3}));
  }
}

TEST(ObjectTable, ObjectsNotKeptAreNeitherStoredNorParsed) {
  // "a" holds a field that is no number: only reading it would fail.
  const std::string table = std::string(TABLE) + "a,2.0,abc,0.1,0\n";
  const ObjectTable t = readObjectTable(table, "t.csv", InputFormat::Text, columns(), {}, ColumnChoice{"id"},
                                        [](std::size_t p) { return p % 2 == 0; });
  EXPECT_EQ(t.ids, (std::vector<std::string>{"b", "a", "", "c"}));
  ASSERT_EQ(t.objects.size(), 2u);
  EXPECT_EQ(t.objects[0].id, "b");
  EXPECT_EQ(t.objects[1].id, "");
  EXPECT_EQ(t.objects[1].position, 2u);
  EXPECT_THROW(readObjectTable(table, "t.csv", InputFormat::Text, columns(), {}, ColumnChoice{"id"}), ScanError);
}

TEST(ObjectTable, IdColumnByNumberAndTheColumnErrors) {
  const ObjectTable t = readObjectTable(TABLE, "t.csv", InputFormat::Text, columns(), {}, ColumnChoice{"1"});
  EXPECT_EQ(t.ids.size(), 4u);
  struct Case {
    const char* id;
    const char* message;
  };
  for (const Case& c : {Case{"objid", "t.csv has no column named \"objid\" for the object id (its columns are: id, t, v, e, q)"},
                        Case{"9", "t.csv has no column 9 for the object id (it has 5 columns)"}}) {
    try {
      readObjectTable(TABLE, "t.csv", InputFormat::Text, columns(), {}, ColumnChoice{c.id});
      ADD_FAILURE() << c.id;
    } catch (const ScanError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Usage);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ObjectTable, FileReadingMapsTheTableAndGivesTheSameObjects) {
  testing::TempDir dir;
  // Enough rows that the reader gives pages back behind it several times.
  std::string big = "id,t,v\n";
  for (int i = 0; i < 700000; ++i) {
    big += "obj" + std::to_string(i % 7) + "," + std::to_string(i) + ".5," + std::to_string(i % 13) + "\n";
  }
  dir.write("big.csv", big);
  TextOptions o;
  o.time.given = "t";
  o.value.given = "v";
  const ObjectTable fromFile = readObjectTableFile(dir.file("big.csv"), InputFormat::Detect, o, {}, ColumnChoice{"id"});
  const ObjectTable inMemory = readObjectTable(big, "big.csv", InputFormat::Detect, o, {}, ColumnChoice{"id"});
  ASSERT_EQ(fromFile.objects.size(), 7u);
  EXPECT_EQ(fromFile.ids, inMemory.ids);
  for (std::size_t p = 0; p < 7; ++p) {
    EXPECT_EQ(fromFile.objects[p].curve.times, inMemory.objects[p].curve.times);
    EXPECT_EQ(fromFile.objects[p].curve.values, inMemory.objects[p].curve.values);
  }
  EXPECT_TRUE(fromFile.stamp.has_value());
  EXPECT_THROW(readObjectTableFile(dir.file("none.csv"), InputFormat::Detect, o, {}, ColumnChoice{"id"}), ScanError);
}

TEST(ObjectTable, BandsAreReindexedToEachObjectsOwn) {
  LightCurve c;
  c.bandNames = {"g", "i", "r", "z"};
  c.bandOf = {2, 0, 2, 3, 0};  // r g r z g: no i
  keepOwnBands(c);
  EXPECT_EQ(c.bandNames, (std::vector<std::string>{"g", "r", "z"}));
  EXPECT_EQ(c.bandOf, (std::vector<std::uint16_t>{1, 0, 1, 2, 0}));
  // Names given out of order are sorted.
  LightCurve d;
  d.bandNames = {"r", "g"};
  d.bandOf = {0, 1, 0};
  keepOwnBands(d);
  EXPECT_EQ(d.bandNames, (std::vector<std::string>{"g", "r"}));
  EXPECT_EQ(d.bandOf, (std::vector<std::uint16_t>{1, 0, 1}));
  LightCurve none;
  none.bandNames = {"g"};
  keepOwnBands(none);
  EXPECT_TRUE(none.bandNames.empty());
}

/// A FITS table of an integer id column and a text id column with the rows given.
bool writeIdTable(const std::string& path, const std::vector<long>& numbers, const std::vector<std::string>& names,
                  const std::vector<double>& t, const std::vector<double>& v, const std::vector<long>& quality) {
  fitsfile* f = nullptr;
  int status = 0;
  const std::string bang = "!" + path;
  fits_create_file(&f, bang.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  char n1[] = "NUM", n2[] = "NAME", n3[] = "TIME", n4[] = "FLUX", n5[] = "QUALITY";
  char f1[] = "J", f2[] = "12A", f3[] = "D", f4[] = "D", f5[] = "J";
  char* ttype[] = {n1, n2, n3, n4, n5};
  char* tform[] = {f1, f2, f3, f4, f5};
  fits_create_tbl(f, BINARY_TBL, 0, 5, ttype, tform, nullptr, nullptr, &status);
  const auto rows = static_cast<LONGLONG>(t.size());
  std::vector<long> num = numbers, q = quality;
  std::vector<std::string> text = names;
  std::vector<char*> ptrs;
  for (std::string& s : text) ptrs.push_back(s.data());
  std::vector<double> tt = t, vv = v;
  fits_write_col(f, TLONG, 1, 1, 1, rows, num.data(), &status);
  fits_write_col(f, TSTRING, 2, 1, 1, rows, ptrs.data(), &status);
  fits_write_col(f, TDOUBLE, 3, 1, 1, rows, tt.data(), &status);
  fits_write_col(f, TDOUBLE, 4, 1, 1, rows, vv.data(), &status);
  fits_write_col(f, TLONG, 5, 1, 1, rows, q.data(), &status);
  fits_close_file(f, &status);
  return status == 0;
}

// The band column goes with each row to its object: every object holds the
// bands of its own rows, renumbered in byte order of their names, as its
// rows alone in a file of their own give them, with the rows of bands not
// kept counted for the object they belong to.
TEST(ObjectTable, EachObjectHoldsTheBandsOfItsOwnRows) {
  const std::string table =
      "id,t,v,band\n"
      "b,1.0,10.5,r\n"
      "a,1.1,11.0,z\n"
      "b,1.2,10.6,g\n"
      "a,1.3,11.2,r\n"
      "a,1.4,11.4,z\n"
      "b,1.5,10.2,u\n"
      "a,1.6,11.1,\n";
  for (const std::vector<std::string>& kept : {std::vector<std::string>{}, std::vector<std::string>{"r", "z"}}) {
    SCOPED_TRACE(kept.size());
    TextOptions o;
    o.time.given = "t";
    o.value.given = "v";
    o.noError = true;
    o.band.given = "band";
    o.bands = kept;
    const ObjectTable t = readObjectTable(table, "t.csv", InputFormat::Text, o, {}, ColumnChoice{"id"});
    ASSERT_EQ(t.objects.size(), 2u);
    for (const TableObject& object : t.objects) {
      SCOPED_TRACE(object.id);
      const LightCurve rows = readTextTable(rowsOf(table, object.id), "alone.csv", o);
      expectSameCurve(object.curve, rows);
      EXPECT_EQ(object.curve.bandNames, rows.bandNames);
      EXPECT_EQ(object.curve.bandOf, rows.bandOf);
      EXPECT_EQ(object.curve.rowsOtherBands, rows.rowsOtherBands);
      EXPECT_EQ(object.curve.bandColumn, "band");
    }
    if (kept.empty()) {
      EXPECT_EQ(t.objects[0].curve.bandNames, (std::vector<std::string>{"g", "r", "u"}));
      EXPECT_EQ(t.objects[0].curve.bandOf, (std::vector<std::uint16_t>{1, 0, 2}));
      EXPECT_EQ(t.objects[1].curve.bandNames, (std::vector<std::string>{"r", "z"}));
      EXPECT_EQ(t.objects[1].curve.rowsSkipped, 1u);  // the row without a band
    } else {
      EXPECT_EQ(t.objects[0].curve.rowsOtherBands, 2u);
      EXPECT_EQ(t.objects[0].curve.bandNames, (std::vector<std::string>{"r"}));
    }
  }

  // A FITS table read a chunk at a time: a text column as the band.
  testing::TempDir dir;
  ASSERT_TRUE(writeIdTable(dir.file("t.fits"), {42, 7, 42, 7, 42}, {"r", "g", "g", "g", ""}, {1, 2, 3, 4, 5},
                           {10, 20, 11, 21, 12}, {0, 0, 0, 0, 0}));
  FitsOptions f;
  f.time.given = "TIME";
  f.value.given = "FLUX";
  f.band.given = "NAME";
  const ObjectTable t = readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, f, ColumnChoice{"NUM"});
  ASSERT_EQ(t.objects.size(), 2u);
  EXPECT_EQ(t.objects[0].curve.bandNames, (std::vector<std::string>{"g", "r"}));
  EXPECT_EQ(t.objects[0].curve.bandOf, (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(t.objects[0].curve.rowsSkipped, 1u);
  EXPECT_EQ(t.objects[1].curve.bandNames, (std::vector<std::string>{"g"}));
  EXPECT_EQ(t.objects[1].curve.bandOf, (std::vector<std::uint16_t>{0, 0}));
}

TEST(ObjectTable, FitsObjectsByTextOrWholeNumberColumn) {
  testing::TempDir dir;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ASSERT_TRUE(writeIdTable(dir.file("t.fits"), {42, 7, 42, 7, 42, 9}, {"V 1", "x", "V 1", "x", "V 1", ""},
                           {1, 2, 3, 4, 5, 6}, {10, 20, nan, 21, 12, 30}, {0, 0, 0, 1, 0, 0}));
  FitsOptions o;
  o.time.given = "TIME";
  o.value.given = "FLUX";
  o.quality.given = "QUALITY";
  struct Case {
    const char* column;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{"NUM", {"42", "7", "9"}}, Case{"NAME", {"V 1", "x", ""}}}) {
    SCOPED_TRACE(c.column);
    const ObjectTable t = readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, o, ColumnChoice{c.column},
                                              [](std::size_t p) { return p != 2; });
    EXPECT_EQ(t.ids, c.ids);
    ASSERT_EQ(t.objects.size(), 2u);
    const LightCurve& first = t.objects[0].curve;
    EXPECT_EQ(first.times, (std::vector<double>{1, 5}));
    EXPECT_EQ(first.values, (std::vector<double>{10, 12}));
    EXPECT_EQ(first.rowsRead, 3u);
    EXPECT_EQ(first.rowsSkipped, 1u);
    EXPECT_EQ(first.format, "fits");
    const LightCurve& second = t.objects[1].curve;
    EXPECT_EQ(second.times, (std::vector<double>{2}));
    EXPECT_EQ(second.rowsRead, 2u);
    EXPECT_EQ(second.rowsFlagged, 1u);
  }
  EXPECT_THROW(readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, o, ColumnChoice{"TIME"}), ScanError);
  EXPECT_THROW(readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, o, ColumnChoice{"OBJ"}), ScanError);
}

TEST(ObjectTable, FitsRowsAreReadInChunksAndCountedAcrossThem) {
  testing::TempDir dir;
  // More rows than one chunk: rows of three objects in turn, row numbers
  // in messages counted over the whole table.
  constexpr long ROWS = 150000;
  std::vector<long> numbers(ROWS), quality(ROWS, 0);
  std::vector<std::string> names(ROWS);
  std::vector<double> t(ROWS), v(ROWS);
  for (long i = 0; i < ROWS; ++i) {
    numbers[static_cast<std::size_t>(i)] = i % 3;
    names[static_cast<std::size_t>(i)] = "o" + std::to_string(i % 3);
    t[static_cast<std::size_t>(i)] = static_cast<double>(i);
    v[static_cast<std::size_t>(i)] = static_cast<double>(i % 101);
  }
  v[99999] = std::numeric_limits<double>::infinity();  // row 100000, object 0
  ASSERT_TRUE(writeIdTable(dir.file("t.fits"), numbers, names, t, v, quality));
  FitsOptions o;
  o.time.given = "TIME";
  o.value.given = "FLUX";
  const ObjectTable t12 = readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, o, ColumnChoice{"NUM"},
                                              [](std::size_t p) { return p != 0; });
  EXPECT_EQ(t12.ids, (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_EQ(t12.objects.size(), 2u);
  for (const TableObject& obj : t12.objects) {
    SCOPED_TRACE(obj.id);
    ASSERT_EQ(obj.curve.size(), static_cast<std::size_t>(ROWS / 3));
    EXPECT_EQ(obj.curve.rowsRead, static_cast<std::size_t>(ROWS / 3));
    for (std::size_t k = 0; k < obj.curve.size(); ++k) {
      ASSERT_EQ(obj.curve.times[k], static_cast<double>(3 * k + obj.position));
    }
  }
  try {
    readObjectTableFile(dir.file("t.fits"), InputFormat::Detect, {}, o, ColumnChoice{"NAME"});
    ADD_FAILURE() << "read";
  } catch (const ScanError& e) {
    EXPECT_STREQ(e.what(), (dir.file("t.fits") + " row 100000, column FLUX: expected a number, found infinity").c_str());
  }
}


// Reading in pieces side by side: the same objects, numbering, rows, counts,
// bands and first error as one thread reading the rows in turn.

/// Doubles compared bit for bit, so that NaN errors compare too.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

void expectSameTable(const ObjectTable& got, const ObjectTable& one) {
  EXPECT_EQ(got.ids, one.ids);
  ASSERT_EQ(got.objects.size(), one.objects.size());
  for (std::size_t k = 0; k < one.objects.size(); ++k) {
    const TableObject& g = got.objects[k];
    const TableObject& o = one.objects[k];
    SCOPED_TRACE(o.id);
    EXPECT_EQ(g.id, o.id);
    EXPECT_EQ(g.position, o.position);
    EXPECT_TRUE(sameBits(g.curve.times, o.curve.times));
    EXPECT_TRUE(sameBits(g.curve.values, o.curve.values));
    EXPECT_EQ(g.curve.searchValues, o.curve.searchValues);
    EXPECT_TRUE(sameBits(g.curve.errors, o.curve.errors));
    EXPECT_EQ(g.curve.bandOf, o.curve.bandOf);
    EXPECT_EQ(g.curve.bandNames, o.curve.bandNames);
    EXPECT_EQ(g.curve.rowsRead, o.curve.rowsRead);
    EXPECT_EQ(g.curve.rowsSkipped, o.curve.rowsSkipped);
    EXPECT_EQ(g.curve.rowsFlagged, o.curve.rowsFlagged);
    EXPECT_EQ(g.curve.rowsOtherBands, o.curve.rowsOtherBands);
    EXPECT_EQ(g.curve.timeColumn, o.curve.timeColumn);
    EXPECT_EQ(g.curve.valueColumn, o.curve.valueColumn);
    EXPECT_EQ(g.curve.errorColumn, o.curve.errorColumn);
    EXPECT_EQ(g.curve.bandColumn, o.curve.bandColumn);
  }
}

/// Rows of objects in the ways that meet at the cuts between pieces: "a"
/// throughout, "b" in the first half only, "solo" in a short run of its own,
/// "late" only near the end; a comment or a blank line every few rows (two
/// in a row now and then), skipped rows (nan), flagged rows, rows of bands
/// not kept and rows without a band. `end` is the line end.
std::string joinsTable(const std::string& end) {
  std::string t = "# a survey" + end + "id,t,v,e,q,band" + end;
  const char* bands[] = {"r", "g", "z", "i", ""};
  for (int i = 0; i < 60; ++i) {
    std::string id = i < 30 && i % 2 == 1 ? "b" : "a";
    if (i >= 40 && i < 44) id = "solo";
    if (i >= 55 && i % 2 == 0) id = "late";
    const std::string value = i % 11 == 3 ? "nan" : std::to_string(10 + i % 7) + ".25";
    const std::string error = i % 13 == 5 ? "" : "0.0" + std::to_string(1 + i % 9);
    t += id + "," + std::to_string(i) + ".5," + value + "," + error + "," + (i % 17 == 8 ? "1" : "0") + "," +
         bands[(i * 7) % 5] + end;
    if (i % 5 == 2) t += "# between rows" + end;
    if (i % 9 == 4) t += end + "  " + end;
  }
  return t;
}

TEST(ObjectTablePieces, GiveWhatOneThreadGives) {
  TextOptions o = columns();
  o.band.given = "band";
  TextOptions onlyRZ = o;
  onlyRZ.bands = {"r", "z"};
  TextOptions plain;  // no header, default columns, no quality or bands
  struct Case {
    const char* name;
    std::string table;
    TextOptions options;
  };
  const std::vector<Case> cases = {
      {"LF", joinsTable("\n"), o},
      {"CR LF", joinsTable("\r\n"), o},
      {"lone CR", joinsTable("\r"), o},
      {"bands kept", joinsTable("\r\n"), onlyRZ},
      {"no line end at the end", "x,1,2\ny,2,3\nx,3,4", plain},
      {"smaller than the pieces", "x,1,2\n", plain},
      {"header only", "id,t,v,e,q,band\n", o},
      {"sorted by object", "k,1,5\nk,2,6\nk,3,7\nm,4,8\nm,5,9\nm,6,1\nn,7,2\n", plain},
  };
  const std::vector<KeepObject> keeps = {{}, [](std::size_t p) { return p % 2 == 1; }};
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < keeps.size(); ++k) {
      const ObjectTable one =
          readObjectTable(c.table, "t.csv", InputFormat::Text, c.options, {}, ColumnChoice{"1"}, keeps[k], 1);
      for (const std::size_t processors : {2u, 3u, 7u}) {
        SCOPED_TRACE(std::string(c.name) + (k == 0 ? ", every object" : ", odd positions") + ", " +
                     std::to_string(processors) + " pieces");
        expectSameTable(
            readObjectTable(c.table, "t.csv", InputFormat::Text, c.options, {}, ColumnChoice{"1"}, keeps[k], processors),
            one);
      }
    }
  }
  // What one thread gives is, in turn, each object's rows alone.
  const ObjectTable seven =
      readObjectTable(joinsTable("\n"), "t.csv", InputFormat::Text, o, {}, ColumnChoice{"id"}, {}, 7);
  EXPECT_EQ(seven.ids, (std::vector<std::string>{"a", "b", "solo", "late"}));
  EXPECT_EQ(seven.objects[3].curve.bandNames, (std::vector<std::string>{"z"}));  // its g row is skipped
  EXPECT_GT(seven.objects[0].curve.rowsSkipped + seven.objects[0].curve.rowsFlagged, 2u);
}

TEST(ObjectTablePieces, ReportTheFirstErrorInTableOrder) {
  // Bad rows of "b" near the start and of "c" near the end: the one met
  // first in table order is reported, its line counted over the whole table;
  // a bad row of an object not kept is not looked at.
  std::string table = "id,t,v\n";
  for (int i = 0; i < 80; ++i) {
    const std::string id = i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "c";
    std::string value = std::to_string(i) + ".5";
    if (i == 7) value = "bad";    // b, line 10
    if (i == 71) value = "1e39";  // c, line 81
    table += id + "," + std::to_string(i) + "," + value + (i % 4 == 0 ? "\r\n" : "\n");
    if (i % 10 == 0) table += "# note\n";
  }
  // Blank CR LF lines, two bytes each: some cuts fall between a CR and its LF.
  std::string blanks = "id,t,v\r\na,1,2\r\n";
  for (int i = 0; i < 200; ++i) blanks += "\r\n";
  blanks += "a,2,x\r\n";
  struct Case {
    std::string table;
    KeepObject keep;
    const char* message;
  };
  const std::vector<Case> cases = {
      {table, {}, "t.csv line 10, column 3: expected a number, found \"bad\""},
      {table, [](std::size_t p) { return p != 1; },
       "t.csv line 81, column 3: the value \"1e39\" is beyond the single-precision range"},
      {blanks, {}, "t.csv line 203, column 3: expected a number, found \"x\""},
      {blanks, [](std::size_t) { return true; }, "t.csv line 203, column 3: expected a number, found \"x\""},
  };
  TextOptions o;
  o.time.given = "t";
  o.value.given = "v";
  for (const Case& c : cases) {
    for (const std::size_t processors : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(std::to_string(processors) + " pieces, " + c.message);
      try {
        readObjectTable(c.table, "t.csv", InputFormat::Text, o, {}, ColumnChoice{"id"}, c.keep, processors);
        ADD_FAILURE() << "read";
      } catch (const ScanError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(ObjectTablePieces, TooManyBandsOverThePiecesIsTheOneThreadError) {
  // No piece alone holds more bands than an observation's index tells apart;
  // the table does.
  std::string table = "id,t,v,band\n";
  for (int i = 0; i <= 65536; ++i) table += "o" + std::to_string(i % 3) + "," + std::to_string(i) + ",1,b" + std::to_string(i) + "\n";
  TextOptions o;
  o.band.given = "band";
  for (const std::size_t processors : {1u, 3u}) {
    SCOPED_TRACE(processors);
    try {
      readObjectTable(table, "t.csv", InputFormat::Text, o, {}, ColumnChoice{"id"}, {}, processors);
      ADD_FAILURE() << "read";
    } catch (const ScanError& e) {
      EXPECT_STREQ(e.what(), "t.csv: the band column holds more than 65536 different bands");
    }
  }
}

TEST(ObjectTablePieces, AMappedTableReadOnSeveralThreads) {
  // Several mebibytes, so that the file is cut into pieces; CR LF line ends.
  testing::TempDir dir;
  std::string big = "id,t,v\r\n";
  for (int i = 0; i < 400000; ++i) {
    big += "obj" + std::to_string((i * 7919L) % 1009) + "," + std::to_string(i) + ".5," + std::to_string(i % 13) + "\r\n";
  }
  dir.write("big.csv", big);
  TextOptions o;
  o.time.given = "t";
  o.value.given = "v";
  const KeepObject everyThird = [](std::size_t p) { return p % 3 == 0; };
  for (const KeepObject& keep : {KeepObject{}, everyThird}) {
    const ObjectTable one = readObjectTableFile(dir.file("big.csv"), InputFormat::Detect, o, {}, ColumnChoice{"id"}, keep, 1);
    const ObjectTable four = readObjectTableFile(dir.file("big.csv"), InputFormat::Detect, o, {}, ColumnChoice{"id"}, keep, 4);
    EXPECT_EQ(one.ids.size(), 1009u);
    expectSameTable(four, one);
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
