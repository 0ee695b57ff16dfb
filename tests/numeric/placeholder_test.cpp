/*
 * Checks that an extended-precision quotient is truncated, not rounded.
 */
#include <gtest/gtest.h>
#include "numeric/real.hpp"
// 0.1f lies just above 0.1, giving 9.99999985, hence 9.
TEST(Placeholder, Builds) { EXPECT_EQ(velkstan::truncateToInteger(1.0L / 0.1f), 9); }
