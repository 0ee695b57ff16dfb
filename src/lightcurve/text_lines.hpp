// The lines of a text and their blanks, as the light-curve table and the
// batch's list of curves read them. Internal to the light-curve library.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkstan::lightcurve::detail {

/// A blank is a space or a tab.
inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

/// The text without its leading and trailing blanks.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

/// Walks the lines of a buffer: each call gives the next line without its
/// end (LF, CR or CR LF); a last line without an end is a line too.
class LineCursor {
 public:
  explicit LineCursor(std::string_view bytes) : bytes_(bytes) {}
  bool next(std::string_view& line) {
    if (pos_ >= bytes_.size()) return false;
    const std::size_t end = bytes_.find_first_of("\r\n", pos_);
    ++number_;
    if (end == std::string_view::npos) {
      line = bytes_.substr(pos_);
      pos_ = bytes_.size();
      return true;
    }
    line = bytes_.substr(pos_, end - pos_);
    pos_ = end + 1;
    if (bytes_[end] == '\r' && pos_ < bytes_.size() && bytes_[pos_] == '\n') ++pos_;
    return true;
  }
  /// The 1-based number of the line last given.
  std::size_t number() const { return number_; }
  /// Where the next line starts.
  std::size_t position() const { return pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
};

}  // namespace velkstan::lightcurve::detail
