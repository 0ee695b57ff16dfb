/*
 * Joins finished shard summaries into one table and answers with the exit status. Paths are
 * compared first, then the inputs are read whole, and only after the merge is the output opened,
 * so a table that would replace one of its inputs is refused before anything is written. The table
 * is committed before missing or failed curves are reported, and a ScanError from any of these
 * steps is printed and becomes EXIT_USAGE.
 */
#include "scan/merge.hpp"

#include "scan/common.hpp"
#include "scan/summary_output.hpp"
#include "scantool/batch.hpp"
#include "scantool/outputs.hpp"
#include "scantool/summary.hpp"

namespace velkstan::scanapp {

using namespace velkstan::lightcurve;

int merge(const std::vector<std::string>& summaries, const std::string& listPath, const std::string& summaryPath,
          bool quiet) {
  std::vector<std::string> contents;
  std::vector<std::string> list;
  try {
    // The table replaces none of the files it is made of.
    if (summaryPath != "-") {
      const std::string table = fileIdentity(summaryPath);
      for (const std::string& s : summaries) {
        if (fileIdentity(s) == table) {
          throw ScanError(ErrorKind::Usage, "the merged summary " + summaryPath + " would replace the summary " + s +
                                                " being merged: choose another --summary file");
        }
      }
      if (!listPath.empty() && listPath != "-" && fileIdentity(listPath) == table) {
        throw ScanError(ErrorKind::Usage, "the merged summary " + summaryPath + " would replace the list " + listPath +
                                              ": choose another --summary file");
      }
    }
    // contents[i] is the text of summaries[i]; mergeSummaries takes both, so their order must stay
    // the same.
    for (const std::string& s : summaries) contents.push_back(readWholeFile(s));
    if (!listPath.empty()) list = parseCurveList(readWholeFile(listPath));
    // A null list means that none was given, which differs from a list that names no curve.
    const MergedSummary merged = mergeSummaries(summaries, contents, listPath.empty() ? nullptr : &list, listPath);
    SummaryOutput out(summaryPath);
    out.write(merged.text);
    out.commit();
    // Missing curves outrank failed ones in the status, and quiet does not silence this report.
    if (!merged.missing.empty()) {
      // The first few positions (and names, with --list) of the curves no shard covered.
      constexpr std::size_t SHOWN = 10;
      std::string which;
      for (std::size_t i = 0; i < merged.missing.size() && i < SHOWN; ++i) {
        const std::size_t p = merged.missing[i];
        // With positions 2 and 5 missing the text is "2, 5", or "2 (a.dat), 5 (b.dat)" when a list
        // supplies the names.
        which += (i == 0 ? "" : ", ") + std::to_string(p) + (list.empty() ? "" : " (" + list[p] + ")");
      }
      if (merged.missing.size() > SHOWN) which += ", ...";
      printError(std::to_string(merged.missing.size()) + " of the " + std::to_string(merged.listSize) +
                 " light curves are in no summary, at positions " + which +
                 ": run the shards that cover them (with --resume) and merge again");
      return EXIT_CURVES_MISSING;
    }
    // quiet hides only the sentence; the status below still tells of failed rows.
    if (!quiet && merged.failedRows > 0) {
      printError(std::to_string(merged.failedRows) + " of the " + std::to_string(merged.rows) + " light curves failed");
    }
    return merged.failedRows > 0 ? EXIT_SOME_FAILED : 0;
  } catch (const ScanError& e) {
    printError(e.what());
    return EXIT_USAGE;
  }
}

}  // namespace velkstan::scanapp
