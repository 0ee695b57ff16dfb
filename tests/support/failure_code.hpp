// The code of the failure an action raises, 0 when it raises none.
#pragma once

#include <cstdint>

#include "numeric/failure.hpp"

namespace velkstan::testing {

template <typename Action>
std::uint16_t failureCode(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.code();
  }
  return 0;
}

}  // namespace velkstan::testing
