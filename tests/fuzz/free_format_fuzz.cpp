// libFuzzer entry for the free-format reader: every input goes through
// runFreeFormatHarness (tests/fuzz/free_format_harness.hpp); a broken rule
// aborts, so libFuzzer saves the input as a crash. Built with clang by
// scripts/fuzz; replay_main.cpp runs the same entry on saved inputs with any
// compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/free_format_harness.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* broken = velkstan::fuzz::runFreeFormatHarness(data, size)) {
    std::fprintf(stderr, "free_format_fuzz: %s\n", broken);
    std::abort();
  }
  return 0;
}
