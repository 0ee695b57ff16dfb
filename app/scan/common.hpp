// What the pieces of velkstan-scan share: its name, its exit statuses and
// the one way it writes a sentence on standard error.
#pragma once

#include <string>

namespace velkstan::scanapp {

constexpr const char* PROGRAM = "velkstan-scan";
constexpr int EXIT_USAGE = 2;
/// A batch in which some curve failed; a merge in which some row is a failure.
constexpr int EXIT_SOME_FAILED = 3;
/// A merge in which some curve of the list is in no summary.
constexpr int EXIT_CURVES_MISSING = 4;
/// The largest --jobs taken; what is used is at most the curves and the processors.
constexpr long long MAX_JOBS = 1'000'000;

void printError(const std::string& sentence);

}  // namespace velkstan::scanapp
