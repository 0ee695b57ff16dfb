// The names of an object's files: never a path, never hidden, one name for
// one identifier, and within what a file system takes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scantool/outputs.hpp"

namespace velkstan::lightcurve {
namespace {

TEST(ObjectStem, HostileIdentifiersStayOneFileNameInTheDirectory) {
  struct Case {
    std::string id, stem;
  };
  // A percent sign is itself escaped, so "%2F" becomes "%252F" and can't collide with the escape
  // of a slash; likewise "%empty" stays apart from the empty identifier. A dot is escaped only in
  // front: ".." gives "%2E.", while "a." is unchanged. The explicit length 3 keeps the NUL byte
  // inside the string.
  const std::vector<Case> cases{
      {"V1234+56", "V1234+56"},     {"J0.5-1_a", "J0.5-1_a"},  {"../x", "%2E.%2Fx"},  {"", "%empty"},
      {".", "%2E"},                 {"..", "%2E."},            {"a/b", "a%2Fb"},      {"%2F", "%252F"},
      {"a b", "a%20b"},             {"\xFF\xFE", "%FF%FE"},    {"~", "%7E"},          {std::string("a\0b", 3), "a%00b"},
      {"a.", "a."},                 {"-", "-"},                {"x\\y", "x%5Cy"},     {"%empty", "%25empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(objectStem(c.id), c.stem) << c.id;
}

TEST(ObjectStem, LongIdentifiersAreCutWithAHashAndStayDistinct) {
  const std::string a300(300, 'a');
  const std::string a299(299, 'a');
  const std::string slashes(200, '/');  // every byte escaped: a cut must not split a %XX
  std::set<std::string> stems;
  // The two runs of 'a' agree up to any cut, so only the hash can separate them; the runs of 'b'
  // sit exactly at the limit and one byte past it.
  for (const std::string& id : {a300, a299, slashes, std::string(OBJECT_STEM_LIMIT, 'b'),
                                std::string(OBJECT_STEM_LIMIT + 1, 'b')}) {
    const std::string stem = objectStem(id);
    SCOPED_TRACE(stem);
    EXPECT_LE(stem.size(), OBJECT_STEM_LIMIT);
    stems.insert(stem);
  }
  EXPECT_EQ(stems.size(), 5u);
  const std::string cut = objectStem(slashes);
  EXPECT_EQ(cut.substr(0, 6), "%2F%2F");
  // A '~' in an identifier is written %7E, so the first one found here starts the hash suffix.
  const std::size_t tilde = cut.find('~');
  ASSERT_NE(tilde, std::string::npos);
  // The '~' and 16 characters of hash.
  EXPECT_EQ(cut.size() - tilde, 17u);
  EXPECT_EQ(tilde % 3, 0u);  // whole %2F triples before the hash
  EXPECT_EQ(objectStem(std::string(OBJECT_STEM_LIMIT, 'b')), std::string(OBJECT_STEM_LIMIT, 'b'));
}

TEST(ObjectStem, EveryByteGivesADistinctSafeName) {
  std::set<std::string> stems;
  for (int c = 0; c < 256; ++c) {
    // Each byte is tried in front and after an "x", because a dot is treated differently in the
    // two places.
    for (const std::string& id : {std::string(1, static_cast<char>(c)), "x" + std::string(1, static_cast<char>(c))}) {
      const std::string stem = objectStem(id);
      EXPECT_EQ(stem.find('/'), std::string::npos);
      EXPECT_NE(stem.front(), '.');
      // insert() reports false for a stem already seen, so two identifiers sharing a name fail
      // here.
      EXPECT_TRUE(stems.insert(stem).second) << stem;
    }
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
