// The registry of this process's temporary files, for the handlers of the
// signals that end it: every temporary an atomic write makes is named here
// while it exists, so that an interrupted run leaves none behind.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkstan::files {

/// A temporary file of this process named for the signal handlers: while
/// the object lives, removeTemporaryFiles() unlinks `path`. Make it just
/// before the file is created and call created() just after (whether or not
/// that worked): a handler waits for files being created, so that none
/// appears after it has removed the others. Registering takes no lock, so any
/// thread may hold one; once a handler has begun, making one blocks for good
/// (the process is ending).
class PendingTemporary {
 public:
  explicit PendingTemporary(const std::string& path);
  ~PendingTemporary();
  PendingTemporary(const PendingTemporary&) = delete;
  PendingTemporary& operator=(const PendingTemporary&) = delete;
  void created();

 private:
  char* name_ = nullptr;
  std::size_t slot_;
  bool creating_ = true;
};

/// Unlinks every temporary file registered by a PendingTemporary (those of
/// the atomic writer among them), after waiting (a moment at most) for
/// those being created; no other is created after it. Async-signal-safe: for
/// a handler of a signal that ends the process, so that an interrupted run
/// leaves none.
void removeTemporaryFiles() noexcept;

/// The name of the file a temporary of the atomic writer stands for, when
/// `filename` has that naming (".NAME.tmp-PID-N"); "" otherwise.
/// Example: ".x.json.tmp-4242-7" gives "x.json".
std::string temporaryTarget(std::string_view filename);

}  // namespace velkstan::files
