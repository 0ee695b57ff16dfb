// Bytes as JSON text: valid UTF-8 kept, every other byte \xNN, a backslash
// doubled; and back to the very bytes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "lightcurve/json_text.hpp"

namespace velkstan::lightcurve {
namespace {

TEST(JsonText, EscapesWhatIsNotUtf8AndReadsBack) {
  const struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"plain.dat", "plain.dat"},
      {"flux_\xC2\xB5Jy", "flux_\xC2\xB5Jy"},                // U+00B5 in UTF-8
      {"flux_\xB5Jy", "flux_\\xB5Jy"},                       // the same in Latin-1
      {"\xE2\x82\xAC \xF0\x9D\x84\x9E", "\xE2\x82\xAC \xF0\x9D\x84\x9E"},  // three and four bytes
      {"a\\b", "a\\\\b"},
      {"a\\xFFb", "a\\\\xFFb"},                               // text that looks like an escape
      {"\xC0\x80", "\\xC0\\x80"},                            // an overlong NUL
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},                   // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},          // above U+10FFFF
      {"\xF5", "\\xF5"},
      {"\xE2\x82", "\\xE2\\x82"},                            // cut short at the end
      {"\xE2\x82x", "\\xE2\\x82x"},                          // cut short before ASCII
      {"\x80\xBF", "\\x80\\xBF"},                            // continuation bytes alone
      {std::string("tab\tnul\0end", 11), std::string("tab\tnul\0end", 11)},  // JSON escapes these itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = jsonText(c.bytes);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(bytesOfJsonText(text), c.bytes);
    const std::string dumped = nlohmann::json(text).dump();
    EXPECT_EQ(nlohmann::json::parse(dumped).get<std::string>(), text);
  }
}

TEST(JsonText, ReadingBackKeepsWhatIsNoEscape) {
  // A lone or unfinished backslash, lower-case or non-hex digits: kept as they are.
  for (const std::string text : {"a\\", "\\x4", "\\xff", "\\xG0", "\\q"}) {
    EXPECT_EQ(bytesOfJsonText(text), text) << text;
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
