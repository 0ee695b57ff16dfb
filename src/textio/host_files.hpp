// The only code that calls the operating system's file services. It opens,
// creates, reads, writes, cuts, closes and deletes files, and maps every host
// error onto the program's file-service error numbers 1..18. Knows nothing of
// units, lines or numbers. Tests replace it to inject failures, or replace the
// system calls under it to inject interrupted calls and short transfers.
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

/// What a name refers to, symbolic links followed: whether it exists, whether
/// it is a regular file, and the (device, inode) pair that identifies it
/// however it is spelled: "obs.dat", "./obs.dat", a hard link and a symbolic
/// link to it all give the same pair.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// Both exist and are the same file.
  bool sameFileAs(const FileIdentity& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};

/// The host's file services. `name` is a NUL-terminated file name.
class HostFiles {
 public:
  virtual ~HostFiles() = default;
  /// Opens an existing file; on success `handle` is set.
  virtual HostStatus open(const char* name, OpenAccess access, int& handle) = 0;
  /// Creates the file empty with ordinary attributes (an existing one is cut
  /// to length 0) and closes the creation again.
  virtual HostStatus create(const char* name) = 0;
  /// Makes sure the file exists without changing an existing one: created
  /// empty when the name is not found, and refused where `create` would be
  /// refused (this default opens it for writing, or creates it, and closes it).
  virtual HostStatus createIfMissing(const char* name) {
    int handle = -1;
    const HostStatus opened = open(name, OpenAccess::WriteOnly, handle);
    if (opened.ok()) return close(handle);
    const bool missing = opened.kind == HostStatus::Kind::SystemError && (opened.systemError == 2 || opened.systemError == 3);
    return missing ? create(name) : opened;
  }
  /// Reads up to `size` bytes; `got` 0 means the end of the data.
  virtual HostStatus read(int handle, void* buffer, std::size_t size, std::size_t& got) = 0;
  /// Writes all `size` bytes, looping over partial writes; a write that
  /// transfers nothing more is DeviceFull.
  virtual HostStatus write(int handle, const void* buffer, std::size_t size) = 0;
  /// The same write, also telling how many bytes reached the file: all of
  /// them on success, those transferred before the failure otherwise. A host
  /// that cannot tell (this default) counts none of a failed write.
  virtual HostStatus writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) {
    const HostStatus status = write(handle, buffer, size);
    written = status.ok() ? size : 0;
    return status;
  }
  /// Cuts a regular file at its current position (other files are left as they are).
  virtual HostStatus cutAtPosition(int handle) = 0;
  /// Whether bytes written to the handle can be taken back (takeBack): only
  /// a regular file's can. A host that cannot tell (this default) says no.
  virtual bool canTakeBack(int /*handle*/) { return false; }
  /// Takes back the last `bytes` bytes written to a regular file: its
  /// position moves back by them and the file is cut there, as if they had
  /// never been written. This default refuses (file-service error 1).
  virtual HostStatus takeBack(int /*handle*/, std::size_t /*bytes*/) { return HostStatus::refused(1); }
  virtual HostStatus close(int handle) = 0;
  virtual HostStatus remove(const char* name) = 0;
  /// What `name` refers to; `exists` is false when it cannot be looked up.
  /// A host that cannot tell (this default) knows nothing of any name, so
  /// every file is opened as a regular file and none is protected.
  virtual FileIdentity identify(const char* /*name*/) { return {}; }
  /// What an open handle refers to; this default knows nothing.
  virtual FileIdentity identifyHandle(int /*handle*/) { return {}; }
  /// Whether the handle is a terminal. A host that cannot tell (this
  /// default) says it is, so its console writes every line as it ends.
  virtual bool isTerminal(int /*handle*/) { return true; }
  /// A clock that never goes back, in milliseconds from any fixed origin.
  virtual std::int64_t monotonicMilliseconds() { return 0; }
};

