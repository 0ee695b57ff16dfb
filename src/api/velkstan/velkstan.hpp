// The period search as a library: observations held in memory (or a light-
// curve file) in, the periodogram G(f), its strongest peaks with their
// uncertainties and labels, and the fold at the best frequency out — the same
// numbers, bit for bit, as velkstan-scan gives for the same observations and
// grid. Depends on the standard library only; no global state; any number of
// calls may run at once on different threads.
//
// Worked example (a 0.37-day sine sampled 80 times over 20 days):
//
//     #include <velkstan/velkstan.hpp>
//
//     std::vector<double> t, y;
//     for (int i = 0; i < 80; ++i) {
//       t.push_back(2459000.5 + 0.25 * i + 0.01 * (i % 3));   // full Julian dates are fine
//       y.push_back(12.0 + 0.3 * std::sin(2 * M_PI * t.back() / 0.37));
//     }
//     velkstan::Options options;
//     options.grid.fmin = 0.5;
//     options.grid.fmax = 5.0;          // df: 1/(10 x span), as velkstan-scan's default
//     options.peaks = 3;
//     velkstan::Result r = velkstan::search({t, y}, options);
//     // r.epoch == 2459000.5 (the earliest time); r.peaks[0].frequency == 2.70268202f c/d
//     // (1/0.37 = 2.7027, inside its half width at half maximum r.peaks[0].frequencyHwhm,
//     // 0.0093), r.peaks[0].label == "best", r.peaks[1].label == "daily alias of 1 (-4 c/d)";
//     // r.fold.phases[i] the phase of observation i (in time order) at that frequency.
//
// velkstan-scan --fmin 0.5 --fmax 5 --peaks 3 on a file of the same t and y
// prints the same peaks. Every failure is a velkstan::Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkstan/version.hpp"

namespace velkstan {

/// The library's version, the one velkstan-scan --version prints (VELKSTAN_VERSION).
const char* version() noexcept;

/// A setting a sentence of the library names. The library holds it as such,
/// so that a binding words the sentence in its own names (Python: its keywords).
enum class Parameter { Fmin, Fmax, Df, Pmin, Pmax, Oversample, MaxPoints, Epoch, Peaks, Bins, RefineFactor, Delimiter, Fap, Band, Bands, Multiband, Id };

/// A sentence: text and parameters in turn.
struct Message {
  struct Piece {
    std::string text;                    // when `parameter` is empty
    std::optional<Parameter> parameter;
  };
  std::vector<Piece> pieces;
  /// The sentence with each parameter named by `name`.
  std::string render(std::string_view (*name)(Parameter)) const {
    std::string out;
    for (const Piece& p : pieces) out += p.parameter ? std::string(name(*p.parameter)) : p.text;
    return out;
  }
};

/// This header's name of each parameter, the field of Options (or
/// FileOptions) that sets it: "grid.fmin", "grid.maxPoints", "grid.df",
/// "epoch", "peaks", "bins", "refineFactor", "delimiter", ... Error::what()
/// and Periodogram::warnings are worded in these names.
std::string_view fieldName(Parameter p) noexcept;

/// The one exception of the library. what() is a plain sentence naming the
/// curve, e.g. "observations: all 40 values are equal, so there is nothing to fold";
/// a setting it names is named by fieldName ("give either grid.df or
/// grid.oversample, not both"); message() holds the parameters themselves.
class Error : public std::runtime_error {
 public:
  enum class Kind {
    Usage,   // options that contradict each other or are out of range; arrays of different lengths
    Input,   // an unreadable or malformed file, an infinite time or value
    Search,  // valid input on which the search fails: fewer than two observations, all values equal
    Memory,  // not enough memory for the light curve and grid
  };
  Error(Kind kind, const std::string& sentence) : Error(kind, Message{{{sentence, std::nullopt}}}) {}
  Error(Kind kind, Message message)
      : std::runtime_error(message.render(fieldName)), kind_(kind), message_(std::move(message)) {}
  /// An Input error for a file that cannot be opened or read: its errno and path.
  Error(const std::string& sentence, int systemError, std::string path)
      : std::runtime_error(sentence), kind_(Kind::Input), message_{{{sentence, std::nullopt}}},
        systemError_(systemError), path_(std::move(path)) {}
  Kind kind() const noexcept { return kind_; }
  /// The sentence with its parameters, for wording it in other names.
  const Message& message() const noexcept { return message_; }
  /// The errno (ENOENT, EACCES, EISDIR, ...) when a file could not be opened or read; else 0.
  int systemError() const noexcept { return systemError_; }
  /// The path of that file (empty when systemError() is 0).
  const std::string& path() const noexcept { return path_; }

