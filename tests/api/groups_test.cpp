// velkstan::searchGroups through the public header: a long-format table of
// several objects, rows interleaved and shuffled, gives per object exactly
// what velkstan::search gives for that object's rows alone; a failing object
// keeps its error in its entry; the thread count changes nothing; what no
// object could be searched under is refused for the whole call.
#include <velkstan/velkstan.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkstan {
namespace {

std::uint32_t bitsOf(float x) { return std::bit_cast<std::uint32_t>(x); }
std::uint64_t bitsOf(double x) { return std::bit_cast<std::uint64_t>(x); }

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

/// A table of long-format rows; `object` is each row's object by number.
struct Rows {
  std::vector<int> object;
  std::vector<double> times, values, errors;
  std::vector<std::string> bands;

  void add(int o, double t, double v, double e, std::string band = "") {
    object.push_back(o);
    times.push_back(t);
    values.push_back(v);
    errors.push_back(e);
    bands.push_back(std::move(band));
  }

  /// The rows in a shuffled order (a fixed seed).
  Rows shuffled(unsigned seed) const {
    std::vector<std::size_t> order(object.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    Rows r;
    for (std::size_t i : order) r.add(object[i], times[i], values[i], errors[i], bands[i]);
    return r;
  }

  /// The rows of object `o` alone, in their order here.
  Rows of(int o) const {
    Rows r;
    for (std::size_t i = 0; i < object.size(); ++i) {
      if (object[i] == o) r.add(o, times[i], values[i], errors[i], bands[i]);
    }
    return r;
  }
};

/// Object `o`: a sine of its own period sampled `n` times over 30 days, with
/// a little scatter; rows in time order. One row with a NaN value.
void addSine(Rows& rows, int o, int n, double period, double mean, std::uint64_t seed) {
  const double pi = 3.14159265358979323846;
  std::uint64_t state = seed;
  for (int i = 0; i < n; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    const double t = 2459000.5 + 30.0 * (i + u) / n;
    const double v = i == n / 2 ? NaN : mean + 0.3 * std::sin(2 * pi * t / period) + 0.05 * (u - 0.5);
    rows.add(o, t, v, 0.01 + 0.001 * (i % 5));
  }
}

Options smallGrid() {
  Options o;
  o.grid.fmin = 0.2;
  o.grid.fmax = 6.0;
  o.grid.df = 0.002;
  o.peaks = 3;
  return o;
}

/// The object's search as velkstan::search gives it, named by its id.
Result alone(const Rows& rows, const std::string& id, const Options& options, bool withBands = false) {
  Observations obs{rows.times, rows.values, rows.errors, {}, id};
  if (withBands) obs.bands = rows.bands;
  return search(obs, options);
}

void expectSameResult(const Result& got, const Result& want) {
  EXPECT_EQ(got.merits, want.merits);
  EXPECT_EQ(got.frequencies, want.frequencies);
  ASSERT_EQ(got.peaks.size(), want.peaks.size());
  for (std::size_t i = 0; i < want.peaks.size(); ++i) {
    EXPECT_EQ(bitsOf(got.peaks[i].frequency), bitsOf(want.peaks[i].frequency));
    EXPECT_EQ(bitsOf(got.peaks[i].merit), bitsOf(want.peaks[i].merit));
    EXPECT_EQ(bitsOf(got.peaks[i].frequencyHwhm), bitsOf(want.peaks[i].frequencyHwhm));
    EXPECT_EQ(got.peaks[i].label, want.peaks[i].label);
    EXPECT_EQ(bitsOf(got.peaks[i].fap), bitsOf(want.peaks[i].fap));
  }
  EXPECT_EQ(got.fold.phases, want.fold.phases);
  EXPECT_EQ(got.fold.times, want.fold.times);
  EXPECT_EQ(got.fold.values, want.fold.values);
  ASSERT_EQ(got.fold.errors.size(), want.fold.errors.size());
  for (std::size_t i = 0; i < want.fold.errors.size(); ++i) {
    EXPECT_EQ(bitsOf(got.fold.errors[i]), bitsOf(want.fold.errors[i]));
  }
  EXPECT_EQ(got.epoch, want.epoch);
  EXPECT_EQ(got.used, want.used);
  EXPECT_EQ(got.skipped, want.skipped);
  EXPECT_EQ(got.bins, want.bins);
  EXPECT_EQ(got.multiband, want.multiband);
  ASSERT_EQ(got.bands.size(), want.bands.size());
  for (std::size_t b = 0; b < want.bands.size(); ++b) {
    EXPECT_EQ(got.bands[b].name, want.bands[b].name);
    EXPECT_EQ(got.bands[b].observations, want.bands[b].observations);
    EXPECT_EQ(bitsOf(got.bands[b].bestFrequency), bitsOf(want.bands[b].bestFrequency));
    EXPECT_EQ(bitsOf(got.bands[b].meritAtBest), bitsOf(want.bands[b].meritAtBest));
  }
  EXPECT_EQ(got.summaryJson.json(), want.summaryJson.json());
}

/// Four objects of different periods and sizes, their rows shuffled together.
Rows fourObjects() {
  Rows rows;
  addSine(rows, 0, 60, 0.37, 12.0, 1);
  addSine(rows, 1, 45, 1.7, 14.5, 2);
  addSine(rows, 2, 80, 0.61, 9.0, 3);
  addSine(rows, 3, 30, 2.9, 16.0, 4);
  return rows.shuffled(7);
}

// ---------------------------------------------------------------------------
// Each object is the search of its rows alone.

// However the ids are given (text, integers, codes into names), every object
// comes back in order of first appearance with its rows counted, and its
// result is velkstan::search's for its rows alone in their table order, bit
// for bit, its FAPs included (they are seeded from the id).
TEST(ApiGroups, EachObjectIsTheSearchOfItsRowsAlone) {
  const Rows rows = fourObjects();
  const std::vector<std::string> text{"star a", "b", "", "../d"};
  const std::vector<std::int64_t> integers{-5, 70000000000, 0, 3};
  const std::vector<std::string> names{"n3", "n2", "n1", "n0"};  // object o is code 3 - o
  struct Case {
    const char* what;
    std::vector<std::string> ids;       // per row
    std::vector<std::int64_t> numbers;  // per row
    std::vector<std::string> names;
    std::vector<std::string> expectedIds;  // per object 0..3
  };
  std::vector<Case> cases(3);
  cases[0].what = "text ids";
  cases[1].what = "integer ids";
  cases[2].what = "codes into names";
  cases[2].names = names;
  for (int o : rows.object) {
    cases[0].ids.push_back(text[static_cast<std::size_t>(o)]);
    cases[1].numbers.push_back(integers[static_cast<std::size_t>(o)]);
    cases[2].numbers.push_back(3 - o);
  }
  cases[0].expectedIds = text;
  cases[1].expectedIds = {"-5", "70000000000", "0", "3"};
  cases[2].expectedIds = {"n0", "n1", "n2", "n3"};  // names[3 - o]

  Options options = smallGrid();
  options.fap = 3;
  std::vector<int> firstSeen;
  for (int o : rows.object) {
    if (std::find(firstSeen.begin(), firstSeen.end(), o) == firstSeen.end()) firstSeen.push_back(o);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table table;
    table.ids = c.ids;
    table.integerIds = c.numbers;
    table.names = c.names;
    table.times = rows.times;
    table.values = rows.values;
    table.errors = rows.errors;
    const std::vector<ObjectResult> got = searchGroups(table, options);
    ASSERT_EQ(got.size(), 4u);
    for (std::size_t k = 0; k < got.size(); ++k) {
      const int o = firstSeen[k];
      const std::string& id = c.expectedIds[static_cast<std::size_t>(o)];
      SCOPED_TRACE(id);
      EXPECT_EQ(got[k].id, id);
      if (!c.numbers.empty()) {
        EXPECT_EQ(got[k].integerId, c.names.empty() ? integers[static_cast<std::size_t>(o)] : 3 - o);
      }
      const Rows own = rows.of(o);
      EXPECT_EQ(got[k].rows, own.times.size());
      ASSERT_TRUE(got[k].ok()) << got[k].error->what();
      EXPECT_FALSE(got[k].error);
      EXPECT_EQ(got[k].result->skipped, 1u);
      expectSameResult(*got[k].result, alone(own, id, options));
    }
  }
}

// The objects are scanned at once; how many threads do it changes no bit.
TEST(ApiGroups, SameResultsForEveryThreadCount) {
  const Rows rows = fourObjects();
  std::vector<std::int64_t> ids(rows.object.begin(), rows.object.end());
  Table table;
  table.integerIds = ids;
  table.times = rows.times;
  table.values = rows.values;
  Options options = smallGrid();
  options.threads = 1;
  const std::vector<ObjectResult> one = searchGroups(table, options);
  for (int threads : {2, 3, 16, 0}) {
    SCOPED_TRACE(threads);
    options.threads = threads;
    const std::vector<ObjectResult> many = searchGroups(table, options);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t k = 0; k < one.size(); ++k) {
      EXPECT_EQ(many[k].id, one[k].id);
      ASSERT_TRUE(many[k].ok() && one[k].ok());
      expectSameResult(*many[k].result, *one[k].result);
    }
  }
}

// ---------------------------------------------------------------------------
// Failures.

// An object that cannot be searched has its error, of its kind, in its entry,
// its sentence naming the object and (for a bad row) the row of the table;
// the objects around it are searched as if it were not there.
TEST(ApiGroups, AFailingObjectKeepsItsErrorAndStopsNoOther) {
  Rows rows;
  addSine(rows, 0, 40, 0.37, 12.0, 1);
  for (int i = 0; i < 10; ++i) rows.add(1, 2459000.5 + i, 12.0, 0.01);                // all values equal
  rows.add(2, 2459001.0, 12.0, 0.01);                                                   // one observation
  for (int i = 0; i < 5; ++i) rows.add(3, 2459000.5 + i, i == 3 ? std::numeric_limits<double>::infinity() : 12.0 + i, 0.01);  // an infinite value
  rows.add(4, 2459001.0, NaN, 0.01);                                                    // only a NaN row
  addSine(rows, 5, 40, 1.3, 11.0, 2);
  std::vector<std::string> ids;
  for (int o : rows.object) ids.push_back("obj" + std::to_string(o));
  Table table;
  table.ids = ids;
  table.times = rows.times;
  table.values = rows.values;
  table.errors = rows.errors;
  const Options options = smallGrid();
  const std::vector<ObjectResult> got = searchGroups(table, options);
  ASSERT_EQ(got.size(), 6u);
  struct Expected {
    Error::Kind kind;
    std::string sentence;
  };
  const Expected failures[] = {
      {Error::Kind::Search, "obj1: all 10 values are equal, so there is nothing to fold"},
      {Error::Kind::Search, "obj2: 1 observation was read (0 rows skipped), but the search needs at least two"},
      {Error::Kind::Input, "obj3: row 55 has an infinite value"},
      {Error::Kind::Search, "obj4: 0 observations were read (1 rows skipped), but the search needs at least two"},
  };
  for (std::size_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(got[k].id);
    ASSERT_FALSE(got[k].ok());
    ASSERT_TRUE(got[k].error);
    EXPECT_EQ(got[k].error->kind(), failures[k - 1].kind);
    EXPECT_EQ(got[k].error->what(), failures[k - 1].sentence);
  }
  for (std::size_t k : {0u, 5u}) {
    ASSERT_TRUE(got[k].ok()) << got[k].error->what();
    expectSameResult(*got[k].result, alone(rows.of(static_cast<int>(k)), got[k].id, options));
  }
}

// What no object could be searched under is refused for the whole call, in
// one sentence naming the fields.
TEST(ApiGroups, WhatNoObjectCouldBeSearchedUnderIsRefused) {
  const std::vector<double> t{1, 2, 3, 4}, y{5, 6, 7, 9}, shortY{5, 6, 7};
  const std::vector<std::string> ids{"a", "a", "b", "b"}, shortIds{"a", "a", "b"}, bands{"g", "g", "r", "r"},
      shortBands{"g"}, twoNames{"x", "y"};
  const std::vector<std::int64_t> codes{0, 0, 1, 1}, badCodes{0, 1, 2, 1};
  struct Case {
    const char* what;
    Table table;
    Options options;
    std::string sentence;
  };
  auto table = [&](auto&& edit) {
    Table tb;
    tb.ids = ids;
    tb.times = t;
    tb.values = y;
    edit(tb);
    return tb;
  };
  Options multiband;
  multiband.multiband = true;
  Options threads;
  threads.threads = MAX_THREADS + 1;
  Options grid;
  grid.grid.frequencies = {1.0, 2.0, 3.0};
  grid.grid.fmin = 0.5;
  const Case cases[] = {
      {"fewer values", table([&](Table& x) { x.values = shortY; }), {}, "the table: 4 times but 3 values"},
      {"fewer ids", table([&](Table& x) { x.ids = shortIds; }), {}, "the table: 4 times but 3 ids"},
      {"no ids", table([&](Table& x) { x.ids = {}; }), {}, "the table: 4 times but 0 ids"},
      {"fewer bands", table([&](Table& x) { x.bands = shortBands; }), {}, "the table: 4 times but 1 bands"},
      {"both id columns", table([&](Table& x) { x.integerIds = codes; }), {}, "give either ids or integerIds, not both"},
      {"names without codes", table([&](Table& x) { x.names = twoNames; }), {},
       "names are the ids of the codes in integerIds: give integerIds with them"},
      {"a code outside names", table([&](Table& x) { x.ids = {}; x.integerIds = badCodes; x.names = twoNames; }), {},
       "the table: row 3 has the id code 2, outside the 2 names"},
      {"multiband without bands", table([](Table&) {}), multiband, "multiband needs the band of every observation: give bands"},
      {"threads out of range", table([](Table&) {}), threads, "threads must be from 0 (every processor) to 1024, not 1025"},
      {"a grid given twice", table([](Table&) {}), grid, "give either explicit frequencies or a range and step, not both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      searchGroups(c.table, c.options);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), Error::Kind::Usage);
      EXPECT_EQ(e.what(), c.sentence);
    }
  }
  // Both id columns empty and no rows: no objects, nothing refused.
  EXPECT_TRUE(searchGroups(Table{}, {}).empty());
}

// The caller's progress is called on the calling thread with the objects
// done; an exception it throws stops the scans and reaches the caller as thrown.
TEST(ApiGroups, AnExceptionFromProgressStopsTheCall) {
  Rows rows;
  for (int o = 0; o < 6; ++o) addSine(rows, o, 400, 0.37 + 0.1 * o, 12.0, static_cast<std::uint64_t>(10 + o));
  std::vector<std::int64_t> ids(rows.object.begin(), rows.object.end());
  Table table;
  table.integerIds = ids;
  table.times = rows.times;
  table.values = rows.values;
  struct Cancelled : std::runtime_error {
    Cancelled() : std::runtime_error("cancelled") {}
  };
  Options options;
  options.grid.fmin = 0.01;
  options.grid.fmax = 10.0;
  options.grid.df = 1e-6;  // 10^7 points each: far longer than the test waits
  options.grid.maxPoints = 20'000'000;
  options.threads = 2;
  std::int64_t lastTotal = 0;
  options.progress = [&](std::int64_t done, std::int64_t total) {
    EXPECT_LE(done, total);
    lastTotal = total;
    throw Cancelled();
  };
  EXPECT_THROW(searchGroups(table, options), Cancelled);
  EXPECT_EQ(lastTotal, 6);
}

// ---------------------------------------------------------------------------
// Bands.

// With bands and no multiband an object of several bands is refused in its
// entry (values of different bands are not comparable); one of a single band
// is that band's curve; a row with an empty band is skipped and counted.
// search() refuses the same, in the same words.
TEST(ApiGroups, SeveralBandsNeedMultiband) {
  Rows rows;
  addSine(rows, 0, 50, 0.37, 12.0, 1);
  addSine(rows, 1, 50, 0.81, 13.0, 2);
  for (std::size_t i = 0; i < rows.object.size(); ++i) {
    rows.bands[i] = rows.object[i] == 0 ? "r" : (i % 2 ? "g" : "r");
  }
  rows.bands[3] = "";  // object 0: skipped, with the NaN row
  std::vector<std::string> ids;
  for (int o : rows.object) ids.push_back(o == 0 ? "one band" : "two bands");
  Table table;
  table.ids = ids;
  table.times = rows.times;
  table.values = rows.values;
  table.errors = rows.errors;
  table.bands = rows.bands;
  const Options options = smallGrid();
  const std::vector<ObjectResult> got = searchGroups(table, options);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0].ok()) << got[0].error->what();
  EXPECT_EQ(got[0].result->skipped, 2u);
  expectSameResult(*got[0].result, alone(rows.of(0), "one band", options, true));
  const std::string refused =
      "two bands: its observations hold 2 bands (g, r), whose values are not comparable; give multiband to search "
      "them together, or the observations of one band only";
  ASSERT_FALSE(got[1].ok());
  EXPECT_EQ(got[1].error->kind(), Error::Kind::Usage);
  EXPECT_EQ(got[1].error->what(), refused);
  try {
    alone(rows.of(1), "two bands", options, true);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.kind(), Error::Kind::Usage);
    EXPECT_EQ(e.what(), refused);
  }
  // The parameter stays a parameter, for a binding to name in its own words.
  const Message& m = got[1].error->message();
  EXPECT_TRUE(std::any_of(m.pieces.begin(), m.pieces.end(),
                          [](const Message::Piece& p) { return p.parameter == Parameter::Multiband; }));
}

