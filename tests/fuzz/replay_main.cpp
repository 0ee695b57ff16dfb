// Runs LLVMFuzzerTestOneInput on saved inputs without libFuzzer, so that a
// crash input or the corpus can be replayed under gcc and the sanitizers:
//   free_format_replay FILE_OR_DIRECTORY...
// A directory's regular files are run in name order. Exit status 0 when every
// input passed (a broken rule aborts), 2 when no input was given or found.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool runFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "free_format_replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::fprintf(stderr, "free_format_replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    std::vector<std::filesystem::path> paths;
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) paths.push_back(entry.path());
      }
      std::sort(paths.begin(), paths.end());
    } else {
      paths.push_back(arg);
    }
    for (const auto& path : paths) {
      if (!runFile(path)) return 2;
      ++count;
    }
  }
  if (count == 0) {
    std::fprintf(stderr, "usage: free_format_replay FILE_OR_DIRECTORY...\n");
    return 2;
  }
  std::printf("free_format_replay: %zu inputs passed\n", count);
  return 0;
}
