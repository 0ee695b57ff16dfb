// The host's file services (host_files): the errno mapping onto the
// file-service error numbers 1..18, and the real PosixHostFiles on a temporary
// directory: missing files and directories, directories and read-only files
// refused, creation that empties, the cut at the position, and the short write
// of /dev/full reported as "Device full". The last part drives openUnit and
// closeUnit through the real host, so that the failure messages are checked on
// real files. Read-only files are refused only to an unprivileged user: when
// the tests run as root, those checks run in a child process that has dropped
// to the user "nobody".
#include "textio/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "textio/failures.hpp"
#include "textio/line_writer.hpp"
#include "textio/units.hpp"
#include "support/failures.hpp"
#include "support/lines.hpp"
#include "support/file_units.hpp"

#include "support/temp_dir.hpp"

namespace velkstan {
namespace {

using testing::DATA_UNIT;
using testing::MERIT_UNIT;
using testing::PHASED_UNIT;

using testing::Caught;
using testing::catchFailure;
using testing::nameField;
using testing::writeLine;

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The errno mapping onto the file-service error numbers: ENOENT 2 when the
// file's directory exists, 3 when not; ENOTDIR 3; EMFILE/ENFILE 4; EACCES, EPERM, EROFS,
// EISDIR, ETXTBSY, EBUSY 5; EBADF 6; ENOMEM 8; EINVAL 12; EXDEV 17; any
// other errno 1. (ENOSPC is not mapped here: it is "Device full", below.)

TEST(FileServiceError, ErrnoTable) {
  struct Case {
    int errnoValue;
    std::uint16_t n;
  };
  const Case cases[] = {
      {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},  {EROFS, 5},  {EISDIR, 5},
      {ETXTBSY, 5}, {EBUSY, 5},   {EBADF, 6},  {ENOMEM, 8}, {EINVAL, 12}, {EXDEV, 17},
      // Any other errno: 1.
      {EIO, 1},     {ENOSPC, 1},  {EPIPE, 1},  {ELOOP, 1},  {ENAMETOOLONG, 1}, {EEXIST, 1}, {EAGAIN, 1}, {0, 1}, {9999, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errnoValue);
    EXPECT_EQ(fileServiceError(c.errnoValue, "name"), c.n);
  }
}

TEST(FileServiceError, MissingFileOrMissingDirectory) {
  const fs::path existing = fs::temp_directory_path();
  // No directory part: the current directory, which exists.
  EXPECT_EQ(fileServiceError(ENOENT, "missing.dat"), 2);
  EXPECT_EQ(fileServiceError(ENOENT, ""), 2);
  // The root directory.
  EXPECT_EQ(fileServiceError(ENOENT, "/missing.dat"), 2);
  // An existing directory.
  EXPECT_EQ(fileServiceError(ENOENT, (existing / "velkstan-missing.dat").c_str()), 2);
  // A directory that does not exist, relative and absolute.
  EXPECT_EQ(fileServiceError(ENOENT, "velkstan-no-such-dir/missing.dat"), 3);
  EXPECT_EQ(fileServiceError(ENOENT, "/velkstan-no-such-dir/sub/missing.dat"), 3);
  // The directory part names a regular file: no such directory.
  EXPECT_EQ(fileServiceError(ENOENT, "/etc/passwd/x"), 3);
}

// ---------------------------------------------------------------------------
// The real host on a temporary directory.

using velkstan::testing::readFile;
using velkstan::testing::writeFile;

// A temporary directory in which an unprivileged child may create files.
struct SharedDir : velkstan::testing::TempDir {
  SharedDir() { allowEveryone(); }
};

std::string describe(HostStatus s) {
  switch (s.kind) {
    case HostStatus::Kind::Ok:
      return "ok";
    case HostStatus::Kind::DeviceFull:
      return "device full";
    case HostStatus::Kind::SystemError:
      return "refused " + std::to_string(s.systemError);
  }
  return "?";
}

// Runs `f` as an unprivileged user and returns its text: in this process when
// it is not root, else in a forked child that has dropped to nobody (65534)
// and sends the text back through a pipe. "<skip>": the drop was not possible.
std::string asUnprivileged(const std::function<std::string()>& f) {
  if (::geteuid() != 0) return f();
  int fds[2];
  if (::pipe(fds) != 0) return "<skip>";
  const pid_t pid = ::fork();
  if (pid < 0) return "<skip>";
  if (pid == 0) {
    ::close(fds[0]);
    std::string result = "<skip>";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0 && ::geteuid() != 0) result = f();
    const char* p = result.data();
    std::size_t left = result.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

TEST(PosixHostFiles, MissingFileInAnExistingDirectory) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  int handle = -1;
  for (OpenAccess access : {OpenAccess::ReadWrite, OpenAccess::WriteOnly, OpenAccess::ReadOnly}) {
    const HostStatus s = host.open(dir.file("missing.dat").c_str(), access, handle);
    EXPECT_EQ(describe(s), "refused 2");
  }
  EXPECT_EQ(handle, -1);
}

TEST(PosixHostFiles, MissingDirectory) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  int handle = -1;
  EXPECT_EQ(describe(host.open(dir.file("nodir/obs.dat").c_str(), OpenAccess::ReadOnly, handle)), "refused 3");
  EXPECT_EQ(describe(host.create(dir.file("nodir/gf.out").c_str())), "refused 3");
  EXPECT_EQ(describe(host.remove(dir.file("nodir/gf.out").c_str())), "refused 3");
  // A path through a regular file: ENOTDIR, 3.
  writeFile(dir.file("plain"), "x");
  EXPECT_EQ(describe(host.open(dir.file("plain/obs.dat").c_str(), OpenAccess::ReadOnly, handle)), "refused 3");
  EXPECT_EQ(describe(host.create(dir.file("plain/gf.out").c_str())), "refused 3");
}

// An existing directory: creating it or opening it for writing is refused
// with 5; opened for reading, reading it is refused with 5.
TEST(PosixHostFiles, ExistingDirectory) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  fs::create_directory(dir.file("sub"));
  int handle = -1;
  EXPECT_EQ(describe(host.create(dir.file("sub").c_str())), "refused 5");
  EXPECT_EQ(describe(host.open(dir.file("sub").c_str(), OpenAccess::ReadWrite, handle)), "refused 5");
  EXPECT_EQ(describe(host.open(dir.file("sub").c_str(), OpenAccess::WriteOnly, handle)), "refused 5");
  ASSERT_TRUE(host.open(dir.file("sub").c_str(), OpenAccess::ReadOnly, handle).ok());
  char buffer[16];
  std::size_t got = 0;
  EXPECT_EQ(describe(host.read(handle, buffer, sizeof buffer, got)), "refused 5");
  EXPECT_TRUE(host.close(handle).ok());
}

