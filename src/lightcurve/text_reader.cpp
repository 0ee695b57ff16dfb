// The text-table reader. The whole file is in memory; lines are found by
// their ends (LF, CR LF or a lone CR) and numbered from 1 in the order met.
#include "lightcurve/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "lightcurve/band_tally.hpp"
#include "lightcurve/row_router.hpp"
#include "lightcurve/text_lines.hpp"

namespace velkstan::lightcurve {
namespace {

/// The first data lines looked at when the delimiter is detected and the
/// columns are counted.
constexpr int DELIMITER_SAMPLE_LINES = 20;
/// A found text is quoted in a message up to this many bytes.
constexpr std::size_t QUOTE_LIMIT = 40;
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

using detail::isBlank;
using detail::LineCursor;
using detail::trim;

enum class LineKind { Blank, Comment, Data };

LineKind kindOf(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty()) return LineKind::Blank;
  if (t.front() == '#' || t.front() == '%') return LineKind::Comment;
  return LineKind::Data;
}

/// Splits a line into fields. ' ' splits at runs of blanks and tabs (leading
/// and trailing ones ignored); any other delimiter splits at each occurrence,
/// and each field loses its surrounding blanks and one pair of double quotes.
void splitFields(std::string_view line, char delimiter, std::vector<std::string_view>& fields) {
  fields.clear();
  if (delimiter == ' ') {
    std::size_t i = 0;
    while (true) {
      while (i < line.size() && isBlank(line[i])) ++i;
      if (i >= line.size()) return;
      const std::size_t start = i;
      while (i < line.size() && !isBlank(line[i])) ++i;
      fields.push_back(line.substr(start, i - start));
    }
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find(delimiter, start);
    std::string_view field = trim(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = trim(field.substr(1, field.size() - 2));
    fields.push_back(field);
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

/// ';' when it is in most of the first data lines, else ',' when that is,
/// else runs of blanks and tabs. (A short row or a stray line must not turn
/// a comma-separated file into a blank-separated one.)
char detectDelimiter(std::string_view bytes) {
  LineCursor cursor(bytes);
  std::string_view line;
  int sampled = 0, semicolons = 0, commas = 0;
  while (sampled < DELIMITER_SAMPLE_LINES && cursor.next(line)) {
    if (kindOf(line) != LineKind::Data) continue;
    ++sampled;
    semicolons += line.find(';') != std::string_view::npos ? 1 : 0;
    commas += line.find(',') != std::string_view::npos ? 1 : 0;
  }
  if (semicolons > 0 && 2 * semicolons > sampled) return ';';
  if (commas > 0 && 2 * commas > sampled) return ',';
  return ' ';
}

enum class FieldKind { Number, Missing, NotNumber };

bool isMissingToken(std::string_view s) {
  if (s.empty()) return true;
  std::string_view unsigned_ = s;
  if (unsigned_.front() == '+' || unsigned_.front() == '-') unsigned_.remove_prefix(1);
  return equalsIgnoringCase(unsigned_, "nan") || equalsIgnoringCase(s, "null") || equalsIgnoringCase(s, "na") ||
         equalsIgnoringCase(s, "n/a");
}

/// A decimal number with an optional sign and an exponent written with E, e,
/// D or d. The whole field must be the number.
template <typename T>
bool parseDecimal(std::string_view s, T& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  std::array<char, 64> local;
  std::string heap;
  const char* begin = s.data();
  if (s.find_first_of("Dd") != std::string_view::npos) {
    char* copy;
    if (s.size() <= local.size()) {
      copy = local.data();
    } else {
      heap.assign(s);
      copy = heap.data();
    }
    for (std::size_t i = 0; i < s.size(); ++i) copy[i] = (s[i] == 'D' || s[i] == 'd') ? 'e' : s[i];
    begin = copy;
  }
  const char* end = begin + s.size();
  // from_chars accepts "inf" and "nan" spelled out; only digits are numbers here.
  const char first = *begin == '-' && s.size() > 1 ? begin[1] : *begin;
  if (!((first >= '0' && first <= '9') || first == '.')) return false;
  const auto [ptr, ec] = std::from_chars(begin, end, out, std::chars_format::general);
  return ec == std::errc() && ptr == end;
}

FieldKind classify(std::string_view field, double& value) {
  if (isMissingToken(field)) return FieldKind::Missing;
  return parseDecimal(field, value) ? FieldKind::Number : FieldKind::NotNumber;
}

/// Text as a message shows it: at most QUOTE_LIMIT bytes, control and
/// non-ASCII bytes (and quotes and backslashes) as \xNN, so the sentence stays
/// on one line whatever the file holds.
std::string printable(std::string_view s) {
  std::string out;
  const std::size_t n = std::min(s.size(), QUOTE_LIMIT);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > n) out += "...";
  return out;
}

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out += printable(s);
  out += '"';
  return out;
}

[[noreturn]] void failAt(std::string_view file, std::size_t line, std::size_t column, const std::string& what) {
  throw ScanError(ErrorKind::Input, std::string(file) + " line " + std::to_string(line) + ", column " +
                                        std::to_string(column) + ": " + what);
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += ", ";
    s += printable(n);
  }
  return s;
}

/// The 0-based index of a column choice; `fallback` (0-based) when it is empty.
/// A number beyond `columns` (the table's columns; 0 when it has no data
/// line) is no column of the table.
std::size_t resolveColumn(const ColumnChoice& choice, std::size_t fallback, const std::vector<std::string>& names,
                          std::size_t columns, std::string_view file, const char* role) {
  if (choice.empty()) return fallback;
  const std::string& given = choice.given;
  const ColumnLookup found = lookUpColumn(given, names, columns);
  switch (found.outcome) {
    case ColumnLookup::Outcome::Found: return found.index;
    case ColumnLookup::Outcome::NotANumber:
      throw ScanError(ErrorKind::Usage, std::string("the ") + role + " column " + quoted(given) +
                                            " is not a column number (columns are counted from 1)");
    case ColumnLookup::Outcome::BeyondTable:
      throw ScanError(ErrorKind::Usage, std::string(file) + " has no column " + printable(given) + " for the " + role +
                                            " (it has " + std::to_string(columns) + " column" +
                                            (columns == 1 ? "" : "s") + ")");
    case ColumnLookup::Outcome::NoSuchName: break;
  }
  if (names.empty()) {
    throw ScanError(ErrorKind::Usage, std::string(file) + " has no header row naming its columns, so the " + role +
                                          " column " + quoted(given) + " cannot be found: give its number instead");
  }
  throw ScanError(ErrorKind::Usage, std::string(file) + " has no column named " + quoted(given) + " for the " + role +
                                        " (its columns are: " + joinNames(names) + ")");
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string delimiterProblem(char c) {
  if (c == '#' || c == '%') return std::string("'") + c + "' cannot be a delimiter, as it starts a comment";
  if (c == '"') return "'\"' cannot be a delimiter, as it quotes a field";
  return "";
}

ColumnLookup lookUpColumn(std::string_view given, const std::vector<std::string>& names, std::size_t columns) {
  using Outcome = ColumnLookup::Outcome;
  if (std::all_of(given.begin(), given.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::size_t number = 0;
    const auto [ptr, ec] = std::from_chars(given.data(), given.data() + given.size(), number);
    // A number beyond every type is beyond every table.
    if (ec == std::errc::result_out_of_range) number = std::numeric_limits<std::size_t>::max();
    else if (ec != std::errc() || ptr != given.data() + given.size() || number == 0) return {Outcome::NotANumber, 0};
    if (columns > 0 && number > columns) return {Outcome::BeyondTable, 0};
    return {Outcome::Found, number - 1};
  }
  for (std::size_t pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (pass == 0 ? names[i] == given : equalsIgnoringCase(names[i], given)) return {Outcome::Found, i};
    }
  }
  return {Outcome::NoSuchName, 0};
}

std::optional<char> delimiterNamed(std::string_view s) {
  if (s == "tab" || s == "\\t" || s == "\t") return '\t';
  if (s == "comma" || s == ",") return ',';
  if (s == "semicolon" || s == ";") return ';';
  if (s == "space" || s == "blank" || s == "whitespace" || s == " ") return ' ';
  if (s.size() != 1) return std::nullopt;
  if (const std::string problem = delimiterProblem(s[0]); !problem.empty()) {
    throw ScanError(ErrorKind::Usage, Sentence(Parameter::Delimiter) + ": " + problem);
  }
  return s[0];
}

LightCurve readTextTable(std::string_view bytes, std::string_view displayName, const TextOptions& options) {
  return detail::readTextTable(bytes, displayName, options, nullptr);
}

LightCurve detail::readTextTable(std::string_view bytes, std::string_view displayName, const TextOptions& options,
                                 RowRouter* router) {
  if (const std::string problem = delimiterProblem(options.delimiter); !problem.empty()) {
    throw ScanError(ErrorKind::Usage, problem);
  }
  LightCurve curve;
  curve.format = "text";
  // A UTF-8 byte-order mark, as some editors and spreadsheets write, is no part of the first field.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const char delimiter = options.delimiter != 0 ? options.delimiter : detectDelimiter(bytes);

  // 1. The first data line, and the last comment before it (a "# time mag"
  //    line often names the columns of a table without a header row).
  LineCursor cursor(bytes);
  std::string_view line, lastComment;
  std::vector<std::string_view> fields;
  bool haveFirst = false;
  while (cursor.next(line)) {
    const LineKind kind = kindOf(line);
    if (kind == LineKind::Comment) lastComment = line;
    if (kind == LineKind::Data) {
      haveFirst = true;
      break;
    }
  }
  std::vector<std::string> names;
  bool firstIsHeader = false;
  if (haveFirst) {
    splitFields(line, delimiter, fields);
    if (options.header == HeaderMode::Present) {
      firstIsHeader = true;
    } else if (options.header == HeaderMode::Detect) {
      double ignored = 0.0;
      firstIsHeader = std::none_of(fields.begin(), fields.end(), [&](std::string_view f) {
        return isMissingToken(f) || classify(f, ignored) == FieldKind::Number;
      });
    }
    if (firstIsHeader) {
      for (std::string_view f : fields) names.emplace_back(f);
    } else if (!lastComment.empty()) {
      std::string_view text = trim(lastComment);
      text.remove_prefix(1);
      std::vector<std::string_view> commentFields;
      splitFields(trim(text), delimiter, commentFields);
      double ignored = 0.0;
      if (commentFields.size() == fields.size() &&
          std::none_of(commentFields.begin(), commentFields.end(), [&](std::string_view f) {
            return f.empty() || classify(f, ignored) == FieldKind::Number;
          })) {
        for (std::string_view f : commentFields) names.emplace_back(f);
      }
    }
  }

  // 2. The columns: by number or name; by default the first, the second and,
  //    when the first row has three fields or more, the third. The table has
  //    as many columns as the most fields among its first data lines (the
  //    header row one of them), so that one short row does not hide a column;
  //    a column chosen by number must be one of them.
  std::size_t columns = haveFirst ? fields.size() : 0;
  {
    LineCursor ahead = cursor;
    std::string_view next;
    std::vector<std::string_view> nextFields;
    for (int sampled = 1; sampled < DELIMITER_SAMPLE_LINES && ahead.next(next);) {
      if (kindOf(next) != LineKind::Data) continue;
      ++sampled;
      splitFields(next, delimiter, nextFields);
      columns = std::max(columns, nextFields.size());
    }
  }
  // The object's column is no column of the curve: the defaults are the
  // first, second and third of the others.
  const std::size_t idIndex =
      router != nullptr ? resolveColumn(router->column, 0, names, columns, displayName, "object id") : 0;
  const std::size_t others = router != nullptr ? 1 : 0;
  auto nth = [&](std::size_t k) { return router != nullptr && k >= idIndex ? k + 1 : k; };
  const std::size_t timeIndex = resolveColumn(options.time, nth(0), names, columns, displayName, "time");
  const std::size_t valueIndex = resolveColumn(options.value, nth(1), names, columns, displayName, "value");
  // The band column: as chosen, or the one the header names as bands when
  // bands are asked for without a column.
  ColumnChoice bandChoice = options.band;
  if (detail::bandToBeFound(options.band, options.bands, options.findBand)) {
    bandChoice.given = detail::bandLikeColumnOf(names);
    if (bandChoice.empty()) detail::failNoBandColumn(displayName);
  }
  const bool wantBand = !bandChoice.empty();
  const std::size_t bandIndex = wantBand ? resolveColumn(bandChoice, 0, names, columns, displayName, "band") : 0;
  // The third column is the error by default, unless it holds the bands.
  const std::size_t thirdIndex = nth(2);
  const bool thirdIsBand = (wantBand && bandIndex == thirdIndex) ||
                           (names.size() > thirdIndex && detail::looksLikeBandColumn(names[thirdIndex]));
  const bool wantError =
      !options.noError && (!options.error.empty() || (haveFirst && fields.size() >= 3 + others && !thirdIsBand));
  const std::size_t errorIndex =
      wantError ? resolveColumn(options.error, thirdIndex, names, columns, displayName, "error") : 0;
  const bool wantQuality = !options.quality.empty();
  const std::size_t qualityIndex =
      wantQuality ? resolveColumn(options.quality, 0, names, columns, displayName, "quality flag") : 0;
  auto label = [&](std::size_t index) {
    return index < names.size() && !names[index].empty() ? names[index] : std::to_string(index + 1);
  };
  curve.timeColumn = label(timeIndex);
  curve.valueColumn = label(valueIndex);
  if (wantBand) curve.bandColumn = label(bandIndex);
  else curve.bandLikeColumn = detail::bandLikeColumnOf(names);
  if (wantError) curve.errorColumn = label(errorIndex);
  if (router == nullptr) {  // the rows of a table of objects go to their objects' curves
    if (wantError) curve.errors.reserve(bytes.size() / 24);
    curve.times.reserve(bytes.size() / 16);
    curve.values.reserve(bytes.size() / 16);
    curve.searchValues.reserve(bytes.size() / 16);
  }

  // 3. Every data row: a missing time or value (an empty field, a NaN word,
  //    or a row too short to hold it) skips the row; a field that is there
  //    and is not a number fails, however short its row. (A row written with
  //    another delimiter is one field that is not a number: an error, not a
  //    row quietly skipped.) The rows are read from the first data row that
  //    is not the header on, their lines numbered over the whole table.
  const std::size_t rowsStart =
      haveFirst && !firstIsHeader ? static_cast<std::size_t>(line.data() - bytes.data()) : cursor.position();
  const std::size_t linesBefore = haveFirst && !firstIsHeader ? cursor.number() - 1 : cursor.number();
  const detail::ReadRows readRows = [&](std::string_view piece, std::size_t piecesBefore, detail::RowRouter* to,
                                        LightCurve& table) {
    LineCursor rowCursor(piece);
    std::string_view row;
    std::vector<std::string_view> cells;
    detail::BandTally bands(options.bands);
    while (rowCursor.next(row)) {
      if (kindOf(row) != LineKind::Data) continue;
      splitFields(row, delimiter, cells);
      LightCurve* into = &table;
      if (to != nullptr) {
        into = to->route(idIndex < cells.size() ? cells[idIndex] : std::string_view(), table);
        if (into == nullptr) continue;
      }
      LightCurve& rows = *into;
      ++rows.rowsRead;
      const std::size_t lineNumber = piecesBefore + rowCursor.number();
      // A row its quality flag marks is dropped before its other fields are read, as in a FITS table.
      if (wantQuality && qualityIndex < cells.size()) {
        double flag = 0.0;
        if (classify(cells[qualityIndex], flag) == FieldKind::NotNumber) {
          failAt(displayName, lineNumber, qualityIndex + 1, "expected a quality flag, found " + quoted(cells[qualityIndex]));
        }
        if (flag != 0.0) {
          ++rows.rowsFlagged;
          continue;
        }
      }
      // So is a row of a band not kept; a row without a band has no usable value.
      const std::string_view band = wantBand && bandIndex < cells.size() ? cells[bandIndex] : std::string_view();
      if (wantBand) {
        const detail::BandTally::Verdict verdict = bands.judge(band);
        if (verdict == detail::BandTally::Verdict::OtherBand) {
          ++rows.rowsOtherBands;
          continue;
        }
        if (verdict == detail::BandTally::Verdict::Missing) {
          ++rows.rowsSkipped;
          continue;
        }
      }
      double t = NOT_A_NUMBER, v = NOT_A_NUMBER, e = NOT_A_NUMBER;
      auto fieldAt = [&](std::size_t index, double& out) {
        if (index >= cells.size()) return FieldKind::Missing;
        const FieldKind kind = classify(cells[index], out);
        if (kind == FieldKind::NotNumber) {
          failAt(displayName, lineNumber, index + 1, "expected a number, found " + quoted(cells[index]));
        }
        return kind;
      };
      const FieldKind timeKind = fieldAt(timeIndex, t);
      const FieldKind valueKind = fieldAt(valueIndex, v);
      const bool missing = timeKind == FieldKind::Missing || valueKind == FieldKind::Missing;
      if (wantError) fieldAt(errorIndex, e);
      if (missing) {
        ++rows.rowsSkipped;
        continue;
      }
      float searchValue = 0.0f;
      if (!parseDecimal(cells[valueIndex], searchValue)) {
        // Below the smallest normal single the value rounds to a denormal or zero.
        if (std::fabs(v) < static_cast<double>(std::numeric_limits<float>::min())) searchValue = static_cast<float>(v);
        else searchValue = std::numeric_limits<float>::infinity();
      }
      if (!std::isfinite(searchValue)) {
        failAt(displayName, lineNumber, valueIndex + 1,
               "the value " + quoted(cells[valueIndex]) + " is beyond the single-precision range");
      }
      rows.times.push_back(t);
      rows.values.push_back(v);
      rows.searchValues.push_back(searchValue);
      if (wantError) rows.errors.push_back(e);
      if (wantBand) {
        const std::uint16_t b = bands.add(band, displayName);
        if (to != nullptr) rows.bandOf.push_back(b);
      }
    }
    // The rows of objects hold the bands' indices as first met, which each
    // object renumbers for its own bands in byte order of their names.
    if (wantBand && to == nullptr) bands.finish(table);
    if (wantBand && to != nullptr) table.bandNames = bands.namesAsMet();
    return rowCursor.number();
  };
  const std::string_view rows = bytes.substr(rowsStart);
  if (router == nullptr) readRows(rows, linesBefore, nullptr, curve);
  else router->readRows(rows, linesBefore, readRows, curve);
  return curve;
}

}  // namespace velkstan::lightcurve