// With multiband each object is the joint search of its own rows, as
// search() with the same bands and multiband gives it.
/// The table of `rows` with their bands, the objects named by integer ids
/// (`rows` and `ids` must outlive the table: it holds views of them).
Table bandTableOf(const Rows& rows, const std::vector<std::int64_t>& ids) {
  Table table;
  table.integerIds = ids;
  table.times = rows.times;
  table.values = rows.values;
  table.errors = rows.errors;
  table.bands = rows.bands;
  return table;
}

TEST(ApiGroups, MultibandObjectsAreTheJointSearchOfTheirRows) {
  Rows rows;
  addSine(rows, 0, 60, 0.37, 12.0, 1);
  addSine(rows, 1, 60, 0.81, 13.0, 2);
  addSine(rows, 2, 40, 1.9, 10.0, 3);
  for (std::size_t i = 0; i < rows.object.size(); ++i) {
    rows.bands[i] = rows.object[i] == 2 ? "i" : (i % 3 == 0 ? "g" : "r");
    if (rows.bands[i] == "g") rows.values[i] += 0.7;  // another mean in another band
  }
  const Rows shuffled = rows.shuffled(3);
  const std::vector<std::int64_t> ids(shuffled.object.begin(), shuffled.object.end());
  const Table table = bandTableOf(shuffled, ids);
  Options options = smallGrid();
  options.multiband = true;
  const std::vector<ObjectResult> got = searchGroups(table, options);
  ASSERT_EQ(got.size(), 3u);
  for (const ObjectResult& o : got) {
    SCOPED_TRACE(o.id);
    ASSERT_TRUE(o.ok()) << o.error->what();
    EXPECT_TRUE(o.result->multiband);
    expectSameResult(*o.result, alone(shuffled.of(static_cast<int>(o.integerId)), o.id, options, true));
  }
}