// A read-only file: refused (5) for reading and writing and for writing only,
// opened for reading only; its creation (truncation) is refused (5).
TEST(PosixHostFiles, ReadOnlyFile) {
  SharedDir dir;
  const std::string path = dir.file("ro.dat");
  writeFile(path, "1 2\r\n");
  ::chmod(path.c_str(), 0444);
  const std::string result = asUnprivileged([&] {
    HostFiles& host = systemHostFiles();
    int handle = -1;
    std::string r = describe(host.open(path.c_str(), OpenAccess::ReadWrite, handle));
    r += ", " + describe(host.open(path.c_str(), OpenAccess::WriteOnly, handle));
    const HostStatus s = host.open(path.c_str(), OpenAccess::ReadOnly, handle);
    r += ", " + describe(s);
    if (s.ok()) {
      char buffer[16];
      std::size_t got = 0;
      r += ", " + describe(host.read(handle, buffer, sizeof buffer, got));
      r += ", " + std::string(buffer, got);
      host.close(handle);
    }
    r += ", " + describe(host.create(path.c_str()));
    return r;
  });
  if (result == "<skip>") GTEST_SKIP() << "cannot drop to an unprivileged user";
  EXPECT_EQ(result, "refused 5, refused 5, ok, ok, 1 2\r\n, refused 5");
  EXPECT_EQ(readFile(path), "1 2\r\n");
}

// Creation makes the file empty; an existing file is cut to length 0.
TEST(PosixHostFiles, CreateEmpties) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  const std::string path = dir.file("gf.out");
  ASSERT_TRUE(host.create(path.c_str()).ok());
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
  writeFile(path, std::string(5000, 'o'));
  ASSERT_TRUE(host.create(path.c_str()).ok());
  EXPECT_EQ(fs::file_size(path), 0u);
}

