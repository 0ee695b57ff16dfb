// The FITS table reader, on CFITSIO. The file is opened from memory, so a
// name is never parsed as CFITSIO's extended file syntax, and standard input
// works like a file; a gzip-compressed file is expanded in memory by
// CFITSIO's own decompressor first. Every CFITSIO status becomes one
// ScanError sentence; nothing in a damaged file can end the process.
#include "lightcurve/reader.hpp"
#include "lightcurve/row_router.hpp"

#include "lightcurve/band_tally.hpp"

#include <fitsio.h>
// CFITSIO's decompressor is declared in its second header, which does not
// declare its functions as C for a C++ compiler.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velkstan::lightcurve {
namespace {

constexpr double SINGLE_MAX = static_cast<double>(std::numeric_limits<float>::max());

bool isNumber(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Closes the file however the reading ends.
class OpenFits {
 public:
  OpenFits() = default;
  ~OpenFits() {
    if (file_ != nullptr) {
      int status = 0;
      fits_close_file(file_, &status);
    }
  }
  OpenFits(const OpenFits&) = delete;
  OpenFits& operator=(const OpenFits&) = delete;
  fitsfile** slot() { return &file_; }
  fitsfile* get() const { return file_; }

 private:
  fitsfile* file_ = nullptr;
};

class FitsReading {
 public:
  FitsReading(std::string_view name) : name_(name) {}

  /// Throws for a non-zero CFITSIO status, naming what was being done.
  void check(int status, const std::string& doing) const {
    if (status == 0) return;
    char reason[FLEN_STATUS] = {};
    fits_get_errstatus(status, reason);
    fits_clear_errmsg();
    throw ScanError(ErrorKind::Input, name_ + ": " + doing + " (CFITSIO: " + reason + ")");
  }
  [[noreturn]] void fail(const std::string& what) const { throw ScanError(ErrorKind::Input, name_ + ": " + what); }
  [[noreturn]] void usage(const std::string& what) const { throw ScanError(ErrorKind::Usage, name_ + ": " + what); }

 private:
  std::string name_;
};

std::vector<std::string> columnNames(fitsfile* file, int columns, const FitsReading& reading) {
  std::vector<std::string> names;
  for (int n = 1; n <= columns; ++n) {
    char key[FLEN_KEYWORD] = {}, value[FLEN_VALUE] = {};
    int status = 0;
    fits_make_keyn("TTYPE", n, key, &status);
    fits_read_key(file, TSTRING, key, value, nullptr, &status);
    if (status == KEY_NO_EXIST) {
      fits_clear_errmsg();
      value[0] = 0;
      status = 0;
    }
    reading.check(status, "cannot read the column names");
    // A damaged header may hold any byte; a name must not break a message or a table line.
    std::string name(value);
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    }
    names.push_back(std::move(name));
  }
  return names;
}

/// The 1-based column number of a choice; `fallback` (1-based, 0: none) when empty.
int resolveColumn(const ColumnChoice& choice, int fallback, const std::vector<std::string>& names,
                  const FitsReading& reading, const char* role) {
  if (choice.empty()) return fallback;
  const std::string& given = choice.given;
  // Every number is checked against the table: a FITS table always knows its columns.
  const ColumnLookup found = lookUpColumn(given, names, std::max<std::size_t>(names.size(), 1));
  if (found.outcome == ColumnLookup::Outcome::Found && found.index < names.size()) {
    return static_cast<int>(found.index + 1);
  }
  if (found.outcome != ColumnLookup::Outcome::NoSuchName) {
    reading.usage(std::string("the table has no column ") + given + " for the " + role + " (it has " +
                  std::to_string(names.size()) + " columns)");
  }
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  reading.usage("the table has no column named \"" + given + "\" for the " + role + " (its columns are: " + list + ")");
}

/// Throws when the file goes on past the end of its last readable HDU (the
/// current one, numbered `count`): CFITSIO counts only the HDUs it could read,
/// so the bytes beyond are a header it could not.
void refuseUnreadableRest(fitsfile* file, std::size_t fileSize, int count, const FitsReading& reading) {
  int status = 0, type = 0;
  fits_movabs_hdu(file, count, &type, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
  reading.check(status, "not a readable FITS file");
  if (static_cast<LONGLONG>(fileSize) <= dataEnd) return;
  fits_movabs_hdu(file, count + 1, &type, &status);
  if (status == 0) status = BAD_HEADER_FILL;
  reading.check(status, "the file is damaged or cut short: the header of extension " + std::to_string(count) +
                            " cannot be read");
}

/// Moves to the chosen table HDU.
void moveToTable(fitsfile* file, std::size_t fileSize, const std::string& hdu, const FitsReading& reading) {
  int status = 0, count = 0, type = 0;
  fits_get_num_hdus(file, &count, &status);
  reading.check(status, "not a readable FITS file");
  if (hdu.empty()) {
    for (int n = 2; n <= count; ++n) {
      fits_movabs_hdu(file, n, &type, &status);
      reading.check(status, "cannot read extension " + std::to_string(n - 1));
      if (type == BINARY_TBL || type == ASCII_TBL) return;
    }
    refuseUnreadableRest(file, fileSize, count, reading);
    reading.fail("holds no table (only an image): a light curve must be a FITS table");
  }
  if (isNumber(hdu)) {
    const long number = hdu.size() > 6 ? -1 : std::stol(hdu);
    if (number < 0 || number >= count) {
      refuseUnreadableRest(file, fileSize, count, reading);
      reading.usage("there is no HDU " + hdu + " (the file has the primary HDU 0 and extensions 1 to " +
                    std::to_string(count - 1) + ")");
    }
    fits_movabs_hdu(file, static_cast<int>(number) + 1, &type, &status);
    reading.check(status, "cannot read HDU " + hdu);
  } else {
    std::string name = hdu;
    fits_movnam_hdu(file, ANY_HDU, name.data(), 0, &status);
    if (status == BAD_HDU_NUM) {
      fits_clear_errmsg();
      refuseUnreadableRest(file, fileSize, count, reading);
    }
    if (status == BAD_HDU_NUM) reading.usage("there is no HDU named \"" + hdu + "\"");
    reading.check(status, "cannot read the HDU named \"" + hdu + "\"");
    fits_get_hdu_type(file, &type, &status);
    reading.check(status, "cannot read the HDU named \"" + hdu + "\"");
  }
  if (type != BINARY_TBL && type != ASCII_TBL) reading.usage("HDU " + hdu + " is an image, not a table");
}

void checkScalar(fitsfile* file, int column, const std::string& name, const FitsReading& reading) {
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
  reading.check(status, "cannot read the type of column " + name);
  if (typecode == TSTRING) reading.usage("column " + name + " holds text, not numbers");
  // A complex column's rows are pairs: read as reals they would interleave.
  if (typecode == TCOMPLEX || typecode == TDBLCOMPLEX) {
    reading.usage("column " + name + " holds complex numbers; choose a column of real numbers");
  }
  if (typecode < 0) reading.usage("column " + name + " has rows of varying length; choose a column of numbers");
  if (repeat != 1) {
    reading.usage("column " + name + " holds " + std::to_string(repeat) + " numbers per row; choose a column of one");
  }
}

/// A band column's rows as text: a text column (TFORM A) its blanks trimmed,
/// an integer column's numbers as decimals; a missing value (an integer
/// column's TNULL, an empty text) is an empty band. Rows [first, first +
/// rows), first counted from 0.
std::vector<std::string> readBandNames(fitsfile* file, int column, LONGLONG first, LONGLONG rows,
                                       const std::string& name, const FitsReading& reading) {
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
  reading.check(status, "cannot read the type of column " + name);
  std::vector<std::string> out(static_cast<std::size_t>(rows));
  if (typecode == TSTRING) {
    if (rows == 0) return out;
    const std::size_t room = static_cast<std::size_t>(std::max<LONGLONG>(width, repeat)) + 1;
    std::vector<char> text(room * static_cast<std::size_t>(rows), '\0');
    std::vector<char*> pointers(static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < pointers.size(); ++i) pointers[i] = text.data() + i * room;
    char nothing[] = "";
    int anyNull = 0;
    fits_read_col_str(file, column, first + 1, 1, rows, nothing, pointers.data(), &anyNull, &status);
    reading.check(status, "cannot read column " + name);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::string_view band(pointers[i]);
      while (!band.empty() && (band.front() == ' ' || band.front() == '\t')) band.remove_prefix(1);
      while (!band.empty() && (band.back() == ' ' || band.back() == '\t')) band.remove_suffix(1);
      out[i] = band;
    }
    return out;
  }
  const bool whole = typecode == TBYTE || typecode == TSBYTE || typecode == TSHORT || typecode == TUSHORT ||
                     typecode == TINT || typecode == TUINT || typecode == TLONG || typecode == TULONG ||
                     typecode == TLONGLONG || typecode == TULONGLONG;
  if (!whole || repeat != 1) {
    reading.usage("column " + name + " cannot hold bands: choose a column of text or of whole numbers");
  }
  if (rows == 0) return out;
  // CFITSIO flags the rows holding the column's TNULL.
  std::vector<long long> numbers(static_cast<std::size_t>(rows));
  std::vector<char> isNull(static_cast<std::size_t>(rows), 0);
  int anyNull = 0;
  fits_read_colnull(file, TLONGLONG, column, first + 1, 1, rows, numbers.data(), isNull.data(), &anyNull, &status);
  reading.check(status, "cannot read column " + name);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (isNull[i] == 0) out[i] = std::to_string(numbers[i]);
  }
  return out;
}

