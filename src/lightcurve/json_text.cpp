/*
 * Encodes arbitrary bytes as text for a JSON string and decodes them again. The encoder advances
 * by the length utf8Length reports, copying valid sequences and escaping the rest, while the
 * decoder undoes those escapes in one left-to-right scan.
 */
#include "lightcurve/json_text.hpp"

namespace velkstan::lightcurve {
namespace {

/// The length of the UTF-8 sequence that starts `text` (the shortest form of
/// a scalar value: no overlong form, no surrogate, nothing above U+10FFFF),
/// or 0 when its first byte starts none.
std::size_t utf8Length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off by the end of the text gives 0 without a read
  // past it.
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

// Takes upper-case digits only, as jsonText writes them, so \xb5 is left as four plain characters.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string jsonText(std::string_view bytes) {
  std::string s;
  s.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = utf8Length(bytes);
    if (length == 0) {
      static constexpr char HEX[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(bytes.front());
      s += "\\x";
      s += HEX[byte >> 4];
      s += HEX[byte & 0xF];
    } else if (bytes.front() == '\\') {
      s += "\\\\";
    } else {
      s.append(bytes.substr(0, length));
    }
    // A bad byte is dropped alone, so the next one may still start a sequence: E2 41 becomes \xE2
    // and then A.
    bytes.remove_prefix(length == 0 ? 1 : length);
  }
  return s;
}

std::string bytesOfJsonText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Pairs are consumed before \x is looked for: \\x41 gives a backslash and x41, not the byte
    // 41.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      s += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
               hexDigit(text[i + 3]) >= 0) {
      // For \xB5 this is 11 * 16 + 5 = 181.
      s += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
      i += 3;
    } else {
      s += text[i];
    }
  }
  return s;
}

}  // namespace velkstan::lightcurve
