// Free-format number input: the text-line layer of a file (512-byte
// blocks, CR LF line ends, Ctrl-Z) and of the console (LF or CR LF, at most 131
// characters), the scanning of fields and separators, the conversion of a
// field to a REAL, the end of the data and the failures with their codes.
// Expected REAL bits come from tests/tools/gen_free_format_values.py (exact
// rational arithmetic and struct), never from this code. Stored values are
// shown as "%.9g", which tells every two REALs apart.
#include "textio/free_format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/fake_host.hpp"
#include "textio/failures.hpp"
#include "textio/units.hpp"
#include "support/file_units.hpp"

#include "support/failures.hpp"

namespace velkstan {
namespace {

using testing::DATA_UNIT;

using testing::FakeHost;

constexpr const char* DATA_NAME = "OBS.DAT";
constexpr std::uint32_t SENTINEL_BITS = 0x7FC0DEADu;  // a NaN no field can give

float realFromBits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

// A TextIo on an in-memory host; the data file is OBS.DAT on unit 4.
struct Rig {
  FakeHost host;
  TextIo io{host, ""};
  FreeFormatReader reader{io};

  void openData(std::string bytes) {
    host.files[DATA_NAME].bytes = std::move(bytes);
    openUnit(io, DATA_UNIT, DATA_NAME, true);
  }
  UnitRecord& dataUnit() { return *io.findUnit(DATA_UNIT, true); }
  ConsoleLineState consoleState() { return io.console().state(); }
  void setConsoleState(ConsoleLineState s) { io.console().setState(s); }
};

std::string show(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

// One read statement of at most `items` items: "1 N 3 E" for Stored 1.0, a
// null, Stored 3.0 and EndOfData. endRead is called unless EndOfData came. A
// null or the end of data that wrote the target shows as "N!" or "E!".
std::string readStatement(Rig& rig, std::int16_t unit, bool hasEndBranch, std::size_t items) {
  rig.reader.beginRead(unit, hasEndBranch);
  std::string out;
  for (std::size_t i = 0; i < items; ++i) {
    float target = realFromBits(SENTINEL_BITS);
    const ReadResult r = rig.reader.readReal(target);
    if (!out.empty()) out += ' ';
    const bool untouched = bitsOf(target) == SENTINEL_BITS;
    switch (r) {
      case ReadResult::Stored:
        out += show(target);
        break;
      case ReadResult::Null:
        out += untouched ? "N" : "N!";
        break;
      case ReadResult::EndOfData:
        out += untouched ? "E" : "E!";
        return out;
    }
  }
  rig.reader.endRead();
  return out;
}

// The data file holds `text`; one statement with the end-of-data branch.
std::string readFile(std::string text, std::size_t items) {
  Rig rig;
  rig.openData(std::move(text));
  return readStatement(rig, DATA_UNIT, true, items);
}

struct ExpectedFailure {
  std::uint16_t code;
  std::uint16_t status;
  std::string_view message;
  std::uint16_t unit;
};
constexpr ExpectedFailure FILE_FORMAT{1236, 14, "Data format error in file OBS.DAT", 4};
constexpr ExpectedFailure FILE_LIST_1281{1281, 17, "List directed error in file OBS.DAT", 4};
constexpr ExpectedFailure FILE_LIST_1282{1282, 17, "List directed error in file OBS.DAT", 4};
constexpr ExpectedFailure FILE_LIST_1283{1283, 17, "List directed error in file OBS.DAT", 4};
constexpr ExpectedFailure USER_FORMAT{1236, 14, "Data format error in file USER", 0};
constexpr ExpectedFailure USER_TOO_LONG{1273, 14, "Data format error in file USER", 0};
constexpr ExpectedFailure USER_END{1298, 3, "Operation error in file USER", 0};

// Runs `action`, which must end with this unit failure (code, status, the
// message bytes with their length, the unit's number).
template <class Action>
void expectFailure(Action action, const ExpectedFailure& expected) {
  const Failure failure = velkstan::testing::failureOf(action);
  EXPECT_EQ(failure.code(), expected.code);
  EXPECT_EQ(failure.status(), expected.status);
  EXPECT_EQ(failure.message(), expected.message);
  EXPECT_EQ(failure.unit(), expected.unit);
}

void expectFileFailure(std::string text, std::size_t items, const ExpectedFailure& expected) {
  Rig rig;
  rig.openData(std::move(text));
  expectFailure([&] { readStatement(rig, DATA_UNIT, true, items); }, expected);
}

// The characters of the unit's current line up to the request that is not a
// character; `end` receives that request.
std::string takeLine(Rig& rig, UnitRecord& unit, LineRequest& end) {
  std::string line;
  char c = 0;
  while ((end = requestCharacter(rig.io, unit, c)) == LineRequest::Char) line += c;
  return line;
}

// ---------------------------------------------------------------------------
// convertField

struct ConvertCase {
  std::string_view field;
  std::uint32_t bits;
};

// Plain forms of a number: sign, point, exponent letters E e D d, the E
// inserted before an inner minus. Bits from gen_free_format_values.py.
TEST(FreeFormatConvert, PlainForms) {
  const ConvertCase cases[] = {
      {"5", 0x40A00000u},     {".5", 0x3F000000u},    {"5.", 0x40A00000u},     {"+5", 0x40A00000u},
      {"-5", 0xC0A00000u},    {"0.1", 0x3DCCCCCDu},   {"1.5-3", 0x3AC49BA6u},  {"-1-3", 0xBA83126Fu},
      {"1.5E-3", 0x3AC49BA6u}, {"1.5e-3", 0x3AC49BA6u}, {"1e2", 0x42C80000u},   {"1D2", 0x42C80000u},
      {"1d+2", 0x42C80000u},  {"1d-3", 0x3A83126Fu},  {"1.0", 0x3F800000u},    {"2.5", 0x40200000u},
      {"1E-0000000000000000000000005", 0x3727C5ACu},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.field);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField(c.field, value));
    EXPECT_EQ(bitsOf(value), c.bits);
  }
}

// A mantissa without a nonzero digit is +0.0 whatever the sign and exponent:
// the sign bit of the stored zero is clear.
TEST(FreeFormatConvert, ZeroMantissaIsPositiveZero) {
  for (std::string_view field : {"-0.0", "0", "-0", ".", "-", "+", "E5", "D5", "-.E-7", "0E99999", "-000.000"}) {
    SCOPED_TRACE(field);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField(field, value));
    EXPECT_EQ(bitsOf(value), 0x00000000u);
  }
}

