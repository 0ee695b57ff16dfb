// libFuzzer entry for the light-curve text-table reader: every input goes
// through runTextTableHarness (tests/fuzz/text_table_harness.hpp); a broken
// rule aborts, so libFuzzer saves the input as a crash. Built with clang by
// scripts/fuzz; replay_main.cpp runs the same entry on saved inputs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/text_table_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* broken = velkstan::fuzz::runTextTableHarness(data, size)) {
    std::fprintf(stderr, "text_table_fuzz: %s\n", broken);
    std::abort();
  }
  return 0;
}
