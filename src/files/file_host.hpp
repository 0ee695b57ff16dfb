// The operating-system calls an atomic write makes, behind one small
// interface, so that tests can make any of them fail (ENOSPC on a write,
// EFBIG at the size limit, a failing fsync or rename) and check what is left.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace velkstan::files {

/// Each call returns what the system call returns and sets errno as it does.
class FileHost {
 public:
  virtual ~FileHost() = default;
  /// Creates `path` for writing, never over an existing file (O_EXCL), mode 0666 less the umask.
  virtual int createExclusive(const char* path) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t count) = 0;
  virtual int fsync(int fd) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int unlink(const char* path) = 0;
};

/// The real system calls.
FileHost& systemFileHost();

}  // namespace velkstan::files
