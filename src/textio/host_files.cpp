#include "textio/host_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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
  if (length >= sizeof dir) return false;
  std::memcpy(dir, name, length);
  dir[length] = '\0';
  struct stat st {};
  return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

HostStatus fromErrno(int e, const char* name) {
  if (e == ENOSPC) return HostStatus::deviceFull();
  return HostStatus::refused(fileServiceError(e, name));
}

class PosixHostFiles final : public HostFiles {
 public:
  HostStatus open(const char* name, OpenAccess access, int& handle) override {
    int flags = access == OpenAccess::ReadWrite ? O_RDWR : access == OpenAccess::WriteOnly ? O_WRONLY : O_RDONLY;
    int fd;
    do {
      fd = ::open(name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fromErrno(errno, name);
    handle = fd;
    return HostStatus::success();
  }

  HostStatus create(const char* name) override {
    int fd;
    do {
      fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fromErrno(errno, name);
    if (::close(fd) != 0 && errno != EINTR) return fromErrno(errno, name);
    return HostStatus::success();
  }

  HostStatus read(int handle, void* buffer, std::size_t size, std::size_t& got) override {
    ssize_t n;
    do {
      n = ::read(handle, buffer, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fromErrno(errno, "");
    got = static_cast<std::size_t>(n);
    return HostStatus::success();
  }

  HostStatus write(int handle, const void* buffer, std::size_t size) override {
    const char* p = static_cast<const char*>(buffer);
    while (size > 0) {
      ssize_t n = ::write(handle, p, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fromErrno(errno, "");
      }
      if (n == 0) return HostStatus::deviceFull();
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return HostStatus::success();
  }

  HostStatus cutAtPosition(int handle) override {
    struct stat st {};
    if (::fstat(handle, &st) != 0) return fromErrno(errno, "");
    if (!S_ISREG(st.st_mode)) return HostStatus::success();
    const off_t position = ::lseek(handle, 0, SEEK_CUR);
    if (position < 0) return fromErrno(errno, "");
    int r;
    do {
      r = ::ftruncate(handle, position);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return fromErrno(errno, "");
    return HostStatus::success();
  }

  HostStatus close(int handle) override {
    if (::close(handle) != 0 && errno != EINTR) return fromErrno(errno, "");
    return HostStatus::success();
  }

  HostStatus remove(const char* name) override {
    if (::unlink(name) != 0) return fromErrno(errno, name);
    return HostStatus::success();
  }
};

}  // namespace

std::uint16_t fileServiceError(int errnoValue, const char* name) {
  switch (errnoValue) {
    case ENOENT:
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
      return 1;
  }
}

HostFiles& systemHostFiles() {
  static PosixHostFiles host;
  return host;
}

}  // namespace velkstan