// Write, read back, the end of the data (got 0), a large write in one call.
TEST(PosixHostFiles, WriteAndReadBack) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  const std::string path = dir.file("data");
  ASSERT_TRUE(host.create(path.c_str()).ok());
  int handle = -1;
  ASSERT_TRUE(host.open(path.c_str(), OpenAccess::ReadWrite, handle).ok());
  std::string big(1 << 20, ' ');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(host.write(handle, big.data(), big.size()).ok());
  ASSERT_TRUE(host.close(handle).ok());
  EXPECT_EQ(readFile(path), big);

  ASSERT_TRUE(host.open(path.c_str(), OpenAccess::ReadOnly, handle).ok());
  std::string back;
  char buffer[UNIT_BUFFER_SIZE];
  for (;;) {
    std::size_t got = 0;
    ASSERT_TRUE(host.read(handle, buffer, sizeof buffer, got).ok());
    if (got == 0) break;
    EXPECT_LE(got, sizeof buffer);
    back.append(buffer, got);
  }
  EXPECT_EQ(back, big);
  ASSERT_TRUE(host.close(handle).ok());
}

// A regular file is cut at the current position.
TEST(PosixHostFiles, CutAtPosition) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  const std::string path = dir.file("cut");
  writeFile(path, "0123456789abcdefghij");
  int handle = -1;
  ASSERT_TRUE(host.open(path.c_str(), OpenAccess::ReadWrite, handle).ok());
  ASSERT_TRUE(host.write(handle, "XYZ\r\n", 5).ok());
  ASSERT_TRUE(host.cutAtPosition(handle).ok());
  ASSERT_TRUE(host.close(handle).ok());
  EXPECT_EQ(readFile(path), "XYZ\r\n");
}

// A file that is not regular (a device such as /dev/null) is not cut; that is no failure.
TEST(PosixHostFiles, NonRegularFileNotCut) {
  HostFiles& host = systemHostFiles();
  int handle = -1;
  ASSERT_TRUE(host.open("/dev/null", OpenAccess::WriteOnly, handle).ok());
  ASSERT_TRUE(host.write(handle, "abc", 3).ok());
  EXPECT_TRUE(host.cutAtPosition(handle).ok());
  EXPECT_TRUE(host.close(handle).ok());
}

// A write to a full device (ENOSPC) is "Device full", not a system error.
TEST(PosixHostFiles, WriteToDevFullIsDeviceFull) {
  HostFiles& host = systemHostFiles();
  int handle = -1;
  ASSERT_TRUE(host.open("/dev/full", OpenAccess::WriteOnly, handle).ok());
  EXPECT_EQ(describe(host.write(handle, "abc", 3)), "device full");
  EXPECT_TRUE(host.close(handle).ok());
}

// A write of nothing to /dev/full asks for nothing and so is no failure.
TEST(PosixHostFiles, EmptyWriteToDevFull) {
  HostFiles& host = systemHostFiles();
  int handle = -1;
  ASSERT_TRUE(host.open("/dev/full", OpenAccess::WriteOnly, handle).ok());
  EXPECT_TRUE(host.write(handle, "", 0).ok());
  EXPECT_TRUE(host.close(handle).ok());
}

// A handle that is not open: 6 (EBADF).
TEST(PosixHostFiles, BadHandle) {
  HostFiles& host = systemHostFiles();
  char buffer[4];
  std::size_t got = 0;
  EXPECT_EQ(describe(host.read(-1, buffer, sizeof buffer, got)), "refused 6");
  EXPECT_EQ(describe(host.write(-1, "x", 1)), "refused 6");
  EXPECT_EQ(describe(host.close(-1)), "refused 6");
  EXPECT_EQ(describe(host.cutAtPosition(-1)), "refused 6");
}

TEST(PosixHostFiles, Remove) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  const std::string path = dir.file("T9.TMP");
  writeFile(path, "x");
  EXPECT_TRUE(host.remove(path.c_str()).ok());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(describe(host.remove(path.c_str())), "refused 2");
}

// ---------------------------------------------------------------------------
// Units on the real host: the failure messages on real files.

TEST(RealUnits, MissingDataFile) {
  SharedDir dir;
  TextIo io(systemHostFiles(), "");
  const std::string name = dir.file("OBS.DAT");
  const Caught c = catchFailure([&] { openUnit(io, DATA_UNIT, nameField(name), true); });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "File not found error in file " + name);
  EXPECT_EQ(c.code, 1032);
  EXPECT_EQ(c.status, 0x000A);
  endRun(io, EXIT_FAILURE_REPORT);
}

