/*
 * Turns the argument vector into a CommandLine. CLI11 fills variables, the integers taken as text
 * are converted next, and combinations that CLI11 does not rule out are refused before the values
 * are copied into AskedOptions. By the time exitNow is set, its message has been printed. Whether
 * an option was given is mostly asked of the CLI11 option object and not of its variable, because
 * a typed value can equal the default. Texts such as --shard and --bins are passed on as typed.
 */
#include "scan/options.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <charconv>
#include <cstdint>

#include "lightcurve/error.hpp"
#include "lightcurve/grid.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"
#include "scan/common.hpp"

namespace velkstan::scanapp {

using namespace velkstan::lightcurve;

/// An integer option's text as a number from `low` to `high`; a sentence
/// naming the option and its range otherwise (a sign, a fraction, digits
/// beyond the type are all refused, never wrapped or rounded).
std::optional<long long> wholeNumber(const std::string& option, const std::string& text, long long low, long long high) {
  // from_chars skips no blanks and takes no plus sign, and it stops at the first character that is
  // no digit. For "12.5" it reads 12 and leaves ptr at the point, so ptr == end fails; "1e6" fails
  // in the same way at the e. A number too large for long long sets ec. The failure is printed
  // here, so a caller that gets an empty result need not print again.
  long long n = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  if (ec == std::errc() && ptr == end && n >= low && n <= high) return n;
  printError(option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
             ", not \"" + text + "\"");
  return std::nullopt;
}

/// The delimiter --delimiter names; empty when it names one, else the sentence saying why not.
std::string delimiterFrom(const std::string& s, char& out) {
  // out is written only when the name is understood; on failure it keeps the caller's value. A
  // ScanError from delimiterNamed becomes the returned sentence too, so the caller has just one
  // form of failure to handle, and nothing is printed here.
  try {
    const std::optional<char> named = delimiterNamed(s);
    if (!named) return "--delimiter \"" + s + "\" is not comma, semicolon, tab, space or one character";
    out = *named;
  } catch (const ScanError& e) {
    return e.sentence().render(optionName);
  }
  return "";
}

// Each early return sets exitNow and may leave asked partly filled, so exitNow must be looked at
// before anything in asked is used.
CommandLine readCommandLine(int argc, char** argv) {
  CommandLine line;
  // A reference into the result: --output and --plot are bound straight to its fields, while the
  // other options go through the locals below and are copied at the end.
  AskedOptions& asked = line.asked;
  CLI::App app{
      "Searches light curves for periods by phase binning and prints their strongest peaks.\n"
      "FILE is a text table (time, value and optional error columns; LF, CR LF or CR line ends;\n"
      "blank, tab, comma or semicolon separated; '#'/'%' comments; an optional header row) or a\n"
      "FITS table; '-' reads standard input. Frequencies are in cycles per day, times in days.\n"
      "With several FILEs or --list, every curve is scanned with the same options and a summary\n"
      "table gets one row per curve (exit status 3 when some curve failed). With --id COLUMN every\n"
      "FILE is a table of many objects and each object is one curve of the batch.\n\n"
      "Example:\n"
      "  velkstan-scan --fmin 0.05 --fmax 10 --output results obs.csv\n"
      "  velkstan-scan --time TIME --value PDCSAP_FLUX --error PDCSAP_FLUX_ERR --quality QUALITY lc.fits\n"
      "Many light curves, and the summaries of shards joined:\n"
      "  velkstan-scan --fmin 0.05 --fmax 10 --df 1e-4 --list curves.list --output results --summary all.tsv\n"
      "  velkstan-scan --merge shards/*.tsv --summary all.tsv\n",
      PROGRAM};
  app.set_version_flag("--version", std::string(PROGRAM) + " " + version());

  // CLI11 keeps references to these variables and writes them during parse, so they must live
  // until it has run. Their initial values are what remains when an option is not given.
  std::vector<std::string> files;
  std::string timeColumn, valueColumn, errorColumn, qualityColumn, idColumn, hdu, delimiter, format = "auto";
  std::string listPath, summaryPath = "-", summaryFormat = "tsv", shardText;
  bool header = false, noHeader = false, noError = false, json = false, quiet = false, resume = false, mergeMode = false;
  double epoch = 0.0;
  double fmin = 0, fmax = 0, df = 0, pmin = 0, pmax = 0, oversample = 0;
  // The integer options are read as text and converted below, so that every
  // one refuses a value outside its range in one plain sentence.
  std::string maxPointsText = std::to_string(DEFAULT_MAX_POINTS), peaksText = std::to_string(DEFAULT_PEAKS);
  std::string plotPeaksText = "0", jobsText;

  app.add_option("FILE", files, "the light curves ('-': standard input, for one); with --merge, the summaries");
  app.add_option("--time", timeColumn, "time column: a 1-based number or a header/FITS name (default 1)");
  app.add_option("--value", valueColumn, "value column: number or name (default 2)");
  app.add_option("--error", errorColumn, "error column: number or name (default 3 when the table has 3 columns)");
  app.add_flag("--no-error", noError, "read no error column");
  app.add_option("--delimiter", delimiter, "text field separator: comma, semicolon, tab, space or one character "
                                           "(default: detected)");
  auto* headerFlag = app.add_flag("--header", header, "the first data line of a text table names the columns");
  auto* noHeaderFlag = app.add_flag("--no-header", noHeader, "the first data line is data (default: detected)");
  // Giving both flags makes parse throw. With neither, both variables stay false, which is how the
  // request for detection is passed on.
  headerFlag->excludes(noHeaderFlag);
  // A word outside the set also makes parse throw and is reported below as a usage error.
  app.add_option("--format", format, "input format: auto, text or fits (default auto: FITS by its first bytes)")
      ->check(CLI::IsMember({"auto", "text", "fits"}));
  app.add_option("--hdu", hdu, "FITS table: extension number (1 = first extension) or EXTNAME (default: the first table)");
  app.add_option("--quality", qualityColumn, "column of quality flags (number or name, text or FITS); rows with a "
                                             "non-zero flag are dropped and counted");
  std::string bandColumn, bandsText;
  bool multiband = false;
  app.add_option("--band", bandColumn, "column of the band (filter) of each row: number or name, text or FITS "
                                       "(default with --bands or --multiband: a column named band, filter, passband "
                                       "or flt)");
  auto* bandsOption = app.add_option("--bands", bandsText, "only the rows of these bands, comma-separated (e.g. r or "
                                                           "g,r; several need --multiband)")
                          ->type_name("LIST");
  app.add_flag("--multiband", multiband, "one joint search over the bands: each band normalised and binned on its "
                                         "own, the merit their mean weighted by their observations");
  auto* idOption = app.add_option("--id", idColumn, "column of object identifiers (number or name): every FILE is a "
                                                    "table of many objects, each object one light curve of the batch");
  auto* epochOption = app.add_option("--epoch", epoch, "time subtracted before the search (default: the earliest time)");
  auto* fminOption = app.add_option("--fmin", fmin, "lowest trial frequency, c/d (default 1/span)");
  auto* fmaxOption = app.add_option("--fmax", fmax, "highest trial frequency, c/d (default 10)");
  auto* dfOption = app.add_option("--df", df, "frequency step, c/d (default 1/(oversample x span))");
  // Periods stay in days here and are not converted: --pmin 0.5 is passed on as pmin = 0.5,
  // although it stands for a highest frequency of 1/0.5 = 2 c/d.
  auto* pminOption = app.add_option("--pmin", pmin, "shortest trial period, days (sets --fmax = 1/pmin)");
  auto* pmaxOption = app.add_option("--pmax", pmax, "longest trial period, days (sets --fmin = 1/pmax)");
  auto* oversampleOption = app.add_option("--oversample", oversample, "grid points per peak width 1/span (default 10)");
  app.add_option("--max-points", maxPointsText, "largest grid allowed, 1 to " + std::to_string(MAX_GRID_POINTS) +
                                                    " (default 5000000)")
      ->type_name("INT");
  app.add_option("--peaks", peaksText, "number of peaks reported, 1 to " + std::to_string(MAX_PEAKS) + " (default 5); the best and the ranking do not depend on it")
      ->type_name("INT");
  std::string binsText;
  auto* binsOption = app.add_option("--bins", binsText, "phase bins: 3 to 10 (the merit's exponent is that count), "
                                                        "dialogue (the dialogue program's N^0.333 rule) or default "
                                                        "(default: N/30 held to 5..10)");
  auto* outputOption =
      app.add_option("--output", asked.outputDir, "directory for the periodogram, folded data and JSON summary");
  auto* jsonFlag = app.add_flag("--json", json, "print the JSON summary on standard output instead of the table");
  app.add_flag("--plot", asked.plot, "draw the periodogram and the folded light curve as <name>.svg beside the "
                                       "other outputs (the current directory without --output)");
  app.add_option("--plot-peaks", plotPeaksText, "with --plot: a folded panel for each of the next K peaks too (0 to " +
                                                   std::to_string(MAX_PEAKS) + ")")
      ->type_name("INT");
  // Two flags make three states: magnitudes, not magnitudes, or neither, which leaves the choice
  // to the column's name. The exclusion keeps both from being true at once.
  bool magnitudes = false, notMagnitudes = false;
  auto* magFlag = app.add_flag("--magnitudes", magnitudes,
                               "the values are magnitudes: the fold's value axis grows downwards (default: when the "
                               "value column's name contains \"mag\")");
  auto* noMagFlag = app.add_flag("--no-magnitudes", notMagnitudes, "the values are not magnitudes");
  magFlag->excludes(noMagFlag);
  app.add_flag("--quiet,-q", quiet, "no progress bar and no warnings");
  auto* listOption = app.add_option("--list", listPath, "file naming one light curve per line ('#' comments); "
                                                        "positions count from 0 after any FILEs");
  auto* jobsOption = app.add_option("--jobs", jobsText, "curves scanned side by side, and processors in all; no more "
                                                        "than the curves and the processors it may run on are used "
                                                        "(default: those processors)")
                         ->type_name("INT");
  auto* summaryOption = app.add_option("--summary", summaryPath, "the batch's summary table, one row per curve "
                                                                 "('-': standard output, the default); {shard} is "
                                                                 "replaced by the shard number");
  auto* summaryFormatOption = app.add_option("--summary-format", summaryFormat, "tsv or jsonl (default tsv)")
                                  ->check(CLI::IsMember({"tsv", "jsonl"}));
  auto* shardOption = app.add_option("--shard", shardText, "K/N: only the curves at positions p with p mod N = K "
                                                           "(default: from SLURM_ARRAY_TASK_* in a job array)");
  auto* resumeFlag = app.add_flag("--resume", resume, "skip curves whose outputs in --output are complete; their "
                                                      "rows come from their JSON summaries");
  app.add_flag("--merge", mergeMode, "join the shard summaries given as FILEs into one table in list order");
  std::string fapText, seedText;
  // expected(0, 1) lets the option stand without a value. The text is kept apart from the option
  // object so that an absent --fap, a bare one and one with a count can be told apart after
  // parsing.
  auto* fapOption = app.add_option("--fap", fapText, "the false-alarm probability of every peak from P permutations "
                                                     "of the values (1 to " + std::to_string(MAX_PERMUTATIONS) +
                                                     "; without P: " + std::to_string(DEFAULT_PERMUTATIONS) +
                                                     "). Off by default: P = 100 costs about 25 scans of the curve "
                                                     "on one processor, 12 on 14 (docs/significance.md)")
                        ->expected(0, 1)
                        ->type_name("[P]");
  auto* seedOption = app.add_option("--seed", seedText, "with --fap: the seed mixed with each curve's file name "
                                                        "(default " + std::to_string(DEFAULT_SIGNIFICANCE_SEED) + ")")
                         ->type_name("S");
  std::string reportDir;
  auto* reportOption = app.add_option("--report", reportDir, "write DIR/index.html: the summary as a sortable table "
                                                             "with a periodogram thumbnail per curve, linking to "
                                                             "its figure (with --plot and --output)");

  // --fap takes a count only when one follows: "--fap obs.dat" is the
  // default count and a file, not a count "obs.dat".
  std::vector<std::string> words(argv, argv + argc);
  // The scan starts behind the program's name and stops at "--", since the words after it are
  // plain names even when one of them reads "--fap".
  for (std::size_t i = 1; i < words.size() && words[i] != "--"; ++i) {
    // The next word is a count when it starts with a digit, or with a sign and then a digit.
    // "--fap 200 obs.dat" therefore stays as it is, while "--fap obs.dat" and a --fap at the very
    // end get the default attached with "=", which keeps CLI11 from taking the following word as
    // the value. The size tests come first so that no character past the end is read.
    const bool count = i + 1 < words.size() && !words[i + 1].empty() &&
                       (std::isdigit(static_cast<unsigned char>(words[i + 1][0])) ||
                        (words[i + 1].size() > 1 && (words[i + 1][0] == '-' || words[i + 1][0] == '+') &&
                         std::isdigit(static_cast<unsigned char>(words[i + 1][1]))));
    if (words[i] == "--fap" && !count) words[i] = "--fap=" + std::to_string(DEFAULT_PERMUTATIONS);
  }
  // The pointers refer to the strings' own buffers, so they are taken only after the rewriting
  // above; a later change to words could leave them dangling.
  std::vector<char*> arguments;
  for (std::string& w : words) arguments.push_back(w.data());

  try {
    // CLI::Success derives from CLI::ParseError, so it must be caught first; otherwise --help and
    // --version would end as usage errors.
    app.parse(static_cast<int>(arguments.size()), arguments.data());
  } catch (const CLI::Success& e) {  // --help and --version
    // exit prints the help or version text and returns the status that goes with it.
    line.exitNow = app.exit(e);
    return line;
  } catch (const CLI::ParseError& e) {
    // Trailing full stops and line ends are cut so that the hint in parentheses continues the same
    // sentence.
    std::string what = e.what();
    while (!what.empty() && (what.back() == '\n' || what.back() == '.')) what.pop_back();
    printError(what + " (see " + PROGRAM + " --help)");
    line.exitNow = EXIT_USAGE;
    return line;
  }

  // All the numbers are converted before any result is tested, so a command line with several bad
  // values gets a sentence for each of them in one run.
  const auto maxPoints = wholeNumber("--max-points", maxPointsText, 1, MAX_GRID_POINTS);
  const auto peaks = wholeNumber("--peaks", peaksText, 1, MAX_PEAKS);
  const auto plotPeaks = wholeNumber("--plot-peaks", plotPeaksText, 0, MAX_PEAKS);
  // 0 stands for an option not given. It cannot be mistaken for a typed value, as the range starts
  // at 1, and it is not copied into asked.jobs.
  const auto jobs = *jobsOption ? wholeNumber("--jobs", jobsText, 1, MAX_JOBS) : std::optional<long long>(0);
  // Three cases: without --fap there are 0 permutations, an empty text gives the default count,
  // and any other text must be a number from 1 up. A typed 0 is refused; leaving --fap out is the
  // way to turn it off.
  const auto permutations = !*fapOption     ? std::optional<long long>(0)
                            : fapText.empty() ? std::optional<long long>(DEFAULT_PERMUTATIONS)
                                              : wholeNumber("--fap", fapText, 1, MAX_PERMUTATIONS);
  // The seed may use all 64 bits, more than the long long of wholeNumber can hold, so it is parsed
  // here. For an unsigned type from_chars accepts no minus sign, so "-1" is refused instead of
  // wrapping to the largest value.
  std::uint64_t seed = DEFAULT_SIGNIFICANCE_SEED;
  bool seedUsable = true;
  if (*seedOption) {
    const char* end = seedText.data() + seedText.size();
    const auto [ptr, ec] = std::from_chars(seedText.data(), end, seed);
    if (seedText.empty() || ec != std::errc() || ptr != end) {
      printError("--seed must be a whole number from 0 to 18446744073709551615, not \"" + seedText + "\"");
      seedUsable = false;
    } else if (!*fapOption) {
      // A seed without permutations would have no effect, so it is refused rather than ignored.
      printError("--seed draws the permutations of --fap: give --fap too");
      seedUsable = false;
    }
  }
  // The sentences are already written, so only the status is left to set. Past this point each of
  // the optionals holds a value, which the copies at the end rely on when they dereference them.
  if (!maxPoints || !peaks || !plotPeaks || !jobs || !permutations || !seedUsable) {
    line.exitNow = EXIT_USAGE;
    return line;
  }

  std::vector<std::string> bands;
  if (*bandsOption) {
    // Splits at each comma and keeps empty pieces. "g,r" finds a comma at 1, stores "g", goes on
    // from 2 and stores "r" as the last piece. "g," stores "g" and then an empty name, and an
    // empty text gives one empty name; the check below refuses both.
    for (std::size_t start = 0;;) {
      const std::size_t comma = bandsText.find(',', start);
      bands.push_back(bandsText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    for (const std::string& b : bands) {
      if (b.empty()) {
        printError("--bands must name the bands separated by commas, not \"" + bandsText + "\"");
        line.exitNow = EXIT_USAGE;
        return line;
      }
    }
    // One band needs no --multiband, but the two may be given together. Only the names from
    // --bands are counted here, as the bands in the data are not known yet.
    if (bands.size() > 1 && !multiband) {
      printError("--bands " + bandsText + " names " + std::to_string(bands.size()) +
                 " bands, whose values are not comparable: give --multiband to search them together or name one band");
      line.exitNow = EXIT_USAGE;
      return line;
    }
  }

  if (mergeMode) {
    // These options steer a scan or its outputs. The first one found in this order is named and
    // ends the run. --list, --summary and --quiet are not among them, because a merge uses them
    // itself.
    for (const CLI::Option* o :
         {shardOption, resumeFlag, outputOption, jsonFlag, jobsOption, summaryFormatOption, reportOption, fapOption,
          seedOption}) {
      // An option object is true when the option was on the command line, whatever its value, so
      // even a value equal to the default is refused.
      if (*o) {
        printError("--merge joins finished summaries: " + o->get_name() + " has no meaning there");
        line.exitNow = EXIT_USAGE;
        return line;
      }
    }
    if (files.empty()) {
      printError("--merge needs the summaries to join (see " + std::string(PROGRAM) + " --help)");
      line.exitNow = EXIT_USAGE;
      return line;
    }
    // FILE holds summaries in this mode, not light curves.
    asked.mode = Mode::Merge;
  } else {
    // What is printed depends on what is scanned and where the rows go, never
    // on a tuning option: one FILE alone is the one-curve mode whatever --jobs says.
    const bool batch = files.size() > 1 || *idOption || *listOption || *summaryOption || *summaryFormatOption || *shardOption ||
                       *resumeFlag || *reportOption;
    // Only the one-curve mode needs a FILE at this point; with --list, for example, the curves
    // come from elsewhere.
    if (!batch && files.empty()) {
      printError("FILE is required: name a light curve, or give --list (see " + std::string(PROGRAM) + " --help)");
      line.exitNow = EXIT_USAGE;
      return line;
    }
    // Must follow the choice of mode: --json is fine for one curve, but a batch has one row per
    // curve and its own format option.
    if (batch && json) {
      printError("--json prints one curve's summary: for many curves use --summary-format jsonl");
      line.exitNow = EXIT_USAGE;
      return line;
    }
    asked.mode = batch ? Mode::Batch : Mode::OneCurve;
  }

  // From here on nothing can fail, so exitNow stays empty and the record is complete. Texts that
  // were not given are copied as empty strings.
  asked.files = files;
  asked.timeColumn = timeColumn;
  asked.valueColumn = valueColumn;
  asked.errorColumn = errorColumn;
  asked.qualityColumn = qualityColumn;
  asked.idColumn = idColumn;
  asked.hdu = hdu;
  asked.delimiter = delimiter;
  asked.format = format;
  asked.header = header;
  asked.noHeader = noHeader;
  asked.noError = noError;
  asked.bandColumn = bandColumn;
  asked.bands = bands;
  asked.multiband = multiband;
  // These are set only when given, so that a typed 0 differs from no value: "--fmin 0" yields an
  // optional holding 0, while leaving it out yields an empty one for which a default can still be
  // worked out from the data.
  if (*epochOption) asked.epoch = epoch;
  if (*fminOption) asked.fmin = fmin;
  if (*fmaxOption) asked.fmax = fmax;
  if (*dfOption) asked.df = df;
  if (*pminOption) asked.pmin = pmin;
  if (*pmaxOption) asked.pmax = pmax;
  if (*oversampleOption) asked.oversample = oversample;
  asked.maxPoints = *maxPoints;
  asked.peaks = *peaks;
  asked.plotPeaks = *plotPeaks;
  asked.permutations = *permutations;
  asked.seed = seed;
  // Left empty when not given, so the 0 used above as a placeholder never leaves this function.
  if (*jobsOption) asked.jobs = *jobs;
  if (*binsOption) asked.bins = binsText;
  asked.magnitudes = magnitudes;
  asked.notMagnitudes = notMagnitudes;
  asked.json = json;
  asked.quiet = quiet;
  if (*listOption) asked.listPath = listPath;
  // Copied even when not given, because "-" and "tsv" are usable defaults; that the option was
  // typed has already had its effect on the mode.
  asked.summaryPath = summaryPath;
  asked.summaryFormat = summaryFormat;
  // An absent --shard stays empty and so differs from one given with an empty text.
  if (*shardOption) asked.shard = shardText;
  asked.resume = resume;
  asked.reportDir = reportDir;
  return line;
}

}  // namespace velkstan::scanapp
