// velkstan-scan at its limits, end to end: integer options out of range,
// names and headers that are not UTF-8 in the JSON outputs, the file-size
// limit, too few threads, and the messages that explain a failed search.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "scantool/summary.hpp"
#include "scan_e2e/scan_helper.hpp"
#include "support/processors.hpp"

namespace velkstan::scan_e2e {
namespace {

namespace fs = std::filesystem;

/// What the child runs under: processors, a file-size limit, and a limit on
/// tasks (processes and threads) with the child run as the unprivileged
/// user nobody, for whom the limit holds.
struct Limits {
  int processors = 0;
  std::optional<rlim_t> fileSize;
  std::optional<rlim_t> tasks;
};

Limits fileSizeLimit(rlim_t bytes) {
  Limits l;
  l.fileSize = bytes;
  return l;
}

Limits taskLimit(int processors, rlim_t tasks) {
  Limits l;
  l.processors = processors;
  l.tasks = tasks;
  return l;
}

constexpr uid_t NOBODY = 65534;
/// The child could not take the limits asked for.
constexpr int NOT_LIMITED = 125;

ScanRun runLimited(const std::vector<std::string>& args, const fs::path& cwd, const Limits& limits) {
  return runCaptured(args, cwd, std::nullopt, [&] {
    if (limits.processors > 0 && !testing::holdToProcessors(limits.processors)) _exit(126);
    if (limits.tasks) {
      // The leak check at exit starts a thread of its own: not under this limit.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0) _exit(NOT_LIMITED);
      const rlimit tasks{*limits.tasks, *limits.tasks};
      if (setrlimit(RLIMIT_NPROC, &tasks) != 0) _exit(NOT_LIMITED);
    }
    if (limits.fileSize) {
      const rlimit size{*limits.fileSize, *limits.fileSize};
      if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(NOT_LIMITED);
    }
  });
}

std::string curveText(std::uint64_t seed, double start = 2460000.0) {
  return asText(sineCurve(0.7, 0.3, 0.05, 20, 5, start, seed), " ", "\n");
}

/// The names in a directory that are temporary files of a write.
std::vector<std::string> temporariesIn(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : entriesOf(dir)) {
    if (name.find(".tmp-") != std::string::npos) found.push_back(name);
  }
  return found;
}

void expectOneSentence(const ScanRun& run, const std::string& sentence) {
  EXPECT_EQ(run.err, "velkstan-scan: " + sentence + "\n");
}

TEST(ScanLimits, IntegerOptionsOutsideTheirRangeAreRefusedPlainly) {
  TempDir dir;
  writeBytes(dir.path() / "a.dat", curveText(1));
  writeBytes(dir.path() / "b.dat", curveText(2));
  const struct Case {
    std::vector<std::string> args;
    std::string sentence;
  } cases[] = {
      {{"--peaks", "-1", "a.dat"}, "--peaks must be a whole number from 1 to 100, not \"-1\""},
      {{"--peaks", "0", "a.dat"}, "--peaks must be a whole number from 1 to 100, not \"0\""},
      {{"--peaks", "101", "a.dat"}, "--peaks must be a whole number from 1 to 100, not \"101\""},
      {{"--peaks", "2.5", "a.dat"}, "--peaks must be a whole number from 1 to 100, not \"2.5\""},
      {{"--peaks", "1000000000", "a.dat", "b.dat"},
       "--peaks must be a whole number from 1 to 100, not \"1000000000\""},
      {{"--max-points", "99999999999999999999", "a.dat"},
       "--max-points must be a whole number from 1 to 1000000000000, not \"99999999999999999999\""},
      {{"--max-points", "0", "a.dat"}, "--max-points must be a whole number from 1 to 1000000000000, not \"0\""},
      {{"--jobs", "0", "a.dat", "b.dat"}, "--jobs must be a whole number from 1 to 1000000, not \"0\""},
      {{"--jobs", "-4", "a.dat", "b.dat"}, "--jobs must be a whole number from 1 to 1000000, not \"-4\""},
      {{"--jobs", "4294967297", "a.dat", "b.dat"},
       "--jobs must be a whole number from 1 to 1000000, not \"4294967297\""},
      {{"--plot", "--plot-peaks", "101", "a.dat"}, "--plot-peaks must be a whole number from 0 to 100, not \"101\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    const ScanRun run = runScan(c.args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    expectOneSentence(run, c.sentence);
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.dat", "b.dat"}));

  // The ends of each range are taken.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--peaks", "100", "a.dat"}, {"--peaks", "1", "--max-points", "1000000000000", "a.dat"},
        {"--jobs", "1000000", "--peaks", "100", "a.dat", "b.dat"}}) {
    SCOPED_TRACE(args.front() + " " + args[1]);
    const ScanRun run = runScan(args, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
  }
}

TEST(ScanLimits, NamesAndHeadersThatAreNotUtf8MakeValidJson) {
  TempDir dir;
  const std::string badName = "bad\xFFname.dat", slashName = "back\\slash.dat", header = "flux_\xB5Jy";
  writeBytes(dir.path() / badName, curveText(3));
  writeBytes(dir.path() / slashName, curveText(4));
  writeBytes(dir.path() / "latin1.dat", "time " + header + "\n" + curveText(5));

  // One curve: the name and the header come back from their JSON text.
  const ScanRun one = runScan({"--json", badName}, dir.path());
  ASSERT_EQ(one.status, 0) << one.err;
  const auto j = nlohmann::json::parse(one.out);
  EXPECT_EQ(j.at("input"), "bad\\xFFname.dat");
  EXPECT_EQ(lightcurve::bytesOfJsonText(j.at("input").get<std::string>()), badName);
  const ScanRun latin = runScan({"--json", "--output", "out", "latin1.dat"}, dir.path());
  ASSERT_EQ(latin.status, 0) << latin.err;
  EXPECT_EQ(nlohmann::json::parse(latin.out).at("columns").at("value"), "flux_\\xB5Jy");
  EXPECT_EQ(nlohmann::json::parse(dir.read("out/latin1.json")).at("columns").at("value"), "flux_\\xB5Jy");

  // A batch as JSON lines, its outputs, and the same batch resumed from them.
  const std::vector<std::string> batch{"--summary-format", "jsonl", "--output", "out", badName, slashName,
                                       "latin1.dat"};
  const ScanRun first = runScan(batch, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> rows = linesOf(first.out);
  ASSERT_EQ(rows.size(), 3u);
  const char* names[] = {"bad\\xFFname.dat", "back\\\\slash.dat", "latin1.dat"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto row = nlohmann::json::parse(rows[i]);
    EXPECT_EQ(row.at("name"), names[i]);
    EXPECT_EQ(row.at("status"), "ok");
  }
  EXPECT_EQ(nlohmann::json::parse(dir.read("out/bad\xFFname.json")).at("outputs").at(0),
            "out/bad\\xFFname.periodogram.tsv");
  EXPECT_EQ(temporariesIn(dir.path() / "out"), std::vector<std::string>{});
  std::vector<std::string> resumed = batch;
  resumed.push_back("--resume");
  const ScanRun again = runScan(resumed, dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, first.out);
  EXPECT_NE(again.err.find("(3 taken from earlier outputs)"), std::string::npos) << again.err;

  // The TSV keeps the name's bytes, a backslash escaped, whether scanned or resumed.
  const ScanRun tsv = runScan({"--output", "tsv", badName, slashName}, dir.path());
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  EXPECT_NE(tsv.out.find("\n0\tbad\xFFname.dat\tok\t"), std::string::npos);
  EXPECT_NE(tsv.out.find("\n1\tback\\\\slash.dat\tok\t"), std::string::npos);
  EXPECT_EQ(runScan({"--output", "tsv", "--resume", badName, slashName}, dir.path()).out, tsv.out);
}

TEST(ScanLimits, TheFileSizeLimitIsAWriteFailure) {
  TempDir dir;
  writeBytes(dir.path() / "a.dat", curveText(6));
  writeBytes(dir.path() / "b.dat", curveText(7));
  const Limits small = fileSizeLimit(4096);

  // One curve: its periodogram is larger than the limit.
  const ScanRun one = runLimited({"--output", "out", "a.dat"}, dir.path(), small);
  EXPECT_EQ(one.status, 2);
  EXPECT_EQ(one.out, "");
  expectOneSentence(one, "cannot write out/a.periodogram.tsv: File too large");
  EXPECT_EQ(entriesOf(dir.path() / "out"), std::vector<std::string>{});

  // A batch: each curve fails alone and the summary, which fits, is written.
  const ScanRun batch = runLimited({"--quiet", "--output", "out", "--summary", "all.tsv", "a.dat", "b.dat"},
                                   dir.path(), small);
  EXPECT_EQ(batch.status, 3);
  EXPECT_EQ(batch.err, "");
  const std::vector<std::string> rows = linesOf(dir.read("all.tsv"));
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string name = i == 0 ? "a" : "b";
    EXPECT_TRUE(rows[2 + i].starts_with(std::to_string(i) + "\t" + name + ".dat\terror\t")) << rows[2 + i];
    EXPECT_TRUE(rows[2 + i].ends_with("\tcannot write out/" + name + ".periodogram.tsv: File too large\t")) << rows[2 + i];
  }
  EXPECT_EQ(entriesOf(dir.path() / "out"), std::vector<std::string>{});

  // A summary larger than the limit is not written at all.
  const ScanRun wide = runLimited({"--quiet", "--peaks", "100", "--summary", "wide.tsv", "a.dat", "b.dat"},
                                  dir.path(), fileSizeLimit(1024));
  EXPECT_EQ(wide.status, 2);
  expectOneSentence(wide, "cannot write the summary wide.tsv: File too large");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"a.dat", "all.tsv", "b.dat", "out"}));
}

