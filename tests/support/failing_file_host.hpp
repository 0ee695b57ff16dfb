// A file host whose every step can be made to fail, for the tests of what
// writes files whole or not at all.
#pragma once

#include <cerrno>
#include <cstddef>

#include "files/atomic_file.hpp"

namespace velkstan::testing {

enum class FailingStep { None, Create, Write, ShortWrite, Fsync, Close, Rename };

/// The real system calls, but for the one step told to fail with `error`.
/// ShortWrite takes one byte per write, then returns 0 (a full disk that
/// reports no error).
class FailingHost final : public files::FileHost {
 public:
  FailingHost(FailingStep step, int error) : step_(step), error_(error) {}
  int createExclusive(const char* path) override {
    if (step_ == FailingStep::Create) return failed();
    return files::systemFileHost().createExclusive(path);
  }
  ssize_t write(int fd, const void* bytes, std::size_t count) override {
    ++writes;
    if (step_ == FailingStep::Write && writes > 1) return failed();
    if (step_ == FailingStep::ShortWrite) return writes > 2 ? 0 : files::systemFileHost().write(fd, bytes, 1);
    // The first write goes through in part, so that a failure leaves bytes behind to remove.
    return files::systemFileHost().write(fd, bytes, step_ == FailingStep::Write ? count / 2 : count);
  }
  int fsync(int fd) override { return step_ == FailingStep::Fsync ? failed() : files::systemFileHost().fsync(fd); }
  int close(int fd) override {
    const int r = files::systemFileHost().close(fd);
    return step_ == FailingStep::Close ? failed() : r;
  }
  int rename(const char* from, const char* to) override {
    return step_ == FailingStep::Rename ? failed() : files::systemFileHost().rename(from, to);
  }
  int unlink(const char* path) override { return files::systemFileHost().unlink(path); }
  int writes = 0;

 private:
  int failed() {
    errno = error_;
    return -1;
  }
  FailingStep step_;
  int error_;
};

}  // namespace velkstan::testing
