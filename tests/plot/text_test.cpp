#include "plot/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace velkstan::plot {
namespace {

// The expected strings are the exact decimal values of the binary doubles
// rounded half to even (to_chars' rule), worked out by hand: 0.125 is a tie.
TEST(Text, CoordinatesDropTrailingZerosAndNegativeZero) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {12.5, 2, "12.5"},   {3.0, 2, "3"},          {-0.001, 2, "0"},      {-0.0, 2, "0"},
      {0.125, 2, "0.12"},  {0.375, 2, "0.38"},     {-2.5, 2, "-2.5"},     {799.999, 2, "800"},
      {1e12, 2, "1000000000"}, {-1e12, 2, "-1000000000"}, {nan, 2, "0"}, {123.456, 0, "123"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string out;
    appendCoordinate(out, cases[i].value, cases[i].decimals);
    EXPECT_EQ(out, cases[i].expected);
  }
}

TEST(Text, NumberFormats) {
  const double inf = std::numeric_limits<double>::infinity();
  auto run = [](auto f) {
    std::string out;
    f(out);
    return out;
  };
  EXPECT_EQ(run([](std::string& s) { appendFixed(s, 1.43, 7); }), "1.4300000");
  EXPECT_EQ(run([](std::string& s) { appendFixed(s, -0.5, 0); }), "-0");
  EXPECT_EQ(run([&](std::string& s) { appendFixed(s, -inf, 3); }), "-inf");
  EXPECT_EQ(run([](std::string& s) { appendSignificant(s, 1.0 / 1.43, 7); }), "0.6993007");
  EXPECT_EQ(run([](std::string& s) { appendSignificant(s, 1.977318e-3, 4); }), "0.001977");
  EXPECT_EQ(run([](std::string& s) { appendSignificant(s, 3.6e-5, 4); }), "3.6e-05");
  EXPECT_EQ(run([](std::string& s) { appendScientific(s, 1.977318e-3, 3); }), "1.977e-03");
  EXPECT_EQ(run([](std::string& s) { appendShortest(s, 2460000.24052); }), "2460000.24052");
  EXPECT_EQ(run([](std::string& s) { appendShortest(s, 0.1 + 0.2); }), "0.30000000000000004");
}

// Markup characters become entities; what XML 1.0 cannot hold (bytes that are
// not UTF-8, C0 controls but tab and line feed) becomes U+FFFD, one per byte.
TEST(Text, EscapingKeepsDocumentsWellFormed) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
      {"\"q\" 'a'", "&quot;q&quot; &#39;a&#39;"},
      {"tab\tline\n", "tab\tline\n"},
      {std::string("nul\0x", 5), "nul" + R + "x"},
      {"\x01\x1f\x7f", R + R + R},
      {"caf\xC3\xA9", "caf\xC3\xA9"},              // two-byte sequence kept
      {"\xE2\x82\xAC\xF0\x9F\x8C\x9F", "\xE2\x82\xAC\xF0\x9F\x8C\x9F"},  // three and four bytes
      {"\xff", R},                                  // never a lead byte
      {"\x80", R},                                  // a lone continuation byte
      {"\xC0\xAF", R + R},                          // overlong '/'
      {"\xE2\x82", R + R},                          // truncated at the end
      {"\xED\xA0\x80", R + R + R},                  // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {"\xEF\xBF\xBE", R + R + R},                  // U+FFFE, not an XML character
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    std::string out;
    appendEscaped(out, cases[i].input);
    EXPECT_EQ(out, cases[i].expected);
  }
}

TEST(Text, PercentEncodingKeepsUnreservedAndSlash) {
  std::string out;
  appendPercentEncoded(out, "a b/c#1.svg");
  EXPECT_EQ(out, "a%20b/c%231.svg");
  out.clear();
  appendPercentEncoded(out, "x-y_z~1.svg?&%\"\xC3\xA9");
  EXPECT_EQ(out, "x-y_z~1.svg%3F%26%25%22%C3%A9");
}

}  // namespace
}  // namespace velkstan::plot
