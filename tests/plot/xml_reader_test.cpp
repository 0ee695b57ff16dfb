// The tests' XML reader must reject what a browser's XML parser rejects, or
// the well-formedness checks of the pictures would prove nothing.
#include "plot/xml_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkstan::plot::test {
namespace {

TEST(XmlReader, RejectsMalformedDocuments) {
  // `&nbsp;` is refused because XML predefines only lt, gt, amp, apos and quot; `]]>` may not
  // stand in character data, and byte 0xff never occurs in UTF-8.
  const std::string cases[] = {
      "",
      "<a>",
      "<a></b>",
      "<a><b></a></b>",
      "<a x=1/>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=\"1\"y=\"2\"/>",
      "<a x=\"<\"/>",
      "<a>&nbsp;</a>",
      "<a>&amp</a>",
      "<a>&#0;</a>",
      "<a>]]></a>",
      "<a/><b/>",
      "<a/>text",
      "<a>\x01</a>",
      "<a>\xff</a>",
      "<a><!-- x -- y --></a>",
      "<a><![CDATA[x</a>",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index counts from 0, so a case inserted above shifts the later numbers.
    SCOPED_TRACE(i);
    EXPECT_THROW(parseXml(cases[i]), std::runtime_error);
  }
}

TEST(XmlReader, ReadsTreeAttributesAndText) {
  XmlElement root = parseXml(
      "<?xml version=\"1.0\"?>\n<!-- c --><svg a='1' class=\"p q\"><g id=\"x\"><text>a &lt; b&#x41;</text></g>"
      "<style><![CDATA[.a{}]]></style></svg>\n");
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.get("a"), "1");
  EXPECT_TRUE(root.hasClass("q"));
  // Classes match as whole space-separated words: "p q" holds p and q.
  EXPECT_FALSE(root.hasClass("pq"));
  // Stops here on null, since byId's result is dereferenced next.
  ASSERT_NE(root.byId("x"), nullptr);
  EXPECT_EQ(root.byId("x")->children.at(0).text, "a < b?");
  // Child 1 is style, after g; the CDATA markers are not part of its text.
  EXPECT_EQ(root.children.at(1).text, ".a{}");
}

}  // namespace
}  // namespace velkstan::plot::test
