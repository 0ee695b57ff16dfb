// Bands in the light-curve library: the text reader's band column and the
// bands it keeps, and the joint search over the bands of one curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"
#include "support/cadences.hpp"

namespace velkstan::lightcurve {
namespace {

std::string errorOf(const std::string& text, const TextOptions& options) {
  try {
    readTextTable(text, "obs.csv", options);
  } catch (const ScanError& e) {
    return e.what();
  }
  return "";
}

// Band names as the field holds them (blanks trimmed), sorted in byte order
// whatever the order of the rows; an empty band skips its row; the bands
// kept drop and count the other rows, a kept band no row has included.
TEST(TextReaderBands, BandColumnAndTheBandsKept) {
  const std::string table = "time,mag,err,band\n1,10,0.1,r\n2,11,0.1,g\n3,12,0.1, r \n4,13,0.1,\n5,14,0.1,B\n6,15,0.1,i\n";
  struct Case {
    const char* band;
    std::vector<std::string> kept;
    std::vector<double> times;
    std::vector<std::string> names;
    std::vector<std::uint16_t> bandOf;
    std::size_t skipped, others;
  };
  const std::vector<Case> cases{
      {"band", {}, {1, 2, 3, 5, 6}, {"B", "g", "i", "r"}, {3, 1, 3, 0, 2}, 1, 0},
      {"BAND", {"r"}, {1, 3}, {"r"}, {0, 0}, 1, 3},
      {"4", {"r", "g", "x"}, {1, 2, 3}, {"g", "r"}, {1, 0, 1}, 1, 2},
      {"band", {"x"}, {}, {}, {}, 1, 5},
  };
  for (const Case& c : cases) {
    TextOptions o;
    o.band.given = c.band;
    o.bands = c.kept;
    const LightCurve curve = readTextTable(table, "obs.csv", o);
    EXPECT_EQ(curve.times, c.times) << c.band;
    EXPECT_EQ(curve.bandNames, c.names) << c.band;
    EXPECT_EQ(curve.bandOf, c.bandOf) << c.band;
    EXPECT_EQ(curve.rowsSkipped, c.skipped) << c.band;
    EXPECT_EQ(curve.rowsOtherBands, c.others) << c.band;
    EXPECT_EQ(curve.bandColumn, "band");
    EXPECT_EQ(curve.errors.size(), curve.times.size());
  }
  // The rows in another order give the bands in the same order.
  const LightCurve reversed =
      readTextTable("time mag band\n6 15 i\n5 14 B\n2 11 g\n1 10 r\n", "obs.csv", [] {
        TextOptions o;
        o.band.given = "band";
        return o;
      }());
  EXPECT_EQ(reversed.bandNames, (std::vector<std::string>{"B", "g", "i", "r"}));
  EXPECT_EQ(reversed.bandOf, (std::vector<std::uint16_t>{2, 0, 1, 3}));
}

// Without --band: a column named like a band column is noted, and taken
// when bands are asked for; a table without one asks for --band.
TEST(TextReaderBands, BandLikeColumnNotedOrTaken) {
  const std::string table = "time mag Filter\n1 10 r\n2 11 g\n";
  const LightCurve plain = readTextTable(table, "obs.csv", {});
  EXPECT_EQ(plain.bandLikeColumn, "Filter");
  EXPECT_TRUE(plain.bandOf.empty());
  for (const char* name : {"band", "FLT", "passband", "filter"}) {
    EXPECT_EQ(readTextTable(std::string("t v ") + name + "\n1 2 r\n", "obs.csv", {}).bandLikeColumn, name);
  }
  EXPECT_EQ(readTextTable("t v bandwidth\n1 2 3\n", "obs.csv", {}).bandLikeColumn, "");

  TextOptions kept;
  kept.bands = {"g"};
  const LightCurve g = readTextTable(table, "obs.csv", kept);
  EXPECT_EQ(g.bandColumn, "Filter");
  EXPECT_EQ(g.times, (std::vector<double>{2}));
  EXPECT_TRUE(g.bandLikeColumn.empty());

  TextOptions find;
  find.findBand = true;
  EXPECT_EQ(errorOf("time mag\n1 10\n2 11\n", find),
            "obs.csv has no column named band, filter, passband or flt to take the bands from: give --band COLUMN");
  EXPECT_EQ(errorOf("1 10\n2 11\n", kept),
            "obs.csv has no column named band, filter, passband or flt to take the bands from: give --band COLUMN");
  TextOptions beyond;
  beyond.band.given = "5";
  EXPECT_EQ(errorOf(table, beyond), "obs.csv has no column 5 for the band (it has 3 columns)");
}

constexpr double TWO_PI = 6.283185307179586;

struct Synthetic {
  const char* name;
  double mean, amplitude;
};

// A curve of the given bands, `perBand` observations each, a sine of
// `frequency` with each band's own mean and amplitude, and noise: on a
// time-domain survey's seasons, one band a night (bands are not taken
// together), or on a drift scan, every band within minutes of the others.
LightCurve bandedCurve(const std::vector<Synthetic>& bands, int perBand, double frequency, double noise,
                       std::uint64_t seed, velkstan::testing::Cadence cadence = velkstan::testing::Cadence::Seasons) {
  using velkstan::testing::Cadence;
  velkstan::testing::Draw draw(seed);
  const int nights = cadence == Cadence::Drift ? perBand : perBand * static_cast<int>(bands.size());
  const std::vector<double> times = velkstan::testing::cadenceTimes(cadence, nights, draw);
  LightCurve c;
  c.format = "text";
  c.bandColumn = "band";
  for (const Synthetic& b : bands) c.bandNames.push_back(b.name);  // already in byte order
  auto add = [&](double t, std::size_t b) {
    const double v = bands[b].mean + bands[b].amplitude * std::sin(TWO_PI * frequency * t) + noise * draw.normal();
    c.times.push_back(t);
    c.values.push_back(v);
    c.searchValues.push_back(static_cast<float>(v));
    c.bandOf.push_back(static_cast<std::uint16_t>(b));
  };
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (cadence != Cadence::Drift) {
      add(times[i], i % bands.size());
      continue;
    }
    for (std::size_t b = 0; b < bands.size(); ++b) add(times[i] + 0.0035 * static_cast<double>(b), b);
  }
  return c;
}

/// The rows of band `b` alone, as a curve of no band column.
LightCurve bandAlone(const LightCurve& c, std::uint16_t b) {
  LightCurve one;
  one.format = c.format;
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c.bandOf[i] != b) continue;
    one.times.push_back(c.times[i]);
    one.values.push_back(c.values[i]);
    one.searchValues.push_back(c.searchValues[i]);
  }
  return one;
}

