// Unit numbers the unit-layer tests open files on: the numbers the dialogue
// run gives its files, so that a test's units are the ones a run meets. The
// unit layer itself fixes only the console's number, 0.
#pragma once

#include <cstdint>

namespace velkstan::testing {

inline constexpr std::int16_t DATA_UNIT = 4;
inline constexpr std::int16_t MERIT_UNIT = 9;
inline constexpr std::int16_t PHASED_UNIT = 10;

}  // namespace velkstan::testing
