// The run driver: the dialogue, the loading, the scan and the summary in their
// fixed order, every console text exactly. Knows nothing of bytes or file
// handles beyond unit numbers and the line writer.
#pragma once

#include <string_view>

#include "search/search.hpp"
#include "analysis/working_set.hpp"
#include "textio/units.hpp"

namespace velkstan {

inline constexpr std::string_view CLOSING_MESSAGE = "                            ....done!!...";
inline constexpr std::size_t BANNER_WIDTH = 44;

/// The whole run on `io` with the zeroed working set `ws`; `no87` is the value
/// of the NO87 variable (null when unset); `scan` chooses how the merits are
/// computed (the output is the same). Returns the exit status: 0 after the
/// closing message, 1 after a failure report.
int velk1(TextIo& io, WorkingSet& ws, const char* no87, const ScanOptions& scan = {});

}  // namespace velkstan