ScanRequest gridRequest(bool multiband) {
  ScanRequest r;
  r.input = "survey.csv";
  r.grid.fmin = 0.1;
  r.grid.fmax = 5.0;
  r.processors = 2;
  r.multiband = multiband;
  return r;
}

// Five bands of a 0.61-day star on a survey's seasons, one band a night, 16
// nights each: alone no band finds the period (each is 0.001 c/d or more
// away, an alias), together they do, with each band's own best and its
// merit at the joint best reported.
TEST(MultibandScan, JointSearchFindsWhatNoBandFindsAlone) {
  const double frequency = 1.0 / 0.61;
  for (const std::uint64_t seed : {1u, 2u, 4u, 7u}) {
    const LightCurve curve = bandedCurve(
        {{"g", 16.5, 0.5}, {"i", 16.1, 0.3}, {"r", 16.2, 0.4}, {"u", 17.2, 0.6}, {"z", 16.05, 0.25}}, 16, frequency,
        0.15, seed);
    for (std::uint16_t b = 0; b < 5; ++b) {
      const ScanResult alone = scanCurve(bandAlone(curve, b), gridRequest(false));
      EXPECT_GT(std::fabs(static_cast<double>(alone.peaks.front().frequency) - frequency), 0.001)
          << "seed " << seed << ", band " << b;
    }
    const ScanResult joint = scanCurve(curve, gridRequest(true));
    EXPECT_NEAR(joint.peaks.front().frequency, frequency, 0.001) << "seed " << seed;
    ASSERT_EQ(joint.bands.size(), 5u);
    for (const BandResult& b : joint.bands) {
      EXPECT_TRUE(b.searched) << b.name;
      EXPECT_EQ(b.observations, 16u) << b.name;
      EXPECT_EQ(b.bins, 5) << b.name;
      EXPECT_GT(b.meritAtBest, 0.0f) << b.name;
      EXPECT_GT(b.bestMerit, 0.0f) << b.name;
    }
  }
  const LightCurve curve = bandedCurve(
      {{"g", 16.5, 0.5}, {"i", 16.1, 0.3}, {"r", 16.2, 0.4}, {"u", 17.2, 0.6}, {"z", 16.05, 0.25}}, 16, frequency,
      0.15, 1);
  const ScanResult joint = scanCurve(curve, gridRequest(true));
  EXPECT_EQ(joint.bands[0].name, "g");
  // The fold lines every band up: the phases are those of one curve folded from its earliest time.
  ASSERT_EQ(joint.phases.size(), curve.size());
  const double f = joint.peaks.front().frequency;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const double phase = std::fmod((joint.curve.times[i] - joint.curve.times.front()) * f, 1.0);
    EXPECT_NEAR(joint.phases[i], phase, 2e-3) << i;
  }
}

