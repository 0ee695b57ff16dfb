// Runs the real velkstan-scan as a user would, in a fresh temporary
// directory: arguments, standard input from bytes, standard output and error
// captured whole, optionally held to fewer processors. Also makes synthetic
// light curves of a known period, and holds what the tests of its runs share.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/run_helper.hpp"
#include "support/processors.hpp"

namespace velkstan::scan_e2e {

using e2e::TempDir;

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ScanRun {
  int status = -1;
  std::string out, err;
};

/// Starts VELKSTAN_SCAN_BINARY with `args` in `cwd` as a child process and
/// returns its id. In the child, after the change of directory, inChild()
/// runs (its streams, its limits); a child that cannot change directory
/// leaves with 126, one that cannot start the program with 127.
template <class InChild>
pid_t forkScan(const std::vector<std::string>& args, const std::filesystem::path& cwd, InChild&& inChild) {
  std::vector<std::string> store{"velkstan-scan"};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    inChild();
    execv(VELKSTAN_SCAN_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

/// forkScan with the streams of this process.
inline pid_t forkScan(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  return forkScan(args, cwd, [] {});
}

/// In a child: standard input from the file `in`, standard output and error
/// to the files `out` and `err`, made afresh; it leaves with 126 when one of
/// them does not open.
inline void redirectStreams(const char* in, const char* out, const char* err) {
  const int input = open(in, O_RDONLY);
  const int output = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int error = open(err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (input < 0 || output < 0 || error < 0) _exit(126);
  dup2(input, 0);
  dup2(output, 1);
  dup2(error, 2);
}

/// Runs VELKSTAN_SCAN_BINARY with `args` in `cwd` to its end, its standard
/// output and error captured (in cwd/.io, removed afterwards). Standard input
/// is `input`, or /dev/null without it; inChild() runs in the child once the
/// streams are in place.
template <class InChild>
ScanRun runCaptured(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                    std::optional<std::string_view> input, InChild&& inChild) {
  ScanRun run;
  const std::filesystem::path io = cwd / ".io";
  std::filesystem::create_directory(io);
  if (input) writeBytes(io / "in", *input);
  const pid_t pid = forkScan(args, cwd, [&] {
    redirectStreams(input ? (io / "in").c_str() : "/dev/null", (io / "out").c_str(), (io / "err").c_str());
    inChild();
  });
  run.status = e2e::exitStatus(pid);
  run.out = TempDir::readFile(io / "out");
  run.err = TempDir::readFile(io / "err");
  std::filesystem::remove_all(io);
  return run;
}

/// Runs VELKSTAN_SCAN_BINARY with `args` in `cwd`; `input` is its standard
/// input. With `processors` above 0 it may run on only that many processors.
inline ScanRun runScan(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                       std::string_view input = "", int processors = 0) {
  return runCaptured(args, cwd, input, [&] {
    if (processors > 0 && !testing::holdToProcessors(processors)) _exit(126);
  });
}

/// A refused run: the status, nothing on standard output, and one line on
/// standard error starting with the sentence.
inline void expectRefused(const ScanRun& run, int status, const std::string& message) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("velkstan-scan: " + message, 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

/// A refused run whose standard error is the sentence alone, and nothing on
/// standard output.
inline void expectRefusedExactly(const ScanRun& run, int status, const std::string& message) {
  EXPECT_EQ(run.status, status);
  EXPECT_EQ(run.err, "velkstan-scan: " + message + "\n");
  EXPECT_EQ(run.out, "");
}

/// `args`, then `more`.
inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

/// The lines of a text, without their line ends.
/// The tab-separated fields of a summary row.
inline std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

/// The names in a directory (not the harness's own ".io"), sorted.
inline std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().filename() != ".io") names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// A deterministic pseudo-random sequence in [0, 1) (a 64-bit LCG).
class Sequence {
 public:
  explicit Sequence(std::uint64_t seed) : state_(seed) {}
  double next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  std::uint64_t state_;
};

struct Observation {
  double time, value, error;
};

/// A sine of the given period (days) and semi-amplitude about 12 mag, with
/// noise of at most `noise`: `nights` nights starting at `start`, `perNight`
/// observations in the hours around midnight of each (so the daily aliases
/// f +- 1 c/d are strong), or spread evenly at random with perNight = 0.
inline std::vector<Observation> sineCurve(double period, double amplitude, double noise, int nights, int perNight,
                                          double start, std::uint64_t seed) {
  Sequence random(seed);
  std::vector<Observation> obs;
  const double pi = 3.14159265358979323846;
  auto add = [&](double t) {
    const double v = 12.0 + amplitude * std::sin(2.0 * pi * (t - start) / period) + noise * (2.0 * random.next() - 1.0);
    obs.push_back({t, v, 0.01 + 0.01 * random.next()});
  };
  if (perNight == 0) {
    for (int i = 0; i < nights * 4; ++i) add(start + nights * random.next());
    std::sort(obs.begin(), obs.end(), [](const Observation& a, const Observation& b) { return a.time < b.time; });
  } else {
    for (int n = 0; n < nights; ++n) {
      for (int i = 0; i < perNight; ++i) add(start + n + 0.25 * random.next());
    }
  }
  return obs;
}

/// A survey's light curve: `count` observations over `years` seasons, each
/// night near the same sidereal time (so the data alias at the sidereal day),
/// of a pulsation with a harmonic, about 12 mag, noise at most `noise`.
inline std::vector<Observation> surveyCurve(double period, double amplitude, double noise, int count, int years,
                                            double start, std::uint64_t seed) {
  Sequence random(seed);
  const double pi = 3.14159265358979323846;
  const double siderealDay = 1.0 / 1.0027379093;
  std::vector<Observation> obs;
  for (int i = 0; i < count; ++i) {
    // A night in the observing season (the first 240 days of a year), in sidereal days.
    const double night = std::floor((std::floor(years * random.next()) * 365.25 + 240.0 * random.next()) / siderealDay);
    const double t = start + night * siderealDay + 0.02 * (random.next() - 0.5);
    const double phase = 2.0 * pi * (t - start) / period;
    const double v = 12.0 + amplitude * (std::sin(phase) + 0.4 * std::sin(2.0 * phase + 0.7)) +
                     noise * (2.0 * random.next() - 1.0);
    obs.push_back({t, v, 0.01 + 0.01 * random.next()});
  }
  std::sort(obs.begin(), obs.end(), [](const Observation& a, const Observation& b) { return a.time < b.time; });
  return obs;
}

/// The observations as text: one row per line, `sep` between the fields,
/// `end` after each line; times with `timeDigits` decimals.
inline std::string asText(const std::vector<Observation>& obs, std::string_view sep, std::string_view end,
                          bool withError = true, int timeDigits = 6) {
  std::string s;
  char line[128];
  for (const Observation& o : obs) {
    if (withError) {
      std::snprintf(line, sizeof line, "%.*f%.*s%.5f%.*s%.4f", timeDigits, o.time, static_cast<int>(sep.size()),
                    sep.data(), o.value, static_cast<int>(sep.size()), sep.data(), o.error);
    } else {
      std::snprintf(line, sizeof line, "%.*f%.*s%.5f", timeDigits, o.time, static_cast<int>(sep.size()), sep.data(),
                    o.value);
    }
    s += line;
    s += end;
  }
  return s;
}

}  // namespace velkstan::scan_e2e
