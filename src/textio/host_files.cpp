/*
 * Carries out the host file operations as POSIX calls and turns each outcome into a HostStatus.
 * The lower layer makes a single system call or a short sequence and returns a failure as minus
 * errno; the upper layer repeats interrupted calls, finishes partial writes and passes the
 * remaining failures to fromResult. Three flags record standard descriptors that were closed at
 * start-up, and reading, writing and identifying consult them before making a call.
 * holdStandardDescriptors sets those flags, so it has to run before the program opens its own
 * files.
 */
#include "textio/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velkstan {

namespace {

// Whether the directory part of `name` (everything before its last slash; the
// current directory when it has none) exists as a directory.
bool directoryOfExists(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return true;
  char dir[4096];
  std::size_t length = static_cast<std::size_t>(slash - name);
  if (length == 0) return true;  // "/file": the root exists
  // One byte must stay free for the terminating NUL. A longer path counts as not existing, so its
  // ENOENT becomes 3.
  if (length >= sizeof dir) return false;
  std::memcpy(dir, name, length);
  dir[length] = '\0';
  struct stat st {};
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// A failed call's result is minus its errno value.
HostStatus fromResult(long result, const char* name) {
  // For example, -EBADF becomes errno EBADF and then service error 6. The name matters only for
  // ENOENT.
  const int e = static_cast<int>(-result);
  if (e == ENOSPC) return HostStatus::deviceFull();
  return HostStatus::refused(fileServiceError(e, name));
}

// Must wrap the call directly, because errno is read here and another library call in between
// could overwrite it.
long resultOf(long r) { return r < 0 ? -errno : r; }

class RealSystemCalls final : public SystemCalls {
 public:
  long open(const char* name, int flags, unsigned mode) override {
    return resultOf(::open(name, flags, static_cast<mode_t>(mode)));
  }
  long read(int fd, void* buffer, std::size_t size) override { return resultOf(::read(fd, buffer, size)); }
  long write(int fd, const void* buffer, std::size_t size) override { return resultOf(::write(fd, buffer, size)); }
  long close(int fd) override { return resultOf(::close(fd)); }
  long truncateAtPosition(int fd) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -errno;
    // A pipe or terminal has no length to cut, so this succeeds without touching it.
    if (!S_ISREG(st.st_mode)) return 0;
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0) return -errno;
    return resultOf(::ftruncate(fd, position));
  }
  long seekBack(int fd, std::size_t bytes) override {
    // The cast comes before the minus sign because negating an unsigned size would wrap. The new
    // offset lseek returns is reduced to 0, leaving only success or failure.
    return resultOf(::lseek(fd, -static_cast<off_t>(bytes), SEEK_CUR) < 0 ? -1 : 0);
  }
  long unlink(const char* name) override { return resultOf(::unlink(name)); }
  long stat(const char* name, FileIdentity& identity) override {
    struct stat st {};
    if (::stat(name, &st) != 0) return -errno;
    identity = identityOf(st);
    return 0;
  }
  long fstat(int fd, FileIdentity& identity) override {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -errno;
    identity = identityOf(st);
    return 0;
  }
  long isatty(int fd) override { return ::isatty(fd) == 1 ? 1 : 0; }

 private:
  static FileIdentity identityOf(const struct stat& st) {
    FileIdentity identity;
    identity.exists = true;
    identity.regular = S_ISREG(st.st_mode);
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    return identity;
  }
};

// Opens with `flags`, again for as long as the call is interrupted.
long openRetrying(SystemCalls& calls, const char* name, int flags, unsigned mode) {
  long fd;
  do {
    // O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
    fd = calls.open(name, flags | O_CLOEXEC, mode);
  } while (fd == -EINTR);
  return fd;
}

// A descriptor that is not open, as the system reports it.
constexpr long NOT_OPEN = -EBADF;

}  // namespace

const long SystemCalls::NOT_OPEN_RESULT = NOT_OPEN;

HostStatus PosixHostFiles::open(const char* name, OpenAccess access, int& handle) {
  const int flags = access == OpenAccess::ReadWrite ? O_RDWR : access == OpenAccess::WriteOnly ? O_WRONLY : O_RDONLY;
  const long fd = openRetrying(calls_, name, flags, 0);
  if (fd < 0) return fromResult(fd, name);
  handle = static_cast<int>(fd);
  return HostStatus::success();
}