/// The rows [first, first + rows) of a column (first counted from 0).
template <typename T>
std::vector<T> readColumn(fitsfile* file, int column, LONGLONG first, LONGLONG rows, int datatype, T null,
                          const std::string& name, const FitsReading& reading, bool* anyNullOut = nullptr) {
  std::vector<T> out(static_cast<std::size_t>(rows));
  if (rows == 0) return out;
  int status = 0, anyNull = 0;
  fits_read_col(file, datatype, column, first + 1, 1, rows, &null, out.data(), &anyNull, &status);
  reading.check(status, "cannot read column " + name);
  if (anyNullOut != nullptr) *anyNullOut = anyNull != 0;
  return out;
}

/// A column as doubles, its missing values (TNULL, NaN) NaN. CFITSIO takes an
/// infinity in a floating-point column for a missing value too; such a column
/// is read once more as stored, without that substitution, to give the
/// infinities back, so that they are refused rather than skipped.
std::vector<double> readNumbers(fitsfile* file, int column, LONGLONG first, LONGLONG rows, const std::string& name,
                                const FitsReading& reading) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  bool anyNull = false;
  std::vector<double> out = readColumn<double>(file, column, first, rows, TDOUBLE, NaN, name, reading, &anyNull);
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
  reading.check(status, "cannot read the type of column " + name);
  if (!anyNull || (typecode != TFLOAT && typecode != TDOUBLE)) return out;
  // A null value of 0 asks for the values as stored.
  const std::vector<double> stored = readColumn<double>(file, column, first, rows, TDOUBLE, 0.0, name, reading);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (std::isinf(stored[i])) out[i] = stored[i];
  }
  return out;
}