/// The system calls under the real host, one for one. Each returns what the
/// call returns on success and minus the errno value on failure: open gives
/// the new descriptor, read and write the bytes transferred, the others 0.
/// `stat` follows symbolic links. Nothing here retries: the loops over
/// interrupted calls and partial writes are the host's (PosixHostFiles).
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;
  virtual long open(const char* name, int flags, unsigned mode) = 0;
  virtual long read(int fd, void* buffer, std::size_t size) = 0;
  virtual long write(int fd, const void* buffer, std::size_t size) = 0;
  virtual long close(int fd) = 0;
  /// Cuts the file at the descriptor's current position when it is a regular
  /// file (fstat, lseek, ftruncate); any other file is left as it is.
  virtual long truncateAtPosition(int fd) = 0;
  /// Moves the descriptor's position back by `bytes` (lseek from the current
  /// position); this default: not open.
  virtual long seekBack(int /*fd*/, std::size_t /*bytes*/) { return NOT_OPEN_RESULT; }
  virtual long unlink(const char* name) = 0;
  virtual long stat(const char* name, FileIdentity& identity) = 0;
  /// fstat of an open descriptor; this default: not open.
  virtual long fstat(int /*fd*/, FileIdentity& /*identity*/) { return NOT_OPEN_RESULT; }
  /// 1 when the descriptor is a terminal, 0 when not; this default: not.
  virtual long isatty(int /*fd*/) { return 0; }
  /// What an unimplemented call returns (minus EBADF on this host).
  static const long NOT_OPEN_RESULT;
};

/// This host's system calls.
SystemCalls& realSystemCalls();

/// The host's file services over a set of system calls (POSIX): an
/// interrupted call (EINTR) is made again, and a write that transfers part
/// of its bytes goes on with the rest; a write that transfers nothing, or
/// fails with ENOSPC, is DeviceFull. An interrupted close has released the
/// descriptor and counts as done.
class PosixHostFiles final : public HostFiles {
 public:
  explicit PosixHostFiles(SystemCalls& calls) : calls_(calls) {}
  HostStatus open(const char* name, OpenAccess access, int& handle) override;
  HostStatus create(const char* name) override;
  HostStatus read(int handle, void* buffer, std::size_t size, std::size_t& got) override;
  HostStatus write(int handle, const void* buffer, std::size_t size) override;
  HostStatus writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) override;
  HostStatus cutAtPosition(int handle) override;
  bool canTakeBack(int handle) override;
  HostStatus takeBack(int handle, std::size_t bytes) override;
  HostStatus close(int handle) override;
  HostStatus remove(const char* name) override;
  FileIdentity identify(const char* name) override;
  FileIdentity identifyHandle(int handle) override;
  bool isTerminal(int handle) override;
  /// CLOCK_MONOTONIC_COARSE: a few nanoseconds a call, a few milliseconds' resolution.
  std::int64_t monotonicMilliseconds() override;

  /// Treats standard descriptor `fd` (0, 1 or 2) as closed: its reads and
  /// writes are refused as on a descriptor that is not open (EBADF, 6),
  /// though another file now holds its number.
  void treatAsClosed(int fd);

 private:
  bool heldClosed(int fd) const { return fd >= 0 && fd < 3 && closed_[fd]; }
  SystemCalls& calls_;
  bool closed_[3] = {};
};

/// The real file services of this host.
PosixHostFiles& systemHostFiles();

/// Start-up: makes sure descriptors 0, 1 and 2 are held, so that no file the
/// program opens takes the number of a standard stream. One that is closed
/// gets /dev/null in its place and is treated as closed by systemHostFiles().
void holdStandardDescriptors();

/// Maps a host errno to the file-service error number: ENOENT is 2 when the
/// named file's directory exists and 3 when it does not; ENOTDIR 3;
/// EMFILE/ENFILE 4; EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EBUSY 5; EBADF 6;
/// ENOMEM 8; EINVAL 12; EXDEV 17; any other errno 1 (EPIPE, a pipe or FIFO
/// whose reader has gone, among them). ENOSPC is not mapped here: the callers
/// report it as "Device full".
std::uint16_t fileServiceError(int errnoValue, const char* name);

}  // namespace velkstan
