// The FITS table reader on tables written here with CFITSIO: columns by name
// and number, the HDU choice, quality flags, missing values, and damaged
// files, which must be clear errors and never crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "lightcurve/fits_writer.hpp"
#include "lightcurve/reader.hpp"

namespace velkstan::lightcurve {
namespace {

using velkstan::testing::FitsColumn;
using velkstan::testing::FitsTableSpec;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

class FitsFile {
 public:
  explicit FitsFile(const std::vector<FitsTableSpec>& tables, bool imageFirst = false) {
    path_ = (std::filesystem::temp_directory_path() / ("velkstan-fits-" + std::to_string(::getpid()) + "-" +
                                                        std::to_string(counter_++) + ".fits"))
                .string();
    ok_ = velkstan::testing::writeFitsTables(path_, tables, imageFirst);
    bytes_ = readWholeFile(path_);
  }
  ~FitsFile() { std::filesystem::remove(path_); }
  bool ok() const { return ok_; }
  const std::string& bytes() const { return bytes_; }

 private:
  static inline int counter_ = 0;
  std::string path_, bytes_;
  bool ok_ = false;
};

FitsTableSpec lightCurveTable() {
  return {"LIGHTCURVE",
          {{"TIME", "D", {2459000.5, 2459000.75, 2459001.0, 2459001.25, 2459001.5}},
           {"PDCSAP_FLUX", "E", {100.5, NaN, 101.5, 99.25, 100.0}},
           {"PDCSAP_FLUX_ERR", "E", {0.5, 0.5, 0.25, 0.5, 0.75}},
           {"QUALITY", "J", {0, 0, 0, 128, 0}}},
          5};
}

FitsOptions named() {
  FitsOptions o;
  o.time.given = "TIME";
  o.value.given = "pdcsap_flux";
  o.error.given = "PDCSAP_FLUX_ERR";
  return o;
}

std::string errorOf(std::string_view bytes, const FitsOptions& options) {
  try {
    readFitsTable(bytes, "lc.fits", options);
  } catch (const ScanError& e) {
    return e.what();
  }
  return "";
}

TEST(FitsReader, ColumnsByNameMissingValuesSkipped) {
  const FitsFile file({lightCurveTable()});
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(looksLikeFits(file.bytes()));
  const LightCurve c = readFitsTable(file.bytes(), "lc.fits", named());
  EXPECT_EQ(c.format, "fits");
  EXPECT_EQ(c.times, (std::vector<double>{2459000.5, 2459001.0, 2459001.25, 2459001.5}));
  EXPECT_EQ(c.values, (std::vector<double>{100.5, 101.5, 99.25, 100.0}));
  EXPECT_EQ(c.searchValues, (std::vector<float>{100.5f, 101.5f, 99.25f, 100.0f}));
  EXPECT_EQ(c.errors, (std::vector<double>{0.5, 0.25, 0.5, 0.75}));
  EXPECT_EQ(c.rowsSkipped, 1u);
  EXPECT_EQ(c.rowsRead, 5u);
  EXPECT_EQ(c.valueColumn, "PDCSAP_FLUX");
}

TEST(FitsReader, QualityFlagsDropRows) {
  const FitsFile file({lightCurveTable()});
  FitsOptions o = named();
  o.quality.given = "QUALITY";
  const LightCurve c = readFitsTable(file.bytes(), "lc.fits", o);
  EXPECT_EQ(c.times, (std::vector<double>{2459000.5, 2459001.0, 2459001.5}));
  EXPECT_EQ(c.rowsFlagged, 1u);
  EXPECT_EQ(c.rowsSkipped, 1u);
}

// Defaults: the first table, columns 1, 2 and 3; numbers pick columns too.
TEST(FitsReader, DefaultsAndNumberedColumns) {
  const FitsFile file({lightCurveTable()}, /*imageFirst=*/true);
  const LightCurve c = readFitsTable(file.bytes(), "lc.fits", {});
  EXPECT_EQ(c.size(), 4u);
  EXPECT_EQ(c.errorColumn, "PDCSAP_FLUX_ERR");
  FitsOptions o;
  o.time.given = "1";
  o.value.given = "3";
  o.noError = true;
  const LightCurve d = readFitsTable(file.bytes(), "lc.fits", o);
  EXPECT_EQ(d.values.front(), 0.5);
  EXPECT_TRUE(d.errors.empty());
}

TEST(FitsReader, HduChosenByNumberOrName) {
  FitsTableSpec second = {"SECOND", {{"T", "D", {1, 2, 3}}, {"V", "D", {7, 8, 9}}}, 3};
  const FitsFile file({lightCurveTable(), second});
  FitsOptions byName;
  byName.hdu = "second";
  EXPECT_EQ(readFitsTable(file.bytes(), "lc.fits", byName).values, (std::vector<double>{7, 8, 9}));
  FitsOptions byNumber;
  byNumber.hdu = "2";
  EXPECT_EQ(readFitsTable(file.bytes(), "lc.fits", byNumber).times, (std::vector<double>{1, 2, 3}));
  FitsOptions primary;
  primary.hdu = "0";
  EXPECT_EQ(errorOf(file.bytes(), primary), "lc.fits: HDU 0 is an image, not a table");
  FitsOptions beyond;
  beyond.hdu = "3";
  EXPECT_EQ(errorOf(file.bytes(), beyond),
            "lc.fits: there is no HDU 3 (the file has the primary HDU 0 and extensions 1 to 2)");
  FitsOptions unknown;
  unknown.hdu = "NOPE";
  EXPECT_EQ(errorOf(file.bytes(), unknown), "lc.fits: there is no HDU named \"NOPE\"");
}

TEST(FitsReader, UnusableColumnsAreErrors) {
  FitsTableSpec odd = {"", {{"TIME", "D", {1, 2}}, {"NAME", "8A", {}}, {"PAIR", "2D", {1, 2, 3, 4}},
                            {"WAVE", "C", {1, 0, 2, 0}}}, 2};
  const FitsFile file({odd});
  FitsOptions text;
  text.value.given = "NAME";
  EXPECT_EQ(errorOf(file.bytes(), text), "lc.fits: column NAME holds text, not numbers");
  FitsOptions vector;
  vector.value.given = "PAIR";
  vector.noError = true;
  EXPECT_EQ(errorOf(file.bytes(), vector), "lc.fits: column PAIR holds 2 numbers per row; choose a column of one");
  FitsOptions complex;
  complex.value.given = "WAVE";
  complex.noError = true;
  EXPECT_EQ(errorOf(file.bytes(), complex), "lc.fits: column WAVE holds complex numbers; choose a column of real numbers");
  FitsOptions missing;
  missing.value.given = "FLUX";
  EXPECT_EQ(errorOf(file.bytes(), missing),
            "lc.fits: the table has no column named \"FLUX\" for the value (its columns are: TIME, NAME, PAIR, WAVE)");
}

// NaN (in a float column) and TNULL (in an integer one) are missing values
// and skip the row; an infinity, which CFITSIO also reads as missing, is
// refused with its row and column, unless the row's quality flag drops it.
TEST(FitsReader, InfinitiesAreRefusedNotSkipped) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  FitsTableSpec table = {"", {{"TIME", "D", {1, 2, 3, 4}}, {"FLUX", "E", {10, NaN, 12, 13}}, {"Q", "J", {0, 0, 0, 0}}}, 4};
  FitsOptions flagged;
  flagged.quality.given = "Q";
  flagged.noError = true;
  EXPECT_EQ(readFitsTable(FitsFile({table}).bytes(), "lc.fits", flagged).values, (std::vector<double>{10, 12, 13}));
  table.columns[1].numbers[2] = -inf;
  EXPECT_EQ(errorOf(FitsFile({table}).bytes(), flagged), "lc.fits row 3, column FLUX: expected a number, found -infinity");
  table.columns[2].numbers[2] = 1;
  EXPECT_EQ(readFitsTable(FitsFile({table}).bytes(), "lc.fits", flagged).rowsFlagged, 1u);
}

TEST(FitsReader, ImageOnlyFileHasNoTable) {
  const FitsFile file({}, /*imageFirst=*/true);
  EXPECT_EQ(errorOf(file.bytes(), {}), "lc.fits: holds no table (only an image): a light curve must be a FITS table");
}

// Every truncation of a valid file, and damaged header bytes, end in a
// ScanError sentence (or a table read from what is there), never a crash.
TEST(FitsReader, TruncatedAndCorruptFilesAreErrors) {
  const FitsFile file({lightCurveTable()});
  const std::string& bytes = file.bytes();
  ASSERT_EQ(bytes.size() % 2880, 0u);
  const LightCurve whole = readFitsTable(bytes, "lc.fits", named());
  // The rows end 100 bytes (5 rows of 8 + 4 + 4 + 4) into the table's data;
  // a file cut after them lacks only the padding and still reads whole.
  const std::size_t rowsEnd = 2 * 2880 + 100;
  for (std::size_t size = 0; size < bytes.size(); size += 97) {
    SCOPED_TRACE(size);
    const std::string_view cut = std::string_view(bytes).substr(0, size);
    const std::string message = errorOf(cut, named());
    if (size < rowsEnd) {
      EXPECT_EQ(message.rfind("lc.fits: ", 0), 0u) << message;
    } else if (message.empty()) {
      EXPECT_EQ(readFitsTable(cut, "lc.fits", named()).times, whole.times);
    }
  }
  EXPECT_EQ(errorOf(std::string_view(bytes).substr(0, rowsEnd - 1), named()),
            "lc.fits: the file is cut short: its table of 5 rows needs 5860 bytes, the file has 5859");
  EXPECT_EQ(errorOf(std::string_view(bytes).substr(0, 100), named()).rfind("lc.fits: not a readable FITS file (CFITSIO: ", 0), 0u);
  std::string corrupt = bytes;
  for (std::size_t i = 2880; i < 2880 + 800; i += 7) corrupt[i] = '\x7f';
  EXPECT_NE(errorOf(corrupt, named()), "");
}

}  // namespace
}  // namespace velkstan::lightcurve

