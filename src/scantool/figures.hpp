// The picture of one scan: the periodogram with its reported peaks, the light
// curve folded at the best frequency with the means of the search's phase
// bins, and folded panels for the next peaks when asked. Turns a ScanResult
// into the plot library's records; knows nothing of files or options parsing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// Whether the values are magnitudes (the fold's value axis then grows
/// downwards, brighter up): `forced` when given, else true when the value
/// column's name contains "mag" in any case (e.g. "Vmag", "MAG_AUTO").
bool valuesAreMagnitudes(const ScanResult& result, std::optional<bool> forced);

/// The figure as SVG 1.1 text: the periodogram over the whole grid with every
/// reported peak marked by rank and label, the fold at the best frequency,
/// and one more fold for each of peaks 2..extraFolds + 1 that exist.
/// Example: a result with 5 peaks and extraFolds 2 gives 3 fold panels.
std::string figureSvg(const ScanResult& result, int extraFolds, bool magnitudes);

/// A small thumbnail of the periodogram (an <svg> element) for a report row.
std::string thumbnailSvg(const ScanResult& result);

/// The same thumbnail for a curve taken from its earlier outputs: the
/// periodogram file's text (its '#' lines skipped, then frequency TAB G per
/// grid point, each the shortest decimal of a single-precision number) and
/// the peaks of its summary record give the bytes thumbnailSvg gave when the
/// curve was scanned. "" when the text is not such a periodogram.
std::string thumbnailSvgFromFile(std::string_view periodogramText, const SummaryRecord& record);


}  // namespace velkstan::lightcurve
