// What a batch writes never destroys what it reads or another of its
// outputs, and what it leaves is either whole or gone: the summary, a
// curve's outputs and the figures refused where they would replace an input,
// the list or each other; a rewrite that fails part-way leaves no JSON for
// --resume to trust; --resume scans again a curve whose input or files are
// not what its JSON records; interrupted runs leave no temporary files; the
// merge refuses rows that are not of its columns or its list.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::vector<std::string> GRID{"--fmin", "0.2", "--fmax", "4", "--df", "0.01", "--quiet"};

/// A sine curve of 4 x nights observations (period by `seed`) as text.
std::string curveText(int nights, std::uint64_t seed) {
  return asText(sineCurve(0.3 + 0.1 * static_cast<double>(seed % 7), 0.3, 0.03, nights, 0, 100.0, seed), " ", "\n");
}

/// `count` curves c00.dat, c01.dat, ... in `dir`, and the list of them; their names.
std::vector<std::string> writeCurves(const TempDir& dir, int count) {
  std::vector<std::string> names;
  std::string list;
  for (int c = 0; c < count; ++c) {
    const std::string name = "c0" + std::to_string(c) + ".dat";
    dir.write(name, curveText(10 + 7 * c, 60u + static_cast<unsigned>(c)));
    names.push_back(name);
    list += name + "\n";
  }
  dir.write("curves.list", list);
  return names;
}

/// Every file under `dir` (not the harness's .io) with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (name.starts_with(".io")) continue;
    files[name] = e.is_regular_file() ? TempDir::readFile(e.path()) : "<dir>";
  }
  return files;
}

/// The names under `dir` that are temporary files of velkstan-scan.
std::vector<std::string> temporariesIn(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

std::string fieldOf(const std::string& row, std::size_t k) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < k; ++i) start = row.find('\t', start) + 1;
  return row.substr(start, row.find('\t', start) - start);
}

/// Starts velkstan-scan with `args` in `cwd`; standard output to `out` (a
/// descriptor) or a file, standard error to a file; `beforeExec` runs in the child.
pid_t startScan(const std::vector<std::string>& args, const fs::path& cwd, int out = -1,
                const std::function<void()>& beforeExec = nullptr) {
  return forkScan(args, cwd, [&] {
    const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    if (beforeExec) beforeExec();
  });
}

