// The one-curve scan as a batch calls it: results in a record, failures as a
// sentence with their exit status, time order and the epoch rule, and the
// output files written whole through a temporary name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scantool/outputs.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velkstan-scan-unit-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string p = (path_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

/// 60 observations of a 0.25-day sine over 15 days, in the given order.
std::string sine(bool reversed) {
  std::vector<std::string> lines;
  for (int i = 0; i < 60; ++i) {
    const double t = 100.0 + 0.25 * i + 0.037 * (i % 7);
    char line[64];
    std::snprintf(line, sizeof line, "%.4f %.5f\n", t, 10.0 + std::sin(2 * 3.14159265358979 * t / 0.25 * 0.93));
    lines.push_back(line);
  }
  if (reversed) std::reverse(lines.begin(), lines.end());
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

ScanRequest requestFor(const std::string& path) {
  ScanRequest r;
  r.input = path;
  r.grid.fmin = 0.5;
  r.grid.fmax = 6.0;
  r.grid.df = 0.001953125;
  return r;
}

// Observations out of time order are sorted first: the phase reference is
// the earliest time, and the answer does not depend on the file's order.
TEST(Scan, FileOrderDoesNotMatter) {
  const Folder dir;
  const ScanOutcome forward = scanLightCurve(requestFor(dir.write("f.dat", sine(false))));
  const ScanOutcome backward = scanLightCurve(requestFor(dir.write("b.dat", sine(true))));
  ASSERT_TRUE(forward.ok()) << forward.error;
  ASSERT_TRUE(backward.ok()) << backward.error;
  EXPECT_EQ(forward.result->merits, backward.result->merits);
  EXPECT_EQ(forward.result->phases, backward.result->phases);
  EXPECT_EQ(backward.result->curve.times.front(), 100.0);
  for (float p : backward.result->phases) EXPECT_GE(p, 0.0f);
  EXPECT_EQ(forward.result->epoch, 100.0);
  EXPECT_FALSE(forward.result->epochGiven);
}

TEST(Scan, FailuresCarryTheirExitStatus) {
  const Folder dir;
  const struct Case {
    std::string bytes;
    int status;
    std::string sentenceEnd;
  } cases[] = {
      {"1 2\n2 x\n", 2, "line 2, column 2: expected a number, found \"x\""},
      {"1 5\n2 5\n3 5\n", 1, ": all 3 values are equal, so there is nothing to fold"},
      {"1 5\n", 1, ": 1 observation was read (0 rows skipped), but the search needs at least two"},
      {"", 1, ": 0 observations were read (0 rows skipped), but the search needs at least two"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentenceEnd);
    const ScanOutcome o = scanLightCurve(requestFor(dir.write("c.dat", c.bytes)));
    EXPECT_FALSE(o.ok());
    EXPECT_EQ(o.exitStatus, c.status);
    ASSERT_GE(o.error.size(), c.sentenceEnd.size());
    EXPECT_EQ(o.error.substr(o.error.size() - c.sentenceEnd.size()), c.sentenceEnd) << o.error;
  }
  const ScanOutcome missing = scanLightCurve(requestFor((dir.path() / "none.dat").string()));
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.error, (dir.path() / "none.dat").string() + ": No such file or directory");
}

// The number of peaks is bounded before anything is read, for every caller.
TEST(Scan, PeaksWithinTheirBounds) {
  const Folder dir;
  const std::string path = dir.write("c.dat", sine(false));
  for (const auto& [peaks, error] : {std::pair<std::size_t, std::string>{0, "--peaks must be at least 1"},
                                     {MAX_PEAKS + 1, "--peaks must be at most 100, not 101"},
                                     {std::size_t(-1), "--peaks must be at most 100, not 18446744073709551615"},
                                     {MAX_PEAKS, ""}}) {
    ScanRequest r = requestFor(path);
    r.peaks = peaks;
    const ScanOutcome o = scanLightCurve(r);
    EXPECT_EQ(o.error, error);
    EXPECT_EQ(o.exitStatus, error.empty() ? 0 : 2);
  }
}

TEST(Outputs, PathsAndRefusal) {
  EXPECT_EQ(outputPathsFor("data/obs.csv", "out"),
            (std::vector<std::string>{"out/obs.periodogram.tsv", "out/obs.folded.tsv", "out/obs.json"}));
  EXPECT_EQ(outputPathsFor("-", "o")[2], "o/stdin.json");
  const Folder dir;
  const std::string input = dir.write("obs.json", "1 2\n");
  EXPECT_THROW(refuseOutputOverInput(input, dir.path().string()), ScanError);
  EXPECT_NO_THROW(refuseOutputOverInput(input, (dir.path() / "elsewhere").string()));
}

// A complete write leaves only the target; a failed one leaves nothing.
TEST(Outputs, AtomicWrite) {
  const Folder dir;
  const std::string target = (dir.path() / "a.tsv").string();
  writeFileAtomically(target, "first\n");
  writeFileAtomically(target, "second\n");
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "second\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  // A target that is a directory: the rename fails and the temporary file goes.
  fs::create_directory(dir.path() / "d.tsv");
  fs::create_directory(dir.path() / "d.tsv" / "x");
  EXPECT_THROW(writeFileAtomically((dir.path() / "d.tsv").string(), "bytes"), ScanError);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  try {
    writeFileAtomically((dir.path() / "no" / "such.tsv").string(), "x");
    FAIL();
  } catch (const ScanError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write " + (dir.path() / "no" / "such.tsv").string() +
                                         ": No such file or directory");
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