TEST(RealUnits, MissingDirectory) {
  SharedDir dir;
  TextIo io(systemHostFiles(), "");
  const std::string name = dir.file("nodir/obs.dat");
  const Caught c = catchFailure([&] { openUnit(io, DATA_UNIT, nameField(name), true); });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "File not found error in file " + name);
  EXPECT_EQ(c.code, 1033);
  EXPECT_EQ(c.status, 0x000A);
  // An output file in a missing directory: the creation is refused the same way.
  const std::string out = dir.file("nodir/gf.out");
  const Caught d = catchFailure([&] { openUnit(io, MERIT_UNIT, nameField(out), false); });
  EXPECT_EQ(d.message, "File not found error in file " + out);
  EXPECT_EQ(d.code, 1033);
  endRun(io, EXIT_FAILURE_REPORT);
}

TEST(RealUnits, DirectoryAsOutputFile) {
  SharedDir dir;
  TextIo io(systemHostFiles(), "");
  const Caught c = catchFailure([&] { openUnit(io, MERIT_UNIT, nameField(dir.root()), false); });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Protected file error in file " + dir.root());
  EXPECT_EQ(c.code, 1035);
  EXPECT_EQ(c.status, 0x000B);
  endRun(io, EXIT_FAILURE_REPORT);
}

// A read-only output file: 1035, status 000B, the file untouched. A read-only
// data file opens (third attempt) and is read.
TEST(RealUnits, ReadOnlyFiles) {
  SharedDir dir;
  const std::string out = dir.file("gf.out");
  const std::string data = dir.file("obs.dat");
  writeFile(out, "old\r\n");
  writeFile(data, "1 2\r\n");
  ::chmod(out.c_str(), 0444);
  ::chmod(data.c_str(), 0444);
  const std::string result = asUnprivileged([&] {
    TextIo io(systemHostFiles(), "");
    const Caught c = catchFailure([&] { openUnit(io, MERIT_UNIT, nameField(out), false); });
    std::string r = c.message + "|" + std::to_string(c.code) + "|" + std::to_string(c.status);
    const Caught d = catchFailure([&] { openUnit(io, DATA_UNIT, nameField(data), true); });
    r += d.thrown ? "|data failed " + d.message : "|data open";
    endRun(io, EXIT_FAILURE_REPORT);
    return r;
  });
  if (result == "<skip>") GTEST_SKIP() << "cannot drop to an unprivileged user";
  EXPECT_EQ(result, "Protected file error in file " + out + "|1035|11|data open");
  EXPECT_EQ(readFile(out), "old\r\n");
  EXPECT_EQ(readFile(data), "1 2\r\n");
}

// An existing output file is emptied; it then holds this run's lines, each
// ending in CR LF, with nothing after the last.
TEST(RealUnits, OutputFileBytes) {
  SharedDir dir;
  const std::string out = dir.file("gf.out");
  writeFile(out, std::string(3000, '#'));
  TextIo io(systemHostFiles(), "");
  openUnit(io, MERIT_UNIT, nameField(out), false);
  EXPECT_EQ(fs::file_size(out), 0u);
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    ListLineWriter w(io);
    w.beginLine(MERIT_UNIT);
    w.putReal(0.05f);
    w.putReal(0.001234f);
    w.endLine();
    expected += "   5.000000E-002  1.234000E-003\r\n";
  }
  closeUnit(io, MERIT_UNIT);
  EXPECT_EQ(readFile(out), expected);
  endRun(io, EXIT_CLOSING);
}

// /dev/full as an output file: the write-out at the close is "Device full",
// 1028, status 0008, naming the file.
TEST(RealUnits, DevFullIsDeviceFull) {
  TextIo io(systemHostFiles(), "");
  openUnit(io, MERIT_UNIT, nameField("/dev/full"), false);
  writeLine(io, MERIT_UNIT, "line");
  const Caught c = catchFailure([&] { closeUnit(io, MERIT_UNIT); });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Device full error in file /dev/full");
  EXPECT_EQ(c.code, 1028);
  EXPECT_EQ(c.status, 0x0008);
  endRun(io, EXIT_FAILURE_REPORT);
}

// /dev/full while lines are written: the first block that goes out fails.
TEST(RealUnits, DevFullWhileWriting) {
  TextIo io(systemHostFiles(), "");
  openUnit(io, PHASED_UNIT, nameField("/dev/full"), false);
  const Caught c = catchFailure([&] {
    for (int i = 0; i < 50; ++i) writeLine(io, PHASED_UNIT, std::string(60, 'p'));
  });
  ASSERT_TRUE(c.thrown);
  EXPECT_EQ(c.message, "Device full error in file /dev/full");
  EXPECT_EQ(c.code, 1028);
  EXPECT_EQ(c.status, 8);
  endRun(io, EXIT_FAILURE_REPORT);
}

