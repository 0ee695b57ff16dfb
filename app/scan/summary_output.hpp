// Where velkstan-scan writes a summary table: standard output, written as
// it comes, or one file written whole or not at all.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "files/atomic_file.hpp"
#include "files/file_host.hpp"

namespace velkstan::scanapp {

/// The summary: standard output ("-"), or a file written by the atomic
/// writer as the rows come and given its name when the last is written.
/// Failures are ScanError (Input) with the writer's sentence; a file not
/// committed, or whose writing failed, leaves nothing behind. `host` makes
/// the file's system calls, `standardOutput` stands for "-".
class SummaryOutput {
 public:
  explicit SummaryOutput(const std::string& path, files::FileHost& host = files::systemFileHost(),
                         std::FILE* standardOutput = stdout);

  void write(std::string_view bytes);

  /// Flushes the file and gives it its name.
  void commit();

 private:
  std::string path_;
  std::FILE* standardOutput_;
  std::optional<files::AtomicFile> file_;
};

}  // namespace velkstan::scanapp
