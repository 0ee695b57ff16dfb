// The library's sentences hold the settings they name, and each face words
// them in its own names: velkstan-scan's options here, the API's fields and
// Python's keywords in their own tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lightcurve/grid.hpp"
#include "lightcurve/message.hpp"
#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {
namespace {

std::string_view plainName(Parameter p) {
  switch (p) {
    case Parameter::Df: return "<df>";
    case Parameter::Oversample: return "<oversample>";
    case Parameter::MaxPoints: return "<max points>";
    case Parameter::Peaks: return "<peaks>";
    case Parameter::Fmin: return "<fmin>";
    case Parameter::Pmax: return "<pmax>";
    default: return "<other>";
  }
}

TEST(Sentences, TextAroundTheParametersIsNeverParsed) {
  // A quoted value or file name that looks like an option or a placeholder stays as it was.
  const Sentence s = "obs {0} --df.csv: " + (Sentence(Parameter::Df) + " must be positive, not \"--df\"");
  EXPECT_EQ(s.render(optionName), "obs {0} --df.csv: --df must be positive, not \"--df\"");
  EXPECT_EQ(s.render(plainName), "obs {0} --df.csv: <df> must be positive, not \"--df\"");
}

// Each usage error of the grid and the request: the sentence in velkstan-scan's
// options (what() and its e2e tests) and in another face's names.
TEST(Sentences, UsageErrorsNameTheirParametersInEachFacesNames) {
  struct Case {
    const char* what;
    GridOptions grid;
    std::size_t peaks;
    const char* inOptions;
    const char* inOtherNames;
  };
  GridOptions both;
  both.fmin = 0.1;
  both.df = 0.01;
  both.oversample = 3;
  GridOptions range;
  range.fmin = 0.1;
  range.pmax = 5;
  GridOptions tooMany;
  tooMany.fmin = 0.1;
  tooMany.fmax = 3;
  tooMany.df = 1e-7;
  GridOptions zeroPoints;
  zeroPoints.maxPoints = 0;
  const std::vector<Case> cases = {
      {"step twice", both, 5, "give either --df or --oversample, not both", "give either <df> or <oversample>, not both"},
      {"lower end twice", range, 5, "give the lower end of the range either as --fmin or as --pmax, not both",
       "give the lower end of the range either as <fmin> or as <pmax>, not both"},
      {"grid too large", tooMany, 5, "use a larger --df or a smaller --oversample, or raise --max-points",
       "use a larger <df> or a smaller <oversample>, or raise <max points>"},
      {"no points", zeroPoints, 5, "--max-points must be at least 1", "<max points> must be at least 1"},
      {"no peaks", {}, 0, "--peaks must be at least 1", "<peaks> must be at least 1"},
      {"too many peaks", {}, 101, "--peaks must be at most 100, not 101", "<peaks> must be at most 100, not 101"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      ScanRequest request;
      request.peaks = c.peaks;
      checkRequest(request);
      (void)planGrid(c.grid, 10.0);
      ADD_FAILURE() << "no error";
    } catch (const ScanError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Usage);
      EXPECT_NE(std::string(e.what()).find(c.inOptions), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()), e.sentence().render(optionName));
      const std::string other = e.sentence().render(plainName);
      EXPECT_NE(other.find(c.inOtherNames), std::string::npos) << other;
      EXPECT_EQ(other.find("--"), std::string::npos) << other;
    }
  }
}

}  // namespace
}  // namespace velkstan::lightcurve

namespace velkstan::lightcurve {
namespace {

// One rule for every face's delimiter: the names and the refusals.
TEST(DelimiterNames, EveryNameAndEveryRefusal) {
  struct Case {
    const char* given;
    std::optional<char> named;
  };
  const std::vector<Case> names = {
      {"comma", ','}, {",", ','},   {"semicolon", ';'}, {";", ';'},          {"tab", '\t'},   {"\\t", '\t'},
      {"\t", '\t'},   {"space", ' '}, {"blank", ' '},    {"whitespace", ' '}, {" ", ' '},      {"|", '|'},
      {"pipe", std::nullopt}, {"ab", std::nullopt},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(delimiterNamed(c.given), c.named);
  }
  struct Refusal {
    const char* given;
    const char* inOptions;
  };
  const std::vector<Refusal> refusals = {
      {"#", "--delimiter: '#' cannot be a delimiter, as it starts a comment"},
      {"%", "--delimiter: '%' cannot be a delimiter, as it starts a comment"},
      {"\"", "--delimiter: '\"' cannot be a delimiter, as it quotes a field"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.given);
    try {
      (void)delimiterNamed(r.given);
      ADD_FAILURE() << "not refused";
    } catch (const ScanError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Usage);
      EXPECT_EQ(std::string(e.what()), r.inOptions);
    }
  }
}

// Both readers look a column up alike: digits by number inside the table's
// columns when known, else by name, exactly before ignoring case.
TEST(ColumnLookups, ByNumberInRangeThenByNameExactThenCaseBlind) {
  using Outcome = ColumnLookup::Outcome;
  const std::vector<std::string> names = {"time", "MAG", "mag", "Err"};
  struct Case {
    const char* given;
    std::size_t columns;
    Outcome outcome;
    std::size_t index;
  };
  const std::vector<Case> cases = {
      {"1", 4, Outcome::Found, 0},
      {"4", 4, Outcome::Found, 3},
      {"5", 4, Outcome::BeyondTable, 0},
      {"0", 4, Outcome::NotANumber, 0},
      {"99999999999999999999999", 4, Outcome::BeyondTable, 0},
      {"7", 0, Outcome::Found, 6},  // the table's width not yet known
      {"mag", 4, Outcome::Found, 2},  // the exact name before the case-blind one
      {"Mag", 4, Outcome::Found, 1},
      {"err", 4, Outcome::Found, 3},
      {"flux", 4, Outcome::NoSuchName, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const ColumnLookup found = lookUpColumn(c.given, names, c.columns);
    EXPECT_EQ(found.outcome, c.outcome);
    if (c.outcome == Outcome::Found) {
      EXPECT_EQ(found.index, c.index);
    }
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
