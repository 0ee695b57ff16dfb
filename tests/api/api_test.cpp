// The installed library velkstan::search through its one public header, as a
// consumer sees it: arrays in give the numbers velkstan-scan gives for the
// same observations in a file, bit for bit in float32; every bad input is the
// library's own velkstan::Error with a plain sentence; the periodogram lies on
// exactly the grid asked for. Only the public header is included.
#include <velkstan/velkstan.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <span>
#include <vector>

#include "support/temp_dir.hpp"

namespace velkstan {
namespace {

using testing::TempDir;

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }

/// A light curve as text, "time value error" rows, and the arrays read back
/// from that text as velkstan-scan's text reader holds them: times and values
/// in double, each value also rounded once from its text to single precision.
struct TextCurve {
  std::string text;
  std::vector<double> times, values, errors;
  std::vector<float> singleValues;
};

/// A 0.37-day sine of semi-amplitude 0.3 mag about 12 mag, with a 0.9-day
/// second signal and a little deterministic scatter, sampled `count` times at
/// full Julian dates in clumps of three a quarter day apart.
TextCurve sineCurve(int count) {
  TextCurve c;
  const double pi = 3.14159265358979323846;
  std::uint64_t state = 12345;
  for (int i = 0; i < count; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double noise = static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
    const double t = 2459000.5 + 0.25 * i + 0.01 * (i % 3);
    const double v = 12.0 + 0.3 * std::sin(2 * pi * (t - 2459000.5) / 0.37) +
                     0.1 * std::sin(2 * pi * (t - 2459000.5) / 0.9) + 0.02 * noise;
    char row[96];
    std::snprintf(row, sizeof row, "%.6f %.5f %.4f\n", t, v, 0.01 + 0.001 * (i % 7));
    c.text += row;
  }
  for (const char* p = c.text.c_str(); *p != '\0';) {
    char* end = nullptr;
    c.times.push_back(std::strtod(p, &end));
    c.values.push_back(std::strtod(end, nullptr));
    c.singleValues.push_back(std::strtof(end, &end));
    c.errors.push_back(std::strtod(end, &end));
    p = end + 1;  // past the LF
  }
  return c;
}

/// Runs VELKSTAN_SCAN_BINARY with `args` in `cwd`; its exit status and its
/// standard output (standard error is dropped).
struct ScanRun {
  int status = -1;
  std::string out;
};
ScanRun runScan(std::vector<std::string> args, const TempDir& cwd) {
  args.insert(args.begin(), "velkstan-scan");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string outPath = cwd.file(".stdout");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDWR);
    if (chdir(cwd.path().c_str()) != 0 || out < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(null, 2);
    execv(VELKSTAN_SCAN_BINARY, argv.data());
    _exit(127);
  }
  ScanRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = cwd.read(".stdout");
  return run;
}

/// The float32 written after each `"key": ` in `json` from `from` on, in
/// order, read back from its shortest decimal (exact: no double in between).
std::vector<float> floatsAfter(std::string_view json, std::string_view key, std::size_t from = 0) {
  const std::string marker = "\"" + std::string(key) + "\": ";
  std::vector<float> found;
  for (std::size_t at = json.find(marker, from); at != std::string_view::npos; at = json.find(marker, at + 1)) {
    found.push_back(std::strtof(std::string(json.substr(at + marker.size(), 40)).c_str(), nullptr));
  }
  return found;
}

/// The `frequency<TAB>G(f)` rows of a periodogram file, as float32.
void readPeriodogram(const std::string& text, std::vector<float>& frequencies, std::vector<float>& merits) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.empty() || line[0] == '#') continue;
    char* rest = nullptr;
    frequencies.push_back(std::strtof(line.c_str(), &rest));
    merits.push_back(std::strtof(rest, nullptr));
  }
}

// ---------------------------------------------------------------------------
// The same numbers as velkstan-scan.