 private:
  Kind kind_;
  Message message_;
  int systemError_ = 0;
  std::string path_;
};

/// The largest `Options::threads` and `Options::refineFactor` accepted: a
/// thread count beyond any machine's, or a refinement finer than single
/// precision tells apart, would only exhaust memory.
inline constexpr int MAX_THREADS = 1024;
inline constexpr int MAX_REFINE_FACTOR = 10000;
/// The most peaks reported, and the largest grid: beyond them a scan only
/// allocates what no result could use.
inline constexpr std::size_t MAX_PEAKS = 100;
inline constexpr std::int64_t MAX_GRID_POINTS = 1'000'000'000'000;
/// The permutations of Options::fap: the most accepted, the count velkstan-scan
/// --fap draws without a number, and the seed mixed with each curve's name.
inline constexpr int MAX_PERMUTATIONS = 100000;
inline constexpr int DEFAULT_PERMUTATIONS = 100;
inline constexpr std::uint64_t DEFAULT_SEED = 20240611;
/// The defaults: peaks reported, the refinement of each, the largest grid.
inline constexpr std::size_t DEFAULT_PEAKS = 5;
inline constexpr int DEFAULT_REFINE_FACTOR = 20;
inline constexpr std::int64_t DEFAULT_MAX_POINTS = 5'000'000;

/// Observations in memory, in any order (they are put in time order, equal
/// times keeping theirs). An observation whose time or value is NaN is
/// skipped and counted; an infinite one is an Error (Input).
struct Observations {
  std::span<const double> times = {};   // days; the epoch is subtracted in double precision
  std::span<const double> values = {};  // each rounded once to single precision for the search
  std::span<const double> errors = {};  // empty: none; else one per observation (NaN: none); not weighted
  /// Optional: the values as the search is to receive them, when they were
  /// rounded to single precision from their text (as velkstan-scan does);
  /// when empty each value is rounded from `values`, which differs from the
  /// text's rounding only when the double lies exactly halfway between two
  /// single-precision numbers. One per observation when given.
  std::span<const float> singleValues = {};
  /// Names the curve in messages.
  std::string name = "observations";
  /// Optional: the band (filter) of each observation, one per observation
  /// when given. An observation with an empty band is skipped and counted as
  /// one with a NaN value is. Values of different bands are not comparable:
  /// observations of several bands are searched together only with
  /// Options::multiband, else they are an Error (Usage); of one band they are
  /// that band's curve.
  std::span<const std::string> bands = {};
};

/// The trial frequencies, in cycles per day.
struct Grid {
  /// The range (fmin/fmax or pmax/pmin in days) and step (df, or oversample
  /// K: df = 1/(K x span)). Defaults: fmin = 1/span, fmax = 10, K = 10. The
  /// points are fmin + k df formed in double precision inside [fmin, fmax],
  /// each rounded once to single precision.
  std::optional<double> fmin, fmax, df, pmin, pmax, oversample;
  /// The largest number of points accepted.
  std::int64_t maxPoints = DEFAULT_MAX_POINTS;
  /// When not empty: these frequencies instead, strictly increasing once
  /// rounded to single precision (at least 3); the peaks are refined at their
  /// mean step. The range and step above must then be unset.
  std::vector<double> frequencies;
};

/// The phase bins the observations are folded into.
struct Bins {
  enum class Rule {
    Default,   // N/30 bins truncated, held to 5..10 (see docs/recovery.md)
    Fixed,     // exactly `count` bins (3..10); the merit's divisor and exponent are `count`
    Dialogue,  // the dialogue program's rule, N^0.333 held to 3..10: truncated for the
               // count, unrounded for the divisor and exponent (its G(f) bit for bit)
  };
  Rule rule = Rule::Default;
  int count = 0;
  static Bins fixed(int count) { return {Rule::Fixed, count}; }
  static Bins dialogue() { return {Rule::Dialogue, 0}; }
};

struct Options {
  Grid grid;
  /// The phase bins; a Fixed count outside 3..10 is an Error (Usage).
  Bins bins;
  /// Subtracted from every time before the search; default: the earliest time.
  std::optional<double> epoch;
  /// The strongest peaks reported (at least 1), at least a peak width 1/span
  /// apart; the first k are the same for every count of at least k.
  std::size_t peaks = DEFAULT_PEAKS;
  /// Each peak is refined from f - df to f + df at df / refineFactor (2 to MAX_REFINE_FACTOR).
  int refineFactor = DEFAULT_REFINE_FACTOR;
  /// Processors the scan may use (0 to MAX_THREADS); 0: all this process may
  /// run on. The results are the same for every count.
  int threads = 0;
  /// The false-alarm probability of every peak from this many permutations of
  /// the values (0, the default: none; 1 to MAX_PERMUTATIONS), drawn from
  /// `seed` and the curve's name: the last component of Observations::name or
  /// of scanFile's path, so a file gives the FAPs velkstan-scan --fap gives it.
  /// P = 100 costs about 25 scans of the curve on one processor
  /// (docs/significance.md says what the number means and what it does not).
  int fap = 0;
  std::uint64_t seed = DEFAULT_SEED;
  /// When set, called on the calling thread now and then while the grid is
  /// scanned, with the points done of the total. An exception it throws ends
  /// the call (the scan's threads are stopped and joined first) and reaches
  /// the caller unchanged: a way to cancel a long scan.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  /// One search over the bands of Observations::bands: each band normalised
  /// and binned on its own, the joint merit the mean of the bands' merits
  /// weighted by their observations; Result::bands then holds each band's
  /// figures. Needs the bands.
  bool multiband = false;
};

/// How a peak relates to the best one (peaks[0]).
enum class Relation { Best, Harmonic, DailyAlias, YearlyAlias, None };

/// The relation's name, as the JSON summary gives a peak's "kind": "best",
/// "harmonic", "daily_alias", "yearly_alias" or "none".
const char* relationKind(Relation relation) noexcept;

struct Peak {
  int rank = 0;               // 1 for the best
  float frequency = 0.0f;     // the refined maximum, c/d
  float merit = 0.0f;         // G there
  double period = 0.0;        // 1 / frequency, days
  /// Half width at half maximum of the refined peak, in c/d and in days
  /// (HWHM / f^2); NaN when G stays above half the peak to both grid ends.
  double frequencyHwhm = 0.0, periodHwhm = 0.0;
  float gridFrequency = 0.0f, gridMerit = 0.0f;  // the grid point it was found at
  std::size_t gridIndex = 0;                     // 0-based
  /// "best", "harmonic 2/1 of 1", "subharmonic 1/2 of 1", "daily alias of 1
  /// (-1 c/d)", "daily alias of 1 (+1 sidereal c/d)", "yearly alias of 1
  /// (+1/365.25 c/d)" or "none".
  std::string label;
  Relation relation = Relation::None;
  int n = 0, m = 0;  // Harmonic: frequency = n/m x the best frequency
  int k = 0;         // aliases: |f1 + k| c/d (sidereal: |f1 + k x 1.0027379093|), or f1 + k/365.25 c/d
  bool sidereal = false;  // a daily alias at the sidereal day
  /// The best peak only: "1 c/d", "2 sidereal c/d", ... when its frequency is
  /// within its width of that multiple of the solar or sidereal day, so the
  /// period is likely the sampling's, not the star's; empty otherwise.
  std::string samplingAlias;
  /// With Options::fap > 0: the false-alarm probability (never 0), "fit" (the
  /// peak is above every permutation's maximum, the Gumbel fit's tail) or
  /// "empirical" ((k + 1) / (P + 1)), both numbers (fapFit NaN without a fit),
  /// k, and whether the fit went below the smallest normal double (then given).
  /// Without: fap NaN, fapMethod empty.
  double fap = std::numeric_limits<double>::quiet_NaN();
  std::string fapMethod;
  double fapEmpirical = std::numeric_limits<double>::quiet_NaN(), fapFit = std::numeric_limits<double>::quiet_NaN();
  std::int64_t fapExceeded = 0;
  bool fapFloored = false;
};

/// How the FAPs of a result were drawn (permutations 0: not asked for).
struct Significance {
  int permutations = 0;
  std::uint64_t seed = 0;
  std::string name;  // what the permutations were seeded from
  bool fitValid = false;  // at least 3 distinct maxima
  double andersonDarling = std::numeric_limits<double>::quiet_NaN();  // A2* of the fit
  bool fitRejected = false;  // A2* above the 5 % point: read fitted FAPs with care
};

/// The observations folded at the best frequency, in time order.
struct Fold {
  float frequency = 0.0f;
  double phaseZeroTime = 0.0;  // the earliest time
  std::vector<double> times, values, errors;  // as given (errors NaN when none)
  std::vector<float> phases;                  // as the search folds them
};

/// A scanned grid: G(f) at every frequency, and what the grid was.
struct Periodogram {
  std::vector<float> frequencies, merits;
  double fmin = 0.0, fmax = 0.0, df = 0.0;
  double oversample = 0.0;  // 0 when df was given or the grid explicit
  double epoch = 0.0, span = 0.0;
  std::size_t used = 0, skipped = 0;  // observations searched, and skipped for a NaN
  int bins = 0;                       // phase bins of the search
  float binsUnrounded = 0.0f;         // the merit's divisor and exponent (bins, but for the dialogue's rule)
  Bins::Rule binRule = Bins::Rule::Default;
  /// E.g. single-precision times blurring the phase at fmax, worded in
  /// fieldName's names; warningMessages holds the same with their parameters.
  std::vector<std::string> warnings;
  std::vector<Message> warningMessages;
};

/// The summary of a scan, held as the library's typed record; its JSON text
/// is made only when asked for.
class Summary {
 public:
  struct Record;  // the library's own; opaque here
  Summary() = default;
  explicit Summary(std::shared_ptr<const Record> record) : record_(std::move(record)) {}
  /// A summary restored from its JSON text (as json() gave it).
  static Summary fromJson(std::string text);
  /// The JSON summary velkstan-scan --json prints for the same scan (2-space indented).
  std::string json() const;
  operator std::string() const { return json(); }
  bool operator==(const Summary& other) const { return json() == other.json(); }