// The REAL range: the largest double that rounds to a finite REAL is the
// limit; a magnitude below the smallest normal REAL gives a denormal or zero.
TEST(FreeFormatConvert, RangeLimitsAndDenormals) {
  const ConvertCase cases[] = {
      {"3.4028235E38", 0x7F7FFFFFu},
      {"-3.4028235E38", 0xFF7FFFFFu},
      {"3.40282356E38", 0x7F7FFFFFu},
      {"3.4028235677973362E38", 0x7F7FFFFFu},  // REAL_INPUT_LIMIT itself
      {"1E+38", 0x7E967699u},
      {"100000000000000000000000000000000000000", 0x7E967699u},
      {"1.17549435E-38", 0x00800000u},  // the smallest normal REAL
      {"1E-40", 0x000116C2u},
      {"-1E-40", 0x800116C2u},
      {"1.4E-45", 0x00000001u},  // the smallest denormal
      {"8E-46", 0x00000001u},
      {"7E-46", 0x00000000u},  // below half the smallest denormal
      {"1E-50", 0x00000000u},
      {"1E-400", 0x00000000u},
      {"1E-99999999999999999999", 0x00000000u},  // the exponent saturates at 32767
      // The power of ten is that of the last kept digit: 1.23e-45 and 1.23e-46.
      {"123456789012345678E-62", 0x00000001u},
      {"123456789012345678E-63", 0x00000000u},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.field);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField(c.field, value));
    EXPECT_EQ(bitsOf(value), c.bits);
  }
}

// Beyond REAL_INPUT_LIMIT, and every text that is not a number: false, and
// the value is left as it was.
TEST(FreeFormatConvert, RejectedFields) {
  for (std::string_view field : {"1.5+3", "1.5E", "E", "e", "1-", "1--3", "3.5E38", "3.4028235677973366E38",
                                 "1E39", "-1E39", "1E400", "1E99999999999999999999", "1.2.3", "1e5.0", "abc",
                                 "1.0\n", "1\r", "(1.0,2.0)", "1,0", "0x10", "1E+-2", "1 2", "++1"}) {
    SCOPED_TRACE(field);
    float value = realFromBits(SENTINEL_BITS);
    EXPECT_FALSE(convertField(field, value));
    EXPECT_EQ(bitsOf(value), SENTINEL_BITS);
  }
}

// A field holds at most 132 characters: 131 and 132 convert, 133 and more are
// rejected whatever they hold, so a long text is never cut to a number.
TEST(FreeFormatConvert, FieldCapacity) {
  for (std::size_t length : {std::size_t{131}, std::size_t{132}}) {
    SCOPED_TRACE(length);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField("1.5" + std::string(length - 5, '0') + "-3", value));
    EXPECT_EQ(bitsOf(value), 0x3AC49BA6u);  // 1.5E-3, with the E inserted
  }
  // Regression: a field over 263 characters was cut, so the "x" went unseen and
  // the text read as 1.0.
  for (const std::string& field : {"1." + std::string(131, '0'), "1." + std::string(300, '0') + "x",
                                   "-" + std::string(140, '5')}) {
    SCOPED_TRACE(field.size());
    float value = realFromBits(SENTINEL_BITS);
    EXPECT_FALSE(convertField(field, value));
    EXPECT_EQ(bitsOf(value), SENTINEL_BITS);
  }
}

