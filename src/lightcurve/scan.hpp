// One light curve from file to answer: read (text or FITS), put in time
// order, the epoch subtracted in double precision, the grid planned, the
// periodogram scanned on every processor, the peaks found and labelled, the
// fold at the best frequency. Writes no file (the tool layer, src/scantool,
// writes the outputs of a result) and has no process-global state: a batch
// may call scanLightCurve for many curves, from several threads at once.
// Knows nothing of the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lightcurve/error.hpp"
#include "lightcurve/grid.hpp"
#include "lightcurve/peaks.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/significance.hpp"

namespace velkstan::lightcurve {

/// The program's version (the project's CMake version).
const char* version();

enum class InputFormat { Detect, Text, Fits };

/// The most peaks a scan reports (and a batch's summary has columns for).
inline constexpr std::size_t MAX_PEAKS = 100;

/// How many phase bins the search folds into.
struct BinChoice {
  enum class Rule {
    Default,   // defaultBinsFor(N) bins, the divisor and exponent exactly that count
    Fixed,     // `count` bins, the divisor and exponent exactly `count`
    Dialogue,  // the dialogue program's rule: N^0.333 held to 3..10, truncated for the
               // count, unrounded for the divisor and exponent (its G(f) bit for bit)
  };
  Rule rule = Rule::Default;
  int count = 0;  // Fixed: 3..10
};

/// The bins of the default rule for N observations: N/30 truncated, held to
/// 5..10 (5 below 180 observations, 10 from 300). docs/recovery.md has the
/// measurement it was chosen by.
int defaultBinsFor(std::size_t observations);

/// The rule's name as the outputs print it: "default", "fixed" or "dialogue".
const char* binRuleName(BinChoice::Rule rule);

/// A --bins argument: a whole number from 3 to 10, "dialogue" or "default".
/// Throws ScanError (Usage) naming what was given otherwise.
BinChoice parseBinChoice(const std::string& text);

struct ScanRequest {
  std::string input;  // a path, or "-" for standard input
  InputFormat format = InputFormat::Detect;
  TextOptions text;
  FitsOptions fits;
  /// Subtracted from every time in double precision; default: the earliest time.
  std::optional<double> epoch;
  GridOptions grid;
  std::size_t peaks = DEFAULT_PEAKS;
  int refineFactor = REFINE_FACTOR;
  BinChoice bins;
  /// Processors the scan may use; 0: all this process may run on.
  int processors = 0;
  /// When set, called once the curve is read and the grid planned, with the
  /// observations and grid points; its answer (at least 1) replaces `processors`.
  std::function<int(std::size_t observations, std::int64_t points)> chooseProcessors;
  /// When set, the frequencies scanned instead of the grid planned from
  /// `grid` (its df is the step the peaks are refined at): a grid planned
  /// once for every curve of a batch (one that does not depend on the span:
  /// --df with --fmin or --pmax), or the library's explicit frequencies.
  std::shared_ptr<const GridPlan> plannedGrid;
  /// Called on the scanning thread now and then with the points done of the total.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  /// Stop after the scan: the periodogram only, no peaks, no fold.
  bool periodogramOnly = false;
  /// The false-alarm probability of every peak from this many permutations
  /// of the values (0: none, the default; 1 to MAX_PERMUTATIONS), seeded by
  /// `seed` and the curve's name (significanceNameOf: the last component of
  /// `input`); docs/significance.md.
  int permutations = 0;
  std::uint64_t seed = DEFAULT_SIGNIFICANCE_SEED;
  /// One search over the curve's bands (LightCurve::bandOf): each band
  /// normalised and binned on its own, the joint merit their mean weighted
  /// by their observations. Without it a curve of several bands is refused.
  bool multiband = false;
};

/// The most permutations a scan draws: each costs a fraction of a scan, and
/// beyond this the empirical FAP's resolution (1 / (P + 1)) gains nothing the fit does not give.
inline constexpr int MAX_PERMUTATIONS = 100000;

/// The name a curve's permutations are seeded from: the last component of
/// its path or name ("standard input" for "-"), so that the same file gives
/// the same FAPs however its path is spelled, alone, in a batch or from Python.
/// Example: "data/star 1.dat" and "/home/x/data/star 1.dat" give "star 1.dat".
std::string significanceNameOf(const std::string& input);

/// What identifies the contents of an input file without reading it: its
/// size and modification time (nanoseconds since 1970), taken before it is
/// read, so that a file changed later never matches.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};

/// The stamp of the file at `path`; none for standard input ("-") or a path
/// that cannot be examined.
std::optional<FileStamp> fileStampOf(const std::string& path);

/// One band of a joint search over the bands (ScanRequest::multiband).
struct BandResult {
  std::string name;
  std::size_t observations = 0;
  /// False: left out of the joint search, for the reason in `leftOut`
  /// (e.g. "fewer than 2 observations").
  bool searched = false;
  std::string leftOut;
  int bins = 0;                 // its phase bins, from its own observations
  float binsReal = 0.0f;
  float bestFrequency = 0.0f;   // its own best over the grid, and its merit there
  float bestMerit = 0.0f;
  float meritAtBest = 0.0f;     // its merit at the joint best peak's frequency
};

struct ScanResult {
  std::string input, displayName;
  std::optional<FileStamp> inputStamp;  // the input file as it was read (none: standard input, or in memory)
  /// The object of a table of many this curve is (its identifier); none:
  /// the curve is a file of its own. Names its output files (objectStem).
  std::optional<std::string> objectId;
  LightCurve curve;             // in time order (equal times keep file order)
  double epoch = 0.0;
  bool epochGiven = false;
  double span = 0.0;            // latest minus earliest time, days
  GridPlan grid;
  int bins = 0;                 // phase bins of the search
  float binsReal = 0.0f;        // the unrounded bin count (divisor and exponent of the merit)
  BinChoice::Rule binRule = BinChoice::Rule::Default;
  std::vector<float> merits;    // G(f) at grid.frequencies
  std::vector<Peak> peaks;      // strongest first; peaks[0] is the best
  int refineFactor = REFINE_FACTOR;  // the peaks were refined at df / refineFactor
  std::vector<float> phases;    // the fold at the best frequency, per observation of `curve`
  /// With request.permutations > 0: the permutations, their fit and each
  /// peak's FAP (significance->peaks[i] is that of peaks[i]).
  std::optional<Significance> significance;
  /// With request.multiband: every band of the curve, in the order of
  /// curve.bandNames (the peaks and the fold are the joint search's).
  std::vector<BandResult> bands;
  std::vector<Sentence> warnings;  // each face renders them in its own names
  std::vector<std::string> outputFiles;  // written by the tool layer, in the order written
};

/// The request's own options (peaks, bins, refinement) checked before
/// anything is read; throws ScanError (Usage). runScan and scanCurve call it;
/// a batch calls it once before its first curve.
void checkRequest(const ScanRequest& request);

/// Scans one light curve; throws ScanError (see ErrorKind for the exit status).
ScanResult runScan(const ScanRequest& request);

/// Scans observations already in memory, as runScan does once it has read
/// them: `request.input` only names the curve in messages (its format and
/// column options are not used). The curve is put in time order. Throws
/// ScanError. Example: a LightCurve of times 0, 0.1, ... and values sin(2 pi
/// 3 t) with grid fmin 1, fmax 5, df 0.01 gives the best peak near 3 c/d.
ScanResult scanCurve(LightCurve curve, const ScanRequest& request);

/// The same without exceptions: the result, or the sentence and its exit status.
struct ScanOutcome {
  std::optional<ScanResult> result;
  std::string error;
  int exitStatus = 0;  // 0, or 1 (search failed on valid input), or 2 (usage, unreadable or malformed input)
  bool ok() const { return result.has_value(); }
};
ScanOutcome scanLightCurve(const ScanRequest& request) noexcept;

}  // namespace velkstan::lightcurve
