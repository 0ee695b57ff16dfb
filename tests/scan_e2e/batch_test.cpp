// velkstan-scan over many light curves end to end: one malformed curve among
// good ones, rows in list order whatever the workers, --resume after a run
// killed by a signal, shards by --shard and by Slurm's array variables, and
// --merge of shard summaries (a missing shard, summaries that disagree).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

using nlohmann::json;

const std::vector<std::string> GRID{"--fmin", "0.2", "--fmax", "4", "--df", "0.001", "--quiet"};

/// `count` sine curves c00.dat, c01.dat, ... of 30 to 300 observations and
/// periods 0.3 to 1.5 d, written into `dir`; their names in order.
std::vector<std::string> writeCurves(const TempDir& dir, int count, int firstObservations = 0) {
  std::vector<std::string> names;
  for (int c = 0; c < count; ++c) {
    char name[32];
    std::snprintf(name, sizeof name, "c%02d.dat", c);
    const int nights = c == 0 && firstObservations > 0 ? firstObservations / 4 : 8 + (c * 13) % 68;
    dir.write(name, asText(sineCurve(0.3 + 0.1 * (c % 13), 0.3, 0.03, nights, 0, 100.0, 40u + static_cast<unsigned>(c)),
                           " ", "\n"));
    names.push_back(name);
  }
  return names;
}

std::string listOf(const std::vector<std::string>& names) {
  std::string s = "# the curves, one per line\n";
  for (const std::string& n : names) s += n + "\n";
  return s;
}

/// Sets environment variables for the life of the scope (the child inherits them).
class Environment {
 public:
  explicit Environment(std::vector<std::pair<std::string, std::string>> vars) : vars_(std::move(vars)) {
    for (const auto& [name, value] : vars_) setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (const auto& [name, value] : vars_) unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
};

std::vector<std::pair<std::string, std::string>> slurmTask(int id, int count, int min, int step) {
  return {{"SLURM_ARRAY_TASK_ID", std::to_string(id)},
          {"SLURM_ARRAY_TASK_COUNT", std::to_string(count)},
          {"SLURM_ARRAY_TASK_MIN", std::to_string(min)},
          {"SLURM_ARRAY_TASK_STEP", std::to_string(step)}};
}

// A malformed file and a curve whose values are all equal among good ones:
// both get rows saying what went wrong in the single-file run's own words,
// the others are scanned as alone, and the exit status is 3.
TEST(ScanBatch, OneBadCurveNeverStopsTheOthers) {
  TempDir dir;
  std::vector<std::string> names = writeCurves(dir, 6);
  dir.write("bad.dat", "1.0 12.1\n2.0 abc\n3.0 12.3\n");
  dir.write("flat.dat", "1 12\n2 12\n3 12\n4 12\n");
  names.insert(names.begin() + 2, "bad.dat");
  names.insert(names.begin() + 5, "flat.dat");
  names.push_back("missing.dat");
  dir.write("curves.list", listOf(names));

  const ScanRun batch = runScan(with(GRID, {"--list", "curves.list", "--peaks", "3"}), dir.path());
  EXPECT_EQ(batch.status, 3) << batch.err;
  const std::vector<std::string> lines = linesOf(batch.out);
  ASSERT_EQ(lines.size(), 2 + names.size()) << batch.out;
  EXPECT_EQ(lines[0], "# velkstan-scan summary: 9 light curves in the list");
  EXPECT_EQ(lines[1],
            "index\tname\tstatus\tn_used\trows_skipped\tspan\tepoch\tfrequency\tperiod\tG\tfrequency_hwhm\tperiod_hwhm"
            "\tpeak2_frequency\tpeak2_period\tpeak2_G\tpeak2_label\tpeak3_frequency\tpeak3_period\tpeak3_G\tpeak3_label"
            "\tmessage\tsampling_alias");
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::vector<std::string> row = fieldsOf(lines[2 + i]);
    ASSERT_EQ(row.size(), 22u);
    EXPECT_EQ(row[0], std::to_string(i));
    EXPECT_EQ(row[1], names[i]);
    const ScanRun single = runScan(with(GRID, {"--json", "--peaks", "3", names[i]}), dir.path());
    if (single.status != 0) {
      // The row's message is the sentence the single-file run prints.
      EXPECT_EQ(row[2], single.status == 1 ? "search-failed" : "error");
      EXPECT_EQ("velkstan-scan: " + row[20] + "\n", single.err);
      for (std::size_t k = 3; k < 20; ++k) EXPECT_EQ(row[k], "") << k;
      EXPECT_EQ(row[21], "");
      continue;
    }
    const json j = json::parse(single.out);
    EXPECT_EQ(row[2], "ok");
    EXPECT_EQ(row[3], std::to_string(j["observations"]["used"].get<int>()));
    EXPECT_EQ(std::stod(row[7]), j["best"]["frequency"].get<double>());
    EXPECT_EQ(std::stod(row[9]), j["best"]["G"].get<double>());
    EXPECT_EQ(std::stod(row[12]), j["peaks"][1]["frequency"].get<double>());
    EXPECT_EQ(row[15], j["peaks"][1]["label"]["text"].get<std::string>());
    const json& sampling = j["best"]["sampling_alias"];
    EXPECT_EQ(row[21], sampling.is_null() ? "" : sampling["text"].get<std::string>());
  }
  EXPECT_NE(batch.out.find("\terror\t"), std::string::npos);
  EXPECT_NE(batch.out.find("bad.dat line 2, column 2: expected a number, found \"abc\""), std::string::npos);
  EXPECT_NE(batch.out.find("\tsearch-failed\t"), std::string::npos);
}