// One band searched jointly is the single-band search, bit for bit.
TEST(MultibandScan, OneBandIsTheSingleSearchBitForBit) {
  const LightCurve banded = bandedCurve({{"r", 16.2, 0.4}}, 60, 1.0 / 0.61, 0.1, 5);
  for (const BinChoice bins : {BinChoice{}, BinChoice{BinChoice::Rule::Fixed, 7}, BinChoice{BinChoice::Rule::Dialogue, 0}}) {
    ScanRequest one = gridRequest(true), plain = gridRequest(false);
    one.bins = plain.bins = bins;
    const ScanResult joint = scanCurve(banded, one);
    const ScanResult single = scanCurve(bandAlone(banded, 0), plain);
    EXPECT_EQ(joint.merits, single.merits);
    EXPECT_EQ(joint.phases, single.phases);
    EXPECT_EQ(joint.bins, single.bins);
    EXPECT_EQ(joint.binsReal, single.binsReal);
    ASSERT_EQ(joint.peaks.size(), single.peaks.size());
    for (std::size_t k = 0; k < joint.peaks.size(); ++k) {
      EXPECT_EQ(joint.peaks[k].frequency, single.peaks[k].frequency);
      EXPECT_EQ(joint.peaks[k].merit, single.peaks[k].merit);
      EXPECT_EQ(joint.peaks[k].label.text(), single.peaks[k].label.text());
    }
    ASSERT_EQ(joint.bands.size(), 1u);
    EXPECT_EQ(joint.bands[0].meritAtBest, joint.peaks.front().merit);
  }
}

// The false-alarm probabilities of a joint search: one band is the single
// search's, bit for bit; two bands get every peak's FAP from the joint
// maxima, the same on one processor and on several; the name draws them.
TEST(MultibandScan, FalseAlarmProbabilitiesOfTheJointSearch) {
  auto withFap = [](bool multiband, int processors) {
    ScanRequest r = gridRequest(multiband);
    r.permutations = 30;
    r.processors = processors;
    return r;
  };
  const LightCurve one = bandedCurve({{"r", 16.2, 0.4}}, 60, 1.0 / 0.61, 0.1, 5);
  const ScanResult joint = scanCurve(one, withFap(true, 2));
  const ScanResult single = scanCurve(bandAlone(one, 0), withFap(false, 2));
  ASSERT_TRUE(joint.significance && single.significance);
  EXPECT_EQ(joint.significance->curveSeed, single.significance->curveSeed);
  EXPECT_EQ(joint.significance->maxima, single.significance->maxima);
  EXPECT_EQ(joint.significance->fit.exponent, single.significance->fit.exponent);
  EXPECT_EQ(joint.significance->fit.location, single.significance->fit.location);
  EXPECT_EQ(joint.significance->fit.scale, single.significance->fit.scale);
  ASSERT_EQ(joint.significance->peaks.size(), single.significance->peaks.size());
  for (std::size_t k = 0; k < joint.significance->peaks.size(); ++k) {
    EXPECT_EQ(joint.significance->peaks[k].fap, single.significance->peaks[k].fap) << k;
  }

  // Two bands of different bins (20 observations: 5, 240: 8): the joint
  // merits' maxima, fitted on G^(1/8), every peak's FAP against its grid G.
  LightCurve uneven = bandedCurve({{"g", 16.5, 0.5}, {"r", 16.2, 0.4}}, 130, 1.0 / 0.61, 0.2, 8);
  for (std::size_t i = 0, g = 0; i < uneven.size(); ++i) {
    if (uneven.bandOf[i] == 0 && ++g > 20) {
      uneven.bandOf[i] = 1;
      uneven.searchValues[i] -= 0.3f;  // to r's mean
    }
  }
  ScanRequest asked = withFap(true, 1);
  const ScanResult a = scanCurve(uneven, asked);
  ASSERT_TRUE(a.significance);
  ASSERT_EQ(a.bands.size(), 2u);
  EXPECT_NE(a.bands[0].binsReal, a.bands[1].binsReal);
  EXPECT_EQ(a.significance->fit.exponent, std::max(a.bands[0].binsReal, a.bands[1].binsReal));
  EXPECT_EQ(a.significance->maxima.size(), 30u);
  ASSERT_EQ(a.significance->peaks.size(), a.peaks.size());
  for (std::size_t k = 0; k < a.peaks.size(); ++k) EXPECT_EQ(a.significance->peaks[k].merit, a.peaks[k].gridMerit);
  EXPECT_LT(a.significance->peaks.front().fap, 0.05);
  asked.processors = 4;
  const ScanResult b = scanCurve(uneven, asked);
  EXPECT_EQ(b.significance->maxima, a.significance->maxima);
  asked.input = "other.csv";
  EXPECT_NE(scanCurve(uneven, asked).significance->maxima, a.significance->maxima);
}