// search() on the arrays of a curve gives, for each grid, the best frequency
// and G, every peak, and G(f) at every grid point that velkstan-scan writes
// for the same curve in a file: the same float32 bits.
TEST(ApiSearch, ArraysGiveVelkstanScansNumbersForTheSameFile) {
  struct Case {
    const char* what;
    std::vector<std::string> flags;
    Grid grid;
  };
  Grid range;
  range.fmin = 0.5;
  range.fmax = 5.0;
  range.df = 0.001;
  Grid oversampled;
  oversampled.fmax = 8.0;
  oversampled.oversample = 4.0;
  const Case cases[] = {
      {"range and step", {"--fmin", "0.5", "--fmax", "5", "--df", "0.001"}, range},
      {"oversampled, default fmin", {"--fmax", "8", "--oversample", "4"}, oversampled},
      {"default grid", {}, Grid{}},
  };
  const TextCurve curve = sineCurve(120);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("curve.dat", curve.text);
    std::vector<std::string> args = c.flags;
    for (const char* a : {"--peaks", "3", "--output", "out", "--json", "--quiet", "curve.dat"}) args.emplace_back(a);
    const ScanRun scan = runScan(args, dir);
    ASSERT_EQ(scan.status, 0) << scan.out;

    Options options;
    options.grid = c.grid;
    options.peaks = 3;
    const Result r = search({curve.times, curve.values, curve.errors, curve.singleValues, "curve.dat"}, options);

    const std::size_t best = scan.out.find("\"best\": {");
    ASSERT_NE(best, std::string::npos) << scan.out;
    ASSERT_FALSE(r.peaks.empty());
    EXPECT_EQ(bitsOf(r.peaks[0].frequency), bitsOf(floatsAfter(scan.out, "frequency", best).at(0)));
    EXPECT_EQ(bitsOf(r.peaks[0].merit), bitsOf(floatsAfter(scan.out, "G", best).at(0)));

    const std::size_t peaks = scan.out.find("\"peaks\": [");
    ASSERT_NE(peaks, std::string::npos);
    const std::vector<float> peakG = floatsAfter(scan.out, "G", peaks);
    const std::vector<float> peakF = floatsAfter(scan.out, "frequency", peaks);
    ASSERT_EQ(peakG.size(), r.peaks.size());
    ASSERT_EQ(peakF.size(), r.peaks.size());
    for (std::size_t i = 0; i < r.peaks.size(); ++i) {
      SCOPED_TRACE("peak " + std::to_string(i + 1));
      EXPECT_EQ(bitsOf(r.peaks[i].frequency), bitsOf(peakF[i]));
      EXPECT_EQ(bitsOf(r.peaks[i].merit), bitsOf(peakG[i]));
    }

    std::vector<float> frequencies, merits;
    readPeriodogram(dir.read("out/curve.periodogram.tsv"), frequencies, merits);
    ASSERT_EQ(frequencies.size(), r.frequencies.size());
    ASSERT_EQ(merits.size(), r.merits.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
      differing += bitsOf(frequencies[i]) != bitsOf(r.frequencies[i]) || bitsOf(merits[i]) != bitsOf(r.merits[i]);
    }
    EXPECT_EQ(differing, 0u) << "grid points whose frequency or G differ, of " << frequencies.size();
    EXPECT_EQ(r.epoch, curve.times.front());
  }
}

// The scan's result does not depend on the threads it may use, and
// periodogram() gives the G(f) that search() gives.
TEST(ApiSearch, SameBitsForEveryThreadCountAndFromPeriodogram) {
  const TextCurve curve = sineCurve(90);
  const Observations obs{curve.times, curve.values};
  Options options;
  options.grid.fmin = 0.2;
  options.grid.fmax = 6.0;
  options.grid.df = 0.0005;
  options.threads = 1;
  const Result one = search(obs, options);
  const Periodogram alone = periodogram(obs, options);
  for (int threads : {2, 4, 0}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    const Result many = search(obs, options);
    EXPECT_EQ(many.merits, one.merits);
    ASSERT_EQ(many.peaks.size(), one.peaks.size());
    for (std::size_t i = 0; i < one.peaks.size(); ++i) {
      EXPECT_EQ(bitsOf(many.peaks[i].frequency), bitsOf(one.peaks[i].frequency));
      EXPECT_EQ(bitsOf(many.peaks[i].merit), bitsOf(one.peaks[i].merit));
    }
    EXPECT_EQ(many.summaryJson, one.summaryJson);
  }
  EXPECT_EQ(alone.frequencies, one.frequencies);
  EXPECT_EQ(alone.merits, one.merits);
}

// ---------------------------------------------------------------------------
// Errors.

