// velkstan-scan --merge: the summaries of shards joined into one table.
#pragma once

#include <string>
#include <vector>

namespace velkstan::scanapp {

/// Joins `summaries` (in list order, checked against `listPath` when given)
/// into `summaryPath`; the exit status.
int merge(const std::vector<std::string>& summaries, const std::string& listPath, const std::string& summaryPath,
          bool quiet);

}  // namespace velkstan::scanapp
