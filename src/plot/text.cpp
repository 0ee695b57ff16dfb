/*
 * Turns numbers and strings into output text by appending to a string the caller owns, so one
 * buffer can collect a whole document. The number writers format into a local stack buffer with
 * std::to_chars and append the result; apart from coordinates, non-finite values are diverted to
 * fixed words first. Coordinates are forced into a finite range instead, then shortened. The two
 * string writers work byte by byte, one validating UTF-8 as it goes. No state is kept between
 * calls.
 */
#include "plot/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace velkstan::plot {

namespace {

// 1e9 in fixed notation with 17 decimals needs 28 characters; 128 is ample
// for every format written here.
constexpr int BUFFER = 128;

void appendNonFinite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
  } else {
    out += value < 0 ? "-inf" : "inf";
  }
}

// Looks only from `start` on, so a point in text appended earlier doesn't count. Without a point
// nothing is removed, otherwise "100" would shrink to "1"; the point also stops the zero loop.
void dropTrailingZeros(std::string& out, std::size_t start) {
  if (out.find('.', start) == std::string::npos) return;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
}

}  // namespace

void appendCoordinate(std::string& out, double value, int decimals) {
  constexpr double LIMIT = 1e9;
  // The negated comparison is also true for NaN, which becomes 0; negative infinity becomes -1e9.
  if (!(value >= -LIMIT)) value = std::isnan(value) ? 0.0 : -LIMIT;
  if (value > LIMIT) value = LIMIT;
  char buffer[BUFFER];
  auto [end, ec] = std::to_chars(buffer, buffer + BUFFER, value, std::chars_format::fixed, decimals);
  (void)ec;
  std::size_t start = out.size();
  out.append(buffer, end);
  dropTrailingZeros(out, start);
  // Runs after the zeros are dropped: -0.001 with 2 decimals goes "-0.00", "-0", "0". Comparing
  // through to the end leaves "-0.5" its sign.
  if (out.compare(start, std::string::npos, "-0") == 0) out.erase(start, 1);
}

void appendFixed(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return appendNonFinite(out, value);
  char buffer[BUFFER];
  // A fixed-notation value beyond 1e100 would not fit; written as %g instead.
  if (std::fabs(value) >= 1e100) return appendSignificant(out, value, 17);
  auto [end, ec] = std::to_chars(buffer, buffer + BUFFER, value, std::chars_format::fixed, decimals);
  (void)ec;
  out.append(buffer, end);
}

void appendSignificant(std::string& out, double value, int digits) {
  if (!std::isfinite(value)) return appendNonFinite(out, value);
  char buffer[BUFFER];
  auto [end, ec] = std::to_chars(buffer, buffer + BUFFER, value, std::chars_format::general, digits);
  (void)ec;
  out.append(buffer, end);
}

void appendScientific(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) return appendNonFinite(out, value);
  char buffer[BUFFER];
  auto [end, ec] = std::to_chars(buffer, buffer + BUFFER, value, std::chars_format::scientific, decimals);
  (void)ec;
  out.append(buffer, end);
}

// Without a precision argument, std::to_chars itself picks the fewest digits that round-trip.
void appendShortest(std::string& out, double value) {
  if (!std::isfinite(value)) return appendNonFinite(out, value);
  char buffer[BUFFER];
  auto [end, ec] = std::to_chars(buffer, buffer + BUFFER, value);
  (void)ec;
  out.append(buffer, end);
}

void appendEscaped(std::string& out, std::string_view text) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        case '\t':
        case '\n': out += static_cast<char>(byte); break;
        default:
          // Carriage return lands here too, so a CRLF ending yields U+FFFD before its line feed.
          if (byte < 0x20 || byte == 0x7F) {
            out += REPLACEMENT;
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // A UTF-8 sequence: its length from the lead byte, its continuation bytes
    // 10xxxxxx, no overlong form, no surrogate, nothing above U+10FFFF.
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    // Length 0 is a stray continuation byte; C0 and C1 could only start overlong forms. The size
    // test keeps the loop below from reading past the end.
    bool valid = length != 0 && byte <= 0xF4 && byte >= 0xC2 && i + length <= text.size();
    std::uint32_t code = 0;
    if (valid) {
      // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3, 4. E2 82 AC
      // accumulates 0x2, 0x82, 0x20AC.
      code = byte & (0x7Fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        code = (code << 6) | (next & 0x3Fu);
      }
    }
    // Indexed by length: E0 80 AF decodes to 0x2F, below 0x800, so it is refused as overlong.
    static constexpr std::uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < SMALLEST[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
                  code == 0xFFFE || code == 0xFFFF)) {
      valid = false;
    }
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += REPLACEMENT;
      // Advancing a single byte lets decoding resume at the next valid character: E2 82 41 gives
      // two U+FFFD, then "A".
      ++i;
    }
  }
}

void appendPercentEncoded(std::string& out, std::string_view link) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char c : link) {
    // Unsigned, so that bytes from 0x80 up give table indices of 0 to 15 below even where char is
    // signed.
    auto byte = static_cast<unsigned char>(c);
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
}

}  // namespace velkstan::plot