/// The same rule as the text reader's: NaN is no number (the row is skipped,
/// or has no error), an infinity is an error, and so is a value the search's
/// single precision cannot hold. Rows are counted from 1 as FITS counts them.
class RowCheck {
 public:
  explicit RowCheck(std::string_view file) : file_(file) {}
  void finite(double x, std::size_t row, const std::string& column) const {
    if (std::isinf(x)) fail(row, column, std::string("expected a number, found ") + (x > 0 ? "infinity" : "-infinity"));
  }
  void single(double v, std::size_t row, const std::string& column) const {
    if (std::fabs(v) > SINGLE_MAX) {
      char text[32];
      std::snprintf(text, sizeof text, "%.9g", v);
      fail(row, column, std::string("the value ") + text + " is beyond the single-precision range");
    }
  }

 private:
  [[noreturn]] void fail(std::size_t row, const std::string& column, const std::string& what) const {
    throw ScanError(ErrorKind::Input, file_ + " row " + std::to_string(row) + ", column " + column + ": " + what);
  }
  std::string file_;
};

/// The object identifier of the rows [begin, begin + count), handed to the
/// router a chunk at a time: a text column's text without its trailing
/// blanks, an integer column's number as a decimal (a null one empty).
/// Gives each row's curve.
std::vector<LightCurve*> routeRows(fitsfile* file, int column, LONGLONG begin, LONGLONG count, const std::string& name,
                                   const LightCurve& table, detail::RowRouter& router, const FitsReading& reading) {
  int status = 0, typecode = 0;
  LONGLONG repeat = 0, width = 0;
  fits_get_coltypell(file, column, &typecode, &repeat, &width, &status);
  reading.check(status, "cannot read the type of column " + name);
  const bool text = typecode == TSTRING;
  if (typecode < 0 || typecode == TCOMPLEX || typecode == TDBLCOMPLEX || typecode == TFLOAT || typecode == TDOUBLE ||
      (!text && repeat != 1)) {
    reading.usage("column " + name + " cannot hold object identifiers: choose a column of text or whole numbers");
  }
  constexpr LONGLONG CHUNK = 4096;
  std::vector<LightCurve*> into(static_cast<std::size_t>(count), nullptr);
  const std::size_t chars = text ? static_cast<std::size_t>(std::max<LONGLONG>(repeat, 1)) + 1 : 0;
  std::vector<char> buffer(static_cast<std::size_t>(CHUNK) * chars);
  std::vector<char*> pointers(text ? static_cast<std::size_t>(CHUNK) : 0);
  std::vector<long long> numbers(text ? 0 : static_cast<std::size_t>(CHUNK));
  std::vector<char> nulls(static_cast<std::size_t>(CHUNK));
  for (LONGLONG first = 0; first < count; first += CHUNK) {
    const LONGLONG n = std::min(CHUNK, count - first);
    int anyNull = 0;
    if (text) {
      for (std::size_t i = 0; i < pointers.size(); ++i) pointers[i] = buffer.data() + i * chars;
      fits_read_col(file, TSTRING, column, begin + first + 1, 1, n, nullptr, pointers.data(), &anyNull, &status);
    } else {
      fits_read_colnull(file, TLONGLONG, column, begin + first + 1, 1, n, numbers.data(), nulls.data(), &anyNull,
                        &status);
    }
    reading.check(status, "cannot read column " + name);
    for (LONGLONG r = 0; r < n; ++r) {
      const auto i = static_cast<std::size_t>(r);
      std::string decimal;
      std::string_view id;
      if (text) {
        id = pointers[i];
        while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
      } else if (nulls[i] == 0) {
        decimal = std::to_string(numbers[i]);
        id = decimal;
      }
      into[static_cast<std::size_t>(first + r)] = router.route(id, table);
    }
  }
  return into;
}