HostStatus PosixHostFiles::create(const char* name) {
  // The process umask still removes bits from 0666.
  const long fd = openRetrying(calls_, name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return fromResult(fd, name);
  const long closed = calls_.close(static_cast<int>(fd));
  if (closed < 0 && closed != -EINTR) return fromResult(closed, name);
  return HostStatus::success();
}

HostStatus PosixHostFiles::read(int handle, void* buffer, std::size_t size, std::size_t& got) {
  // Starting from NOT_OPEN sends a descriptor treated as closed down the ordinary failure path,
  // giving error 6 without a system call.
  long n = NOT_OPEN;
  if (!heldClosed(handle)) {
    do {
      n = calls_.read(handle, buffer, size);
    } while (n == -EINTR);
  }
  if (n < 0) return fromResult(n, "");
  got = static_cast<std::size_t>(n);
  return HostStatus::success();
}

HostStatus PosixHostFiles::write(int handle, const void* buffer, std::size_t size) {
  std::size_t written = 0;
  return writeCounted(handle, buffer, size, written);
}

HostStatus PosixHostFiles::writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) {
  written = 0;
  // An empty write is let through and succeeds even on a descriptor treated as closed.
  if (heldClosed(handle) && size > 0) return fromResult(NOT_OPEN, "");
  const char* p = static_cast<const char*>(buffer);
  while (size > 0) {
    // If 512 bytes are asked for and 200 go out, the next pass offers the remaining 312 from p +
    // 200. An interrupted call changes neither p nor size.
    const long n = calls_.write(handle, p, size);
    if (n == -EINTR) continue;
    if (n < 0) return fromResult(n, "");
    // Without this exit, a write that keeps transferring nothing would loop forever.
    if (n == 0) return HostStatus::deviceFull();
    p += n;
    written += static_cast<std::size_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return HostStatus::success();
}

bool PosixHostFiles::canTakeBack(int handle) {
  FileIdentity identity;
  return !heldClosed(handle) && calls_.fstat(handle, identity) == 0 && identity.regular;
}

HostStatus PosixHostFiles::takeBack(int handle, std::size_t bytes) {
  if (bytes == 0) return HostStatus::success();
  const long r = calls_.seekBack(handle, bytes);
  if (r < 0) return fromResult(r, "");
  // The seek has to come first, since the cut is made at the current position: at 700, taking back
  // 200 moves to 500 and cuts there.
  return cutAtPosition(handle);
}

HostStatus PosixHostFiles::cutAtPosition(int handle) {
  long r;
  do {
    // Repeating is harmless: the position is looked up afresh and an interrupted cut has not moved
    // it.
    r = calls_.truncateAtPosition(handle);
  } while (r == -EINTR);
  if (r < 0) return fromResult(r, "");
  return HostStatus::success();
}

HostStatus PosixHostFiles::close(int handle) {
  const long r = calls_.close(handle);
  // An interrupted close is not repeated, because the number may already belong to another file.
  if (r < 0 && r != -EINTR) return fromResult(r, "");
  return HostStatus::success();
}

HostStatus PosixHostFiles::remove(const char* name) {
  const long r = calls_.unlink(name);
  if (r < 0) return fromResult(r, name);
  return HostStatus::success();
}

FileIdentity PosixHostFiles::identify(const char* name) {
  FileIdentity identity;
  if (calls_.stat(name, identity) < 0) return {};
  return identity;
}

FileIdentity PosixHostFiles::identifyHandle(int handle) {
  FileIdentity identity;
  if (heldClosed(handle) || calls_.fstat(handle, identity) < 0) return {};
  return identity;
}

bool PosixHostFiles::isTerminal(int handle) { return !heldClosed(handle) && calls_.isatty(handle) == 1; }

std::int64_t PosixHostFiles::monotonicMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // For example, 12 s and 345678901 ns give 12345.
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void PosixHostFiles::treatAsClosed(int fd) {
  if (fd >= 0 && fd < 3) closed_[fd] = true;
}

std::uint16_t fileServiceError(int errnoValue, const char* name) {
  switch (errnoValue) {
    case ENOENT:
      // This looks up the directory with another stat call, which may change errno; the switch
      // works on the value passed in.
      return directoryOfExists(name) ? 2 : 3;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EINVAL:
      return 12;
    case EXDEV:
      return 17;
    default:
      // EPIPE (the reader of a pipe or FIFO has gone) among them.
      return 1;
  }
}

SystemCalls& realSystemCalls() {
  static RealSystemCalls calls;
  return calls;
}

PosixHostFiles& systemHostFiles() {
  // The system calls object is constructed first and so destroyed last, which keeps the reference
  // held by the host valid.
  static PosixHostFiles host(realSystemCalls());
  return host;
}

void holdStandardDescriptors() {
  // Descriptors are handed out lowest first, so a closed 0, 1 or 2 is the
  // number the open of /dev/null receives when the lower ones are held.
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDWR);
    if (held == fd) {
      // Without the mark, reads would see the immediate end of data of /dev/null and writes would
      // vanish successfully, instead of both being refused with 6.
      systemHostFiles().treatAsClosed(fd);
    } else if (held >= 0) {
      ::close(held);
    }
  }
}

}  // namespace velkstan
