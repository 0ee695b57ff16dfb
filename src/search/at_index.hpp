// The index a failure of one observation's step leaves with. Internal to the
// search core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "numeric/failure.hpp"

namespace velkstan {

/// Runs step(); a failure met in it leaves with the 1-based observation index i.
template <class Step>
void atIndex(std::size_t i, Step&& step) {
  try {
    step();
  } catch (Failure& failure) {
    failure.setIndex(static_cast<std::uint32_t>(i));
    throw;
  }
}

}  // namespace velkstan