// A band too sparse or flat is left out and counted with its reason; with
// every band left out the search fails saying why.
TEST(MultibandScan, BandsLeftOutAreCountedWithTheirReason) {
  LightCurve curve = bandedCurve({{"g", 16.5, 0.5}, {"r", 16.2, 0.4}}, 40, 1.0 / 0.61, 0.05, 3);
  curve.bandNames = {"g", "r", "u", "z"};
  for (const double t : {1.0, 2.0, 3.0}) {  // u: one observation; z: two of one value
    const std::uint16_t band = t == 1.0 ? 2 : 3;
    curve.times.push_back(t);
    curve.values.push_back(15.0);
    curve.searchValues.push_back(15.0f);
    curve.bandOf.push_back(band);
  }
  const ScanResult r = scanCurve(curve, gridRequest(true));
  ASSERT_EQ(r.bands.size(), 4u);
  EXPECT_TRUE(r.bands[0].searched);
  EXPECT_TRUE(r.bands[1].searched);
  EXPECT_FALSE(r.bands[2].searched);
  EXPECT_EQ(r.bands[2].observations, 1u);
  EXPECT_EQ(r.bands[2].leftOut, "fewer than 2 observations");
  EXPECT_EQ(r.bands[3].leftOut, "all values equal");
  EXPECT_EQ(r.phases.size(), curve.size());
  EXPECT_EQ(r.bands[0].observations + r.bands[1].observations + 3, curve.size());

  LightCurve flat;
  flat.bandNames = {"g", "r"};
  flat.times = {1, 2, 3};
  flat.values = {5, 5, 6};
  flat.searchValues = {5, 5, 6};
  flat.bandOf = {0, 0, 1};
  const ScanOutcome none = [&] {
    ScanOutcome o;
    try {
      o.result = scanCurve(flat, gridRequest(true));
    } catch (const ScanError& e) {
      o.error = e.what();
      o.exitStatus = e.exitStatus();
    }
    return o;
  }();
  EXPECT_EQ(none.error, "survey.csv: no band can be searched: g (all values equal), r (fewer than 2 observations)");
  EXPECT_EQ(none.exitStatus, 1);
}

// Several bands need a joint search; a joint search needs bands.
TEST(MultibandScan, RefusedCombinations) {
  const LightCurve two = bandedCurve({{"g", 16.5, 0.5}, {"r", 16.2, 0.4}}, 20, 1.6, 0.05, 1);
  struct Case {
    LightCurve curve;
    bool multiband;
    int permutations;
    std::string error;
  };
  LightCurve plain = bandAlone(two, 0);
  const std::vector<Case> cases{
      {two, false, 0,
       "survey.csv: the band column band holds 2 bands (g, r), whose values are not comparable: give --multiband to "
       "search them together or name one band with --bands"},
      {plain, true, 0, "survey.csv: a joint search over bands needs the band of every observation: give --band COLUMN"},
  };
  for (const Case& c : cases) {
    ScanRequest r = gridRequest(c.multiband);
    r.permutations = c.permutations;
    try {
      scanCurve(c.curve, r);
      ADD_FAILURE() << "accepted: " << c.error;
    } catch (const ScanError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
      EXPECT_EQ(e.exitStatus(), 2);
    }
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