TEST(ScanLimits, ThreadsTheSystemRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "the task limit is tried as the user nobody, which needs root to become";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::vector<std::string> curves;
  for (int i = 0; i < 6; ++i) {
    curves.push_back("c" + std::to_string(i) + ".dat");
    writeBytes(dir.path() / curves.back(), curveText(10 + static_cast<std::uint64_t>(i)));
  }
  // Room for one thread beside the process: --jobs far above the processors
  // runs one worker on the one processor it has.
  std::vector<std::string> args{"--quiet", "--jobs", "50"};
  args.insert(args.end(), curves.begin(), curves.end());
  const ScanRun expected = runScan(args, dir.path(), "", 1);
  ASSERT_EQ(expected.status, 0) << expected.err;
  const ScanRun few = runLimited(args, dir.path(), taskLimit(1, 2));
  if (few.status == NOT_LIMITED) GTEST_SKIP() << "the child could not become nobody";
  EXPECT_EQ(few.status, 0) << few.err;
  EXPECT_EQ(few.out, expected.out);

  // No thread at all: the batch says so and writes no summary; one curve
  // is scanned on the calling thread alone.
  const ScanRun none = runLimited(args, dir.path(), taskLimit(2, 1));
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  expectOneSentence(none, "cannot start a thread to scan the light curves: Resource temporarily unavailable");
  const ScanRun single = runLimited({"c0.dat"}, dir.path(), taskLimit(0, 1));
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out, runScan({"c0.dat"}, dir.path()).out);
}