// /dev/null as an output file: not cut at the close, and no failure.
TEST(RealUnits, DevNullIsNotCut) {
  TextIo io(systemHostFiles(), "");
  openUnit(io, MERIT_UNIT, nameField("/dev/null"), false);
  writeLine(io, MERIT_UNIT, "line");
  EXPECT_FALSE(catchFailure([&] { closeUnit(io, MERIT_UNIT); }).thrown);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  endRun(io, EXIT_CLOSING);
}

// A scratch file for unit 9 is T9.TMP in the current directory, deleted at the close.
TEST(RealUnits, ScratchFileInTheCurrentDirectory) {
  SharedDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.root());
  {
    TextIo io(systemHostFiles(), "\xff");
    openUnit(io, MERIT_UNIT, std::string(NAME_LENGTH, ' '), false);
    EXPECT_TRUE(fs::exists(dir.file("T9.TMP")));
    writeLine(io, MERIT_UNIT, "scratch");
    closeUnit(io, MERIT_UNIT);
    EXPECT_FALSE(fs::exists(dir.file("T9.TMP")));
    endRun(io, EXIT_CLOSING);
  }
  fs::current_path(before);
}

// ---------------------------------------------------------------------------
// The retry loops above the system calls: real calls on a temporary file,
// with interruptions and short transfers injected between them.

class InjectedCalls final : public SystemCalls {
 public:
  int interruptions = 0;        // the next this many calls fail with EINTR
  std::size_t writeLimit = 0;   // above 0: a write transfers at most this many bytes
  int zeroWriteAfter = -1;      // at or above 0: writes after this many transfer nothing
  std::vector<std::size_t> writes;  // the size asked of every write that went through

  long open(const char* name, int flags, unsigned mode) override {
    return interrupted() ? -EINTR : real().open(name, flags, mode);
  }
  long read(int fd, void* buffer, std::size_t size) override {
    return interrupted() ? -EINTR : real().read(fd, buffer, size);
  }
  long write(int fd, const void* buffer, std::size_t size) override {
    if (interrupted()) return -EINTR;
    if (zeroWriteAfter >= 0 && static_cast<int>(writes.size()) >= zeroWriteAfter) return 0;
    writes.push_back(size);
    return real().write(fd, buffer, writeLimit > 0 && size > writeLimit ? writeLimit : size);
  }
  long close(int fd) override {
    const long r = real().close(fd);
    return interrupted() ? -EINTR : r;  // an interrupted close has released the descriptor
  }
  long truncateAtPosition(int fd) override { return interrupted() ? -EINTR : real().truncateAtPosition(fd); }
  long unlink(const char* name) override { return real().unlink(name); }
  long stat(const char* name, FileIdentity& identity) override { return real().stat(name, identity); }

 private:
  static SystemCalls& real() { return realSystemCalls(); }
  bool interrupted() {
    if (interruptions == 0) return false;
    --interruptions;
    return true;
  }
};

// Every call interrupted twice before it goes through: the host makes it
// again each time, and the file holds exactly what was written.
TEST(HostRetries, InterruptedCallsAreMadeAgain) {
  SharedDir dir;
  const std::string path = dir.file("gf.out");
  InjectedCalls calls;
  PosixHostFiles host(calls);
  calls.interruptions = 2;
  ASSERT_EQ(describe(host.create(path.c_str())), "ok");
  int handle = -1;
  calls.interruptions = 2;
  ASSERT_EQ(describe(host.open(path.c_str(), OpenAccess::ReadWrite, handle)), "ok");
  calls.interruptions = 2;
  ASSERT_EQ(describe(host.write(handle, "0123456789", 10)), "ok");
  calls.interruptions = 2;
  ASSERT_EQ(describe(host.cutAtPosition(handle)), "ok");
  calls.interruptions = 2;
  EXPECT_EQ(describe(host.close(handle)), "ok");
  EXPECT_EQ(calls.interruptions, 1);  // the close was interrupted once and not made again
  EXPECT_EQ(readFile(path), "0123456789");

  calls.interruptions = 0;
  ASSERT_EQ(describe(host.open(path.c_str(), OpenAccess::ReadOnly, handle)), "ok");
  char buffer[16];
  std::size_t got = 0;
  calls.interruptions = 3;
  ASSERT_EQ(describe(host.read(handle, buffer, sizeof buffer, got)), "ok");
  EXPECT_EQ(std::string(buffer, got), "0123456789");
  calls.interruptions = 0;
  EXPECT_EQ(describe(host.close(handle)), "ok");
}

