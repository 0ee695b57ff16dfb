// The outputs of one scan: the periodogram (tab-separated, LF, with a
// commented header), the folded data, the JSON summary and the console table.
// Files are written to a temporary name in the target directory and renamed
// when complete. Knows nothing of how the result was computed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// The file names of a scan of `input` in `dir`: <stem>.periodogram.tsv,
/// <stem>.folded.tsv and <stem>.json (the stem of "-" is "stdin"); the JSON
/// is written last, so its presence marks a complete set.
std::vector<std::string> outputPathsFor(const std::string& input, const std::string& dir);

/// The figure's file name in `dir`: <stem>.svg.
std::string figurePathFor(const std::string& input, const std::string& dir);

/// Throws ScanError (Usage) when one of the output paths (the figure's too)
/// is the input file; with figureOnly, only the figure's path is checked.
void refuseOutputOverInput(const std::string& input, const std::string& dir, bool figureOnly = false);

std::string periodogramText(const ScanResult& result);
std::string foldedText(const ScanResult& result);
nlohmann::json summaryJson(const ScanResult& result);
/// The console table: a commented header of what was used, one line per peak.
std::string summaryTable(const ScanResult& result);

/// Writes `bytes` to `path` through a temporary file in the same directory,
/// renamed over `path` only when every byte is written and flushed. On a
/// failure the temporary file is removed and ScanError (Input) is thrown.
void writeFileAtomically(const std::string& path, const std::string& bytes);

/// Creates `dir` when missing and writes the three files, and the figure
/// before the JSON when one is given; returns their paths.
std::vector<std::string> writeOutputs(const ScanResult& result, const std::string& dir,
                                      const std::string* figure = nullptr);

}  // namespace velkstan::lightcurve