// Rows come in list order whatever order the curves finish in: a large
// first curve finishes last on four workers; one worker, four, the FILE
// arguments and the list give the same bytes, in both formats.
TEST(ScanBatch, RowsInListOrderWhateverTheWorkers) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 12, 4000);
  dir.write("curves.list", listOf(names));
  for (const std::string format : {"tsv", "jsonl"}) {
    SCOPED_TRACE(format);
    const auto options = with(GRID, {"--summary-format", format});
    const ScanRun one = runScan(with(options, {"--jobs", "1", "--list", "curves.list"}), dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const ScanRun four = runScan(with(options, {"--jobs", "4", "--list", "curves.list"}), dir.path());
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, one.out);
    std::vector<std::string> args = with(options, {"--jobs", "3"});
    args.insert(args.end(), names.begin(), names.end());
    const ScanRun files = runScan(args, dir.path());
    EXPECT_EQ(files.out, one.out);
  }
  const ScanRun jsonl = runScan(with(GRID, {"--summary-format", "jsonl", "--list", "curves.list"}), dir.path());
  const std::vector<std::string> lines = linesOf(jsonl.out);
  ASSERT_EQ(lines.size(), names.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const json row = json::parse(lines[i]);
    EXPECT_EQ(row["index"], i);
    EXPECT_EQ(row["list_size"], names.size());
    EXPECT_EQ(row["name"], names[i]);
    EXPECT_EQ(row["status"], "ok");
    EXPECT_EQ(row["peaks"].size(), 4u);
  }
}