// The significand is the first 18 significant digits; further digits are
// dropped, not rounded, and digits before the point still count for the
// magnitude: 22 digits give about 1.2e21, not 1.2e17.
TEST(FreeFormatConvert, EighteenSignificantDigits) {
  const ConvertCase cases[] = {
      {"1234567890123456789012", 0x6285DA24u},
      {"1234567890123456780000", 0x6285DA24u},
      {"1234567890123456789999", 0x6285DA24u},
      {"0001234567890123456789012", 0x6285DA24u},  // leading zeros are not significant
      {"123456789012345678", 0x5BDB4DA6u},
      {"1234567890123456789", 0x5D891088u},
      {"12345678901234567890123456789E-20", 0x4CEB79A3u},
      {"0.0000000001E48", 0x7E967699u},  // the point adjustment and the exponent add up
      {"0.000000000000000000000000000000000000000000000001E10", 0x006CE3EEu},
      // T = 1.00000005960464488 is the largest 18-digit value whose REAL is
      // 1.0; T + 1 unit gives 0x3F800001. A 19th digit 9 is dropped.
      {"1.00000005960464488", 0x3F800000u},
      {"1.00000005960464489", 0x3F800001u},
      {"1.000000059604644889", 0x3F800000u},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.field);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField(c.field, value));
    EXPECT_EQ(bitsOf(value), c.bits);
  }
}

// The exact product is rounded to a 64-bit significand, then to double, then
// to REAL. Each field below gives other bits when a step is skipped.
TEST(FreeFormatConvert, RoundsThreeTimesInOrder) {
  const ConvertCase cases[] = {
      // Just above the REAL tie 1 + 2^-24, within half a double ulp: the double
      // is the tie and goes to the even REAL 1.0 (once rounded: 0x3F800001).
      {"1.00000005960464478", 0x3F800000u},
      // Just above a double tie next to a REAL tie, within half a 64-bit ulp:
      // rounded to 64 bits first it goes down to 0x3E800002; rounded straight
      // to double (strtod) it would give 0x3E800003.
      {"250000074505805997E-18", 0x3E800002u},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.field);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_TRUE(convertField(c.field, value));
    EXPECT_EQ(bitsOf(value), c.bits);
  }
}

// ---------------------------------------------------------------------------
// readReal on a data file: fields, separators, nulls, repeats, the slash

// Each conversion case also goes through the reader from a data file line.
TEST(FreeFormatScan, ConversionThroughTheReader) {
  const ConvertCase cases[] = {
      {"5", 0x40A00000u},     {".5", 0x3F000000u},    {"5.", 0x40A00000u},    {"+5", 0x40A00000u},
      {"1.5-3", 0x3AC49BA6u}, {"1e2", 0x42C80000u},   {"1D2", 0x42C80000u},   {"1d+2", 0x42C80000u},
      {".", 0x00000000u},     {"-", 0x00000000u},     {"E5", 0x00000000u},    {"-0.0", 0x00000000u},
      {"3.4028235E38", 0x7F7FFFFFu}, {"1E-40", 0x000116C2u}, {"1E-50", 0x00000000u},
      {"1234567890123456789012", 0x6285DA24u}, {"(5)", 0x40A00000u}, {"( 1.5 )", 0x3FC00000u},
      {"(2.5)", 0x40200000u},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.field);
    Rig rig;
    rig.openData(std::string(c.field) + "\r\n");
    rig.reader.beginRead(DATA_UNIT, true);
    float value = realFromBits(SENTINEL_BITS);
    ASSERT_EQ(rig.reader.readReal(value), ReadResult::Stored);
    EXPECT_EQ(bitsOf(value), c.bits);
    rig.reader.endRead();
  }
}

// A field that is not a number, or beyond the REAL range, fails with 1236,
// class 14, naming the data file; nothing is stored.
TEST(FreeFormatScan, BadFieldFails1236) {
  for (std::string_view field : {"1.5+3", "1.5E", "3.5E38", "1E400", "abc", "(1.0,2.0)", "1.2.3", "E"}) {
    SCOPED_TRACE(field);
    Rig rig;
    rig.openData(std::string(field) + "\r\n");
    rig.reader.beginRead(DATA_UNIT, true);
    float value = realFromBits(SENTINEL_BITS);
    expectFailure([&] { rig.reader.readReal(value); }, FILE_FORMAT);
    EXPECT_EQ(bitsOf(value), SENTINEL_BITS);
  }
}

struct ScanCase {
  std::string_view text;
  std::size_t items;
  std::string_view expected;
};