 private:
  std::shared_ptr<const Record> record_;
  std::string text_;  // a restored summary's text
};

/// One band of a joint search over the bands (Options::multiband).
struct BandResult {
  std::string name;
  std::size_t observations = 0;
  /// False: left out of the joint search, for the reason in `leftOut`
  /// (e.g. "fewer than 2 observations").
  bool searched = false;
  std::string leftOut;
  int bins = 0;                  // its phase bins, from its own observations
  float binsUnrounded = 0.0f;
  float bestFrequency = 0.0f;    // its own best over the grid, and its merit there
  float bestMerit = 0.0f;
  float meritAtBest = 0.0f;      // its merit at the joint best peak's frequency
};

struct Result : Periodogram {
  std::vector<Peak> peaks;  // strongest first
  Fold fold;
  Significance significance;
  /// Whether the bands were searched together (Options::multiband), and then
  /// every band of the observations in byte order of their names; the peaks
  /// and the fold are the joint search's.
  bool multiband = false;
  std::vector<BandResult> bands;
  /// The JSON summary velkstan-scan --json prints for the same scan:
  /// summaryJson.json().
  Summary summaryJson;
};

/// G(f) over the grid; throws Error.
Periodogram periodogram(const Observations& observations, const Options& options = {});

/// The periodogram, its peaks and the fold; throws Error (Search when the
/// periodogram has no peak inside the grid).
Result search(const Observations& observations, const Options& options = {});

/// A survey's table in long format: one row per observation, the object it
/// belongs to in `ids` or `integerIds` (exactly one of the two, one per row),
/// its time, value, optional error and optional band as in Observations.
/// The rows of an object may be anywhere in the table and in any order.
struct Table {
  std::span<const std::string> ids = {};
  std::span<const std::int64_t> integerIds = {};
  /// Optional, with integerIds only: a dictionary-encoded id column (as an
  /// Arrow dictionary array or a pandas categorical holds one), each integer
  /// an index into `names`, the object's id.
  std::span<const std::string> names = {};
  std::span<const double> times = {}, values = {}, errors = {};
  std::span<const float> singleValues = {};
  std::span<const std::string> bands = {};
};

/// One object of a table: its id, and its result or the error that ended its search.
struct ObjectResult {
  /// The id: as given, the integer's decimal, or names[code].
  std::string id;
  /// With integerIds: the integer (with names: the code).
  std::int64_t integerId = 0;
  std::size_t rows = 0;            // its rows in the table, NaN rows included
  std::optional<Result> result;    // when the search succeeded
  std::optional<Error> error;      // else why it failed
  bool ok() const noexcept { return result.has_value(); }
};

/// Every object of `table` searched on its own, as search() searches the
/// object's rows alone in their given order, with Observations::name the
/// object's id (so its FAPs are those of search() under that name): one entry
/// per object in order of the first appearance of its id. A failed object's
/// entry holds its Error (a row's index in its sentence is the row of the
/// table, 1-based) and never stops the others. Objects are scanned at once on
/// Options::threads processors (0: all), each on one of them but a large one
/// (observations x grid points of 2^28 or more) on all; the results are the
/// same for every count. Options::progress, when set, is called on the
/// calling thread now and then with the objects done of the total; an
/// exception it throws stops every scan and reaches the caller. Throws Error
/// (Usage) only for what no object could be searched under: arrays of
/// different lengths, both or neither id column, an id code outside names,
/// multiband without bands, options out of range (threads, peaks, bins,
/// refineFactor, fap, an explicit grid). The grid of the range and step
/// options depends on each object's span, so a grid they cannot give is each
/// object's error. No rows: no objects.
std::vector<ObjectResult> searchGroups(const Table& table, const Options& options = {});

/// How a light-curve file is read, as velkstan-scan's options say it.
struct FileOptions {
  enum class Format { Detect, Text, Fits } format = Format::Detect;
  /// Columns by 1-based number ("2") or name ("mag"); empty: 1, 2, and 3 when present.
  std::string time, value, error;
  bool noError = false;
  /// Text: 0 detects; ' ' runs of blanks and tabs, or ',', ';', '\t', ...
  char delimiter = 0;
  enum class Header { Detect, Present, Absent } header = Header::Detect;
  /// FITS: the table by extension number or EXTNAME (empty: the first).
  /// Text or FITS: the quality flag column; rows with a non-zero flag are dropped.
  std::string hdu, quality;
};

/// The delimiter `name` gives, as velkstan-scan's --delimiter takes it:
/// "comma" or ",", "semicolon" or ";", "tab", "\\t" or a tab, "space",
/// "blank", "whitespace" or " " (runs of blanks and tabs), or any other one
/// character; std::nullopt for a text that names none. An Error (Usage) for
/// a character that cannot be one ('#' and '%' start comments, '"' quotes).
std::optional<char> delimiterNamed(const std::string& name);

/// Reads a text or FITS light curve as velkstan-scan does and searches it.
Result scanFile(const std::string& path, const FileOptions& file = {}, const Options& options = {});

}  // namespace velkstan
