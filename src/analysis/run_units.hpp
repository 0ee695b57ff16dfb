// The unit numbers of the dialogue run's three files. The console is unit 0
// (CONSOLE_UNIT, textio); these belong to the run, not to the unit layer.
#pragma once

#include <cstdint>

namespace velkstan {

/// The data file, read once at the start of the run.
inline constexpr std::int16_t DATA_UNIT = 4;
/// The G(f) file: one line per trial frequency.
inline constexpr std::int16_t MERIT_UNIT = 9;
/// The phased-data file: one line per observation at fo.
inline constexpr std::int16_t PHASED_UNIT = 10;

}  // namespace velkstan
