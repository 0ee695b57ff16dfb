// The summary of one scan as a typed record: what velkstan-scan --json
// prints, what a summary row and a report row are made of, and what a later
// run reads back from a scan's JSON file. One schema, here, for writing and
// reading: every member name is written and read through this file only, so
// a renamed member fails to compile rather than at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lightcurve/peaks.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// The layout of the JSON summary. A file may state it as "schema"; one
/// without that member is of this layout (every file written so far).
inline constexpr int SUMMARY_SCHEMA = 1;

struct PeakRecord {
  std::size_t rank = 0;
  /// The single-precision figures as the doubles of their shortest decimals.
  double frequency = 0.0, merit = 0.0;
  double period = 0.0;
  /// NaN: no half width (null in JSON).
  double frequencyHwhm = 0.0, periodHwhm = 0.0;
  double gridFrequency = 0.0, gridMerit = 0.0;
  std::string label;  // the label's text, as bytes
  PeakRelation relation = PeakRelation::None;
  int n = 0, m = 0, k = 0;
  bool sidereal = false;
  /// With a significance only: the peak's false-alarm probability (see PeakFap).
  double fap = 0.0, fapEmpirical = 0.0, fapFit = 0.0;  // fapFit NaN: no fit (null in JSON)
  FapMethod fapMethod = FapMethod::Empirical;
  std::int64_t fapExceeded = 0;
  bool fapFloored = false;
};

/// How the FAPs of a scan were drawn, and the fit's check.
struct SignificanceRecord {
  int permutations = 0;
  std::uint64_t seed = 0, curveSeed = 0;
  std::string name;  // the name the permutations were seeded from
  bool fitValid = false, fitRejected = false;
  double fitLocation = 0.0, fitScale = 0.0, andersonDarling = 0.0;  // NaN without a fit (null in JSON)
};

struct SamplingRecord {
  std::string text;
  int k = 0;
  bool sidereal = false;
  double frequency = 0.0;
};

/// One band of a joint search (BandResult), its float32 figures as the
/// doubles of their shortest decimals.
struct BandRecord {
  std::string name;
  std::size_t observations = 0;
  int bins = 0;
  bool searched = false;
  std::string leftOut;  // why it was not searched; "" when it was
  double bestFrequency = 0.0, bestMerit = 0.0, meritAtBest = 0.0;
};

/// Strings hold bytes; the JSON form writes them with jsonText.
struct SummaryRecord {
  std::string version, input, format;
  /// The identifier of the object of a table of many this curve is (JSON
  /// "id"); none for a file of one curve.
  std::optional<std::string> id;
  std::string timeColumn, valueColumn, errorColumn;  // errorColumn "": none
  std::size_t used = 0, rows = 0, skipped = 0, droppedByQuality = 0;
  double span = 0.0, epoch = 0.0;
  bool epochGiven = false;
  double fmin = 0.0, fmax = 0.0, df = 0.0;
  std::int64_t points = 0;
  double oversample = 0.0;  // 0: df was given (null in JSON)
  bool fminDefault = false, fmaxDefault = false;
  int refineFactor = REFINE_FACTOR;
  int bins = 0;
  double binsUnrounded = 0.0;
  std::string binRule;
  /// Strongest first; peaks[0] is the best.
  std::vector<PeakRecord> peaks;
  /// The best peak's flag: the multiple of the day it lies on.
  std::optional<SamplingRecord> sampling;
  double foldFrequency = 0.0, phaseZeroTime = 0.0;
  std::vector<std::string> warnings;
  std::vector<std::string> outputs;
  /// A file written beside the outputs only: the size of each output (none
  /// for the JSON itself) and the input as it was read.
  std::vector<std::optional<std::uint64_t>> outputBytes;
  std::optional<FileStamp> inputFile;
  /// When the scan drew permutations: then every peak has its FAP.
  std::optional<SignificanceRecord> significance;
  bool written = false;  // outputBytes and inputFile are part of the JSON
  /// With a band column: its name and the rows of the bands not kept (both
  /// in the JSON only then, as "columns"."band" and "observations"."other_bands").
  std::string bandColumn;
  std::size_t otherBands = 0;
  /// A joint search over the bands ("multiband": true and "bands" in the
  /// JSON only then), every band of the curve in the order of their names.
  bool multiband = false;
  std::vector<BandRecord> bands;
};

/// The kind of a peak's relation as the JSON and Python name it: "best",
/// "harmonic", "daily_alias", "yearly_alias" or "none".
const char* relationKind(PeakRelation relation);

/// A FAP's method as the outputs name it: "empirical" or "fit".
const char* fapMethodName(FapMethod method);

/// A FAP as the table and the report show it: two significant digits and
/// the method, never 0: "0.0099 (empirical)", "3.1e-05 (fit)", and
/// "<2.2e-308 (fit)" when the fit went below the smallest normal double.
std::string fapText(double fap, FapMethod method, bool floored);

/// The record of a scan (with its peaks). Pure: reads the result only.
SummaryRecord summaryOf(const ScanResult& result);

/// The JSON summary, member for member what velkstan-scan --json prints.
nlohmann::json toJson(const SummaryRecord& record);

/// The record of a JSON summary written by toJson (a file of an earlier
/// run): the members a summary row and a report row need are required, with
/// their types (nlohmann::json::exception when one lacks), the others taken
/// when present. Throws ScanError (Input) for a schema other than SUMMARY_SCHEMA.
SummaryRecord recordFromJson(const nlohmann::json& json);

/// The warnings joined by "; ", as a row's message column holds them.
std::string messageOf(const SummaryRecord& record);

}  // namespace velkstan::lightcurve
