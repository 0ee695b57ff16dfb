// The report of a batch: one self-contained index.html with the summary
// table (one row per light curve, sortable by clicking a column heading, by
// a few lines of plain JavaScript in the page), each row linking to that
// curve's SVG and showing a thumbnail of its periodogram inline. No file
// other than the page itself is needed to show it, and every link is
// relative, so the directory opens from the file system and can be moved.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkstan::plot {

/// A peak after the best one, as the summary lists it.
struct ReportPeak {
  int rank = 2;
  double frequency = 0.0;  // c/d
  std::string label;       // "daily alias of 1 (-1 c/d)", ...; may be empty
};

/// One light curve's row. A failed curve has a status other than "ok" (the
/// sentence that says what went wrong) and no figures.
struct ReportRow {
  std::string name;
  std::string status = "ok";
  std::optional<std::size_t> count;         // N used
  std::optional<double> bestFrequency;      // c/d
  std::optional<double> period;             // d
  std::optional<double> merit;              // G at the best frequency
  std::optional<double> uncertainty;        // +- f, c/d
  std::optional<double> fap;                // the best peak's false-alarm probability
  std::string fapShown;                     // as shown, e.g. "3.1e-05 (fit)"
  std::vector<ReportPeak> nextPeaks;
  std::string svgLink;    // the SVG, relative to the report's directory, '/'-separated; "" none
  std::string thumbnail;  // an <svg> element from renderThumbnail; "" none
};

/// The page as bytes. Columns: # (input order), name (a link to the SVG when
/// there is one), status, N, f (c/d), P (d), G, +-f, next peaks, periodogram.
/// Each cell carries its sort key (data-sort: the shortest exact decimal of a
/// number, the text of a text), numeric columns sort as numbers, empty cells
/// sort last in either direction, and ties keep the input order. Example: a
/// row {name "a b.dat", svgLink "a b.svg"} gives <a href="a%20b.svg">a b.dat</a>.
/// With `fapColumn`, a column FAP after +-f: the best peak's false-alarm
/// probability (fapShown), sorted by its number; without it the page is that
/// of rows without one, byte for byte.
std::string renderReport(std::span<const ReportRow> rows, std::string_view title, bool fapColumn = false);

/// Writes renderReport's page to `directory`/index.html, creating the
/// directory when missing; whole or not at all (see writeWholeFile).
void writeReport(const std::filesystem::path& directory, std::span<const ReportRow> rows, std::string_view title);

/// Writes `bytes` to `path` through the one atomic writer
/// (files/atomic_file.hpp): a temporary file beside it, flushed and renamed
/// over `path` only when complete, so a failure never leaves a partial file
/// under the final name. Throws std::runtime_error with one sentence naming the file and the
/// reason ("cannot write out/index.html: No space left on device") and
/// removes the temporary file.
void writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velkstan::plot