// Separators: blanks with at most one comma among them are one separator, two
// commas enclose a null, a comma at the start of a statement makes a null, a
// line end acts as a blank, a tab as a blank.
TEST(FreeFormatScan, SeparatorsAndNulls) {
  const ScanCase cases[] = {
      {"1.0,,3.0\r\n", 4, "1 N 3 E"},
      {"1.0,,3.0\r\n", 3, "1 N 3"},
      {"1.0 , 2.0\r\n", 3, "1 2 E"},
      {"1.0 , , 3.0\r\n", 4, "1 N 3 E"},
      {"1.0\r\n,2.0\r\n", 3, "1 2 E"},      // the comma joins the line-end blank
      {"1.0,\r\n,2.0\r\n", 4, "1 N 2 E"},   // a comma on each side of the line end
      {",5\r\n", 3, "N 5 E"},               // the statement starts after a comma
      {" , 5\r\n", 3, "N 5 E"},
      {"1.0\t2.0\t,\t3.0\r\n", 4, "1 2 3 E"},
      {"\t\t7\t\r\n", 2, "7 E"},
      {"1.0\r\n2.0 3.0\r\n4.0\r\n", 5, "1 2 3 4 E"},  // pairs split over lines
      {"\r\n   \r\n1.0\r\n\r\n\t\r\n2.0\r\n", 3, "1 2 E"},  // blank lines skipped
      {"1 2,", 3, "1 2 E"},
      {"1 2,,", 4, "1 2 N E"},
      {"", 1, "E"},
      {"\r\n  \r\n\t\r\n", 1, "E"},
      {"1.0 2.0\r\n3.0\r\n", 4, "1 2 3 E"},  // a time without its value
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(readFile(std::string(c.text), c.items), c.expected);
  }
}

// «r*c» gives r items c; «r*» before a separator gives r nulls; the count is
// optionally signed decimal digits or base#digits (base 2..36), in 1..65536.
TEST(FreeFormatScan, RepeatCounts) {
  const ScanCase cases[] = {
      {"3*2.5\r\n", 4, "2.5 2.5 2.5 E"},
      {"2* 7\r\n", 4, "N N 7 E"},
      {"2*,7\r\n", 4, "N N 7 E"},
      {"2*\r\n7\r\n", 4, "N N 7 E"},
      {"1 2*3 4\r\n", 5, "1 3 3 4 E"},
      {"+2*5\r\n", 3, "5 5 E"},
      {"2#11*4\r\n", 4, "4 4 4 E"},
      {"16#a*1\r\n", 11, "1 1 1 1 1 1 1 1 1 1 E"},
      {"36#Z*0\r\n", 1, "0"},
      {"3*(1.5)\r\n", 4, "1.5 1.5 1.5 E"},
      {"2*5\r\n", 1, "5"},  // a count still running ends with its statement
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(readFile(std::string(c.text), c.items), c.expected);
  }
}

// The largest count, 65536, and the count left over after the statement.
TEST(FreeFormatScan, RepeatCountLimit) {
  Rig rig;
  rig.openData("65536*1.5 2\r\n");
  rig.reader.beginRead(DATA_UNIT, true);
  float value = 0.0f;
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(rig.reader.readReal(value), ReadResult::Stored);
    ASSERT_EQ(value, 1.5f);
  }
  ASSERT_EQ(rig.reader.readReal(value), ReadResult::Stored);
  EXPECT_EQ(value, 2.0f);
  EXPECT_EQ(rig.reader.readReal(value), ReadResult::EndOfData);
}

// A statement does not inherit the previous one's repeat count or slash.
TEST(FreeFormatScan, StatementStateDoesNotCarryOver) {
  Rig rig;
  rig.openData("3*5 9\r\n7 /\r\n8\r\n");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 1), "5");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "7 N");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "8 E");
}

// «*5» (empty count), «0*», «65537*», «-2*», a bad digit for the base, a base
// outside 2..36: 1283. A second count in one field: 1282. An asterisk in a
// parenthesised field: 1281. A non-empty quoted field: 1283.
TEST(FreeFormatScan, RepeatAndQuoteFailures) {
  const struct {
    std::string_view text;
    const ExpectedFailure* failure;
  } cases[] = {
      {"*5\r\n", &FILE_LIST_1283},      {"0*5\r\n", &FILE_LIST_1283},   {"65537*5\r\n", &FILE_LIST_1283},
      {"-2*5\r\n", &FILE_LIST_1283},    {"1.5*2\r\n", &FILE_LIST_1283}, {"2#12*5\r\n", &FILE_LIST_1283},
      {"1#1*5\r\n", &FILE_LIST_1283},   {"37#1*5\r\n", &FILE_LIST_1283}, {"#1*5\r\n", &FILE_LIST_1283},
      {"2*3*4\r\n", &FILE_LIST_1282},   {"(1*2)\r\n", &FILE_LIST_1281}, {"'abc'\r\n", &FILE_LIST_1283},
      {"'1.0'\r\n", &FILE_LIST_1283},   {"'it''s'\r\n", &FILE_LIST_1283}, {"'a\r\nb' 5\r\n", &FILE_LIST_1283},
      {"1.0\n2.0\n", &FILE_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    expectFileFailure(std::string(c.text), 3, *c.failure);
  }
}

// An empty quoted field is a null; the character after the closing
// apostrophe is taken as the separator.
TEST(FreeFormatScan, EmptyQuotedFieldIsNull) {
  EXPECT_EQ(readFile("'', 5\r\n", 3), "N 5 E");
  EXPECT_EQ(readFile("1 ''/ 5\r\n", 3), "1 N N");
  // The line-end blank inside quotes is dropped: the field stays empty.
  EXPECT_EQ(readFile("'\r\n' 5\r\n", 3), "N 5 E");
}

// After a slash every remaining item is null and nothing more is read; the
// statement ends normally, without the end of the data, and the next
// statement starts on the next line.
TEST(FreeFormatScan, SlashEndsTheStatement) {
  EXPECT_EQ(readFile("1 2 /\r\n", 6), "1 2 N N N N");
  EXPECT_EQ(readFile("/\r\n", 2048).size(), 2048u * 2 - 1);
  Rig rig;
  rig.openData("1 2 / 3\r\n4\r\n");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 6), "1 2 N N N N");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "4 E");
}