// A run killed by SIGTERM part-way leaves no summary and no partial output;
// --resume takes the finished curves from their JSON summaries, scans the
// rest, and writes the summary an uninterrupted run writes. The killed run
// has one worker, which takes the curves in list order, and the curve in the
// middle of the list is a FIFO no one writes, so that run stops there for
// good: it is killed once every curve before it is finished, never before
// one is done nor after the last.
TEST(ScanBatch, ResumeAfterAKilledRun) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 40);
  dir.write("curves.list", listOf(names));
  const std::vector<std::string> options = with(GRID, {"--list", "curves.list"});
  const ScanRun whole = runScan(with(options, {"--jobs", "4", "--summary", "whole.tsv"}), dir.path());
  ASSERT_EQ(whole.status, 0) << whole.err;

  constexpr std::size_t held = 20;
  const std::string heldBytes = dir.read(names[held]);
  std::filesystem::remove(dir / names[held]);
  ASSERT_EQ(mkfifo(dir.file(names[held]).c_str(), 0644), 0);

  const pid_t pid = forkScan(with(options, {"--jobs", "1", "--output", "out", "--summary", "part.tsv"}), dir.path());
  auto completeOutputs = [&dir] {
    std::size_t jsons = 0;
    for (const std::string& n : entriesOf(dir / "out")) jsons += n.ends_with(".json") && n[0] != '.' ? 1 : 0;
    return jsons;
  };
  // Every curve before the FIFO finishes; none after it can begin.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (completeOutputs() < held && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::size_t beforeKill = completeOutputs();
  kill(pid, SIGTERM);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ASSERT_EQ(beforeKill, held) << "the curves before the FIFO were not finished in time";
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before it was killed";
  EXPECT_FALSE(dir.exists("part.tsv"));
  for (const std::string& n : entriesOf(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
  ASSERT_LT(completeOutputs(), names.size());
  EXPECT_EQ(completeOutputs(), held);

  std::filesystem::remove(dir / names[held]);
  dir.write(names[held], heldBytes);
  const ScanRun resumed =
      runScan(with(options, {"--jobs", "4", "--output", "out", "--summary", "part.tsv", "--resume"}), dir.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(dir.read("part.tsv"), dir.read("whole.tsv"));
  // Every curve's files are there now, and a second resume scans nothing.
  for (const std::string& n : names) EXPECT_TRUE(dir.exists("out/" + n.substr(0, 3) + ".json")) << n;
  std::vector<std::string> loud = with(options, {"--jobs", "4", "--output", "out", "--summary", "again.tsv", "--resume"});
  std::erase(loud, "--quiet");
  const ScanRun again = runScan(loud, dir.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.err.find("40 light curves: 40 ok, 0 failed (40 taken from earlier outputs)"), std::string::npos)
      << again.err;
  EXPECT_EQ(dir.read("again.tsv"), dir.read("whole.tsv"));
}

// The shards of --shard K/N, and of Slurm's variables for the array 1-7:2,
// hold the positions K mod N; merged they give the one-process table.
TEST(ScanBatch, ShardsByFlagAndBySlurmVariablesMergeToTheWhole) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 11);
  dir.write("curves.list", listOf(names));
  const auto options = with(GRID, {"--list", "curves.list"});
  ASSERT_EQ(runScan(with(options, {"--summary", "whole.tsv"}), dir.path()).status, 0);

  for (std::size_t k = 0; k < 3; ++k) {
    const ScanRun shard =
        runScan(with(options, {"--shard", std::to_string(k) + "/3", "--summary", "flag-{shard}.tsv"}), dir.path());
    ASSERT_EQ(shard.status, 0) << shard.err;
    const std::vector<std::string> lines = linesOf(dir.read("flag-" + std::to_string(k) + ".tsv"));
    EXPECT_EQ(lines[0], "# velkstan-scan summary: 11 light curves in the list; shard " + std::to_string(k) + "/3");
    ASSERT_EQ(lines.size(), 2 + (11 - k + 2) / 3);
    for (std::size_t r = 2; r < lines.size(); ++r) EXPECT_EQ(fieldsOf(lines[r])[0], std::to_string(k + 3 * (r - 2)));
  }
  const ScanRun merged = runScan({"--merge", "flag-2.tsv", "flag-0.tsv", "flag-1.tsv", "--summary", "m.tsv"}, dir.path());
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(dir.read("m.tsv"), dir.read("whole.tsv"));

  // Array 1-7:2: task ids 1, 3, 5, 7 are shards 0 to 3 of 4; --shard wins over them.
  for (int id : {1, 3, 5, 7}) {
    const Environment slurm(slurmTask(id, 4, 1, 2));
    const ScanRun task = runScan(with(options, {"--summary", "slurm-{shard}.tsv"}), dir.path());
    ASSERT_EQ(task.status, 0) << task.err;
    EXPECT_TRUE(dir.exists("slurm-" + std::to_string((id - 1) / 2) + ".tsv"));
  }
  {
    const Environment slurm(slurmTask(3, 4, 1, 2));
    ASSERT_EQ(runScan(with(options, {"--shard", "0/1", "--summary", "override.tsv"}), dir.path()).status, 0);
    EXPECT_EQ(dir.read("override.tsv"), dir.read("whole.tsv"));
  }
  const ScanRun slurmMerged = runScan(
      {"--merge", "slurm-0.tsv", "slurm-1.tsv", "slurm-2.tsv", "slurm-3.tsv"}, dir.path());
  EXPECT_EQ(slurmMerged.status, 0) << slurmMerged.err;
  EXPECT_EQ(slurmMerged.out, dir.read("whole.tsv"));
}

