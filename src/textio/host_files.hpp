// The only code that calls the operating system's file services. It opens,
// creates, reads, writes, cuts, closes and deletes files, and maps every host
// error onto the program's file-service error numbers 1..18. Knows nothing of
// units, lines or numbers. Tests replace it to inject failures.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkstan {

/// The outcome of a host operation: done, a short write (the "Device full"
/// failure), or refused with the file-service error number `systemError`.
struct HostStatus {
  enum class Kind : std::uint8_t { Ok, DeviceFull, SystemError };
  Kind kind = Kind::Ok;
  std::uint16_t systemError = 0;
  bool ok() const { return kind == Kind::Ok; }
  static HostStatus success() { return {}; }
  static HostStatus deviceFull() { return {Kind::DeviceFull, 0}; }
  static HostStatus refused(std::uint16_t n) { return {Kind::SystemError, n}; }
};

enum class OpenAccess : std::uint8_t { ReadWrite, WriteOnly, ReadOnly };

inline constexpr int STANDARD_INPUT = 0;
inline constexpr int STANDARD_OUTPUT = 1;
inline constexpr int STANDARD_ERROR = 2;

/// The host's file services. `name` is a NUL-terminated file name.
class HostFiles {
 public:
  virtual ~HostFiles() = default;
  /// Opens an existing file; on success `handle` is set.
  virtual HostStatus open(const char* name, OpenAccess access, int& handle) = 0;
  /// Creates the file empty with ordinary attributes (an existing one is cut
  /// to length 0) and closes the creation again.
  virtual HostStatus create(const char* name) = 0;
  /// Reads up to `size` bytes; `got` 0 means the end of the data.
  virtual HostStatus read(int handle, void* buffer, std::size_t size, std::size_t& got) = 0;
  /// Writes all `size` bytes, looping over partial writes; a write that
  /// transfers nothing more is DeviceFull.
  virtual HostStatus write(int handle, const void* buffer, std::size_t size) = 0;
  /// Cuts a regular file at its current position (other files are left as they are).
  virtual HostStatus cutAtPosition(int handle) = 0;
  virtual HostStatus close(int handle) = 0;
  virtual HostStatus remove(const char* name) = 0;
};

/// The real file services of this host (POSIX).
HostFiles& systemHostFiles();

/// Maps a host errno to the file-service error number: ENOENT is 2 when the
/// named file's directory exists and 3 when it does not; ENOTDIR 3;
/// EMFILE/ENFILE 4; EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY 5; EBADF 6;
/// ENOMEM 8; EINVAL 12; EXDEV 17; any other errno 1. ENOSPC is not mapped
/// here: the callers report it as "Device full".
std::uint16_t fileServiceError(int errnoValue, const char* name);

}  // namespace velkstan