// endRead drops the rest of the current line; a statement whose last field
// ended at the line end does not drop the next line.
TEST(FreeFormatScan, EndReadDropsTheRestOfTheLine) {
  Rig rig;
  rig.openData("1 2 3\r\n4 5\r\n6\r\n");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "1 2");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "4 5");
  EXPECT_EQ(readStatement(rig, DATA_UNIT, true, 2), "6 E");
}

// Without the end-of-data branch the end of a file fails with 1298, naming it.
TEST(FreeFormatScan, EndWithoutBranchFails1298) {
  Rig rig;
  rig.openData("1\r\n");
  expectFailure([&] { readStatement(rig, DATA_UNIT, false, 2); },
                ExpectedFailure{1298, 3, "Operation error in file OBS.DAT", 4});
}

// A field holds at most 132 characters: 131 and 132 are read, 133 fail with
// 1236 (only a file line can hold such a field).
TEST(FreeFormatScan, FieldCapacity) {
  for (std::size_t length : {std::size_t{131}, std::size_t{132}}) {
    SCOPED_TRACE(length);
    const std::string field = "1." + std::string(length - 2, '0');
    EXPECT_EQ(readFile(field + " 2\r\n", 3), "1 2 E");
  }
  expectFileFailure("1." + std::string(131, '0') + "\r\n", 1, FILE_FORMAT);
  // Blanks skipped inside parentheses do not count; the characters kept do.
  EXPECT_EQ(readFile("( 1." + std::string(130, '0') + " )\r\n", 2), "1 E");
  expectFileFailure("(1." + std::string(131, '0') + ")\r\n", 1, FILE_FORMAT);
}

// ---------------------------------------------------------------------------
// The file's text lines: 512-byte blocks, CR LF, Ctrl-Z, the end of the data

// A last line without a line end is an ordinary line: the end of the data is
// met on the request after it.
TEST(FreeFormatLine, LastLineWithoutLineEnd) {
  Rig rig;
  rig.openData("1.0 2.0");
  UnitRecord& unit = rig.dataUnit();
  LineRequest end;
  EXPECT_EQ(takeLine(rig, unit, end), "1.0 2.0");
  EXPECT_EQ(end, LineRequest::LineComplete);
  EXPECT_EQ(unit.charsInLine, 7);
  EXPECT_FALSE(unit.endOfData);
  startNextLine(unit);
  EXPECT_EQ(unit.charsInLine, 0);
  EXPECT_EQ(takeLine(rig, unit, end), "");
  EXPECT_EQ(end, LineRequest::EndOfData);
  EXPECT_TRUE(unit.endOfData);
}

// CR LF ends a line; a CR without LF and an LF without CR are characters.
TEST(FreeFormatLine, OnlyCrLfEndsAFileLine) {
  Rig rig;
  rig.openData("a\rb\nc\r\n\r\nd\n\r");
  UnitRecord& unit = rig.dataUnit();
  LineRequest end;
  EXPECT_EQ(takeLine(rig, unit, end), "a\rb\nc");
  EXPECT_EQ(end, LineRequest::LineComplete);
  startNextLine(unit);
  EXPECT_EQ(takeLine(rig, unit, end), "");  // an empty line is not the end of the data
  EXPECT_EQ(end, LineRequest::LineComplete);
  EXPECT_FALSE(unit.endOfData);
  startNextLine(unit);
  EXPECT_EQ(takeLine(rig, unit, end), "d\n\r");
  EXPECT_EQ(end, LineRequest::LineComplete);
  startNextLine(unit);
  takeLine(rig, unit, end);
  EXPECT_EQ(end, LineRequest::EndOfData);
}

