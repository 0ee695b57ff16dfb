// A fresh temporary directory for a test, removed with its contents at the
// end, and whole-file reads and writes: what every test that touches real
// files shares.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace velkstan::testing {

/// The whole content of a file ("" when it cannot be read).
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

/// Replaces a file with exactly these bytes.
inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// The names of the entries of a directory, in the order the system lists them.
inline std::vector<std::string> entriesOf(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

/// A fresh directory made with mkdtemp, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velkstan-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) {
      // Read-only entries made by a test must not keep the tree alive.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// Lets every user create files here (for a child run as another user).
  void allowEveryone() const { ::chmod(path_.c_str(), 0777); }

  const std::filesystem::path& path() const { return path_; }
  std::string root() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  /// The full name of an entry, as a string for the system's calls.
  std::string file(std::string_view name) const { return (path_ / std::string(name)).string(); }

  void write(const std::string& name, std::string_view bytes) const { writeFile(path_ / name, bytes); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }
  std::string read(const std::string& name) const { return readFile(path_ / name); }
  static std::string readFile(const std::filesystem::path& p) { return testing::readFile(p); }

 private:
  std::filesystem::path path_;
};

}  // namespace velkstan::testing
