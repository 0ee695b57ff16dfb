// velkstan-scan --id end to end on a table large enough to be read in
// pieces on several threads: the summary and the first error are those of
// one thread reading it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scan_e2e/scan_helper.hpp"

namespace velkstan::scan_e2e {
namespace {

const std::vector<std::string> ARGS{"--fmin", "0.5", "--fmax", "3", "--df", "0.01", "--quiet",
                                    "--id",   "objid", "--time", "time", "--value", "mag"};

/// About 4 MB: seven objects' rows interleaved, CR LF line ends, a comment
/// now and then; `bad` (when not empty) replaces the value of row `badRow`.
std::string bigTable(int badRow = -1, const std::string& bad = "") {
  std::string t = "objid,time,mag,err\r\n";
  char line[96];
  for (int i = 0; i < 140000; ++i) {
    const int k = (i * 5) % 7;
    const double time = 0.001 * i;
    const double period = 0.4 + 0.1 * k;
    std::snprintf(line, sizeof line, "o%d,%.4f,%.5f,0.01\r\n", k, time,
                  12 + 0.3 * std::sin(6.283185307179586 * time / period));
    std::string row = line;
    if (i == badRow) row = "o" + std::to_string(k) + "," + std::to_string(time) + "," + bad + ",0.01\r\n";
    t += row;
    if (i % 20000 == 19999) t += "# checkpoint\r\n";
  }
  return t;
}

TEST(ScanObjectsInPieces, SummaryIsThatOfOneThreadReading) {
  TempDir dir;
  writeBytes(dir / "table.csv", bigTable());
  for (const std::vector<std::string>& shard :
       {std::vector<std::string>{}, std::vector<std::string>{"--shard", "1/3"}}) {
    SCOPED_TRACE(shard.empty() ? "every object" : "a shard");
    const ScanRun one = runScan(with(with(ARGS, shard), {"--jobs", "1", "table.csv"}), dir.path());
    ASSERT_EQ(one.status, 0) << one.err;
    const ScanRun four = runScan(with(with(ARGS, shard), {"--jobs", "4", "table.csv"}), dir.path());
    EXPECT_EQ(four.status, 0) << four.err;
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
  }
}

TEST(ScanObjectsInPieces, TheFirstMalformedRowIsReportedWithItsLine) {
  TempDir dir;
  // Row 130000 (line 130008: the header and six comments before it) is of
  // object o1, at position 3; its value is no number.
  writeBytes(dir / "table.csv", bigTable(130000, "x7"));
  const std::string message = "table.csv line 130008, column 3: expected a number, found \"x7\"";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    expectRefusedExactly(runScan(with(ARGS, {"--jobs", jobs, "table.csv"}), dir.path()), 2, message);
    // Another shard does not look at o1's rows.
    const ScanRun other = runScan(with(ARGS, {"--jobs", jobs, "--shard", "0/2", "table.csv"}), dir.path());
    EXPECT_EQ(other.status, 0) << other.err;
  }
}

}  // namespace
}  // namespace velkstan::scan_e2e
