/*
 * Turns the rows of a batch into one HTML page held in a string, and writes that page to disk.
 * Each table cell carries two texts, the one shown and a sort key in data-sort, and the embedded
 * script reorders the rows in the browser by the keys alone. Rendering appends to a single string
 * from top to bottom, so the headings and the cells of a row must be emitted in the same column
 * order. Writing first makes the directory, then renders the whole page, then hands the bytes to
 * the atomic file writer.
 */
#include "plot/report.hpp"

#include "files/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "plot/text.hpp"

namespace velkstan::plot {

namespace {

// The page's style: print and screen alike, the table's numbers aligned.
constexpr std::string_view STYLE = R"(body{font-family:"DejaVu Sans",Arial,Helvetica,sans-serif;margin:1.5em;color:#000;background:#fff}
h1{font-size:1.3em}
table{border-collapse:collapse;font-size:0.9em}
th,td{border:1px solid #bbb;padding:0.25em 0.5em;vertical-align:middle}
th{background:#eee;text-align:left}
th button{font:inherit;font-weight:bold;background:none;border:none;padding:0;cursor:pointer;color:inherit}
th[aria-sort=ascending] button::after{content:" \25B2"}
th[aria-sort=descending] button::after{content:" \25BC"}
td.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.failed td{background:#fdf0e6}
td.thumb{padding:2px}
td.thumb svg{display:block}
a{color:#0072B2}
)";

// Sorting by a heading: the rows are reordered by their cells' data-sort
// keys, as numbers in columns whose heading has class "num", as text
// otherwise; empty keys go last either way and ties keep the input order
// (the # column's key). A second click on the same heading reverses it.
constexpr std::string_view SCRIPT = R"((function () {
  var table = document.getElementById('summary');
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  function key(row, col) { return row.cells[col].getAttribute('data-sort') || ''; }
  function order(row) { return Number(key(row, 0)); }
  Array.prototype.forEach.call(heads, function (th, col) {
    th.addEventListener('click', function () {
      var ascending = th.getAttribute('aria-sort') !== 'ascending';
      var numeric = th.classList.contains('num');
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = key(a, col), y = key(b, col), c = 0;
        if (x === '' || y === '') return (x === '') - (y === '') || order(a) - order(b);
        if (numeric) c = Number(x) - Number(y); else c = x < y ? -1 : x > y ? 1 : 0;
        return (ascending ? c : -c) || order(a) - order(b);
      });
      rows.forEach(function (row) { body.appendChild(row); });
      Array.prototype.forEach.call(heads, function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    });
  });
})();
)";

// The two texts are treated differently: sortKey is plain text and is escaped here, while shown
// goes in as markup, so callers must escape any plain text in it first. Passing an already escaped
// key would escape it twice.
void cell(std::string& out, std::string_view cls, std::string_view sortKey, std::string_view shown) {
  out += "<td";
  if (!cls.empty()) {
    out += " class=\"";
    out += cls;
    out += '"';
  }
  out += " data-sort=\"";
  appendEscaped(out, sortKey);
  out += "\">";
  out += shown;  // already escaped
  out += "</td>";
}

// A missing value leaves both the key and the shown text empty, and the script puts empty keys
// last in either direction. The key is the unrounded number, so 1.23456781 and 1.23456784 still
// sort apart although seven decimals show both as 1.2345678.
template <typename Format>
void numberCell(std::string& out, const std::optional<double>& value, Format format) {
  std::string key, shown;
  if (value) {
    appendShortest(key, *value);
    format(shown, *value);
  }
  cell(out, "num", key, shown);
}

}  // namespace