TEST(ScanLimits, FailedSearchesSayWhy) {
  TempDir dir;
  writeBytes(dir.path() / "a.dat", curveText(20));
  writeBytes(dir.path() / "far.dat", curveText(21, 1e15));
  writeBytes(dir.path() / "same.dat", "5 1\n5 2\n5 3\n");
  const std::string blurredNoPeak = "(it rises or falls all the way), most likely because single-precision times "
                                    "blur the phase at 10 c/d by up to ";
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string start, contains;
  } cases[] = {
      {{"--epoch", "1e10", "a.dat"}, 1, "a.dat: G(f) has no peak inside the grid ", blurredNoPeak},
      {{"--epoch", "0", "far.dat"}, 1, "far.dat: G(f) has no peak inside the grid ", blurredNoPeak},
      {{"same.dat"}, 1,
       "same.dat: all observations are at the same time, so they span no time to set the grid from: give --fmin "
       "and --df",
       ""},
      // The first points that coincide lie below 8 c/d, the spacing quoted is the one above it.
      {{"--fmin", "7.99", "--fmax", "8.5", "--df", "3e-7", "a.dat"}, 2,
       "the step 3e-07 c/d is finer than single precision can tell apart: from 7.99 c/d neighbouring trial "
       "frequencies round to one, and at the top of the grid, 8.5 c/d, single-precision frequencies are "
       "9.53674e-07 c/d apart: use a --df of at least 9.53674e-07 c/d, a smaller --oversample, or a lower --fmax",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const ScanRun run = runScan(c.args, dir.path());
    expectRefused(run, c.status, c.start);
    EXPECT_NE(run.err.find(c.contains), std::string::npos) << run.err;
  }

  // In a batch the row carries the same sentence.
  const ScanRun batch = runScan({"--quiet", "--epoch", "1e10", "a.dat", "same.dat"}, dir.path());
  EXPECT_EQ(batch.status, 3);
  EXPECT_NE(batch.out.find("\tsearch-failed\t"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find(blurredNoPeak), std::string::npos) << batch.out;
}

}  // namespace
}  // namespace velkstan::scan_e2e