// Shard names sort in shard order ({shard} has the digits of N - 1), and
// Slurm variables that do not make a shard are refused with what to do.
TEST(ScanBatch, ShardNamesAndBadSlurmVariables) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 3);
  dir.write("curves.list", listOf(names));
  const auto options = with(GRID, {"--list", "curves.list"});
  ASSERT_EQ(runScan(with(options, {"--shard", "3/12", "--summary", "s{shard}.tsv"}), dir.path()).status, 0);
  EXPECT_TRUE(dir.exists("s03.tsv"));
  EXPECT_EQ(dir.read("s03.tsv"), "# velkstan-scan summary: 3 light curves in the list; shard 3/12\n" +
                                     linesOf(runScan(options, dir.path()).out)[1] + "\n");
  {
    // The array 0,4,9 has no even step: the third task cannot tell its shard.
    const Environment slurm(slurmTask(9, 3, 0, 1));
    const ScanRun run = runScan(options, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "velkstan-scan: the job array's task 9 (first 0, step 1, 3 tasks) is not evenly spaced: use an array "
              "A-B:S or give --shard K/N\n");
  }
  for (const std::string bad : {"4/4", "1", "a/3", "0/0", "-1/3"}) {
    SCOPED_TRACE(bad);
    const ScanRun run = runScan(with(options, {"--shard", bad}), dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velkstan-scan: --shard \"" + bad +
                           "\" is not K/N with 0 <= K < N (e.g. --shard 0/4 for the first of four)\n");
  }
}

