// The atomic writer against a host whose every step can fail: whichever step
// fails, nothing is left in the directory (neither the target nor a
// temporary file) and the sentence names the file and the system's reason.
#include "files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/failing_file_host.hpp"
#include "support/temp_dir.hpp"

namespace velkstan::files {
namespace {

namespace fs = std::filesystem;
using velkstan::testing::readFile;
using velkstan::testing::entriesOf;
using velkstan::testing::TempDir;

using velkstan::testing::FailingHost;
using Step = velkstan::testing::FailingStep;

TEST(AtomicFile, EveryFailingStepLeavesNothingAndSaysWhy) {
  struct Case {
    Step step;
    int error;
    const char* reason;
  } const cases[] = {
      {Step::Create, EACCES, "Permission denied"},   {Step::Write, ENOSPC, "No space left on device"},
      {Step::Write, EFBIG, "File too large"},        {Step::ShortWrite, 0, "No space left on device"},
      {Step::Fsync, EIO, "Input/output error"},      {Step::Close, EDQUOT, "Disk quota exceeded"},
      {Step::Rename, EXDEV, "Invalid cross-device link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const TempDir dir;
    const std::string target = (dir.path() / "a.tsv").string();
    FailingHost host(c.step, c.error);
    try {
      writeFileAtomically(target, "0123456789\n", host);
      ADD_FAILURE() << "no exception";
    } catch (const WriteError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write " + target + ": " + c.reason);
      EXPECT_EQ(e.systemError(), c.error == 0 ? ENOSPC : c.error);
    }
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{});
  }
}

// A failed replacement keeps the old file as it was; the sentence names what
// the caller called the file.
TEST(AtomicFile, AFailureKeepsTheOldFileWhole) {
  const TempDir dir;
  const std::string target = (dir.path() / "all.tsv").string();
  writeFileAtomically(target, "old\n");
  FailingHost host(Step::Fsync, EIO);
  AtomicFile file(target, "the summary " + target, host);
  file.write("new rows\n");
  EXPECT_EQ(entriesOf(dir.path()).size(), 2u);  // the old file and the temporary one
  try {
    file.commit();
    ADD_FAILURE() << "no exception";
  } catch (const WriteError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write the summary " + target + ": Input/output error");
  }
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"all.tsv"});
  EXPECT_EQ(readFile(target), "old\n");
}

// Written in pieces: the file appears only at commit, whole; a writer
// dropped before its commit leaves nothing; the temporary file has the
// naming that an interrupted run's clean-up recognises.
TEST(AtomicFile, PiecesAppearOnlyAtCommit) {
  const TempDir dir;
  const std::string target = (dir.path() / "rows.jsonl").string();
  {
    AtomicFile file(target);
    file.write("a\n");
    file.write("b\n");
    const std::vector<std::string> during = entriesOf(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(temporaryTarget(during[0]), "rows.jsonl");
    file.commit();
  }
  EXPECT_EQ(readFile(target), "a\nb\n");
  {
    AtomicFile dropped((dir.path() / "other.tsv").string());
    dropped.write("x");
  }
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"rows.jsonl"});
}

}  // namespace
}  // namespace velkstan::files
