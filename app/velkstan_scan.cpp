// velkstan-scan: the period search for light-curve files, non-interactive.
// Parses the command line, runs one scan through the light-curve library and
// prints the peaks as a table (or the JSON summary). Exit status 0 on
// success, 1 when the search fails on valid input, 2 for usage errors and
// unreadable or malformed input.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "lightcurve/outputs.hpp"
#include "lightcurve/scan.hpp"

namespace {

using namespace velkstan::lightcurve;

constexpr const char* PROGRAM = "velkstan-scan";
constexpr int EXIT_USAGE = 2;

void printError(const std::string& sentence) { std::fprintf(stderr, "%s: %s\n", PROGRAM, sentence.c_str()); }

/// The progress bar on standard error: drawn only when it is a terminal and
/// the scan looks like taking more than about a second, at most ten times a
/// second, and erased when the scan ends.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;
  void update(std::int64_t done, std::int64_t total) {
    const auto now = Clock::now();
    if (!started_) {
      started_ = true;
      start_ = now;
      return;
    }
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (done >= total) {
      finish();
      return;
    }
    if (elapsed < 0.25 || done <= 0) return;
    const double rate = static_cast<double>(done) / elapsed;
    const double left = static_cast<double>(total - done) / rate;
    if (!shown_ && elapsed + left < 1.0) return;
    if (shown_ && std::chrono::duration<double>(now - lastDraw_).count() < 0.1) return;
    lastDraw_ = now;
    shown_ = true;
    constexpr int WIDTH = 30;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const int filled = static_cast<int>(fraction * WIDTH);
    std::string bar(static_cast<std::size_t>(filled), '=');
    bar.resize(WIDTH, ' ');
    std::fprintf(stderr, "\r[%s] %3d%%  %.3g points/s  %.0f s left ", bar.c_str(), static_cast<int>(fraction * 100.0),
                 rate, std::ceil(left));
    std::fflush(stderr);
  }
  void finish() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool started_ = false, shown_ = false;
  Clock::time_point start_, lastDraw_;
};

