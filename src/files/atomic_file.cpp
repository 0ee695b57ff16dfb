#include "files/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

namespace velkstan::files {
namespace {

class SystemFileHost final : public FileHost {
 public:
  int createExclusive(const char* path) override { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
  ssize_t write(int fd, const void* bytes, std::size_t count) override { return ::write(fd, bytes, count); }
  int fsync(int fd) override { return ::fsync(fd); }
  int close(int fd) override { return ::close(fd); }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int unlink(const char* path) override { return ::unlink(path); }
};

/// Tells the temporary files of one process apart.
std::atomic<unsigned> temporaryCounter{0};

/// How often a name already taken (a file left by an earlier process of the
/// same id) is passed over before the write gives up.
constexpr int NAME_ATTEMPTS = 100;

}  // namespace

FileHost& systemFileHost() {
  static SystemFileHost host;
  return host;
}

AtomicFile::AtomicFile(std::string path, std::string what, FileHost& host)
    : path_(std::move(path)), what_(what.empty() ? path_ : std::move(what)), host_(host) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) host_.close(fd_);
  fd_ = -1;
  if (!committed_) discard();
}

void AtomicFile::open() {
  if (fd_ >= 0) return;
  const std::filesystem::path target(path_);
  const std::string prefix = (target.parent_path() / ("." + target.filename().string() + ".tmp-")).string();
  // A name of our own in the target directory, registered before it exists
  // for the signal handlers; never over an existing file.
  int error = 0;
  for (int attempt = 0; fd_ < 0 && attempt < NAME_ATTEMPTS; ++attempt) {
    temporary_ = prefix + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter.fetch_add(1));
    pending_.reset();
    pending_.emplace(temporary_);
    fd_ = host_.createExclusive(temporary_.c_str());
    error = errno;
    pending_->created();
    if (fd_ < 0 && error != EEXIST) break;
  }
  if (fd_ < 0) {
    // Nothing was created under this name: there is nothing to remove.
    temporary_.clear();
    pending_.reset();
    throw WriteError("cannot write " + what_ + ": " + std::strerror(error), error);
  }
}

void AtomicFile::write(std::string_view bytes) {
  open();
  while (!bytes.empty()) {
    const ssize_t n = host_.write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is a full disk.
    if (n <= 0) fail(n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AtomicFile::commit() {
  open();
  int error = host_.fsync(fd_) != 0 ? errno : 0;
  if (host_.close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && host_.rename(temporary_.c_str(), path_.c_str()) != 0) error = errno;
  if (error != 0) fail(error);
  committed_ = true;
  pending_.reset();
}

void AtomicFile::fail(int error) {
  if (fd_ >= 0) host_.close(fd_);
  fd_ = -1;
  discard();
  throw WriteError("cannot write " + what_ + ": " + std::strerror(error), error);
}

void AtomicFile::discard() noexcept {
  if (!temporary_.empty()) host_.unlink(temporary_.c_str());
  temporary_.clear();
  pending_.reset();
}

void writeFileAtomically(const std::string& path, std::string_view bytes, FileHost& host) {
  AtomicFile file(path, "", host);
  file.write(bytes);
  file.commit();
}

}  // namespace velkstan::files