// A summary, a curve's output or a figure that would replace a file the batch
// reads (a curve, the list), another output, or a summary being merged is
// refused, however spelt, before anything is scanned or written.
TEST(OutputsSafety, WritesOverWhatTheBatchUsesAreRefusedBeforeAnyScan) {
  TempDir dir;
  for (const char* d : {"a", "b", "d", "sub"}) fs::create_directories(dir / d);
  dir.write("a.dat", curveText(12, 1));
  dir.write("b.dat", curveText(14, 2));
  dir.write("a/x.dat", curveText(12, 3));
  dir.write("b/x.dat", curveText(13, 4));
  dir.write("a/q.dat", curveText(12, 5));
  dir.write("q.svg", "<svg/>\n");
  dir.write("d/x.dat", curveText(12, 6));
  dir.write("d/x.periodogram.tsv", curveText(15, 7));
  dir.write("c.list", "a.dat\nb.dat\n");
  ASSERT_EQ(runScan(with(GRID, {"a.dat", "b.dat", "--summary", "s.tsv"}), dir.path()).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--summary", "b.dat", "a.dat", "b.dat"},
       "the summary b.dat would replace the input file b.dat: choose another --summary file"},
      {{"--summary", "./sub/../b.dat", "a.dat", "b.dat"},
       "the summary ./sub/../b.dat would replace the input file b.dat: choose another --summary file"},
      {{"--list", "c.list", "--summary", "c.list"},
       "the summary c.list would replace the list c.list: choose another --summary file"},
      {{"--output", "out", "--summary", "out/a.json", "a.dat", "b.dat"},
       "the summary out/a.json would replace the output out/a.json of a.dat: choose another --summary file"},
      {{"--output", "out", "--plot", "--summary", "./out//b.svg", "a.dat", "b.dat"},
       "the summary ./out//b.svg would replace the output out/b.svg of b.dat: choose another --summary file"},
      {{"--jobs", "1", "--output", "d", "d/x.dat", "d/x.periodogram.tsv"},
       "the output d/x.periodogram.tsv of d/x.dat would replace the input file d/x.periodogram.tsv: choose another "
       "--output directory"},
      {{"--output", ".", "--list", "c.list", "--summary", "a.periodogram.tsv"},
       "the summary a.periodogram.tsv would replace the output ./a.periodogram.tsv of a.dat: choose another --summary "
       "file"},
      {{"--plot", "a/x.dat", "b/x.dat"},
       "a/x.dat and b/x.dat would both write ./x.svg: give the files different names or scan them into different "
       "--output directories"},
      {{"--plot", "--output", "o", "b.dat", "a/x.dat", "b/x.dat"},
       "a/x.dat and b/x.dat would both write o/x.json: give the files different names or scan them into different "
       "--output directories"},
      {{"--plot", "a/q.dat", "q.svg"},
       "the output ./q.svg of a/q.dat would replace the input file q.svg: give --output a directory for the figures"},
      {{"--merge", "s.tsv", "--summary", "./s.tsv"},
       "the merged summary ./s.tsv would replace the summary s.tsv being merged: choose another --summary file"},
      {{"--merge", "s.tsv", "--list", "c.list", "--summary", "c.list"},
       "the merged summary c.list would replace the list c.list: choose another --summary file"},
  };
  const std::map<std::string, std::string> before = snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ScanRun run = runScan(with(GRID, c.args), dir.path());
    expectRefusedExactly(run, 2, c.message);
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// A summary or a report inside an output directory that does not exist yet:
// the directories are made first.
TEST(OutputsSafety, SummaryAndReportInANewOutputDirectory) {
  TempDir dir;
  const std::vector<std::string> names = writeCurves(dir, 2);
  const ScanRun plain = runScan(with(GRID, {"--list", "curves.list"}), dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const ScanRun run = runScan(with(GRID, {"--list", "curves.list", "--output", "rep/new", "--summary",
                                          "rep/new/all.tsv", "--report", "html/new", "--summary-format", "tsv"}),
                              dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.read("rep/new/all.tsv"), plain.out);
  EXPECT_TRUE(dir.exists("rep/new/c00.json"));
  EXPECT_TRUE(dir.exists("html/new/index.html"));
}

// A rerun into the same --output that fails while writing the folded data
// (the file size limit stands for a full disk) leaves no JSON, so --resume
// scans the curve again, and none of the rerun's files: the periodogram
// written before the folded data is not committed either, nor is a temporary
// file left. --resume also sees that the input has changed since its JSON
// was written.
TEST(OutputsSafety, FailedRewriteLeavesNoJsonForResumeToTrust) {
  TempDir dir;
  dir.write("x.dat", curveText(50, 9));  // 200 rows
  const auto options = with(GRID, {"--jobs", "1", "--output", "out", "x.dat"});
  ASSERT_EQ(runScan(with(options, {"--summary", "first.tsv"}), dir.path()).status, 0);
  ASSERT_EQ(fieldOf(linesOf(dir.read("first.tsv"))[2], 3), "200");
  const std::string firstPeriodogram = dir.read("out/x.periodogram.tsv");

  dir.write("x.dat", curveText(500, 10));  // 2000 rows: a folded file of about 90 kB
  const pid_t limited = startScan(with(options, {"--summary", "second.tsv"}), dir.path(), -1, [] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{40000, 40000};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(e2e::exitStatus(limited), 3);
  EXPECT_EQ(dir.read(".stderr"), "");
  EXPECT_NE(dir.read("second.tsv").find("cannot write out/x.folded.tsv: File too large"), std::string::npos)
      << dir.read("second.tsv");
  EXPECT_FALSE(dir.exists("out/x.json"));
  EXPECT_TRUE(dir.read("out/x.periodogram.tsv") == firstPeriodogram) << "the first run's periodogram was replaced";
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"x.folded.tsv", "x.periodogram.tsv"}));

  const ScanRun resumed = runScan(with(options, {"--resume"}), dir.path());
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const ScanRun fresh = runScan(with(GRID, {"--jobs", "1", "--summary", "-", "--output", "fresh", "x.dat"}), dir.path());
  EXPECT_EQ(fieldOf(linesOf(fresh.out)[2], 3), "2000");
  EXPECT_EQ(resumed.out, fresh.out);
  EXPECT_EQ(dir.read("out/x.folded.tsv"), dir.read("fresh/x.folded.tsv"));

  // Changed again, and the outputs whole: --resume still scans it again.
  dir.write("x.dat", curveText(20, 11));
  const ScanRun changed = runScan(with(options, {"--resume"}), dir.path());
  EXPECT_EQ(fieldOf(linesOf(changed.out)[2], 3), "80");
}