// A write that transfers only part of its bytes goes on with the rest, at
// the right place: 1000 bytes at most 7 at a time, interrupted in between.
TEST(HostRetries, ShortWritesGoOnWithTheRest) {
  SharedDir dir;
  const std::string path = dir.file("ph.out");
  InjectedCalls calls;
  PosixHostFiles host(calls);
  ASSERT_EQ(describe(host.create(path.c_str())), "ok");
  int handle = -1;
  ASSERT_EQ(describe(host.open(path.c_str(), OpenAccess::WriteOnly, handle)), "ok");
  std::string bytes(1000, ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
  calls.writeLimit = 7;
  calls.interruptions = 1;
  ASSERT_EQ(describe(host.write(handle, bytes.data(), bytes.size())), "ok");
  ASSERT_EQ(calls.writes.size(), 143u);  // ceil(1000 / 7)
  for (std::size_t i = 0; i < calls.writes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls.writes[i], bytes.size() - 7 * i);  // each asks for all that is left
  }
  EXPECT_EQ(describe(host.close(handle)), "ok");
  EXPECT_EQ(readFile(path), bytes);
}

// A write that transfers nothing more after part of the bytes is "Device full".
TEST(HostRetries, WriteThatTransfersNothingIsDeviceFull) {
  SharedDir dir;
  const std::string path = dir.file("gf.out");
  InjectedCalls calls;
  PosixHostFiles host(calls);
  ASSERT_EQ(describe(host.create(path.c_str())), "ok");
  int handle = -1;
  ASSERT_EQ(describe(host.open(path.c_str(), OpenAccess::WriteOnly, handle)), "ok");
  calls.writeLimit = 4;
  calls.zeroWriteAfter = 2;
  EXPECT_EQ(describe(host.write(handle, "0123456789", 10)), "device full");
  EXPECT_EQ(describe(host.close(handle)), "ok");
  EXPECT_EQ(readFile(path), "01234567");
}

// A standard descriptor treated as closed refuses reads and writes with 6,
// whatever now holds its number; the others are untouched.
TEST(HostRetries, StandardDescriptorTreatedAsClosed) {
  InjectedCalls calls;
  PosixHostFiles host(calls);
  host.treatAsClosed(STANDARD_ERROR);
  EXPECT_EQ(describe(host.write(STANDARD_ERROR, "x", 1)), "refused 6");
  char c;
  std::size_t got = 0;
  host.treatAsClosed(STANDARD_INPUT);
  EXPECT_EQ(describe(host.read(STANDARD_INPUT, &c, 1, got)), "refused 6");
  EXPECT_TRUE(calls.writes.empty());
  EXPECT_EQ(describe(host.write(STANDARD_OUTPUT, "", 0)), "ok");
}

// What a name refers to: a regular file under its own name, a hard link and
// a symbolic link is one file; a directory and a FIFO are not regular; a
// missing name does not exist.
TEST(PosixHostFiles, IdentifiesFilesHoweverNamed) {
  SharedDir dir;
  HostFiles& host = systemHostFiles();
  writeFile(dir.file("obs.dat"), "1 2\r\n");
  writeFile(dir.file("other.dat"), "1 2\r\n");
  fs::create_hard_link(dir.file("obs.dat"), dir.file("hard.dat"));
  fs::create_symlink("obs.dat", dir.file("soft.dat"));
  ASSERT_EQ(::mkfifo(dir.file("d.fifo").c_str(), 0600), 0);
  const FileIdentity file = host.identify(dir.file("obs.dat").c_str());
  EXPECT_TRUE(file.exists && file.regular);
  for (const char* same : {"hard.dat", "soft.dat", "./obs.dat"}) {
    SCOPED_TRACE(same);
    EXPECT_TRUE(file.sameFileAs(host.identify(dir.file(same).c_str())));
  }
  EXPECT_FALSE(file.sameFileAs(host.identify(dir.file("other.dat").c_str())));
  const FileIdentity fifo = host.identify(dir.file("d.fifo").c_str());
  EXPECT_TRUE(fifo.exists && !fifo.regular);
  const FileIdentity directory = host.identify(dir.root().c_str());
  EXPECT_TRUE(directory.exists && !directory.regular);
  const FileIdentity missing = host.identify(dir.file("missing").c_str());
  EXPECT_FALSE(missing.exists);
  EXPECT_FALSE(missing.sameFileAs(missing));
}

}  // namespace
}  // namespace velkstan
