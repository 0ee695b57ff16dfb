// velkstan-scan's summary output: a file written whole or not at all, the
// writer's failures as one sentence, standard output written as it comes.
#include "scan/summary_output.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lightcurve/error.hpp"
#include "support/failing_file_host.hpp"
#include "support/temp_dir.hpp"

namespace velkstan::scanapp {
namespace {

namespace fs = std::filesystem;
using lightcurve::ErrorKind;
using lightcurve::ScanError;
using velkstan::testing::readFile;
using velkstan::testing::entriesOf;
using velkstan::testing::TempDir;

using velkstan::testing::FailingHost;
using Step = velkstan::testing::FailingStep;

const std::string ROWS[] = {"file\tstatus\n", "a.dat\tok\n", "b.dat\tfailed\n"};

TEST(SummaryOutput, AFailedWriteOrCommitLeavesNoFileAndSaysWhy) {
  struct Case {
    Step step;
    int error;
    const char* reason;
  } const cases[] = {
      {Step::Create, EACCES, "Permission denied"},   {Step::Write, ENOSPC, "No space left on device"},
      {Step::Write, EFBIG, "File too large"},        {Step::Fsync, EIO, "Input/output error"},
      {Step::Close, EDQUOT, "Disk quota exceeded"},  {Step::Rename, EXDEV, "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const TempDir dir;
    const std::string path = (dir.path() / "all.tsv").string();
    FailingHost host(c.step, c.error);
    std::string sentence;
    {
      SummaryOutput out(path, host);
      try {
        for (const std::string& row : ROWS) out.write(row);
        out.commit();
        ADD_FAILURE() << "no failure";
      } catch (const ScanError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        sentence = e.what();
      }
      EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{}) << "left while the output still lives";
    }
    EXPECT_EQ(sentence, "cannot write the summary " + path + ": " + c.reason);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{});
  }
}

// The rows appear under the name only at commit, all of them; a summary
// never committed (a batch that ended by a failure) leaves nothing, and an
// earlier table of that name stays as it was.
TEST(SummaryOutput, TheFileAppearsWholeAtCommitOrNotAtAll) {
  const TempDir dir;
  const std::string path = (dir.path() / "all.tsv").string();
  {
    SummaryOutput out(path);
    for (const std::string& row : ROWS) {
      out.write(row);
      EXPECT_FALSE(fs::exists(path));
    }
    out.commit();
  }
  EXPECT_EQ(readFile(path), ROWS[0] + ROWS[1] + ROWS[2]);
  {
    SummaryOutput dropped(path);
    dropped.write("new\theader\n");
  }
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"all.tsv"});
  EXPECT_EQ(readFile(path), ROWS[0] + ROWS[1] + ROWS[2]);
}

// "-" is standard output: every piece is there as soon as it is written,
// nothing is made on the disk, and a stream that refuses gives the sentence.
TEST(SummaryOutput, StandardOutputIsWrittenAsItComes) {
  const TempDir dir;
  const fs::path captured = dir.path() / "stdout.txt";
  std::FILE* stream = std::fopen(captured.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  {
    SummaryOutput out("-", files::systemFileHost(), stream);
    std::string expected;
    for (const std::string& row : ROWS) {
      out.write(row);
      expected += row;
      EXPECT_EQ(readFile(captured), expected);
    }
    out.commit();
    EXPECT_EQ(readFile(captured), expected);
  }
  std::fclose(stream);
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"stdout.txt"});

  std::FILE* readOnly = std::fopen(captured.c_str(), "r");
  ASSERT_NE(readOnly, nullptr);
  SummaryOutput refused("-", files::systemFileHost(), readOnly);
  try {
    refused.write(ROWS[0]);
    ADD_FAILURE() << "no failure";
  } catch (const ScanError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Input);
    EXPECT_EQ(std::string(e.what()), "cannot write the summary to standard output");
  }
  std::fclose(readOnly);
}

}  // namespace
}  // namespace velkstan::scanapp
