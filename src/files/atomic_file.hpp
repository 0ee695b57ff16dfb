// The one way a file is written: to a temporary name of this process in the
// target's directory (".NAME.tmp-PID-N", registered for the signal handlers),
// every byte written, flushed to the disk with fsync, then renamed over the
// target. A failure at any step removes the temporary file and throws one
// sentence naming the file and the reason, so a partial file never stands
// under the final name, nor a temporary one beside it.
#pragma once

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "files/file_host.hpp"
#include "files/temporaries.hpp"

namespace velkstan::files {

/// A write that failed: "cannot write WHAT: REASON", and the errno.
class WriteError : public std::runtime_error {
 public:
  WriteError(const std::string& sentence, int systemError) : std::runtime_error(sentence), error_(systemError) {}
  int systemError() const noexcept { return error_; }

 private:
  int error_;
};

/// A file written in pieces and given its name at commit(). The temporary
/// file is made at the first write (or at commit), so that the directory may
/// be created after the writer. Destroyed before commit(), it removes the
/// temporary file. `what` names the file in the sentence (default: the path;
/// e.g. "the summary all.tsv").
class AtomicFile {
 public:
  explicit AtomicFile(std::string path, std::string what = "", FileHost& host = systemFileHost());
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  /// Appends `bytes`; throws WriteError (the temporary file removed).
  void write(std::string_view bytes);
  /// Flushes the file, closes it and renames it over the path; throws WriteError.
  void commit();

 private:
  void open();
  [[noreturn]] void fail(int error);
  void discard() noexcept;

  std::string path_, what_, temporary_;
  FileHost& host_;
  std::optional<PendingTemporary> pending_;
  int fd_ = -1;
  bool committed_ = false;
};

/// Writes `bytes` to `path` whole or not at all (see AtomicFile); throws WriteError.
void writeFileAtomically(const std::string& path, std::string_view bytes, FileHost& host = systemFileHost());

}  // namespace velkstan::files