/// A gzip stream starts with these two bytes.
bool isGzip(std::string_view bytes) { return bytes.size() >= 2 && bytes[0] == '\x1F' && bytes[1] == '\x8B'; }

struct FreeMemory {
  void operator()(char* p) const { std::free(p); }
};
using Expanded = std::unique_ptr<char, FreeMemory>;

struct CloseStream {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

/// The gzip-compressed file expanded by CFITSIO; `size` gets its length.
/// CFITSIO is handed the bytes as a stream: its decompressor of a memory
/// buffer never ends on a stream cut short, the one of a stream stops where
/// the input does. It does not say that it stopped early, so the length is
/// held to the one the stream's trailer records (modulo 2^32); a cut or
/// damaged stream, or one of several members, does not match it.
Expanded expandGzip(std::string_view bytes, std::size_t& size, const FitsReading& reading) {
  // The smallest gzip stream: a 10-byte header, an empty block, the 8-byte trailer.
  constexpr std::size_t SMALLEST = 18;
  // Deflate expands a byte to at most about this many.
  constexpr std::size_t LARGEST_RATIO = 1032;
  std::uint32_t recorded = 0;  // little-endian, the last four bytes
  for (std::size_t i = 1; i <= 4 && bytes.size() >= SMALLEST; ++i) {
    recorded = (recorded << 8) | static_cast<unsigned char>(bytes[bytes.size() - i]);
  }
  // Room for the recorded length at once, so that CFITSIO need not grow the buffer.
  std::size_t capacity = std::max<std::size_t>(28800, std::min<std::size_t>(recorded, bytes.size() * LARGEST_RATIO) + 1);
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) reading.fail("not enough memory to expand the gzip-compressed file");
  Expanded expanded(buffer);
  const std::unique_ptr<std::FILE, CloseStream> stream(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
  if (!stream) reading.fail("cannot read the gzip-compressed file");
  int status = 0;
  size = 0;
  char name[] = "gzip";
  uncompress2mem(name, stream.get(), &buffer, &capacity, std::realloc, &size, &status);
  expanded.release();
  expanded.reset(buffer);
  reading.check(status, "the gzip-compressed file cannot be expanded");
  if (bytes.size() < SMALLEST || recorded != static_cast<std::uint32_t>(size)) {
    reading.fail("the gzip-compressed file is cut short or damaged: it expands to " + std::to_string(size) +
                 " bytes, not to the length its trailer records");
  }
  return expanded;
}

}  // namespace

