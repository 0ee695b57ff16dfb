// Replays the text-table reader's saved fuzz inputs (tests/fuzz/text_table_corpus/)
// through the same harness as the libFuzzer entry, so that they run under
// CTest with the test build's sanitizers. A crash input found by scripts/fuzz
// is added to the corpus and then runs here on every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/text_table_harness.hpp"

namespace velkstan {
namespace {

const char* run(std::string_view bytes) {
  return fuzz::runTextTableHarness(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(TextFuzzReplay, CorpusPassesTheHarness) {
  const std::filesystem::path dir = std::filesystem::path(VELKSTAN_SOURCE_DIR) / "tests" / "fuzz" / "text_table_corpus";
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_FALSE(paths.empty()) << "the corpus is missing";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char* broken = run(bytes);
    EXPECT_EQ(broken, nullptr) << (broken != nullptr ? broken : "");
  }
}

// The harness's own edges: bytes no file should hold.
TEST(TextFuzzReplay, HarnessOnInlineInputs) {
  for (std::string_view bytes : {std::string_view("\0", 1), std::string_view("\r\r\n\n"), std::string_view(",,,;;;"),
                                 std::string_view("1 2\n\"\n"), std::string_view("-"), std::string_view("+"),
                                 std::string_view("1 .\n2 e5\n"), std::string_view("# \n1 2")}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(bytes)));
    const char* broken = run(bytes);
    EXPECT_EQ(broken, nullptr) << (broken != nullptr ? broken : "");
  }
}

}  // namespace
}  // namespace velkstan
