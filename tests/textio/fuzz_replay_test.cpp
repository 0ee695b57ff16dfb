// Replays the free-format reader's saved fuzz inputs (tests/fuzz/corpus/)
// through the same harness as the libFuzzer entry, so that they run under
// CTest with the test build's sanitizers. A new crash input found by
// scripts/fuzz is added to the corpus and then runs here on every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/free_format_harness.hpp"

namespace velkstan {
namespace {

std::vector<std::filesystem::path> corpusFiles() {
  std::vector<std::filesystem::path> paths;
  const std::filesystem::path dir = std::filesystem::path(VELKSTAN_SOURCE_DIR) / "tests" / "fuzz" / "corpus";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* run(std::string_view bytes) {
  return fuzz::runFreeFormatHarness(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Every saved input passes the harness: only the number reader's own failures, stored
// values that are REALs, targets untouched by nulls, the console never
// written to, the scanner and convertField in agreement.
TEST(FuzzReplay, CorpusPassesTheHarness) {
  const std::vector<std::filesystem::path> paths = corpusFiles();
  ASSERT_GE(paths.size(), 20u) << "the corpus is missing";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    const std::string bytes = readBytes(path);
    const char* broken = run(bytes);
    EXPECT_EQ(broken, nullptr) << (broken != nullptr ? broken : "");
  }
}

// The harness itself: a few inputs written here, the edge of each pass.
TEST(FuzzReplay, HarnessOnInlineInputs) {
  for (std::string_view bytes : {std::string_view(""), std::string_view("1 2 /"), std::string_view("*"),
                                 std::string_view("\x1a"), std::string_view("1\r"), std::string_view("'"),
                                 std::string_view("(", 1), std::string_view("\0", 1)}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    const char* broken = run(bytes);
    EXPECT_EQ(broken, nullptr) << (broken != nullptr ? broken : "");
  }
}

}  // namespace
}  // namespace velkstan