namespace velkstan::lightcurve {
namespace {

// The band column of a FITS table: text (blanks trimmed) or whole numbers as
// decimals, a row without a band skipped, the bands kept filtering the rows.
/// TIME, MAG, FILTER (4A: r, "g ", r, "", zz) and FID (J: 2, 1, 2, 1, 3) in five rows.
std::string bandTable() {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("velkstan-fits-bands-" + std::to_string(::getpid()) + ".fits")).string();
  fitsfile* f = nullptr;
  int status = 0;
  const std::string bang = "!" + path;
  fits_create_file(&f, bang.c_str(), &status);
  fits_create_img(f, 8, 0, nullptr, &status);
  char n1[] = "TIME", n2[] = "MAG", n3[] = "FILTER", n4[] = "FID", f1[] = "D", f2[] = "E", f3[] = "4A", f4[] = "J";
  char* names[] = {n1, n2, n3, n4};
  char* forms[] = {f1, f2, f3, f4};
  fits_create_tbl(f, BINARY_TBL, 0, 4, names, forms, nullptr, nullptr, &status);
  double t[] = {1, 2, 3, 4, 5}, v[] = {10, 11, 12, 13, 14};
  int fid[] = {2, 1, 2, 1, 3};
  char b1[] = "r", b2[] = "g ", b3[] = "r", b4[] = "", b5[] = "zz";
  char* bands[] = {b1, b2, b3, b4, b5};
  fits_write_col(f, TDOUBLE, 1, 1, 1, 5, t, &status);
  fits_write_col(f, TDOUBLE, 2, 1, 1, 5, v, &status);
  fits_write_col(f, TSTRING, 3, 1, 1, 5, bands, &status);
  fits_write_col(f, TINT, 4, 1, 1, 5, fid, &status);
  fits_close_file(f, &status);
  EXPECT_EQ(status, 0);
  std::string bytes = readWholeFile(path);
  std::filesystem::remove(path);
  return bytes;
}

TEST(FitsReaderBands, TextAndIntegerBandColumnsAndTheBandsKept) {
  const std::string bytes = bandTable();
  struct Case {
    const char* band;
    std::vector<std::string> kept;
    std::vector<double> times;
    std::vector<std::string> names;
    std::vector<std::uint16_t> bandOf;
    std::size_t skipped, others;
  };
  const std::vector<Case> cases{
      {"FILTER", {}, {1, 2, 3, 5}, {"g", "r", "zz"}, {1, 0, 1, 2}, 1, 0},
      {"filter", {"r"}, {1, 3}, {"r"}, {0, 0}, 1, 2},
      {"FID", {}, {1, 2, 3, 4, 5}, {"1", "2", "3"}, {1, 0, 1, 0, 2}, 0, 0},
      {"4", {"1", "3"}, {2, 4, 5}, {"1", "3"}, {0, 0, 1}, 0, 2},
  };
  for (const Case& c : cases) {
    FitsOptions o;
    o.time.given = "TIME";
    o.value.given = "MAG";
    o.noError = true;
    o.band.given = c.band;
    o.bands = c.kept;
    const LightCurve curve = readFitsTable(bytes, "lc.fits", o);
    EXPECT_EQ(curve.times, c.times) << c.band;
    EXPECT_EQ(curve.bandNames, c.names) << c.band;
    EXPECT_EQ(curve.bandOf, c.bandOf) << c.band;
    EXPECT_EQ(curve.rowsSkipped, c.skipped) << c.band;
    EXPECT_EQ(curve.rowsOtherBands, c.others) << c.band;
    EXPECT_TRUE(curve.bandLikeColumn.empty());
  }
  // Without a band column the FILTER column is named as one that looks like it.
  FitsOptions plain;
  plain.noError = true;
  EXPECT_EQ(readFitsTable(bytes, "lc.fits", plain).bandLikeColumn, "FILTER");
  plain.findBand = true;
  EXPECT_EQ(readFitsTable(bytes, "lc.fits", plain).bandColumn, "FILTER");
  // A column of real numbers cannot hold bands.
  FitsOptions real = plain;
  real.band.given = "MAG";
  EXPECT_EQ(errorOf(bytes, real), "lc.fits: column MAG cannot hold bands: choose a column of text or of whole numbers");
}

}  // namespace
}  // namespace velkstan::lightcurve
