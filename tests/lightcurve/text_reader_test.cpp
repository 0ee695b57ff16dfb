// The text-table reader: line ends, delimiters, comments, header rows,
// columns by number and name, missing rows, and the exact error sentences.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lightcurve/reader.hpp"

namespace velkstan::lightcurve {
namespace {

LightCurve read(std::string_view bytes, TextOptions options = {}) { return readTextTable(bytes, "obs.csv", options); }

/// The sentence readTextTable throws for `bytes`, or "" when it reads them.
std::string errorOf(std::string_view bytes, TextOptions options = {}) {
  try {
    readTextTable(bytes, "obs.csv", options);
  } catch (const ScanError& e) {
    return e.what();
  }
  return "";
}

TextOptions columns(std::string time, std::string value, std::string error = "") {
  TextOptions o;
  o.time.given = std::move(time);
  o.value.given = std::move(value);
  o.error.given = std::move(error);
  return o;
}

// One table, written with every line end and separator a file may have,
// reads as the same three observations.
TEST(TextReader, LineEndsAndSeparatorsGiveTheSameTable) {
  const struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"LF", "1 10\n2 20\n3 30\n"},
      {"CR LF", "1 10\r\n2 20\r\n3 30\r\n"},
      {"CR", "1 10\r2 20\r3 30\r"},
      {"mixed ends, no final end", "1 10\r\n2 20\r3 30"},
      {"tabs", "1\t10\n2\t20\n3\t30\n"},
      {"runs of blanks, leading blanks", "   1     10  \n 2 \t 20\n3 30\n"},
      {"commas", "1,10\n2,20\n3,30\n"},
      {"commas with blanks", "1 , 10\n2, 20\n3 ,30\n"},
      {"semicolons", "1;10\n2;20\n3;30\n"},
      {"comments and blank lines", "# made by hand\n\n% matlab style\n1 10\n   \n# middle\n2 20\n\n3 30\n\n"},
      {"quoted CSV fields", "\"1\",\"10\"\n\"2\",\"20\"\n\"3\",\"30\"\n"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "1,10\n2,20\n3,30\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LightCurve curve = read(c.bytes);
    EXPECT_EQ(curve.times, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(curve.values, (std::vector<double>{10, 20, 30}));
    EXPECT_TRUE(curve.errors.empty());
    EXPECT_EQ(curve.rowsSkipped, 0u);
  }
}

// A header row is found when no field of the first data line is a number.
TEST(TextReader, HeaderRowDetectedAndColumnsByName) {
  const LightCurve curve = read("time,flux,err\n5,1.5,0.1\n6,2.5,0.2\n", columns("time", "FLUX", "err"));
  EXPECT_EQ(curve.times, (std::vector<double>{5, 6}));
  EXPECT_EQ(curve.values, (std::vector<double>{1.5, 2.5}));
  EXPECT_EQ(curve.errors, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(curve.timeColumn, "time");
  EXPECT_EQ(curve.valueColumn, "flux");
  EXPECT_EQ(curve.errorColumn, "err");

  // Columns chosen out of order, by name or number.
  const LightCurve swapped = read("mag jd\n12.5 2450000.5\n12.7 2450001.5\n", columns("jd", "1"));
  EXPECT_EQ(swapped.times, (std::vector<double>{2450000.5, 2450001.5}));
  EXPECT_EQ(swapped.values, (std::vector<double>{12.5, 12.7}));

  // The last comment before the data names the columns when it has as many fields.
  const LightCurve commented = read("# HJD  MAG  ERR\n1 12 0.1\n2 13 0.1\n", columns("hjd", "mag"));
  EXPECT_EQ(commented.values, (std::vector<double>{12, 13}));

  // A byte-order mark is no part of the first name, nor does it hide a comment.
  EXPECT_EQ(read("\xEF\xBB\xBFtime,flux\n5,1.5\n6,2.5\n", columns("time", "flux")).timeColumn, "time");
  EXPECT_EQ(read("\xEF\xBB\xBF# t m\n1 12\n2 13\n", columns("t", "m")).values, (std::vector<double>{12, 13}));
}

TEST(TextReader, HeaderModesForcedByOptions) {
  TextOptions present;
  present.header = HeaderMode::Present;
  // A header row that looks like numbers is still taken as one.
  EXPECT_EQ(read("1 2\n3 4\n5 6\n", present).times, (std::vector<double>{3, 5}));
  TextOptions absent;
  absent.header = HeaderMode::Absent;
  EXPECT_EQ(errorOf("t v\n1 2\n", absent), "obs.csv line 1, column 1: expected a number, found \"t\"");
}

// Three columns give an error column by default; --no-error or a
// two-column table gives none.
TEST(TextReader, ThirdColumnIsTheErrorByDefault) {
  const LightCurve jd = read("2459000.123 12.1 0.02\n2459000.456 12.3 0.03\n");
  EXPECT_EQ(jd.times, (std::vector<double>{2459000.123, 2459000.456}));
  EXPECT_EQ(jd.errors, (std::vector<double>{0.02, 0.03}));
  EXPECT_EQ(jd.errorColumn, "3");
  TextOptions noError;
  noError.noError = true;
  EXPECT_TRUE(read("1 2 3\n4 5 6\n", noError).errors.empty());
  // An error missing from a row is NaN; the row is kept.
  const LightCurve partial = read("1 2 0.5\n3 4\n5 6 nan\n");
  ASSERT_EQ(partial.errors.size(), 3u);
  EXPECT_EQ(partial.errors[0], 0.5);
  EXPECT_TRUE(std::isnan(partial.errors[1]));
  EXPECT_TRUE(std::isnan(partial.errors[2]));
}

// Rows without a time or a value are skipped and counted, never mis-paired.
TEST(TextReader, MissingTimesAndValuesSkipRows) {
  const LightCurve curve = read("t,v\n1,10\n2,\n,30\n4,NaN\n5,nan\n6,null\n7,NA\n8,-nan\n9\n10,100\n");
  EXPECT_EQ(curve.times, (std::vector<double>{1, 10}));
  EXPECT_EQ(curve.values, (std::vector<double>{10, 100}));
  EXPECT_EQ(curve.rowsSkipped, 8u);
  EXPECT_EQ(curve.rowsRead, 10u);
}

TEST(TextReader, DuplicateTimesAreKept) {
  EXPECT_EQ(read("1 5\n1 6\n1 7\n").times, (std::vector<double>{1, 1, 1}));
}

// Number forms: sign, exponent with E, e, D or d, a leading point.
TEST(TextReader, NumberForms) {
  const LightCurve curve = read("+1.5 -2e3\n.5 1.0D+02\n-0.25 3d-1\n1E1 +.5\n");
  EXPECT_EQ(curve.times, (std::vector<double>{1.5, 0.5, -0.25, 10}));
  EXPECT_EQ(curve.values, (std::vector<double>{-2000, 100, 0.3, 0.5}));
}

// The value the search receives is the text rounded once to single
// precision (as strtof rounds it), not the double rounded again.
TEST(TextReader, SearchValueIsRoundedOnceFromTheText) {
  // 1.00000005960464477539062500000001 lies just above the midpoint between
  // 1 and the next single 1 + 2^-23: once-rounded it is 1 + 2^-23, but the
  // double nearest to it is the midpoint itself, which rounds to even (1.0).
  const char* text = "1.00000005960464477539062500000001";
  const LightCurve curve = read(std::string("0 ") + text + "\n1 2\n");
  EXPECT_EQ(std::bit_cast<std::uint32_t>(curve.searchValues[0]), std::bit_cast<std::uint32_t>(std::strtof(text, nullptr)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(curve.searchValues[0]), 0x3F800001u);
  EXPECT_EQ(static_cast<float>(curve.values[0]), 1.0f);
}

// Each malformed field names file, line, column and what was found.
TEST(TextReader, MalformedFieldsNameLineAndColumn) {
  const struct Case {
    const char* bytes;
    const char* message;
  } cases[] = {
      {"1 2\n2 abc\n", "obs.csv line 2, column 2: expected a number, found \"abc\""},
      {"t,v\n1,2\n\n# note\nx1,2\n", "obs.csv line 5, column 1: expected a number, found \"x1\""},
      {"1 2\r\n2 3\r\n3 4..5\r\n", "obs.csv line 3, column 2: expected a number, found \"4..5\""},
      {"1 2\r2 3\r3 inf\r", "obs.csv line 3, column 2: expected a number, found \"inf\""},
      {"1 2 0.1\n2 3 oops\n", "obs.csv line 2, column 3: expected a number, found \"oops\""},
      {"1 2\n2 1e40\n", "obs.csv line 2, column 2: the value \"1e40\" is beyond the single-precision range"},
      {"1 2\n2 3\x01\n", "obs.csv line 2, column 2: expected a number, found \"3\\x01\""},
      // A field that is there must be a number however short its row.
      {"1 2\nabc\n3 4\n", "obs.csv line 2, column 1: expected a number, found \"abc\""},
      {"1,2\n3,4\n5;6\n", "obs.csv line 3, column 1: expected a number, found \"5;6\""},
      {"1 2 0.1\n2 3 inf\n", "obs.csv line 2, column 3: expected a number, found \"inf\""},
      {"1 2\n2 12345678901234567890123456789012345678901234567890x\n",
       "obs.csv line 2, column 2: expected a number, found \"1234567890123456789012345678901234567890...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(errorOf(c.bytes), c.message);
  }
}

TEST(TextReader, UnknownColumnsAreUsageErrors) {
  EXPECT_EQ(errorOf("time,flux\n1,2\n", columns("time", "mag")),
            "obs.csv has no column named \"mag\" for the value (its columns are: time, flux)");
  EXPECT_EQ(errorOf("1 2\n3 4\n", columns("jd", "2")),
            "obs.csv has no header row naming its columns, so the time column \"jd\" cannot be found: give its "
            "number instead");
  EXPECT_EQ(errorOf("1 2\n", columns("0", "2")),
            "the time column \"0\" is not a column number (columns are counted from 1)");
  // A number beyond the most fields among the first data lines (the header
  // one of them) is no column; a short first row does not hide one.
  EXPECT_EQ(errorOf("1 2 3\n4 5 6\n", columns("1", "99")), "obs.csv has no column 99 for the value (it has 3 columns)");
  EXPECT_EQ(errorOf("1 2\n", columns("99999999999999999999999", "2")),
            "obs.csv has no column 99999999999999999999999 for the time (it has 2 columns)");
  EXPECT_EQ(errorOf("t v\n1 2\n", columns("1", "2", "3")), "obs.csv has no column 3 for the error (it has 2 columns)");
  EXPECT_EQ(read("t v\n1 2 0.5\n3 4 0.5\n", columns("1", "2", "3")).errors, (std::vector<double>{0.5, 0.5}));
  const LightCurve shortFirst = read("1 12\n2 13 0.5\n", columns("1", "2", "3"));
  EXPECT_TRUE(std::isnan(shortFirst.errors[0]));
  EXPECT_EQ(shortFirst.errors[1], 0.5);
  try {
    readTextTable("a,b\n1,2\n", "x", columns("a", "c"));
    FAIL();
  } catch (const ScanError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Usage);
    EXPECT_EQ(e.exitStatus(), 2);
  }
}

TEST(TextReader, ForcedDelimiter) {
  TextOptions tab;
  tab.delimiter = '\t';
  // With tabs forced, an empty field between two tabs is a missing value.
  const LightCurve curve = read("1\t\t5\n2\t20\t6\n", tab);
  EXPECT_EQ(curve.times, (std::vector<double>{2}));
  EXPECT_EQ(curve.rowsSkipped, 1u);
  TextOptions pipe;
  pipe.delimiter = '|';
  EXPECT_EQ(read("1|2\n3|4\n", pipe).values, (std::vector<double>{2, 4}));
  // The characters that start a comment or quote a field cannot separate fields.
  for (const char c : {'#', '%', '"'}) {
    TextOptions refused;
    refused.delimiter = c;
    EXPECT_EQ(errorOf("1 2\n", refused), delimiterProblem(c));
    EXPECT_NE(delimiterProblem(c), "");
  }
  EXPECT_EQ(delimiterProblem('|'), "");
}

TEST(TextReader, EmptyInputsReadNoRows) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("\n\n"), std::string_view("# only\n"),
                                 std::string_view("time mag\n")}) {
    const LightCurve curve = read(bytes);
    EXPECT_EQ(curve.size(), 0u);
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