// --resume takes a curve from its JSON only when the JSON holds the fields of
// a row, the input is the file it records, and the files it names are there
// with the sizes it records; anything off and the curve is scanned again,
// giving the summary of a run from scratch.
TEST(OutputsSafety, ResumeScansAgainWhatIsOffAboutACurve) {
  auto editJson = [](const TempDir& dir, const std::function<void(json&)>& edit) {
    json j = json::parse(dir.read("out/c01.json"));
    edit(j);
    dir.write("out/c01.json", j.dump(2) + "\n");
  };
  struct Case {
    std::string what;
    std::function<void(const TempDir&)> spoil;
    bool plot = false;
  };
  const Case cases[] = {
      {"periodogram deleted", [](const TempDir& d) { fs::remove(d / "out/c01.periodogram.tsv"); }},
      {"folded data cut short", [](const TempDir& d) { fs::resize_file(d / "out/c01.folded.tsv", 100); }},
      {"figure deleted", [](const TempDir& d) { fs::remove(d / "out/c01.svg"); }, true},
      {"used -5", [&](const TempDir& d) { editJson(d, [](json& j) { j["observations"]["used"] = -5; }); }},
      {"best G missing", [&](const TempDir& d) { editJson(d, [](json& j) { j["best"].erase("G"); }); }},
      {"a peak without its label", [&](const TempDir& d) { editJson(d, [](json& j) { j["peaks"][1].erase("label"); }); }},
      {"span a string", [&](const TempDir& d) { editJson(d, [](json& j) { j["span"] = "long"; }); }},
      {"sizes not recorded", [&](const TempDir& d) { editJson(d, [](json& j) { j.erase("output_bytes"); }); }},
      {"input stamp not recorded", [&](const TempDir& d) { editJson(d, [](json& j) { j.erase("input_file"); }); }},
      {"input touched", [](const TempDir& d) {
         fs::last_write_time(d / "c01.dat", fs::last_write_time(d / "c01.dat") - std::chrono::hours(1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    writeCurves(dir, 3);
    std::vector<std::string> options = with(GRID, {"--list", "curves.list"});
    if (c.plot) options.push_back("--plot");
    ASSERT_EQ(runScan(with(options, {"--output", "out"}), dir.path()).status, 0);
    const ScanRun whole = runScan(with(options, {"--output", "whole"}), dir.path());
    ASSERT_EQ(whole.status, 0);
    c.spoil(dir);
    std::vector<std::string> loud = with(options, {"--output", "out", "--resume"});
    std::erase(loud, "--quiet");
    const ScanRun resumed = runScan(loud, dir.path());
    EXPECT_EQ(resumed.status, 0);
    EXPECT_NE(resumed.err.find("3 light curves: 3 ok, 0 failed (2 taken from earlier outputs)"), std::string::npos)
        << resumed.err;
    EXPECT_EQ(resumed.out, whole.out);
    for (const std::string f : {"c01.periodogram.tsv", "c01.folded.tsv"}) {
      EXPECT_EQ(dir.read("out/" + f), dir.read("whole/" + f)) << f;
    }
    EXPECT_EQ(dir.exists("out/c01.svg"), c.plot);
  }
}

// A run ended by SIGTERM, SIGINT, SIGHUP or SIGPIPE (a closed pipe on its
// summary), while curves' files are being written leaves none of their
// temporary files; those a run killed outright left are removed by the next
// batch for its own curves only.
TEST(OutputsSafety, InterruptedRunsLeaveNoTemporaries) {
  TempDir dir;
  std::string list;
  for (int c = 0; c < 12; ++c) {
    dir.write("c" + std::to_string(c) + ".dat", curveText(8, 20u + static_cast<unsigned>(c)));
    list += "c" + std::to_string(c) + ".dat\n";
  }
  dir.write("curves.list", list);
  // About 1.5 million grid points: periodograms of some 25 MB each.
  const std::vector<std::string> large{"--fmin", "0.2", "--fmax", "30", "--df", "0.00002", "--max-points", "2000000",
                                       "--quiet", "--jobs", "4", "--list", "curves.list", "--output", "out"};
  auto waitForTemporary = [&dir] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!temporariesIn(dir / "out").empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove_all(dir / "out");
    // SIGPIPE as a closed pipe on the summary, standard output, would give it.
    const pid_t pid = startScan(sig == SIGPIPE ? large : with(large, {"--summary", "s.tsv"}), dir.path());
    ASSERT_TRUE(waitForTemporary());
    kill(pid, sig);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the run ended before the signal";
    EXPECT_EQ(WTERMSIG(wstatus), sig);
    EXPECT_EQ(temporariesIn(dir.path()), std::vector<std::string>{});
  }

  // Left by runs killed outright: those of this run's curves go, the others stay.
  dir.write("small.list", "c0.dat\nc1.dat\nc2.dat\n");
  fs::remove_all(dir / "out");
  fs::create_directories(dir / "out");
  for (const std::string name : {".c1.json.tmp-999999-0", ".c1.periodogram.tsv.tmp-1-12", ".c0.svg.tmp-7-7",
                                 ".c2.folded.tsv.tmp-3-3", ".c9.json.tmp-1-1", "c1.json.tmp-1-1", ".c1.json.tmp-1"}) {
    dir.write("out/" + name, "partial");
  }
  const ScanRun resumed =
      runScan(with(GRID, {"--list", "small.list", "--output", "out", "--shard", "1/2", "--resume"}), dir.path());
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  std::vector<std::string> left;
  for (const std::string& n : entriesOf(dir / "out")) {
    if (n.find(".tmp-") != std::string::npos) left.push_back(n);
  }
  // Position 1 (c1.dat) is this shard's; c0 and c2 are shard 0's, c9 is no curve of the list.
  EXPECT_EQ(left, (std::vector<std::string>{".c0.svg.tmp-7-7", ".c1.json.tmp-1", ".c2.folded.tsv.tmp-3-3",
                                            ".c9.json.tmp-1-1", "c1.json.tmp-1-1"}));
}

// The merge takes only rows of the summaries' columns and, with --list, of
// the curves the list names at their positions; an empty file is a summary
// only as a JSON-lines shard without curves; CR LF line ends are taken as LF.
TEST(OutputsSafety, MergeChecksRowsAgainstColumnsAndTheList) {
  TempDir dir;
  writeCurves(dir, 3);
  dir.write("other.list", "c00.dat\nz01.dat\nc02.dat\n");
  const auto options = with(GRID, {"--list", "curves.list"});
  const ScanRun whole = runScan(options, dir.path());
  const ScanRun wholeJsonl = runScan(with(options, {"--summary-format", "jsonl"}), dir.path());
  for (int k = 0; k < 2; ++k) {
    const std::string shard = std::to_string(k) + "/2";
    ASSERT_EQ(runScan(with(options, {"--shard", shard, "--summary", "{shard}.tsv"}), dir.path()).status, 0);
    ASSERT_EQ(runScan(with(options, {"--shard", shard, "--summary-format", "jsonl", "--summary", "{shard}.jsonl"}),
                      dir.path()).status, 0);
  }
  ASSERT_EQ(runScan(with(GRID, {"c00.dat", "--shard", "1/2", "--summary-format", "jsonl", "--summary", "none.jsonl"}),
                    dir.path()).status, 0);
  ASSERT_EQ(dir.read("none.jsonl"), "");
  std::vector<std::string> rows = linesOf(dir.read("1.tsv"));
  dir.write("extra.tsv", rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\tmore\n");
  dir.write("empty.tsv", "");
  std::string crlf;
  for (const std::string& line : rows) crlf += line + "\r\n";
  dir.write("crlf.tsv", crlf);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"0.tsv", "extra.tsv"}, 2, "", "extra.tsv line 3: 31 fields where the column names give 30"},
      {{"0.tsv", "empty.tsv"}, 2, "",
       "empty.tsv is empty, which only a JSON-lines summary of a shard without curves may be, and no summary here is "
       "JSON lines"},
      {{"empty.tsv"}, 2, "",
       "empty.tsv is empty, which only a JSON-lines summary of a shard without curves may be, and no summary here is "
       "JSON lines"},
      {{"0.tsv", "1.tsv", "--list", "other.list"}, 2, "",
       "1.tsv line 3: the curve at position 1 is c01.dat, but other.list names z01.dat there"},
      {{"1.jsonl", "0.jsonl", "--list", "other.list"}, 2, "",
       "1.jsonl line 1: the curve at position 1 is c01.dat, but other.list names z01.dat there"},
      {{"0.tsv", "1.tsv", "--list", "curves.list"}, 0, whole.out, ""},
      {{"0.tsv", "crlf.tsv"}, 0, whole.out, ""},
      {{"none.jsonl", "1.jsonl", "0.jsonl"}, 0, wholeJsonl.out, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ScanRun run = runScan(with({"--merge"}, c.args), dir.path());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err.empty() ? "" : "velkstan-scan: " + c.err + "\n");
  }
}

}  // namespace
}  // namespace velkstan::scan_e2e
