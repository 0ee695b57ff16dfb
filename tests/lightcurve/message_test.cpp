// The library's sentences hold the settings they name, and each face words
// them in its own names: velkstan-scan's options here, the API's fields and
// Python's keywords in their own tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lightcurve/grid.hpp"
#include "lightcurve/message.hpp"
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