bool delimiterFrom(const std::string& s, char& out) {
  if (s == "tab" || s == "\\t" || s == "\t") out = '\t';
  else if (s == "comma" || s == ",") out = ',';
  else if (s == "semicolon" || s == ";") out = ';';
  else if (s == "space" || s == "blank" || s == "whitespace" || s == " ") out = ' ';
  else if (s.size() == 1 && s[0] != '#' && s[0] != '%' && s[0] != '"') out = s[0];
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Searches one light curve for periods by phase binning and prints its strongest peaks.\n"
      "FILE is a text table (time, value and optional error columns; LF, CR LF or CR line ends;\n"
      "blank, tab, comma or semicolon separated; '#'/'%' comments; an optional header row) or a\n"
      "FITS table; '-' reads standard input. Frequencies are in cycles per day, times in days.\n\n"
      "Example:\n"
      "  velkstan-scan --fmin 0.05 --fmax 10 --output results obs.csv\n"
      "  velkstan-scan --time TIME --value PDCSAP_FLUX --error PDCSAP_FLUX_ERR --quality QUALITY lc.fits\n",
      PROGRAM};
  app.set_version_flag("--version", std::string(PROGRAM) + " " + version());

  ScanRequest request;
  std::string timeColumn, valueColumn, errorColumn, qualityColumn, hdu, delimiter, format = "auto";
  bool header = false, noHeader = false, noError = false, json = false, quiet = false;
  double epoch = 0.0;
  double fmin = 0, fmax = 0, df = 0, pmin = 0, pmax = 0, oversample = 0;
  long long maxPoints = DEFAULT_MAX_POINTS;
  std::size_t peaks = DEFAULT_PEAKS;

  app.add_option("FILE", request.input, "the light curve ('-': standard input)")->required();
  app.add_option("--time", timeColumn, "time column: a 1-based number or a header/FITS name (default 1)");
  app.add_option("--value", valueColumn, "value column: number or name (default 2)");
  app.add_option("--error", errorColumn, "error column: number or name (default 3 when the table has 3 columns)");
  app.add_flag("--no-error", noError, "read no error column");
  app.add_option("--delimiter", delimiter, "text field separator: comma, semicolon, tab, space or one character "
                                           "(default: detected)");
  auto* headerFlag = app.add_flag("--header", header, "the first data line of a text table names the columns");
  auto* noHeaderFlag = app.add_flag("--no-header", noHeader, "the first data line is data (default: detected)");
  headerFlag->excludes(noHeaderFlag);
  app.add_option("--format", format, "input format: auto, text or fits (default auto: FITS by its first bytes)")
      ->check(CLI::IsMember({"auto", "text", "fits"}));
  app.add_option("--hdu", hdu, "FITS table: extension number (1 = first extension) or EXTNAME (default: the first table)");
  app.add_option("--quality", qualityColumn, "FITS column of quality flags; rows with a non-zero flag are dropped");
  auto* epochOption = app.add_option("--epoch", epoch, "time subtracted before the search (default: the earliest time)");
  auto* fminOption = app.add_option("--fmin", fmin, "lowest trial frequency, c/d (default 1/span)");
  auto* fmaxOption = app.add_option("--fmax", fmax, "highest trial frequency, c/d (default 10)");
  auto* dfOption = app.add_option("--df", df, "frequency step, c/d (default 1/(oversample x span))");
  auto* pminOption = app.add_option("--pmin", pmin, "shortest trial period, days (sets --fmax = 1/pmin)");
  auto* pmaxOption = app.add_option("--pmax", pmax, "longest trial period, days (sets --fmin = 1/pmax)");
  auto* oversampleOption = app.add_option("--oversample", oversample, "grid points per peak width 1/span (default 10)");
  app.add_option("--max-points", maxPoints, "largest grid allowed (default 5000000)");
  app.add_option("--peaks", peaks, "number of peaks reported (default 5)");
  app.add_option("--output", request.outputDir, "directory for the periodogram, folded data and JSON summary");
  app.add_flag("--json", json, "print the JSON summary on standard output instead of the table");
  app.add_flag("--plot", request.plot, "draw the periodogram and the folded light curve as <name>.svg beside the "
                                       "other outputs (the current directory without --output)");
  app.add_option("--plot-peaks", request.plotPeaks, "with --plot: a folded panel for each of the next K peaks too")
      ->check(CLI::Range(0, 100));
  bool magnitudes = false, notMagnitudes = false;
  auto* magFlag = app.add_flag("--magnitudes", magnitudes,
                               "the values are magnitudes: the fold's value axis grows downwards (default: when the "
                               "value column's name contains \"mag\")");
  auto* noMagFlag = app.add_flag("--no-magnitudes", notMagnitudes, "the values are not magnitudes");
  magFlag->excludes(noMagFlag);
  app.add_flag("--quiet,-q", quiet, "no progress bar and no warnings");

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help and --version
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == '.')) what.pop_back();
    printError(what + " (see " + PROGRAM + " --help)");
    return EXIT_USAGE;
  }

  if (!delimiter.empty() && !delimiterFrom(delimiter, request.text.delimiter)) {
    printError("--delimiter \"" + delimiter + "\" is not comma, semicolon, tab, space or one character");
    return EXIT_USAGE;
  }
  request.format = format == "text" ? InputFormat::Text : format == "fits" ? InputFormat::Fits : InputFormat::Detect;
  request.text.header = header ? HeaderMode::Present : noHeader ? HeaderMode::Absent : HeaderMode::Detect;
  request.text.time.spec = request.fits.time.spec = timeColumn;
  request.text.value.spec = request.fits.value.spec = valueColumn;
  request.text.error.spec = request.fits.error.spec = errorColumn;
  request.text.noError = request.fits.noError = noError;
  request.fits.quality.spec = qualityColumn;
  request.fits.hdu = hdu;
  if (*epochOption) request.epoch = epoch;
  if (*fminOption) request.grid.fmin = fmin;
  if (*fmaxOption) request.grid.fmax = fmax;
  if (*dfOption) request.grid.df = df;
  if (*pminOption) request.grid.pmin = pmin;
  if (*pmaxOption) request.grid.pmax = pmax;
  if (*oversampleOption) request.grid.oversample = oversample;
  request.grid.maxPoints = maxPoints;
  request.peaks = peaks;
  if (magnitudes) request.magnitudes = true;
  if (notMagnitudes) request.magnitudes = false;

  ProgressBar bar;
  if (!quiet && ::isatty(2)) {
    request.progress = [&bar](std::int64_t done, std::int64_t total) { bar.update(done, total); };
  }
  const ScanOutcome outcome = scanLightCurve(request);
  bar.finish();
  if (!outcome.ok()) {
    printError(outcome.error);
    return outcome.exitStatus;
  }
  const ScanResult& result = *outcome.result;
  if (!quiet) {
    for (const std::string& w : result.warnings) printError("warning: " + w);
  }
  const std::string text = json ? summaryJson(result).dump(2) + "\n" : summaryTable(result);
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (std::fflush(stdout) != 0) {
    printError("cannot write to standard output");
    return EXIT_USAGE;
  }
  return 0;
}