std::string renderReport(std::span<const ReportRow> rows, std::string_view title, bool fapColumn) {
  std::string out;
  // Only a capacity guess to limit reallocation, 4 KiB for the page and 4 KiB for each row; a
  // longer page still grows as needed.
  out.reserve(4096 + rows.size() * 4096);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  appendEscaped(out, title);
  out += "</title>\n<style>\n";
  out += STYLE;
  out += "</style>\n</head>\n<body>\n<h1>";
  appendEscaped(out, title);
  out += "</h1>\n<p>" + std::to_string(rows.size()) + " light curves";
  std::size_t failed = 0;
  // The comparison adds 1 for each status other than "ok", the same test that gives a row its
  // "failed" class below.
  for (const ReportRow& row : rows) failed += row.status != "ok";
  if (failed) out += ", " + std::to_string(failed) + " failed";
  out += ". Click a column heading to sort by it; click a name to open its periodogram and folded light "
         "curve.</p>\n";
  out += "<table id=\"summary\">\n<thead><tr>";
  struct Heading {
    std::string_view text;
    bool numeric;
  };
  static constexpr Heading HEADINGS[] = {
      {"#", true},        {"name", false}, {"status", false}, {"N", true},           {"f (c/d)", true},
      {"P (d)", true},    {"G", true},     {"\u00B1f (c/d)", true}, {"next peaks", false}, {"periodogram", true},
  };
  auto head = [&out](const Heading& heading) {
    out += heading.numeric ? "<th class=\"num\">" : "<th>";
    out += "<button type=\"button\">";
    out += heading.text;
    out += "</button></th>";
  };
  for (const Heading& heading : HEADINGS) {
    head(heading);
    // FAP goes in straight after the heading at index 7, found by its text. The script uses a
    // heading's position as the cell index, so this place must match that of the optional FAP cell
    // in the row loop, and reordering HEADINGS means changing the index and the cells too.
    if (fapColumn && heading.text == HEADINGS[7].text) head({"FAP", true});
  }
  out += "</tr></thead>\n<tbody>\n";

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReportRow& row = rows[i];
    bool ok = row.status == "ok";
    out += ok ? "<tr>" : "<tr class=\"failed\">";
    std::string position = std::to_string(i + 1);
    // The 1-based position is also the tie-breaker: the script reads it from column 0 of each row,
    // so this cell has to stay first and numeric.
    cell(out, "num", position, position);

    std::string shown;
    if (!row.svgLink.empty()) {
      shown += "<a href=\"";
      appendPercentEncoded(shown, row.svgLink);
      shown += "\">";
      appendEscaped(shown, row.name);
      shown += "</a>";
    } else {
      appendEscaped(shown, row.name);
    }
    cell(out, "", row.name, shown);
    // The buffer is shared by several cells of the row, and the append functions add to what is
    // there, so it is cleared before each reuse.
    shown.clear();
    appendEscaped(shown, row.status);
    cell(out, "", row.status, shown);

    // The count becomes a double only to pass through numberCell; zero decimals show it as a whole
    // number, and a missing count stays missing rather than turning into 0.
    std::optional<double> count;
    if (row.count) count = static_cast<double>(*row.count);
    numberCell(out, count, [](std::string& s, double v) { appendFixed(s, v, 0); });
    numberCell(out, row.bestFrequency, [](std::string& s, double v) { appendFixed(s, v, 7); });
    numberCell(out, row.period, [](std::string& s, double v) { appendSignificant(s, v, 7); });
    numberCell(out, row.merit, [](std::string& s, double v) { appendScientific(s, v, 3); });
    numberCell(out, row.uncertainty, [](std::string& s, double v) { appendScientific(s, v, 1); });
    // Built without numberCell because the shown text comes ready-made from the row, while the key
    // comes from the number. A row with text but no number shows the text and sorts last.
    if (fapColumn) {
      std::string key;
      if (row.fap) appendShortest(key, *row.fap);
      shown.clear();
      appendEscaped(shown, row.fapShown);
      cell(out, "num", key, shown);
    }

    // Joined as plain text, for example "2: 1.50000 (harmonic); 3: 0.50000", and escaped only
    // afterwards, since cell escapes the same string again for the key. The column sorts as text,
    // so its order follows the characters, not the frequencies.
    std::string peaks;
    for (const ReportPeak& peak : row.nextPeaks) {
      if (!peaks.empty()) peaks += "; ";
      peaks += std::to_string(peak.rank) + ": ";
      appendFixed(peaks, peak.frequency, 5);
      if (!peak.label.empty()) peaks += " (" + peak.label + ")";
    }
    shown.clear();
    appendEscaped(shown, peaks);
    cell(out, "", peaks, shown);

    // The thumbnail column sorts by the best G, like a glance at its height.
    std::string key;
    // The key depends on the merit alone, so a row without a thumbnail still sorts by its G.
    if (row.merit) appendShortest(key, *row.merit);
    shown.clear();
    // The thumbnail is SVG markup and is inserted as it stands; escaping it would show its source
    // instead of the picture. It becomes a link only when the row has an SVG to open.
    if (!row.thumbnail.empty()) {
      if (!row.svgLink.empty()) {
        shown += "<a href=\"";
        appendPercentEncoded(shown, row.svgLink);
        shown += "\">" + row.thumbnail + "</a>";
      } else {
        shown += row.thumbnail;
      }
    }
    cell(out, "thumb", key, shown);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n<script>\n";
  // The script runs as soon as it is parsed and looks up the "summary" table at once, so it must
  // come after the table; in the head it would find nothing.
  out += SCRIPT;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

void writeReport(const std::filesystem::path& directory, std::span<const ReportRow> rows, std::string_view title) {
  std::error_code ec;
  // The return value is ignored because it is also false when the directory already exists; only
  // the error code tells a failure, which is then rethrown with the directory's name.
  std::filesystem::create_directories(directory, ec);
  if (ec) throw std::runtime_error("cannot create directory " + directory.string() + ": " + ec.message());
  // The page is complete in memory before the writer is called, so an exception during rendering
  // leaves an existing index.html untouched.
  writeWholeFile(directory / "index.html", renderReport(rows, title));
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  files::writeFileAtomically(path.string(), bytes);
}

}  // namespace velkstan::plot
