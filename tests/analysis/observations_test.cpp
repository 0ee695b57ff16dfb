// Loading the observations: pairs counted from the data file (a trailing
// time is not a pair; a slash fills the table with zero pairs; numbers after
// the 2048th are not read), and the preparation of the scan.
#include <gtest/gtest.h>

#include <memory>
#include <cstring>
#include <string>

#include "analysis/observations.hpp"
#include "support/failures.hpp"
#include "support/fake_host.hpp"

namespace velkstan {
namespace {

using velkstan::testing::failureCode;

using velkstan::testing::FakeHost;


std::unique_ptr<WorkingSet> load(const std::string& bytes) {
  FakeHost host;
  host.files["obs.dat"].bytes = bytes;
  TextIo io(host, "");
  auto ws = std::make_unique<WorkingSet>();
  std::string name = "obs.dat";
  name.resize(NAME_LENGTH, ' ');
  std::memcpy(ws->dataFileName, name.data(), NAME_LENGTH);
  loadObservations(io, *ws);
  return ws;
}

std::string numbers(int count, const char* separator) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += std::to_string(i) + separator;
  return s;
}

TEST(Loading, PairsCounted) {
  struct Case {
    std::string bytes;
    Integer pairs;
  };
  const Case cases[] = {
      {"", 0},
      {"\r\n  \r\n", 0},
      {"7", 0},                                // a single number is no pair
      {"1 2\r\n3", 1},                         // the trailing time is not counted
      {"1 2\r\n3 4", 2},                       // a last line without its line end
      {"1 2\r\n3 4\r\n\x1A" "5 6\r\n", 2},     // nothing after Ctrl-Z is read
      {"1\r\n2\r\n3\r\n4\r\n", 2},             // a pair split over lines
      {numbers(2047, " "), 1023},
      {numbers(2048, "\r\n"), 1024},
      {numbers(2100, " "), 1024},              // the rest is ignored, no failure
      {numbers(10, " ") + "/ 11 12", 1024},    // a slash: the remaining pairs are zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    EXPECT_EQ(load(c.bytes)->observations.observationCount, c.pairs);
  }
}

TEST(Loading, SlashLeavesZeroPairsAndLayoutDoesNotMatter) {
  auto slashed = load(numbers(10, " ") + "/\r\n");
  const ObservationTable& t = slashed->observations;
  EXPECT_EQ(t.times[5], 9.0f);
  EXPECT_EQ(t.values[5], 10.0f);
  for (Integer i = 6; i <= MAX_OBSERVATIONS; ++i) {
    ASSERT_EQ(t.times[i], 0.0f);
    ASSERT_EQ(t.values[i], 0.0f);
  }
  auto oneLine = load(numbers(40, " ") + "\r\n");
  auto perLine = load(numbers(40, "\r\n"));
  for (Integer i = 1; i <= 20; ++i) {
    EXPECT_EQ(oneLine->observations.times[i], perLine->observations.times[i]);
    EXPECT_EQ(oneLine->observations.values[i], perLine->observations.values[i]);
  }
}

TEST(Preparation, MeritFactorAndClearedPhases) {
  auto ws = std::make_unique<WorkingSet>();
  ws->observations.observationCount = 4;
  for (Integer i = 1; i <= 5; ++i) ws->best.phases[i] = 0.5f;
  prepareAnalysis(*ws);
  EXPECT_EQ(ws->meritFactor, 0.0625f);
  EXPECT_EQ(ws->best.phases[4], 0.0f);
  EXPECT_EQ(ws->best.phases[5], 0.5f);  // only entries 1..N
  EXPECT_EQ(ws->best.rule.merit, 0.0f);

  auto empty = std::make_unique<WorkingSet>();
  EXPECT_EQ(failureCode([&] { prepareAnalysis(*empty); }), 2100);  // 1 / 0 for an empty file
}

}  // namespace
}  // namespace velkstan