bool looksLikeFits(std::string_view bytes) { return bytes.substr(0, 9) == "SIMPLE  =" || isGzip(bytes); }

LightCurve readFitsTable(std::string_view bytes, std::string_view displayName, const FitsOptions& options) {
  return detail::readFitsTable(bytes, displayName, options, nullptr);
}

namespace {

/// The rows of a table of objects are read this many at a time, so that
/// only the objects kept take memory.
constexpr LONGLONG ROUTED_CHUNK = 1 << 16;

/// The chosen table of an open file of `fileSize` bytes.
LightCurve readOpenTable(fitsfile* file, std::size_t fileSize, std::string_view displayName,
                         const FitsOptions& options, detail::RowRouter* router) {
  const FitsReading reading(displayName);
  LightCurve curve;
  curve.format = "fits";
  int status = 0;
  moveToTable(file, fileSize, options.hdu, reading);

  int columns = 0;
  LONGLONG rows = 0;
  fits_get_num_cols(file, &columns, &status);
  fits_get_num_rowsll(file, &rows, &status);
  reading.check(status, "cannot read the table's size");
  const std::vector<std::string> names = columnNames(file, columns, reading);
  // The rows must be in the file: CFITSIO reads a cut-off table from memory
  // without complaint.
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0, rowBytes = 0;
  fits_get_hduaddrll(file, &headStart, &dataStart, &dataEnd, &status);
  fits_read_key(file, TLONGLONG, "NAXIS1", &rowBytes, nullptr, &status);
  reading.check(status, "cannot read the table's size");
  const LONGLONG needed = dataStart + rowBytes * rows;
  if (rowBytes < 0 || needed < dataStart || needed > static_cast<LONGLONG>(fileSize)) {
    reading.fail("the file is cut short: its table of " + std::to_string(rows) + " rows needs " +
                 std::to_string(needed) + " bytes, the file has " + std::to_string(fileSize));
  }

  // The object's column is no column of the curve: the defaults are the
  // first, second and third of the others.
  const int idColumn = router != nullptr ? resolveColumn(router->column, 0, names, reading, "object id") : 0;
  const int others = router != nullptr ? 1 : 0;
  auto nth = [&](int k) { return router != nullptr && k >= idColumn ? k + 1 : k; };
  const int timeColumn = resolveColumn(options.time, nth(1), names, reading, "time");
  const int valueColumn = resolveColumn(options.value, nth(2), names, reading, "value");
  // The third column is the error by default, unless it holds the bands.
  const int third = nth(3);
  const bool thirdIsBand =
      columns >= third && (detail::looksLikeBandColumn(names[static_cast<std::size_t>(third - 1)]) ||
                           (!options.band.empty() && resolveColumn(options.band, 0, names, reading, "band") == third));
  const int errorColumn =
      options.noError ? 0
                      : resolveColumn(options.error, columns >= 3 + others && !thirdIsBand ? third : 0, names, reading,
                                      "error");
  const int qualityColumn = resolveColumn(options.quality, 0, names, reading, "quality flag");
  if (valueColumn > columns || timeColumn > columns) {
    reading.usage("the table has only " + std::to_string(columns) + " column" + (columns == 1 ? "" : "s"));
  }
  auto label = [&](int c) { return names[static_cast<std::size_t>(c - 1)].empty() ? std::to_string(c) : names[static_cast<std::size_t>(c - 1)]; };
  curve.timeColumn = label(timeColumn);
  curve.valueColumn = label(valueColumn);
  if (errorColumn > 0) curve.errorColumn = label(errorColumn);
  for (int c : {timeColumn, valueColumn, errorColumn, qualityColumn}) {
    if (c > 0) checkScalar(file, c, label(c), reading);
  }
  // The band column: as chosen, or the one named as bands when bands are
  // asked for without a column.
  ColumnChoice bandChoice = options.band;
  if (detail::bandToBeFound(options.band, options.bands, options.findBand)) {
    bandChoice.given = detail::bandLikeColumnOf(names);
    if (bandChoice.empty()) detail::failNoBandColumn(displayName);
  }
  const int bandColumn = resolveColumn(bandChoice, 0, names, reading, "band");
  if (bandColumn > 0) curve.bandColumn = label(bandColumn);
  else curve.bandLikeColumn = detail::bandLikeColumnOf(names);
  detail::BandTally tally(options.bands);

  // The rows [first, first + count): each row's curve the table's own, or
  // its object's (null: not read).
  auto readRows = [&](LONGLONG first, LONGLONG count) {
    std::vector<LightCurve*> into;
    if (router != nullptr) into = routeRows(file, idColumn, first, count, label(idColumn), curve, *router, reading);
    auto rowsOf = [&](std::size_t i) { return router == nullptr ? &curve : into[i]; };
    const std::vector<double> t = readNumbers(file, timeColumn, first, count, curve.timeColumn, reading);
    const std::vector<double> v = readNumbers(file, valueColumn, first, count, curve.valueColumn, reading);
    std::vector<double> e;
    if (errorColumn > 0) e = readNumbers(file, errorColumn, first, count, curve.errorColumn, reading);
    std::vector<long long> q;
    if (qualityColumn > 0) {
      q = readColumn<long long>(file, qualityColumn, first, count, TLONGLONG, 0LL, label(qualityColumn), reading);
    }
    std::vector<std::string> bands;
    if (bandColumn > 0) bands = readBandNames(file, bandColumn, first, count, curve.bandColumn, reading);

    // Every row not dropped by its flag is checked before the value is read
    // once more in single precision, so no value reaches that read out of range.
    const RowCheck check(displayName);
    std::vector<bool> kept(static_cast<std::size_t>(count), false);
    for (std::size_t i = 0; i < kept.size(); ++i) {
      LightCurve* const owner = rowsOf(i);
      if (owner == nullptr) continue;
      const auto row = static_cast<std::size_t>(first) + i + 1;
      ++owner->rowsRead;
      if (!q.empty() && q[i] != 0) {
        ++owner->rowsFlagged;
        continue;
      }
      // So is a row of a band not kept; a row without a band has no usable value.
      if (bandColumn > 0) {
        const detail::BandTally::Verdict verdict = tally.judge(bands[i]);
        if (verdict == detail::BandTally::Verdict::OtherBand) {
          ++owner->rowsOtherBands;
          continue;
        }
        if (verdict == detail::BandTally::Verdict::Missing) {
          ++owner->rowsSkipped;
          continue;
        }
      }
      check.finite(t[i], row, curve.timeColumn);
      check.finite(v[i], row, curve.valueColumn);
      if (errorColumn > 0) check.finite(e[i], row, curve.errorColumn);
      if (std::isnan(t[i]) || std::isnan(v[i])) {
        ++owner->rowsSkipped;
        continue;
      }
      check.single(v[i], row, curve.valueColumn);
      kept[i] = true;
    }
    // The value once more as single precision, rounded once from the stored number.
    const std::vector<float> vs = readColumn<float>(file, valueColumn, first, count, TFLOAT,
                                                    std::numeric_limits<float>::quiet_NaN(), curve.valueColumn, reading);

    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!kept[i]) continue;
      LightCurve& target = *rowsOf(i);
      target.times.push_back(t[i]);
      target.values.push_back(v[i]);
      target.searchValues.push_back(vs[i]);
      if (errorColumn > 0) target.errors.push_back(e[i]);
      if (bandColumn > 0) {
        const std::uint16_t b = tally.add(bands[i], displayName);
        if (router != nullptr) target.bandOf.push_back(b);
      }
    }
  };
  if (router == nullptr) {
    readRows(0, rows);
  } else {
    for (LONGLONG first = 0; first < rows; first += ROUTED_CHUNK) {
      readRows(first, std::min(ROUTED_CHUNK, rows - first));
    }
  }
  // The rows of objects hold the bands' indices as first met, which each
  // object renumbers for its own bands in byte order of their names.
  if (bandColumn > 0 && router == nullptr) tally.finish(curve);
  if (bandColumn > 0 && router != nullptr) curve.bandNames = tally.namesAsMet();
  return curve;
}

}  // namespace