// A file with LF-only line ends is one long line: its fields hold LFs and
// fail with 1236.
TEST(FreeFormatLine, LfOnlyLinesFail1236) {
  expectFileFailure("1.0\n2.0\n", 2, FILE_FORMAT);
  Rig rig;
  rig.openData("1.0 \n2.0\n");
  rig.reader.beginRead(DATA_UNIT, true);
  float value = 0.0f;
  ASSERT_EQ(rig.reader.readReal(value), ReadResult::Stored);
  EXPECT_EQ(value, 1.0f);
  expectFailure([&] { rig.reader.readReal(value); }, FILE_FORMAT);
}

// A CR at the end of one 512-byte block pairs with an LF at the start of the
// next; a CR there followed by another character stays a character.
TEST(FreeFormatLine, CrLfSplitAcrossBlocks) {
  {
    // Bytes 0..510 are the line, byte 511 the CR, byte 512 the LF.
    std::string text = std::string(508, ' ') + "1.0\r\n2.0\r\n";
    ASSERT_EQ(text[511], '\r');
    ASSERT_EQ(text[512], '\n');
    EXPECT_EQ(readFile(text, 3), "1 2 E");
    Rig rig;
    rig.openData(text);
    UnitRecord& unit = rig.dataUnit();
    LineRequest end;
    EXPECT_EQ(takeLine(rig, unit, end).size(), 511u);
    EXPECT_EQ(end, LineRequest::LineComplete);
    startNextLine(unit);
    EXPECT_EQ(takeLine(rig, unit, end), "2.0");
  }
  {
    std::string text = std::string(508, ' ') + "1.0\r2.0\r\n";
    ASSERT_EQ(text[511], '\r');
    Rig rig;
    rig.openData(text);
    UnitRecord& unit = rig.dataUnit();
    LineRequest end;
    EXPECT_EQ(takeLine(rig, unit, end), std::string(508, ' ') + "1.0\r2.0");
    expectFileFailure(text, 1, FILE_FORMAT);
  }
}

// A number that starts in one block and ends in the next is one field.
TEST(FreeFormatLine, FieldAcrossBlocks) {
  for (std::size_t before : {std::size_t{509}, std::size_t{510}, std::size_t{511}, std::size_t{512}}) {
    SCOPED_TRACE(before);
    EXPECT_EQ(readFile(std::string(before, ' ') + "12.5 3\r\n", 3), "12.5 3 E");
  }
  // A file longer than two blocks with many short lines.
  std::string text;
  for (int i = 0; i < 300; ++i) text += "1 2\r\n";
  Rig rig;
  rig.openData(text);
  rig.reader.beginRead(DATA_UNIT, true);
  float value = 0.0f;
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(rig.reader.readReal(value), ReadResult::Stored) << i;
    ASSERT_EQ(value, i % 2 == 0 ? 1.0f : 2.0f) << i;
  }
  EXPECT_EQ(rig.reader.readReal(value), ReadResult::EndOfData);
}

// A file of exactly 512 bytes (one full block, then a read that gives
// nothing), 511 and 513 bytes, with and without a last line end.
TEST(FreeFormatLine, FileOfOneBlock) {
  for (std::size_t size : {std::size_t{511}, std::size_t{512}, std::size_t{513}}) {
    SCOPED_TRACE(size);
    const std::string withEnd = "1.0" + std::string(size - 8, ' ') + "2.0\r\n";
    ASSERT_EQ(withEnd.size(), size);
    EXPECT_EQ(readFile(withEnd, 3), "1 2 E");
    const std::string withoutEnd = "1.0" + std::string(size - 6, ' ') + "2.0";
    ASSERT_EQ(withoutEnd.size(), size);
    EXPECT_EQ(readFile(withoutEnd, 3), "1 2 E");
  }
}

