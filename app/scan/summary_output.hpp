// Where velkstan-scan writes a summary table: standard output or one file
// written whole or not at all.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "files/atomic_file.hpp"
#include "lightcurve/error.hpp"

namespace velkstan::scanapp {

using lightcurve::ErrorKind;
using lightcurve::ScanError;

/// The summary: standard output ("-"), or a file written by the atomic
/// writer as the rows come and given its name when the last is written.
class SummaryOutput {
 public:
  explicit SummaryOutput(const std::string& path) : path_(path) {
    if (path_ != "-") file_.emplace(path_, "the summary " + path_);
  }

  void write(std::string_view bytes) {
    if (!file_) {
      if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) {
        throw ScanError(ErrorKind::Input, "cannot write the summary to standard output");
      }
      return;
    }
    guarded([&] { file_->write(bytes); });
  }

  /// Flushes the file and gives it its name.
  void commit() {
    if (file_) guarded([&] { file_->commit(); });
  }

 private:
  template <typename F>
  void guarded(F&& step) {
    try {
      step();
    } catch (const velkstan::files::WriteError& e) {
      throw ScanError(ErrorKind::Input, e.what());
    }
  }

  std::string path_;
  std::optional<velkstan::files::AtomicFile> file_;
};

}  // namespace velkstan::scanapp
