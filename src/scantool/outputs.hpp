// The outputs of one scan: the periodogram (tab-separated, LF, with a
// commented header), the folded data, the JSON summary and the console table.
// Files are written to a temporary name in the target directory and renamed
// when complete. Knows nothing of how the result was computed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// The file names of a scan of `input` in `dir`: <stem>.periodogram.tsv,
/// <stem>.folded.tsv and <stem>.json (the stem of "-" is "stdin"); the JSON
/// is written last, so its presence marks a complete set.
std::vector<std::string> outputPathsFor(const std::string& input, const std::string& dir);

/// The figure's file name in `dir`: <stem>.svg.
std::string figurePathFor(const std::string& input, const std::string& dir);

/// What a path names, so that two spellings of one file compare equal: its
/// device and inode when it exists, else its absolute path with the links of
/// its existing part resolved. `canonicalDir`, when given, is the path's
/// directory so resolved (the same for many paths, resolved once).
std::string fileIdentity(const std::string& path, const std::filesystem::path* canonicalDir = nullptr);

/// Throws ScanError (Usage) when one of the output paths (the figure's too)
/// is the input file; with figureOnly, only the figure's path is checked.
void refuseOutputOverInput(const std::string& input, const std::string& dir, bool figureOnly = false);

std::string periodogramText(const ScanResult& result);
std::string foldedText(const ScanResult& result);
nlohmann::json summaryJson(const ScanResult& result);
/// The console table: a commented header of what was used, one line per peak.
std::string summaryTable(const ScanResult& result);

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
/// writeFileAtomically among them), after waiting (a moment at most) for
/// those being created; no other is created after it. Async-signal-safe: for
/// a handler of a signal that ends the process, so that an interrupted run
/// leaves none.
void removeTemporaryFiles() noexcept;

/// The name of the file a temporary of writeFileAtomically stands for, when
/// `filename` has that naming (".NAME.tmp-PID-N"); "" otherwise.
/// Example: ".x.json.tmp-4242-7" gives "x.json".
std::string temporaryTarget(std::string_view filename);

/// Writes `bytes` to `path` through a temporary file in the same directory,
/// renamed over `path` only when every byte is written and flushed. On a
/// failure the temporary file is removed and ScanError (Input) is thrown.
void writeFileAtomically(const std::string& path, const std::string& bytes);

/// Creates `dir` when missing and writes the three files, and the figure
/// before the JSON when one is given; returns their paths. The JSON goes
/// first (an earlier one is removed before anything is rewritten) and comes
/// last, naming the files written with their sizes and the input's stamp:
/// the set is complete and of this input exactly when it is there and they agree.
std::vector<std::string> writeOutputs(const ScanResult& result, const std::string& dir,
                                      const std::string* figure = nullptr);

}  // namespace velkstan::lightcurve