// A complete pair gives the same items whether the last line ends with CR LF,
// has no line end, or is followed by Ctrl-Z.
TEST(FreeFormatLine, SameCountWhateverTheEnd) {
  for (std::string_view text : {"1 2\r\n", "1 2", "1 2\r\n\x1A", "1 2\x1A", "1 2\r\n\x1A" "3 4\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(readFile(std::string(text), 3), "1 2 E");
  }
}

// Ctrl-Z completes the line and is not consumed: nothing after it is read,
// and every later request meets the end of the data.
TEST(FreeFormatLine, CtrlZEndsTheData) {
  {
    Rig rig;
    rig.openData("1.0\r\n\x1A" "3.0\r\n");
    UnitRecord& unit = rig.dataUnit();
    LineRequest end;
    EXPECT_EQ(takeLine(rig, unit, end), "1.0");
    startNextLine(unit);
    EXPECT_EQ(takeLine(rig, unit, end), "");
    EXPECT_EQ(end, LineRequest::EndOfData);
    EXPECT_TRUE(unit.endOfData);
    EXPECT_EQ(unit.buffer[unit.bufferPosition], 0x1A);
    startNextLine(unit);
    EXPECT_EQ(takeLine(rig, unit, end), "");
    EXPECT_EQ(end, LineRequest::EndOfData);
  }
  {
    // Ctrl-Z right after a value: the line is complete, the data ends with
    // the next request.
    Rig rig;
    rig.openData("1.0 2.0\x1A" "3.0");
    UnitRecord& unit = rig.dataUnit();
    LineRequest end;
    EXPECT_EQ(takeLine(rig, unit, end), "1.0 2.0");
    EXPECT_EQ(end, LineRequest::LineComplete);
    EXPECT_FALSE(unit.endOfData);
    EXPECT_TRUE(unit.endPending);
    EXPECT_EQ(unit.buffer[unit.bufferPosition], 0x1A);  // not consumed
    startNextLine(unit);
    takeLine(rig, unit, end);
    EXPECT_EQ(end, LineRequest::EndOfData);
    EXPECT_EQ(readFile("1.0 2.0\x1A" "3.0", 3), "1 2 E");
  }
  {
    // Ctrl-Z in the second block: the text after it is never read.
    std::string text = std::string(600, ' ') + "7\x1A" "8 9\r\n";
    EXPECT_EQ(readFile(text, 2), "7 E");
  }
}

// ---------------------------------------------------------------------------
// The console input: LF or CR LF line ends, at most 131 characters

// Sets up the console as after a prompt (MID_LINE) with this input.
void consoleInput(Rig& rig, std::string input) {
  rig.host.input = std::move(input);
  rig.setConsoleState(ConsoleLineState::MID_LINE);
}

// A console read statement of one item.
std::string readConsole(Rig& rig) { return readStatement(rig, CONSOLE_UNIT, false, 1); }

// An empty line at a number prompt: the reader waits for the next line and
// writes nothing (the prompt is not shown again).
TEST(FreeFormatConsole, EmptyLineWaitsForTheNext) {
  Rig rig;
  consoleInput(rig, "\r\n\n   \r\n2.5\r\n");
  EXPECT_EQ(readConsole(rig), "2.5");
  EXPECT_EQ(rig.host.output, "");
  EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
  EXPECT_EQ(rig.host.inputPosition, rig.host.input.size());
}

// «1.0 2.0» gives 1.0 and discards 2.0; the next statement reads a new line,
// and no input beyond the line is consumed.
TEST(FreeFormatConsole, RestOfLineDiscarded) {
  Rig rig;
  consoleInput(rig, "1.0 2.0\r\n3.0\r\n");
  EXPECT_EQ(readConsole(rig), "1");
  EXPECT_EQ(rig.host.inputPosition, 9u);
  EXPECT_EQ(readConsole(rig), "3");
  EXPECT_EQ(rig.host.inputPosition, 14u);
}

// A line holding only a comma or a slash is a null: the target keeps its value.
TEST(FreeFormatConsole, CommaOrSlashAloneIsNull) {
  for (std::string_view input : {",\r\n", ", \r\n", " , \n", "/\r\n", "/\n", " / 5\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(input)));
    Rig rig;
    consoleInput(rig, std::string(input));
    EXPECT_EQ(readConsole(rig), "N");
  }
}

// A bad number at a frequency prompt: 1236, status 14, "Data format error in
// file USER", unit 0. A CR inside the line is a character of the field.
TEST(FreeFormatConsole, BadNumberFails1236) {
  for (std::string_view input : {"abc\r\n", "abc\n", "1.5+3\n", "1.0\r2.0\n", "3.5E38\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(input)));
    Rig rig;
    consoleInput(rig, std::string(input));
    expectFailure([&] { readConsole(rig); }, USER_FORMAT);
  }
  // A quoted answer is not a number: 1283, class 17.
  Rig rig;
  consoleInput(rig, "'5'\n");
  expectFailure([&] { readConsole(rig); }, ExpectedFailure{1283, 17, "List directed error in file USER", 0});
}

// At most 131 characters: 130 and 131 are read (the CR of a CR LF line end
// not counted), 132 fail with 1273 before anything is stored.
TEST(FreeFormatConsole, LineOf131CharactersAndNoMore) {
  for (std::string_view lineEnd : {"\r\n", "\n"}) {
    for (std::size_t length : {std::size_t{130}, std::size_t{131}}) {
      SCOPED_TRACE(length);
      Rig rig;
      consoleInput(rig, "1.5" + std::string(length - 3, ' ') + std::string(lineEnd) + "9\r\n");
      EXPECT_EQ(readConsole(rig), "1.5");
      EXPECT_EQ(rig.host.inputPosition, length + lineEnd.size());
    }
    Rig rig;
    consoleInput(rig, "1.5" + std::string(129, ' ') + std::string(lineEnd));
    expectFailure([&] { readConsole(rig); }, USER_TOO_LONG);
  }
  // A CR not followed by LF is a character and counts.
  Rig rig;
  consoleInput(rig, "1.5" + std::string(128, ' ') + "\rx\n");
  expectFailure([&] { readConsole(rig); }, USER_TOO_LONG);
}

// The end of the input on the console, which has no end-of-data branch:
// 1298, status 3, "Operation error in file USER".
TEST(FreeFormatConsole, EndOfInputFails1298) {
  for (std::string_view input : {"", "\r\n", "\n\n  \n", "\x1A", "\x1A" "5\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(input)));
    Rig rig;
    consoleInput(rig, std::string(input));
    expectFailure([&] { readConsole(rig); }, USER_END);
  }
}

// A line ending in Ctrl-Z gives its characters; the next console read meets
// the end of the input. Nothing after the Ctrl-Z is read.
TEST(FreeFormatConsole, CtrlZAfterAnAnswer) {
  Rig rig;
  consoleInput(rig, "2.5\x1A\r\n7\r\n");
  EXPECT_EQ(readConsole(rig), "2.5");
  expectFailure([&] { readConsole(rig); }, USER_END);
  EXPECT_EQ(rig.host.inputPosition, 4u);
}

// LF and CR LF answers behave the same: same items, same input consumed.
TEST(FreeFormatConsole, LfAndCrLfAnswersEqual) {
  const std::string_view answers[] = {"0.01", " 0.5 ", "1e2 7", ",", "/", "3*2", "-0.0", "\t9"};
  for (std::string_view answer : answers) {
    SCOPED_TRACE(::testing::PrintToString(std::string(answer)));
    Rig crlf;
    consoleInput(crlf, std::string(answer) + "\r\n4\r\n");
    Rig lf;
    consoleInput(lf, std::string(answer) + "\n4\n");
    const std::string a = readConsole(crlf) + "|" + readConsole(crlf);
    const std::string b = readConsole(lf) + "|" + readConsole(lf);
    EXPECT_EQ(a, b);
    EXPECT_EQ(crlf.host.output, lf.host.output);
  }
}

// One console statement may take its items from several lines, and no prompt
// is shown again.
TEST(FreeFormatConsole, StatementOverSeveralLines) {
  Rig rig;
  consoleInput(rig, "1\r\n\r\n2 3\r\n");
  EXPECT_EQ(readStatement(rig, CONSOLE_UNIT, false, 3), "1 2 3");
  EXPECT_EQ(rig.host.output, "");
}

// The console read begins by settling the console output: CR LF from
// LINE_END_PENDING, nothing from MID_LINE or AT_LINE_START; after the line
// the output is AT_LINE_START.
TEST(FreeFormatConsole, ReadBeginSettlesTheConsole) {
  const struct {
    ConsoleLineState before;
    std::string_view written;
  } cases[] = {
      {ConsoleLineState::LINE_END_PENDING, "\r\n"},
      {ConsoleLineState::MID_LINE, ""},
      {ConsoleLineState::AT_LINE_START, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    Rig rig;
    rig.host.input = "0.5\r\n";
    rig.setConsoleState(c.before);
    EXPECT_EQ(readConsole(rig), "0.5");
    EXPECT_EQ(rig.host.output, c.written);
    EXPECT_EQ(rig.consoleState(), ConsoleLineState::AT_LINE_START);
  }
}

// A line end settled at the read's begin is not owed again when the read then
// fails: the end of the run writes no second CR LF.
TEST(FreeFormatConsole, SettledLineEndNotOwedAfterFailure) {
  Rig rig;
  rig.host.input = "";
  rig.setConsoleState(ConsoleLineState::LINE_END_PENDING);
  expectFailure([&] { readConsole(rig); }, USER_END);
  EXPECT_EQ(rig.host.output, "\r\n");
  EXPECT_NE(rig.consoleState(), ConsoleLineState::LINE_END_PENDING);
  closeAllUnits(rig.io);
  EXPECT_EQ(rig.host.output, "\r\n");
}

// readConsoleLine: one line into the console line, its line end (LF, or CR LF)
// left out; false at the end of the input.
TEST(FreeFormatConsole, ReadConsoleLine) {
  Rig rig;
  rig.host.input = std::string("ab\r\n\ncd\r\re\n") + std::string(131, 'x') + "\r\n";
  UnitRecord& in = rig.io.consoleInput();
  const std::string_view expected[] = {"ab", "", "cd\r\re"};
  for (std::string_view line : expected) {
    ASSERT_TRUE(readConsoleLine(rig.io, in));
    EXPECT_EQ(std::string_view(in.consoleLine, in.consoleLineLength), line);
  }
  ASSERT_TRUE(readConsoleLine(rig.io, in));
  EXPECT_EQ(in.consoleLineLength, 131u);
  EXPECT_FALSE(readConsoleLine(rig.io, in));
  EXPECT_FALSE(readConsoleLine(rig.io, in));
}

}  // namespace
}  // namespace velkstan