LightCurve detail::readFitsTable(std::string_view bytes, std::string_view displayName, const FitsOptions& options,
                                 RowRouter* router) {
  const FitsReading reading(displayName);
  Expanded expanded;
  if (isGzip(bytes)) {
    std::size_t expandedSize = 0;
    expanded = expandGzip(bytes, expandedSize, reading);
    bytes = std::string_view(expanded.get(), expandedSize);
  }
  // CFITSIO wants a writable pointer; the file is opened read-only, so the
  // bytes are only read.
  void* memory = const_cast<char*>(bytes.data());
  std::size_t size = bytes.size();
  OpenFits fits;
  int status = 0;
  const std::string name(displayName);
  fits_open_memfile(fits.slot(), name.c_str(), READONLY, &memory, &size, 0, nullptr, &status);
  reading.check(status, expanded ? "not a readable FITS file once expanded" : "not a readable FITS file");
  return readOpenTable(fits.get(), bytes.size(), displayName, options, router);
}

LightCurve detail::readFitsFile(const std::string& path, std::size_t size, std::string_view displayName,
                                const FitsOptions& options, RowRouter* router) {
  const FitsReading reading(displayName);
  OpenFits fits;
  int status = 0;
  // The disk file driver takes the name as it is, never as CFITSIO's extended file syntax.
  fits_open_diskfile(fits.slot(), path.c_str(), READONLY, &status);
  reading.check(status, "not a readable FITS file");
  return readOpenTable(fits.get(), size, displayName, options, router);
}

}  // namespace velkstan::lightcurve