// A missing shard: the merge writes what it found, names the uncovered
// positions (and curves, with --list) and exits with 4. Summaries that are
// not of one list, of other columns, or cut short are refused.
TEST(ScanBatch, MergeReportsMissingCurvesAndRefusesMismatches) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 7);
  dir.write("curves.list", listOf(names));
  const auto options = with(GRID, {"--list", "curves.list"});
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(runScan(with(options, {"--shard", std::to_string(k) + "/3", "--summary", "{shard}.tsv"}), dir.path())
                  .status, 0);
    ASSERT_EQ(runScan(with(options, {"--shard", std::to_string(k) + "/3", "--summary-format", "jsonl", "--summary",
                                     "{shard}.jsonl"}), dir.path()).status, 0);
  }
  const ScanRun missing = runScan({"--merge", "0.tsv", "2.tsv", "--list", "curves.list"}, dir.path());
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err,
            "velkstan-scan: 2 of the 7 light curves are in no summary, at positions 1 (c01.dat), 4 (c04.dat): run the "
            "shards that cover them (with --resume) and merge again\n");
  const std::vector<std::string> rows = linesOf(missing.out);
  ASSERT_EQ(rows.size(), 2u + 5u);
  for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(fieldsOf(rows[2 + r])[0], std::to_string(std::vector{0, 2, 3, 5, 6}[r]));

  const ScanRun jsonMissing = runScan({"--merge", "1.jsonl", "0.jsonl"}, dir.path());
  EXPECT_EQ(jsonMissing.status, 4);
  EXPECT_NE(jsonMissing.err.find("2 of the 7 light curves are in no summary, at positions 2, 5:"), std::string::npos);
  const ScanRun jsonAll = runScan({"--merge", "1.jsonl", "2.jsonl", "0.jsonl"}, dir.path());
  EXPECT_EQ(jsonAll.status, 0);
  EXPECT_EQ(jsonAll.out, runScan(with(options, {"--summary-format", "jsonl"}), dir.path()).out);

  ASSERT_EQ(runScan(with(options, {"--shard", "1/3", "--peaks", "2", "--summary", "fewer.tsv"}), dir.path()).status, 0);
  dir.write("short.tsv", dir.read("1.tsv").substr(0, dir.read("1.tsv").size() - 5));
  dir.write("other.tsv", "# velkstan-scan summary: 8 light curves in the list; shard 1/3\n" +
                             linesOf(dir.read("1.tsv"))[1] + "\n");
  struct Case {
    std::vector<std::string> files;
    std::string message;
  };
  const Case cases[] = {
      {{"0.tsv", "fewer.tsv"}, "fewer.tsv line 2: its columns differ from the other summaries' (another --peaks?)"},
      {{"0.tsv", "short.tsv"}, "short.tsv line 4: the last line has no line end (the file is cut short)"},
      {{"0.tsv", "other.tsv"},
       "other.tsv line 1: a list of 8 light curves, but 0.tsv has 7: these are not shards of one list"},
      {{"0.tsv", "1.jsonl"}, "1.jsonl is JSON lines but 0.tsv is not: merge summaries of one format"},
      {{"0.tsv", "curves.list"},
       "curves.list line 1: not a velkstan-scan summary (it should start \"# velkstan-scan summary: N light curves\")"},
      {{"0.tsv", "nothing.tsv"}, "nothing.tsv: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"--merge", "--summary", "merged.tsv"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    const ScanRun run = runScan(args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "velkstan-scan: " + c.message + "\n");
    EXPECT_FALSE(dir.exists("merged.tsv"));
  }
}

// What cannot work for the list is refused before any curve is scanned, and
// a summary that cannot be written leaves nothing behind.
TEST(ScanBatch, UsageErrorsBeforeAnyScan) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  const std::string curve = asText(sineCurve(0.5, 0.3, 0.03, 20, 0, 0.0, 3), " ", "\n");
  dir.write("a/x.dat", curve);
  dir.write("b/x.dat", curve);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"a/x.dat", "b/x.dat", "--output", "out"},
       "a/x.dat and b/x.dat would both write out/x.json: give the files different names or scan them into different "
       "--output directories"},
      {{"a/x.dat", "--resume"}, "--resume needs --output: it takes finished curves from their output files"},
      {{"a/x.dat", "-"}, "standard input (\"-\") cannot be one of many light curves: name the files"},
      {{"a/x.dat", "b/x.dat", "--json"}, "--json prints one curve's summary: for many curves use --summary-format jsonl"},
      {{"--list", "none.list"}, "none.list: No such file or directory"},
      {{"a/x.dat", "b/x.dat", "--peaks", "0"}, "--peaks must be a whole number from 1 to 100, not \"0\""},
      {{"a/x.dat", "--summary", "no/such/dir/s.tsv"}, "cannot write the summary no/such/dir/s.tsv: No such file or directory"},
      {{"--merge", "--shard", "0/2", "s.tsv"}, "--merge joins finished summaries: --shard has no meaning there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ScanRun run = runScan(with(GRID, c.args), dir.path());
    expectRefusedExactly(run, 2, c.message);
    EXPECT_FALSE(dir.exists("out"));
  }
}

}  // namespace
}  // namespace velkstan::scan_e2e
