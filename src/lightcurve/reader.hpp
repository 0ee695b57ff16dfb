// Light curves as astronomers store them: text tables (any line end, blank,
// tab, comma or semicolon separated, comments, an optional header row) and
// FITS binary tables. Both give one LightCurve of doubles in file order, with
// the rows that had no time or value skipped and counted. Knows nothing of the
// search, the grid or the outputs; every failure is a ScanError (Input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lightcurve/error.hpp"

namespace velkstan::lightcurve {

/// The observations read from one file, in file order (duplicates kept).
struct LightCurve {
  std::vector<double> times;
  std::vector<double> values;
  /// The value column rounded once from its text (or file) to single
  /// precision: what the search receives, without a detour through double.
  std::vector<float> searchValues;
  /// NaN where a row has no error; empty when no error column was read.
  std::vector<double> errors;

  /// With a band column: the band of each observation, an index into
  /// bandNames, which holds the bands of the rows kept in byte order of
  /// their names (so that the order of the rows never changes the order of
  /// the bands). Both empty without a band column.
  std::vector<std::uint16_t> bandOf;
  std::vector<std::string> bandNames;
  std::string bandColumn;             // as named or numbered; empty: none
  /// Without a band column: the name of a column that looks like one
  /// ("band", "filter", "passband" or "flt", any case), so that mixing its
  /// bands into one curve can be warned of; empty: none.
  std::string bandLikeColumn;

  std::string format;                 // "text" or "fits"
  std::string timeColumn, valueColumn, errorColumn;  // as named or numbered; errorColumn empty: none
  std::size_t rowsRead = 0;           // data rows met (text: lines that are not blank or comments)
  std::size_t rowsSkipped = 0;        // rows without a usable time or value
  std::size_t rowsFlagged = 0;        // rows dropped by a non-zero quality flag
  std::size_t rowsOtherBands = 0;     // rows of bands not kept (TextOptions::bands)
  std::size_t size() const { return times.size(); }
};

/// A column chosen on the command line: a 1-based number ("2") or a name ("mag").
/// Empty: the default (first, second, third when present).
struct ColumnChoice {
  std::string given;
  bool empty() const { return given.empty(); }
};

/// A column choice looked up in a table, as both readers do it: digits are
/// a 1-based number, within `columns` when that is known (not 0); anything
/// else a name, matched exactly first and then ignoring case. Each reader
/// words the outcomes that are no column in its own sentences.
struct ColumnLookup {
  enum class Outcome { Found, NotANumber, BeyondTable, NoSuchName };
  Outcome outcome = Outcome::Found;
  std::size_t index = 0;  // Found: 0-based
};
ColumnLookup lookUpColumn(std::string_view given, const std::vector<std::string>& names, std::size_t columns);

enum class HeaderMode { Detect, Present, Absent };

struct TextOptions {
  /// 0: detect from the first data lines; ' ' means runs of blanks and tabs.
  char delimiter = 0;
  HeaderMode header = HeaderMode::Detect;
  ColumnChoice time, value, error;
  /// True when no error column is wanted even if a third column exists.
  bool noError = false;
  /// A column of quality flags: a row whose flag is a non-zero number is
  /// dropped and counted (rowsFlagged); an empty or missing flag keeps it.
  ColumnChoice quality;
  /// The band (filter) column: its text is the band's name.
  ColumnChoice band;
  /// The bands kept (names as the band column holds them); empty: every band.
  /// Rows of other bands are dropped and counted (rowsOtherBands).
  std::vector<std::string> bands;
  /// With `band` empty and `bands` given or this set: the band-like column
  /// (LightCurve::bandLikeColumn) is the band column; a table without one
  /// is a usage error asking for Parameter::Band.
  bool findBand = false;
};

/// Why `c` cannot be a text table's delimiter, e.g. "'#' cannot be a
/// delimiter, as it starts a comment" ('#', '%', '"'); empty when it can.
std::string delimiterProblem(char c);

/// The delimiter `text` names, one rule for every face: "comma" or ",",
/// "semicolon" or ";", "tab", "\\t" or a tab, "space", "blank", "whitespace"
/// or " " (runs of blanks and tabs), or any other one character. Throws
/// ScanError (Usage) naming Parameter::Delimiter for a character that cannot
/// be one (delimiterProblem); std::nullopt for a text that names none, which
/// each face words with the names it offers.
std::optional<char> delimiterNamed(std::string_view text);

/// Reads a text table from `bytes`; `displayName` names it in messages.
/// A UTF-8 byte-order mark at the start is skipped. Lines end with LF, CR LF
/// or CR; lines that are blank or whose first non-blank character is '#' or
/// '%' are skipped. A row whose time or value is empty, "nan" (signed or not),
/// "null", "NA" or "N/A" in any case, or missing from a short row, is skipped
/// and counted; any other field that is not a finite number where a number
/// must be throws, however short its row, e.g. "obs.csv line 17, column 2:
/// expected a number, found \"abc\"". A column chosen by a number beyond the
/// most fields among the first 20 data lines is a usage error.
/// Numbers: decimal with an optional sign and exponent (E, e, D or d).
LightCurve readTextTable(std::string_view bytes, std::string_view displayName, const TextOptions& options);

struct FitsOptions {
  /// The table: an HDU number counted as extensions (0 the primary array,
  /// 1 the first extension) or an EXTNAME; empty: the first table.
  std::string hdu;
  ColumnChoice time, value, error, quality;
  bool noError = false;
  /// As TextOptions::band and TextOptions::bands; the band column holds
  /// text (TFORM A) or whole numbers, written as decimals.
  ColumnChoice band;
  std::vector<std::string> bands;
  bool findBand = false;
};

/// Reads a FITS binary or ASCII table held in memory (`bytes`, the whole
/// file, or the whole file gzip-compressed). Columns by name (any case) or
/// 1-based number, of one real number per row; integer columns' TNULL values
/// and NaN are missing. With a quality column, rows whose flag is non-zero
/// are dropped and counted. In the other rows an infinity, or a value beyond
/// the single-precision range, throws naming the row and column, e.g.
/// "lc.fits row 5, column FLUX: expected a number, found infinity". A
/// truncated or corrupt file throws with CFITSIO's reason, e.g.
/// "obs.fits: not a readable FITS file (...)".
LightCurve readFitsTable(std::string_view bytes, std::string_view displayName, const FitsOptions& options);

/// Whether two names are equal when ASCII letters are compared without case
/// (column names: "Time" is "TIME").
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// True when the bytes start as a FITS file does ("SIMPLE  =") or as a gzip
/// stream does (a compressed file is read as compressed FITS).
bool looksLikeFits(std::string_view bytes);

/// The whole content of `path` ("-": standard input). Throws ScanError (Input)
/// naming the file and the system's reason, e.g. "obs.csv: No such file or directory".
std::string readWholeFile(const std::string& path);

/// `path` as messages name it: "standard input" for "-".
std::string displayNameOf(const std::string& path);

}  // namespace velkstan::lightcurve