// Every bad input is a velkstan::Error of its kind, whose what() is one plain
// sentence: no line break, no type or namespace of the implementation, and,
// for a fault in the observations, the curve's name first.
TEST(ApiErrors, BadInputIsTheLibrarysErrorWithAPlainSentence) {
  const std::vector<double> t{1.0, 2.0, 3.0, 4.0, 5.0}, y{12.1, 12.4, 12.2, 12.6, 12.3};
  const std::vector<double> shortY{12.1, 12.4};
  const std::vector<double> tInf{1.0, std::numeric_limits<double>::infinity(), 3.0, 4.0, 5.0};
  const std::vector<double> flat(5, 12.0);
  const std::vector<double> oneT{1.0}, oneY{12.0};
  // The curve is held as its arrays and named "obs" in the loop: GCC 12 at
  // -O3 misreads a table of Observations (with their name string) as leaving
  // the strings uninitialised.
  struct Curve {
    std::span<const double> times, values, errors;
  };
  struct Case {
    const char* what;
    Curve curve;
    Options options;
    Error::Kind kind;
    const char* phrase;  // a part of the sentence
    bool namesTheCurve;
  };
  const auto with = [](auto change) {
    Options o;
    o.grid.fmin = 0.1;
    o.grid.fmax = 2.0;
    change(o);
    return o;
  };
  const auto same = [](Options&) {};
  const Options plain = with(same);
  const Options refineOne = with([](Options& o) { o.refineFactor = 1; });
  const Options threadsBelowZero = with([](Options& o) { o.threads = -1; });
  const Options listAndRange = with([](Options& o) { o.grid.frequencies = {0.5, 0.6, 0.7}; });
  Options notIncreasing;
  notIncreasing.grid.frequencies = {0.5, 0.7, 0.6};
  const std::vector<Case> cases = {
      {"values shorter than times", {t, shortY, {}}, plain, Error::Kind::Usage, "5 times but 2 values",
       true},
      {"errors shorter than times", {t, y, shortY}, plain, Error::Kind::Usage, "5 times but 2 errors",
       true},
      {"an infinite time", {tInf, y, {}}, plain, Error::Kind::Input, "observation 2 has an infinite time",
       true},
      {"all values equal", {t, flat, {}}, plain, Error::Kind::Search, "equal", true},
      {"one observation", {oneT, oneY, {}}, plain, Error::Kind::Search, "", true},
      {"refinement factor 1", {t, y, {}}, refineOne, Error::Kind::Usage, "refinement factor", false},
      {"negative threads", {t, y, {}}, threadsBelowZero, Error::Kind::Usage, "threads", false},
      {"explicit frequencies and a range", {t, y, {}}, listAndRange, Error::Kind::Usage, "not both",
       false},
      {"explicit frequencies not increasing", {t, y, {}}, notIncreasing, Error::Kind::Usage,
       "frequency 3 of the grid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Observations observations;
    observations.times = c.curve.times;
    observations.values = c.curve.values;
    observations.errors = c.curve.errors;
    observations.name = "obs";
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "search" : "periodogram");
      try {
        if (whole) {
          (void)search(observations, c.options);
        } else {
          (void)periodogram(observations, c.options);
        }
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        const std::string message = e.what();
        EXPECT_EQ(e.kind(), c.kind) << message;
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message.find(c.phrase), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.find("::"), std::string::npos) << message;
        EXPECT_EQ(message.find("Error"), std::string::npos) << message;
        if (c.namesTheCurve) {
          EXPECT_EQ(message.rfind("obs: ", 0), 0u) << message;
        }
        EXPECT_EQ(e.systemError(), 0);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not a velkstan::Error: " << e.what();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The grid.

// The periodogram's frequencies are the grid asked for: the explicit list,
// each rounded once to single precision, or fmin + k df formed in double
// for every k that stays inside [fmin, fmax], each rounded once; G at each.
// 0.3 and 0.30000005 are neighbouring single-precision numbers.
TEST(ApiPeriodogram, FrequenciesAreTheGridAskedFor) {
  const TextCurve curve = sineCurve(60);
  const Observations obs{curve.times, curve.values};
  struct Case {
    const char* what;
    Grid grid;
    std::vector<float> expected;
  };
  std::vector<Case> cases;
  {
    Grid g;
    g.frequencies = {0.3, 0.30000005, 1.0 / 3.0, 0.5, 1.25, 2.7027027, 7.1};
    std::vector<float> expected;
    for (double f : g.frequencies) expected.push_back(static_cast<float>(f));
    cases.push_back({"explicit frequencies", g, expected});
  }
  for (const auto& [fmin, fmax, df] : {std::tuple{0.5, 3.0, 0.0625}, std::tuple{0.2, 4.0001, 0.003}}) {
    Grid g;
    g.fmin = fmin;
    g.fmax = fmax;
    g.df = df;
    std::vector<float> expected;
    for (int k = 0; fmin + k * df <= fmax; ++k) expected.push_back(static_cast<float>(fmin + k * df));
    cases.push_back({"range and step", g, expected});
  }
  for (const Case& c : cases) {
    Options options;
    options.grid = c.grid;
    const Periodogram p = periodogram(obs, options);
    ASSERT_EQ(p.frequencies.size(), c.expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < c.expected.size(); ++i) differing += bitsOf(p.frequencies[i]) != bitsOf(c.expected[i]);
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(p.merits.size(), p.frequencies.size());
    for (float g : p.merits) EXPECT_TRUE(std::isfinite(g)) << g;
    if (c.grid.df) {
      EXPECT_EQ(p.fmin, *c.grid.fmin);
      EXPECT_EQ(p.df, *c.grid.df);
    }
    EXPECT_EQ(p.used, curve.times.size());
  }
}

// The API words the settings its sentences name as the fields of Options, and
// keeps the parameters for a binding that words them otherwise.
TEST(ApiErrors, SentencesNameTheFieldsOfOptions) {
  const std::vector<double> t{1.0, 2.0, 3.0, 4.0, 5.0}, y{12.1, 12.4, 12.2, 12.6, 12.3};
  struct Case {
    const char* what;
    void (*change)(Options&);
    const char* phrase;
    std::vector<Parameter> named;
  };
  const std::vector<Case> cases = {
      {"step twice", [](Options& o) { o.grid.df = 0.01; o.grid.oversample = 3; },
       "give either grid.df or grid.oversample, not both", {Parameter::Df, Parameter::Oversample}},
      {"too many points", [](Options& o) { o.grid.df = 1e-7; },
       "use a larger grid.df or a smaller grid.oversample, or raise grid.maxPoints",
       {Parameter::Df, Parameter::Oversample, Parameter::MaxPoints}},
      {"no peaks", [](Options& o) { o.peaks = 0; }, "peaks must be at least 1", {Parameter::Peaks}},
      {"an epoch not a number", [](Options& o) { o.epoch = std::nan(""); }, "epoch must be a number",
       {Parameter::Epoch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.grid.fmin = 0.1;
    o.grid.fmax = 2.0;
    c.change(o);
    try {
      (void)search({t, y}, o);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Usage);
      const std::string message = e.what();
      EXPECT_NE(message.find(c.phrase), std::string::npos) << message;
      EXPECT_EQ(message.find("--"), std::string::npos) << message;
      EXPECT_EQ(e.message().render(fieldName), message);
      std::vector<Parameter> named;
      for (const Message::Piece& p : e.message().pieces) {
        if (p.parameter) named.push_back(*p.parameter);
      }
      EXPECT_EQ(named, c.named);
    }
  }
}

// Options::fap: each peak's FAP from the permutations drawn for the curve's
// name (the last component of Observations::name or of the path), the same
// for every thread count and between search and scanFile, and the numbers
// the summary's JSON holds; out of range it is a usage error.
TEST(ApiFap, SameFapsForEveryThreadCountFromArraysAndFile) {
  const TextCurve c = sineCurve(120);
  TempDir dir;
  dir.write("clumps.dat", c.text);
  Options o;
  o.grid.fmin = 0.5;
  o.grid.fmax = 5.0;
  o.peaks = 3;
  o.fap = 25;
  o.seed = 99;
  Observations arrays{c.times, c.values, c.errors, c.singleValues, "somewhere/clumps.dat"};
  std::vector<std::vector<double>> seen;
  for (int threads : {1, 0}) {
    o.threads = threads;
    for (const Result& r : {search(arrays, o), scanFile(dir.file("clumps.dat"), {}, o)}) {
      std::vector<double> faps;
      for (const Peak& p : r.peaks) {
        EXPECT_GT(p.fap, 0.0);
        EXPECT_LE(p.fap, 1.0);
        EXPECT_EQ(p.fap, p.fapMethod == "fit" ? p.fapFit : p.fapEmpirical);
        EXPECT_EQ(p.fapEmpirical, static_cast<double>(p.fapExceeded + 1) / 26.0);
        faps.push_back(p.fap);
      }
      EXPECT_EQ(r.peaks[0].fapMethod, "fit");
      EXPECT_LT(r.peaks[0].fap, 1e-6);
      EXPECT_EQ(r.significance.permutations, 25);
      EXPECT_EQ(r.significance.seed, 99u);
      EXPECT_EQ(r.significance.name, "clumps.dat");
      const std::string json = r.summaryJson.json();
      EXPECT_NE(json.find("\"fap_method\": \"fit\""), std::string::npos);
      seen.push_back(faps);
    }
  }
  for (const auto& faps : seen) EXPECT_EQ(faps, seen.front());

  o.fap = 0;
  const Result none = search(arrays, o);
  EXPECT_TRUE(std::isnan(none.peaks[0].fap));
  EXPECT_EQ(none.peaks[0].fapMethod, "");
  EXPECT_EQ(none.significance.permutations, 0);
  EXPECT_EQ(none.summaryJson.json().find("fap"), std::string::npos);
  for (int bad : {-1, MAX_PERMUTATIONS + 1}) {
    o.fap = bad;
    try {
      search(arrays, o);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Usage);
      EXPECT_EQ(std::string(e.what()), "fap must be from 0 (none) to 100000 permutations, not " + std::to_string(bad));
    }
  }
}

}  // namespace
}  // namespace velkstan
