// Catching the failure an action raises, for tests that check its code,
// status and message.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "numeric/failure.hpp"

namespace velkstan::testing {

/// What a caught failure carried; `thrown` is false when there was none.
struct Caught {
  bool thrown = false;
  std::string message;
  std::uint16_t code = 0;
  std::uint16_t status = 0;
  std::uint16_t unit = 0;
  std::uint32_t index = 0;
};

template <typename Action>
Caught catchFailure(Action&& action) {
  Caught c;
  try {
    action();
  } catch (const Failure& failure) {
    c.thrown = true;
    c.message = std::string(failure.message());
    c.code = failure.code();
    c.status = failure.status();
    c.unit = failure.unit();
    c.index = failure.index();
  }
  return c;
}

/// The failure an action, which must fail, raises; a test failure (and an
/// empty Failure) when it raises none.
template <typename Action>
Failure failureOf(Action&& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure raised";
  return Failure("", 0, 0, FailureSite::None);
}

/// The code of the failure an action raises, 0 when it raises none.
template <typename Action>
std::uint16_t failureCode(Action&& action) {
  return catchFailure(action).code;
}

}  // namespace velkstan::testing