// With multiband and fap, each object's FAPs are those of the joint search
// of its own rows, drawn for its id: every band's values permuted among its
// own times.
TEST(ApiGroups, MultibandObjectsGetTheFalseAlarmProbabilitiesOfTheirRows) {
  Rows rows;
  addSine(rows, 0, 60, 0.37, 12.0, 1);
  addSine(rows, 1, 60, 0.81, 13.0, 2);
  for (std::size_t i = 0; i < rows.object.size(); ++i) {
    rows.bands[i] = i % 3 == 0 ? "g" : "r";
    if (rows.bands[i] == "g") rows.values[i] += 0.7;
  }
  const std::vector<std::int64_t> ids(rows.object.begin(), rows.object.end());
  const Table table = bandTableOf(rows, ids);
  Options options = smallGrid();
  options.multiband = true;
  options.fap = 20;
  const std::vector<ObjectResult> got = searchGroups(table, options);
  ASSERT_EQ(got.size(), 2u);
  for (const ObjectResult& o : got) {
    SCOPED_TRACE(o.id);
    ASSERT_TRUE(o.ok()) << o.error->what();
    EXPECT_EQ(o.result->significance.permutations, 20);
    for (const Peak& p : o.result->peaks) {
      EXPECT_GT(p.fap, 0.0);
      EXPECT_LE(p.fap, 1.0);
    }
    expectSameResult(*o.result, alone(rows.of(static_cast<int>(o.integerId)), o.id, options, true));
  }
}

}  // namespace
}  // namespace velkstan
