// velkstan-scan's command line: the CLI11 definitions, the checks CLI11
// does not make, and the plain record of what was asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkstan::scanapp {

/// What one run of velkstan-scan does.
enum class Mode { OneCurve, Batch, Merge };

/// What the command line asked, checked but not yet turned into requests.
/// An optional is empty when its option was not given.
struct AskedOptions {
  Mode mode = Mode::OneCurve;
  std::vector<std::string> files;
  std::string timeColumn, valueColumn, errorColumn, qualityColumn, hdu, delimiter, format = "auto";
  /// --id: the column of object identifiers ("" none): every FILE a table of objects.
  std::string idColumn;
  bool header = false, noHeader = false, noError = false;
  /// --band's column, --bands' names (split at commas), --multiband.
  std::string bandColumn;
  std::vector<std::string> bands;
  bool multiband = false;
  std::optional<double> epoch, fmin, fmax, df, pmin, pmax, oversample;
  long long maxPoints = 0, peaks = 0, plotPeaks = 0;
  /// --fap's permutations (0: none) and --seed.
  long long permutations = 0;
  std::uint64_t seed = 0;
  /// --jobs when given.
  std::optional<long long> jobs;
  /// --bins when given.
  std::optional<std::string> bins;
  std::string outputDir;
  bool plot = false, magnitudes = false, notMagnitudes = false;
  bool json = false, quiet = false;
  /// --list when given.
  std::optional<std::string> listPath;
  std::string summaryPath = "-", summaryFormat = "tsv";
  /// --shard when given.
  std::optional<std::string> shard;
  bool resume = false;
  std::string reportDir;
};

/// The command line read: what was asked, or the exit status to end with
/// at once (--help and --version printed, or a usage error written).
struct CommandLine {
  AskedOptions asked;
  std::optional<int> exitNow;
};

CommandLine readCommandLine(int argc, char** argv);

/// An integer option's text as a number from `low` to `high`; a sentence
/// naming the option and its range otherwise (a sign, a fraction, digits
/// beyond the type are all refused, never wrapped or rounded).
std::optional<long long> wholeNumber(const std::string& option, const std::string& text, long long low, long long high);

/// The delimiter --delimiter names; empty when it names one, else the sentence saying why not.
std::string delimiterFrom(const std::string& s, char& out);

}  // namespace velkstan::scanapp
