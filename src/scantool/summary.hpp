// The summary table of a batch: one row per light curve (name, status, what
// was used, the best peak and the next ones with their labels), as
// tab-separated text or as one JSON object per line; shards of a list and the
// merge of their summaries. A row is made from a scan's typed summary record,
// so a row rebuilt from a JSON file written earlier is the same bytes. Knows nothing of
// how the curves were scanned or scheduled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lightcurve/error.hpp"
#include "lightcurve/json_text.hpp"
#include "lightcurve/record.hpp"

namespace velkstan::lightcurve {

enum class SummaryFormat { Tsv, Jsonl };

/// Shard `index` of `count`: the curves whose 0-based position p in the list
/// has p mod count == index. {0, 1} is the whole list.
struct Shard {
  std::size_t index = 0, count = 1;
  bool contains(std::size_t position) const { return position % count == index; }
  /// "K/N", e.g. "1/4".
  std::string text() const;
  /// K as the decimal of as many digits as N - 1 has, so that names made of
  /// it sort in shard order: shard 3 of 12 is "03", of 4 is "3".
  std::string padded() const;
};

/// Parses "K/N" (0 <= K < N); throws ScanError (Usage) naming --shard.
Shard parseShard(std::string_view text);

/// The shard of a Slurm job array task from its variables (null where a
/// variable is not set): K = (TASK_ID - TASK_MIN) / TASK_STEP, N =
/// TASK_COUNT; none when SLURM_ARRAY_TASK_ID is not set. Throws ScanError
/// (Usage) when the variables are not whole numbers or do not make a shard
/// (an irregular list such as 0,4,9), saying to give --shard.
/// Example: ID 5, MIN 1, STEP 2, COUNT 4 gives shard 2/4.
std::optional<Shard> shardFromSlurm(const char* taskId, const char* taskCount, const char* taskMin,
                                    const char* taskStep);

/// `pattern` with every "{shard}" replaced by shard.padded().
std::string expandShardPattern(const std::string& pattern, const Shard& shard);

/// Status words of a row: the scan gave peaks; the search failed on valid
/// input (a single-file run's exit status 1); the input was unreadable,
/// malformed or refused (status 2).
inline constexpr std::string_view STATUS_OK = "ok";
inline constexpr std::string_view STATUS_SEARCH_FAILED = "search-failed";
inline constexpr std::string_view STATUS_ERROR = "error";

/// Renders the rows of one batch: `listSize` curves in the list, rows with
/// `peaks` peak columns (the best and peaks - 1 more). With `fap`, every row
/// ends with the false-alarm probability of each peak: for TSV the columns
/// fap, fap_method, peak2_fap, peak2_fap_method, ... after all the others; for
/// JSON lines a last member "fap" {"permutations", "seed", "peaks": [{"rank",
/// "fap", "method"}, ...]} (null for a failed curve). Without it the rows are
/// those of a scan without permutations, byte for byte. With `multiband`,
/// every row ends (after the FAP's columns) with the bands of the joint
/// search: for TSV a last column "bands", bandsField(); for JSON lines a
/// last member "bands" [{"name", "observations", "searched",
/// "best_frequency", "best_merit", "merit_at_best"}, ...] (null for a failed curve).
class SummaryWriter {
 public:
  SummaryWriter(SummaryFormat format, std::size_t listSize, std::size_t peaks, Shard shard = {}, bool fap = false,
                bool multiband = false);

  /// The text before the first row: for TSV a comment naming the list size
  /// (and the shard, when the list is split) and the line of column names;
  /// nothing for JSON lines.
  std::string head() const;

  /// The row of the curve at `position` in the list, named `name`, from its
  /// summary record (summaryOf, or recordFromJson of a file of an earlier run).
  std::string rowFromRecord(std::size_t position, const std::string& name, const SummaryRecord& summary) const;

  /// The same from a JSON summary; throws nlohmann::json::exception when
  /// `summary` lacks a member a row needs (see recordFromJson).
  std::string rowFromSummary(std::size_t position, const std::string& name, const nlohmann::json& summary) const {
    return rowFromRecord(position, name, recordFromJson(summary));
  }

  /// The row of a curve whose scan failed: status by `exitStatus` (1: search-
  /// failed, else error), the sentence in the message column.
  std::string rowForFailure(std::size_t position, const std::string& name, int exitStatus,
                            const std::string& sentence) const;

 private:
  SummaryFormat format_;
  std::size_t listSize_, peaks_;
  Shard shard_;
  bool fap_ = false;
  bool multiband_ = false;
};

/// The bands of a joint search in one TSV field: for each band in order,
/// NAME:F@G, its own best frequency and merit, or NAME:- for a band left
/// out, joined by commas; e.g. "g:0.51234@0.41,r:0.51231@0.38,u:-". In a
/// name the bytes %, ',', ':', '@', '\\' and those below 0x20 are written
/// as %XX (two upper-case hexadecimal digits), so the field splits
/// unambiguously and needs no TSV escape.
std::string bandsField(const SummaryRecord& summary);

/// A TSV field with backslash, tab, LF and CR written as \\, \t, \n, \r.
std::string escapeTsvField(std::string_view field);

/// The merged table of shard summaries and what it lacks.
struct MergedSummary {
  std::string text;                         // head, then every row found, in list order
  std::size_t listSize = 0;
  std::size_t rows = 0, failedRows = 0;     // failed: status other than ok
  std::vector<std::size_t> missing;         // positions in no summary, ascending
};

/// Joins summaries written by shards of one list (`contents[i]` read from
/// `names[i]`, all TSV or all JSON lines; LF or CR LF line ends). Rows keep
/// their bytes (less a CR) and come in list order; a position found twice
/// with the same bytes is kept once. Throws ScanError (Input) naming the file
/// and line when a summary is not one velkstan-scan wrote (a TSV row of
/// another number of fields than the column names; an empty file, unless it
/// is a JSON-lines shard without curves), when they disagree on the list size
/// or the columns, or when one position has two different rows. With `list`
/// (read from `listName`), ScanError (Usage) when its size is not the
/// summaries', and (Input) when a row names another curve than the list at
/// its position.
MergedSummary mergeSummaries(const std::vector<std::string>& names, const std::vector<std::string>& contents,
                             const std::vector<std::string>* list = nullptr, const std::string& listName = "");

}  // namespace velkstan::lightcurve
