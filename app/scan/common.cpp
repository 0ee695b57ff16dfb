/*
 * Writes one sentence to standard error behind the program's name.
 */
#include "scan/common.hpp"

#include <cstdio>

namespace velkstan::scanapp {

void printError(const std::string& sentence) { std::fprintf(stderr, "%s: %s\n", PROGRAM, sentence.c_str()); }

}  // namespace velkstan::scanapp
