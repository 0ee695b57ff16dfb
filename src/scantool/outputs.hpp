// The outputs of one scan: the periodogram (tab-separated, LF, with a
// commented header), the folded data, the JSON summary, the figure and the
// console table. Files are written whole or not at all by the one atomic
// writer (files/atomic_file.hpp). Knows nothing of how the result was computed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/temporaries.hpp"
#include "lightcurve/record.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// The file names of a scan of `input` in `dir`: <stem>.periodogram.tsv,
/// <stem>.folded.tsv and <stem>.json (the stem of "-" is "stdin"); the JSON
/// is written last, so its presence marks a complete set.
std::vector<std::string> outputPathsFor(const std::string& input, const std::string& dir);

/// The figure's file name in `dir`: <stem>.svg.
std::string figurePathFor(const std::string& input, const std::string& dir);

/// The stem of an object's files (ScanResult::objectId), one name for one
/// identifier and never a path: the bytes A-Z, a-z, 0-9, '-', '_', '+' and
/// '.' (but a leading '.') stay, every other byte becomes %XX (upper-case
/// hex), so distinct identifiers give distinct stems; the empty identifier
/// is "%empty", which no other gives. A stem longer than OBJECT_STEM_LIMIT
/// is cut and ends in '~' and 16 hex digits of a hash of the identifier
/// ('~' is escaped in every uncut stem). Examples: "../x" gives "%2E.%2Fx",
/// "a/b" gives "a%2Fb", "%2F" gives "%252F".
std::string objectStem(std::string_view id);
inline constexpr std::size_t OBJECT_STEM_LIMIT = 160;

/// An object of a table as messages name it: `table.csv object "V 12"`,
/// bytes of the identifier that are not printable ASCII (and '"' and '\\')
/// as \xNN.
std::string objectLabel(const std::string& table, std::string_view id);

/// The curve a result is of as its outputs' headers and titles name it: the
/// object's label, else the input's name.
std::string curveNameOf(const ScanResult& result);

/// The stem a result's files are named by: its object's (objectStem), else its input's.
std::string outputStemOf(const ScanResult& result);
/// The file names of outputPathsFor and figurePathFor from a stem.
std::vector<std::string> outputPathsForStem(const std::string& stem, const std::string& dir);
std::string figurePathForStem(const std::string& stem, const std::string& dir);
/// The stem of an input file: the file name without its extension ("stdin" for "-").
std::string inputStemOf(const std::string& input);

/// What a path names, so that two spellings of one file compare equal: its
/// device and inode when it exists, else its absolute path with the links of
/// its existing part resolved. `canonicalDir`, when given, is the path's
/// directory so resolved (the same for many paths, resolved once).
std::string fileIdentity(const std::string& path, const std::filesystem::path* canonicalDir = nullptr);

/// Throws ScanError (Usage) when one of the output paths (the figure's too)
/// is the input file; with figureOnly, only the figure's path is checked.
void refuseOutputOverInput(const std::string& input, const std::string& dir, bool figureOnly = false);

// The registry of temporary files the signal handlers clean (files/temporaries.hpp).
using files::PendingTemporary;
using files::removeTemporaryFiles;
using files::temporaryTarget;

std::string periodogramText(const ScanResult& result);
std::string foldedText(const ScanResult& result);
/// The JSON summary of a scan: toJson(summaryOf(result)).
nlohmann::json summaryJson(const ScanResult& result);
/// The console table: a commented header of what was used, one line per peak.
std::string summaryTable(const ScanResult& result);

/// Writes `bytes` to `path` whole or not at all (files::writeFileAtomically);
/// a failure is ScanError (Input) with the writer's sentence.
void writeFileAtomically(const std::string& path, const std::string& bytes);

/// Where and what a scan writes beside its result.
struct OutputRequest {
  /// When not empty, the three output files are written into this directory.
  std::string outputDir;
  /// Draw the figure (<stem>.svg beside the other outputs, or in the current
  /// directory without an output directory) with this many extra folds.
  bool plot = false;
  int plotPeaks = 0;
  /// The values are magnitudes: given, or detected from the column name.
  std::optional<bool> magnitudes;
  bool writesFiles() const { return !outputDir.empty() || plot; }
};

/// Refuses, before the input is read, an output of `request` that would
/// replace the input file; ScanError (Usage).
void refuseOutputsOverInput(const std::string& input, const OutputRequest& request);

/// The files of a finished scan, as `request` asks (the figure in the
/// current directory when there is no output directory); puts their paths,
/// in the order written, into result.outputFiles. Throws ScanError (Input).
void writeScanOutputs(ScanResult& result, const OutputRequest& request);

/// Scans one curve as scanLightCurve does and writes its outputs: the
/// outputs checked against the input first, written once the scan succeeded.
ScanOutcome scanAndWrite(const ScanRequest& request, const OutputRequest& outputs) noexcept;

/// Creates `dir` when missing and writes the three files, and the figure
/// before the JSON when one is given; returns their paths. The JSON goes
/// first (an earlier one is removed before anything is rewritten) and comes
/// last, naming the files written with their sizes and the input's stamp:
/// the set is complete and of this input exactly when it is there and they agree.
std::vector<std::string> writeOutputs(const ScanResult& result, const std::string& dir,
                                      const std::string* figure = nullptr);

}  // namespace velkstan::lightcurve
