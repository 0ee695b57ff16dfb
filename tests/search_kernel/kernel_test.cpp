// The merit kernels against the reference evaluation, and each exact step and
// fallback on its own: the window test, the bin, the fold and the change on
// and next to REAL halfway points, the power, the preconditions, and the
// frequencies the kernels leave to the checked path.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <limits>

#include "kernel_fixture.hpp"

namespace velkstan::kernel {
namespace {

using namespace velkstan::kernel::testing;

// The tests that compare a kernel with the reference run once for each
// path; a path this processor lacks is skipped, saying so.
class KernelDifferential : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!pathSupported(GetParam())) GTEST_SKIP() << pathName(GetParam()) << ": " << pathMissing(GetParam());
  }
  Kernel kernel() const { return kernelOf(GetParam()); }
  const char* name() const { return pathName(GetParam()); }
  bool vector() const { return vectorPath(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Paths, KernelDifferential, ::testing::ValuesIn(ALL_PATHS),
                         [](const ::testing::TestParamInfo<KernelPath>& path) { return std::string(pathName(path.param)); });

std::string counterText(const KernelCounters& c) {
  char text[256];
  std::snprintf(text, sizeof text,
                "fold exact-in-window %llu, fold x87 %llu, change x87 %llu, "
                "power in window %llu, power outside range %llu, finish x87 %llu",
                static_cast<unsigned long long>(c.foldExactInWindow), static_cast<unsigned long long>(c.foldX87),
                static_cast<unsigned long long>(c.changeX87),
                static_cast<unsigned long long>(c.powerInWindow), static_cast<unsigned long long>(c.powerOutsideRange),
                static_cast<unsigned long long>(c.finishX87));
  return text;
}

// The pattern of d minus the halfway pattern, in double ulps.
std::int64_t halfwayDistance(double d) {
  return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(d) & detail::PATTERN_MASK) -
         static_cast<std::int64_t>(detail::HALFWAY_PATTERN);
}

// ---------------------------------------------------------------------------
// The steps.

// The window holds the patterns within K units of the halfway pattern, on
// both sides, and nothing one unit further out.
TEST(KernelSteps, WindowEdges) {
  const double halfway = 1.0 + 0x1p-24;  // exactly between 1.0 and the next REAL
  for (std::uint32_t window : {detail::FOLD_WINDOW, detail::CHANGE_WINDOW, detail::POWER_WINDOW_INTEGER}) {
    for (int side : {-1, 1}) {
      const auto step = [&](std::int64_t units) {
        return std::bit_cast<double>(std::bit_cast<std::int64_t>(halfway) + side * units);
      };
      SCOPED_TRACE(window);
      EXPECT_TRUE(detail::inWindow(step(0), window));
      EXPECT_TRUE(detail::inWindow(step(window), window));
      EXPECT_FALSE(detail::inWindow(step(window + 1), window));
      EXPECT_TRUE(detail::inWindow(-step(window), window));  // the sign does not matter
    }
  }
  EXPECT_FALSE(detail::inWindow(1.0, detail::FOLD_WINDOW));
  EXPECT_FALSE(detail::inWindow(0.0, detail::FOLD_WINDOW));
  EXPECT_FALSE(detail::inWindow(std::nextafter(2.0, 0.0), detail::FOLD_WINDOW));  // all ones: next to a REAL
}

// The bin from a double phase equals binOf for every kind of phase: bin
// edges, values next to 1, negative phases on both sides of -1/hiddenCount.
TEST(KernelSteps, BinOfMatchesReference) {
  std::vector<Real> phases{0.0f, -0.0f, 0.1f, 0.2f, 0.25f, 0.5f, 0.75f, 0.9999999f, std::bit_cast<Real>(0x3f7fffffu),
                           -0.05f, -0.1f, -0.2f, -1.0f / 3.0f, -0.5f, -0.9999999f, 1e-40f, -1e-40f};
  for (Integer count = 3; count <= 10; ++count) {
    for (Integer k = 1; k < count; ++k) {
      const Real edge = storeReal(static_cast<Extended>(k) / count);
      phases.insert(phases.end(), {edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 1.0f), -edge,
                                   std::nextafter(-edge, 0.0f), std::nextafter(-edge, -1.0f)});
    }
  }
  for (Integer count = 3; count <= 10; ++count) {
    for (Real phase : phases) {
      SCOPED_TRACE(hexBits(phase));
      EXPECT_EQ(detail::binOfPhase(count, static_cast<double>(phase)), binOf(count, phase));
    }
  }
}

// Products beyond 2^23 have phase 0 and tiny ones a tiny phase: bin 1
// whatever their rounding, so the fold needs no window test for them.
TEST(KernelSteps, FoldTinyAndHuge) {
  for (double p : {0x1p-101, -0x1p-101, 0x1p-140, -0x1p-149, 0x1p23, 0x1p23 + 0.25, -0x1p23 - 0.75, 0x1p60}) {
    // RN24 is monotonic and 2^23 is a REAL: a product at or beyond 2^23 in
    // magnitude gives a raw phase there too, and a tiny one a tiny raw phase.
    const Real raw = static_cast<Real>(p);
    for (Real r : {raw, std::nextafter(raw, static_cast<Real>(2 * p))}) {
      EXPECT_EQ(detail::binOfPhase(10, static_cast<double>(detail::fractionalPart(r))), 1) << p;
    }
  }
}

// w + change as one REAL sum is the x87 double rounding, also when the two
// exponents differ by 40 bits or more (the extended sum is then rounded).
TEST(KernelSteps, WeightSumIsSingleRounding) {
  const Real big[] = {1.0f, 1.5f, std::bit_cast<Real>(0x3f800001u), 0.3f, -0.7f, 3.0e5f};
  const int gaps[] = {0, 1, 23, 24, 25, 30, 39, 40, 41, 50, 63, 64, 65, 90};
  for (Real w : big) {
    for (int gap : gaps) {
      for (std::uint32_t tail : {0u, 1u, 0x400000u, 0x400001u, 0x7fffffu, 0x3fffffu}) {
        for (Real sign : {1.0f, -1.0f}) {
          const Real change = sign * std::ldexp(1.0f + std::ldexp(static_cast<Real>(tail), -23), -gap) * w;
          const Real x87 = static_cast<Real>(static_cast<Extended>(w) + change);
          EXPECT_EQ(std::bit_cast<std::uint32_t>(w + change), std::bit_cast<std::uint32_t>(x87))
              << w << " gap " << gap << " tail " << tail;
        }
      }
    }
  }
}

// The tables the finish of a merit reads: the rates 1/h for h up to 4096,
// `count` bins of divisor and exponent `countReal`.
struct FinishTables {
  std::vector<Real> rates = std::vector<Real>(4097, 0.0f);
  MeritTables tables{};
  FinishTables(Integer count, Real countReal) {
    for (std::size_t h = 1; h < rates.size(); ++h) rates[h] = storeReal(1.0L / static_cast<Extended>(h));
    tables.n = 4096;
    tables.hiddenCount = count;
    tables.hiddenCountReal = countReal;
    tables.rates = rates.data();
  }
};

// The sum of the finish against its x87 form: random bins at the sizes real
// curves give (a few to thousands of hits, weights of normalised means,
// empty bins among them) agree bit for bit. Then a sum built on a REAL
// halfway point's edge, where the double sum rounds to the halfway point and
// then the wrong way: REAL sum 2^25 + 4 (odd), then w x output =
// (2^30 - 1) 2^-29 = 2 - 2^-29 just below half its spacing; the finish sends
// it to x87 and gets the x87 REAL, which the plain double sum misses.
TEST(KernelSteps, FinishSumIsTheX87Sum) {
  std::mt19937_64 random(808);
  std::normal_distribution<float> mean(0.0f, 0.7f);
  std::uniform_int_distribution<int> hits(0, 4096);
  for (const Real countReal : {3.0f, 4.0f, 5.5f, 7.0f, 9.8712345f, 10.0f}) {
    const FinishTables f(static_cast<Integer>(countReal), countReal);
    KernelCounters counters;
    for (int k = 0; k < 20000; ++k) {
      Real w[11] = {};
      Integer h[11] = {};
      for (Integer j = 1; j <= f.tables.hiddenCount; ++j) {
        h[j] = k % 7 == 0 && j % 3 == 0 ? 0 : hits(random) >> (k % 12);
        w[j] = h[j] == 0 ? 0.0f : std::ldexp(mean(random), -(k % 40));
      }
      ASSERT_EQ(hexBits(detail::finishSum(f.tables, w, h, counters)), hexBits(detail::finishSumX87(f.tables, w, h)))
          << "count " << countReal << " case " << k;
    }
  }

  // The crafted sum: bin 1 alone gives 2^25 + 4, bin 2 gives w x output = 2 - 2^-29.
  const Real w2 = 32767.0f * 0x1p-14f, output2 = 32769.0f * 0x1p-15f;  // (2^30 - 1) 2^-29 together
  ASSERT_EQ(static_cast<double>(w2) * static_cast<double>(output2), 2.0 - 0x1p-29);
  // A divisor near w2 / (rate(3) output2) for which the x87 output weight is output2 exactly.
  const Real rate3 = storeReal(1.0L / 3.0L);
  Real countReal = static_cast<Real>(static_cast<double>(w2) / static_cast<double>(rate3) / static_cast<double>(output2));
  for (int k = 0; k < 16; ++k) countReal = std::nextafter(countReal, 0.0f);
  for (int tries = 0; static_cast<Real>(static_cast<Extended>(w2) / rate3 / countReal) != output2; ++tries) {
    ASSERT_LT(tries, 32);
    countReal = std::nextafter(countReal, 10.0f);
  }
  const FinishTables f(static_cast<Integer>(countReal), countReal);
  Real w[11] = {};
  Integer h[11] = {};
  h[2] = 3;
  w[2] = w2;
  h[1] = 1;
  // A weight for bin 1 whose x87 sum alone is 2^25 + 4.
  w[1] = static_cast<Real>(std::sqrt((0x1p25 - 64.0) * static_cast<double>(countReal)));
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 100000);
    const Real alone[11] = {0.0f, w[1]};
    const Integer one[11] = {0, 1};
    if (detail::finishSumX87(f.tables, alone, one) == 0x1p25f + 4.0f) break;
    w[1] = std::nextafter(w[1], 1e30f);
  }
  const Real x87 = detail::finishSumX87(f.tables, w, h);
  EXPECT_EQ(x87, 0x1p25f + 4.0f);  // below the halfway point: rounded down
  const double plain = static_cast<double>(0x1p25f + 4.0f) + (2.0 - 0x1p-29);
  EXPECT_NE(static_cast<Real>(plain), x87);  // the double sum lands on it and rounds to even, up
  KernelCounters counters;
  EXPECT_EQ(hexBits(detail::finishSum(f.tables, w, h, counters)), hexBits(x87));
  EXPECT_EQ(counters.finishX87, 1u);
}

// The change on and next to REAL halfway points: changeInDouble is the x87
// change in every case, with the bound of step 5c and without, takes the
// double product outside the window and forms the change in x87 inside it;
// the plain double change is wrong for some of the cases.
TEST(KernelSteps, ChangeWindowEdge) {
  int plainDoubleWrong = 0;
  for (int j = -6; j <= 6; ++j) {
    for (int below = 0; below < 8; ++below) {
      if (j == 0 && below == 0) continue;  // P = R 2^31 has too few bits; see ChangeFallbacks
      const ChangeCase c = changeCase(changeBits(j, below));
      ASSERT_NE(c.w, 0.0f) << j << " " << below;
      SCOPED_TRACE("j " + std::to_string(j) + " below " + std::to_string(below));
      const double p = (static_cast<double>(c.w) - static_cast<double>(c.v)) * static_cast<double>(c.rate);
      const Real x87 = detail::changeX87(c.w, c.v, c.rate);
      if (static_cast<Real>(-p) != x87) ++plainDoubleWrong;
      ASSERT_FALSE(detail::powerOfTwo(static_cast<unsigned>(c.hits)));
      const bool inside = std::llabs(halfwayDistance(p)) <= detail::CHANGE_WINDOW;
      KernelCounters counters;
      EXPECT_EQ(hexBits(detail::changeInDouble<true>(c.w, c.v, c.rate, false, counters)), hexBits(x87));
      EXPECT_EQ(counters.changeX87, inside ? 1u : 0u);
      EXPECT_EQ(hexBits(detail::changeInDouble<false>(c.w, c.v, c.rate, false, counters)), hexBits(x87));
      EXPECT_EQ(counters.changeX87, inside ? 2u : 0u);
    }
  }
  EXPECT_GT(plainDoubleWrong, 0);
}

// The change's cases one by one, with the bound of step 5c (bounded) and
// without: a power-of-two rate takes the double product even exactly
// halfway or when w - v is not exact in double; a rate that is not a power of
// two in the window, and without the bound a change near the REAL denormals,
// go to x87. q = 0 gives -0.0 without the bound; with it +0.0, which makes
// the same weight.
TEST(KernelSteps, ChangeFallbacks) {
  struct Case {
    Real w, v;
    Integer hits;
    bool bounded;
    std::uint64_t x87;
  };
  const ChangeCase inside = changeCase(changeBits(1, 0));
  ASSERT_NE(inside.hits, 0);
  const Case cases[] = {
      // w - v = 1 + 2^-23 + 2^-24 (25 bits, exact), halved: exactly halfway.
      {std::bit_cast<Real>(0x3f800001u), -0x1p-24f, 2, true, 0},
      {std::bit_cast<Real>(0x3f800001u), -0x1p-24f, 4, false, 0},
      {std::bit_cast<Real>(0x3f800001u), -0x1p-24f, 512, true, 0},
      // w - v = 1 + 2^-60 is not exact in double.
      {1.0f, -0x1p-60f, 2, true, 0},
      {1.0f, -0x1p-60f, 2, false, 0},
      // A rate with fraction bits, the product one double ulp from halfway: x87.
      {inside.w, inside.v, inside.hits, true, 1},
      {inside.w, inside.v, inside.hits, false, 1},
      // A change below 2^-100 without the bound: a REAL denormal or close to one.
      {0x1p-120f, 0.0f, 2, false, 1},
      {0x1p-120f, 0.0f, 3, false, 1},
      // v = w.
      {0.5f, 0.5f, 3, false, 0},
      {0.5f, 0.5f, 4, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexBits(c.w) + " " + hexBits(c.v) + " hits " + std::to_string(c.hits) +
                 (c.bounded ? " bounded" : " unbounded"));
    const Real rate = storeReal(1.0L / static_cast<Extended>(c.hits));
    const bool pow2 = detail::powerOfTwo(static_cast<unsigned>(c.hits));
    KernelCounters counters;
    const Real change = c.bounded ? detail::changeInDouble<true>(c.w, c.v, rate, pow2, counters)
                                  : detail::changeInDouble<false>(c.w, c.v, rate, pow2, counters);
    const Real x87 = detail::changeX87(c.w, c.v, rate);
    if (c.bounded && c.w == c.v) {
      EXPECT_EQ(hexBits(change), "00000000");
      EXPECT_EQ(hexBits(c.w + change), hexBits(c.w + x87));
    } else {
      EXPECT_EQ(hexBits(change), hexBits(x87));
    }
    EXPECT_EQ(counters.changeX87, c.x87);
  }
}

// At a power-of-two rate the double change needs no window test: on and next
// to REAL halfway points, for differences exact and inexact in double, and
// for the rates 1 to 1/512, RN24 of the double product is the x87 change.
TEST(KernelSteps, PowerOfTwoRateNeedsNoWindow) {
  std::mt19937 rng(77);
  int inWindow = 0, inexact = 0, cases = 0;
  const auto check = [&](Real w, Real v) {
    for (int k = 0; k <= 9; ++k) {
      const Real rate = std::ldexp(1.0f, -k);
      const double d = static_cast<double>(v) - static_cast<double>(w);
      const double q = d * static_cast<double>(rate);
      inWindow += detail::inWindow(q, detail::CHANGE_WINDOW);
      inexact += static_cast<Extended>(d) != static_cast<Extended>(v) - static_cast<Extended>(w);
      ++cases;
      ASSERT_EQ(hexBits(static_cast<Real>(q)), hexBits(detail::changeX87(w, v, rate)))
          << hexBits(w) << " " << hexBits(v) << " rate 2^-" << k;
    }
  };
  std::uniform_int_distribution<std::uint32_t> significand(0, (1u << 23) - 1);
  for (int trial = 0; trial < 4000; ++trial) {
    // w in [1, 2); v - w on and next to a halfway point of w's binade: v =
    // -(2^-24 + j 2^-e), a REAL for e <= 47, with either sign of the tail.
    const Real w = std::bit_cast<Real>(0x3f800000u | significand(rng));
    const int e = 25 + trial % 23;
    const int j = 1 + trial % 5;
    for (Real sign : {1.0f, -1.0f}) check(w, -(0x1p-24f + sign * std::ldexp(static_cast<Real>(j), -e)));
    // A difference of 50 to 80 significant bits (inexact in double), near
    // its REAL halfway point by chance.
    const Real tiny = std::ldexp(std::bit_cast<Real>(0x3f800000u | significand(rng)), -(28 + trial % 30));
    check(w, -tiny);
    check(-w, tiny);
  }
  EXPECT_GT(inWindow, 0);
  EXPECT_GT(inexact, 0);
  std::printf("power-of-two rates: %d changes, %d in the window, %d inexact in double\n", cases, inWindow, inexact);
}

// ---------------------------------------------------------------------------
// The power.

// fastPower gives velkstan::pow's REAL for the integer exponents 3 and 10 and
// the non-integer exponents of N = 28..1006, on a prime-stride sample of the
// REALs in [2^-42, 2^12] (every one of them: KernelPowerLong).
TEST(KernelPower, MatchesPowOnSample) {
  std::vector<Real> exponents{3.0f, 10.0f};
  for (int n = 28; n <= 1006; n += 89) exponents.push_back(velkstan::pow(static_cast<Real>(n), std::bit_cast<Real>(0x3EAA7EFAu)));
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0x1p-42f);
  const std::uint32_t last = std::bit_cast<std::uint32_t>(0x1p12f);
  KernelCounters counters;
  for (Real y : exponents) {
    for (std::uint32_t bits = first; bits <= last; bits += 999983u) {
      const Real x = std::bit_cast<Real>(bits);
      bool taken = false;
      const Real fast = detail::fastPower(x, y, counters, taken);
      ASSERT_TRUE(taken);
      ASSERT_EQ(hexBits(fast), hexBits(velkstan::pow(x, y))) << "x " << hexBits(x) << " y " << hexBits(y);
    }
  }
}


// The power's fallbacks: a power exactly halfway between two REALs (257^3 =
// 2^24 + 196608 + 768 + 1) is left to powl; sums outside [2^-60, 2^12] and
// powers below 2^-125 (REAL denormals) go to velkstan::pow; a power that
// would overflow is not taken at all.
TEST(KernelPower, Fallbacks) {
  struct Case {
    Real x, y;
    bool taken;
    std::uint64_t inWindow, outside;
  };
  const Case cases[] = {
      {257.0f, 3.0f, true, 1, 0},
      {2.0f, 10.0f, true, 0, 0},
      {0.0f, 10.0f, true, 0, 0},
      {1e-40f, 4.6344695f, true, 0, 1},
      {0x1p-12f, 10.0f, true, 0, 0},   // 2^-120
      {0x1p-13f, 10.0f, true, 0, 1},   // 2^-130: a REAL denormal, velkstan::pow
      {0x1p-15f, 10.0f, true, 0, 1},   // 2^-150: exactly half the smallest denormal
      {0x1p-16f, 10.0f, true, 0, 0},   // 2^-160: +0.0 without velkstan::pow
      {0x1p-15f * 1.01f, 10.0f, true, 0, 1},
      {0x1p-40f, 3.0f, true, 0, 0},    // 2^-120
      {0x1p-61f, 3.0f, true, 0, 1},    // below 2^-60
      {0x1p13f, 3.0f, true, 0, 1},
      {0x1p12f * 1.3f, 10.0f, true, 0, 1},  // 2^125.8: still a REAL
      {0x1p13f, 10.0f, false, 0, 1},        // 2^130: the checked path raises 2101
      {std::numeric_limits<Real>::max(), 3.0f, false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexBits(c.x) + " ^ " + hexBits(c.y));
    KernelCounters counters;
    bool taken = false;
    const Real fast = detail::fastPower(c.x, c.y, counters, taken);
    EXPECT_EQ(taken, c.taken);
    if (c.taken) {
      EXPECT_EQ(hexBits(fast), hexBits(velkstan::pow(c.x, c.y)));
    } else {
      EXPECT_THROW(velkstan::pow(c.x, c.y), Failure);
    }
    EXPECT_EQ(counters.powerInWindow, c.inWindow);
    EXPECT_EQ(counters.powerOutsideRange, c.outside);
  }
}

// ---------------------------------------------------------------------------
// The preconditions.

// The offset forms: a REAL pair wherever the offset is a difference the
// extended format holds, a double only for offsets of at most 53 bits.
TEST(KernelPreconditions, OffsetForms) {
  struct Case {
    Real t0, t;
    bool pairs, wide;
  };
  const Case cases[] = {
      {0.0f, 1234.5f, true, true},
      {0.3f, 1.0e5f, true, true},
      {0x1p-20f * std::bit_cast<Real>(0x3f800001u), 1.0e5f, true, false},  // 60 bits
      {-std::numeric_limits<Real>::max(), std::numeric_limits<Real>::max(), false, true},  // beyond the REAL range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexBits(c.t0) + " " + hexBits(c.t));
    KernelData d("forms", {c.t0, c.t, c.t0}, {0.25f, -0.5f, 0.125f});
    EXPECT_EQ(d.tables.offsetHigh != nullptr, c.pairs);
    EXPECT_EQ(d.tables.offsetWide != nullptr, c.wide);
    EXPECT_EQ(avx2Applicable(d.tables), c.wide);
    if (c.pairs) {
      for (std::int64_t i = 0; i < d.n(); ++i) {
        EXPECT_EQ(static_cast<Extended>(d.tables.offsetHigh[i]) + d.tables.offsetLow[i], d.offsets[static_cast<std::size_t>(i)]);
      }
    }
  }
}

// The bound of step 5c at its edge: the smallest nonzero |v| exactly n^2 2^-72
// holds, one REAL below fails; zeros do not count; more than 2^20
// observations fail; avx2Applicable refuses tables that claim the bound
// without it.
TEST(KernelPreconditions, ChangeBoundEdge) {
  struct Case {
    int n;
    Real smallest;
    bool holds;
  };
  const Real edge1024 = 0x1p-52f;  // 1024^2 2^-72
  const Case cases[] = {
      {1024, edge1024, true},
      {1024, std::nextafter(edge1024, 0.0f), false},
      {1024, -edge1024, true},
      {1024, 0.0f, true},  // only zeros and ordinary values
      {1, 0x1p-72f, true},
      {1, std::nextafter(0x1p-72f, 0.0f), false},
      {1000, 0x1p-52f, true},
      {1025, 0x1p-52f, false},  // 1025^2 2^-72 is above 2^-52
      {1025, 0x1.01p-52f, true},
      {3, std::numeric_limits<Real>::denorm_min(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " " + hexBits(c.smallest));
    std::vector<Real> values(static_cast<std::size_t>(c.n), 0.5f);
    values[0] = c.smallest;
    if (c.n > 1) values[1] = -0.25f;
    KernelData d("bound", std::vector<Real>(static_cast<std::size_t>(c.n), 0.0f), values);
    EXPECT_EQ(changesStayNormal(d.tables), c.holds);
    EXPECT_EQ(d.tables.changesNormal, c.holds);
    EXPECT_TRUE(avx2Applicable(d.tables));
    d.tables.changesNormal = true;
    EXPECT_EQ(avx2Applicable(d.tables), c.holds);
  }
  MeritTables many{};
  std::vector<Real> ones((std::size_t{1} << 20) + 1, 1.0f);
  many.values = ones.data();
  many.n = std::int64_t{1} << 20;
  EXPECT_TRUE(changesStayNormal(many));
  many.n += 1;
  EXPECT_FALSE(changesStayNormal(many));
}

// Tables that break a precondition of the double argument are not applicable;
// the portable kernel leaves every frequency of them to the checked path.
TEST(KernelPreconditions, TablesOutsideTheArgument) {
  const std::vector<Real> times{0.0f, 1.0f, 2.5f, 3.25f};
  struct Case {
    const char* what;
    std::function<void(KernelData&)> spoil;
  };
  std::vector<Real> bigValues{0x1p33f, -1.0f, 0.5f, 0.5f};
  std::vector<Real> nanValues{std::numeric_limits<Real>::quiet_NaN(), -1.0f, 0.5f, 0.5f};
  const Case cases[] = {
      {"value beyond 2^32", [&](KernelData& d) { d.tables.values = bigValues.data(); }},
      {"value not a number", [&](KernelData& d) { d.tables.values = nanValues.data(); }},
      {"eleven bins", [](KernelData& d) { d.tables.hiddenCount = 11; }},
      {"hidden count 2.5", [](KernelData& d) { d.tables.hiddenCountReal = 2.5f; }},
      {"forms not attached", [](KernelData& d) { d.tables.offsetWide = nullptr; }},
      {"largest offset wrong", [](KernelData& d) { d.tables.largestOffset = 1.0; }},
      {"offset sign wrong", [](KernelData& d) { d.tables.offsetBelowZero = !d.tables.offsetBelowZero; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KernelData d("spoilt", times, {0.25f, -0.5f, 0.125f, 0.5f});
    ASSERT_TRUE(avx2Applicable(d.tables));
    c.spoil(d);
    EXPECT_FALSE(avx2Applicable(d.tables));
  }
  KernelData d("big values", times, bigValues);
  KernelScratch scratch{};
  const Real f = 0.5f;
  Real merit;
  EXPECT_EQ(evaluatePortable(d.tables, scratch, &f, 1, &merit), 0);
}

// ---------------------------------------------------------------------------
// What the kernels leave to the caller.

// Whatever offset forms the tables have, a kernel that takes them is exact;
// a vector kernel takes nothing of tables without the double forms.
TEST_P(KernelDifferential, AnyOffsetForms) {
  const Real cases[][2] = {
      {0.0f, 1234.5f},
      {0.3f, 1.0e5f},
      {0x1p-20f * std::bit_cast<Real>(0x3f800001u), 1.0e5f},
      {-std::numeric_limits<Real>::max(), std::numeric_limits<Real>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hexBits(c[0]) + " " + hexBits(c[1]));
    KernelData d("forms", {c[0], c[1], c[0]}, {0.25f, -0.5f, 0.125f});
    const std::vector<Real> f{0.0f, 0.37f, 1.0f, 3.3e-3f};
    KernelScratch scratch{};
    if (vector() && !avx2Applicable(d.tables)) {
      Real merit;
      if (d.tables.offsetWide == nullptr) {
        EXPECT_EQ(kernel()(d.tables, scratch, f.data(), 1, &merit), 0);
      }
      continue;
    }
    const DiffResult r = differential(d, kernel(), scratch, f, 4);
    EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
  }
}

// An unfolded phase beyond the REAL range, a frequency that is not a number
// or infinite, and a power at the REAL overflow stop the block at that
// frequency: the merits before it are set, the checked path raises.
TEST_P(KernelDifferential, LeftToCaller) {
  KernelData d("left", {0.0f, 10.0f, 20.0f, 35.5f}, {0.25f, -0.5f, 0.125f, 0.125f});
  const Real huge = 3.0e37f;  // 35.5 x 3e37 is beyond the largest REAL
  const Real cases[] = {huge, std::numeric_limits<Real>::quiet_NaN(), std::numeric_limits<Real>::infinity(), -huge};
  for (Real bad : cases) {
    // Positions in the first and the second pass of eight and of sixteen lanes.
    for (int position : {0, 3, 5, 8, 9, 15, 16, 17}) {
      SCOPED_TRACE(hexBits(bad) + " at " + std::to_string(position));
      std::vector<Real> f;
      for (int i = 1; i <= 20; ++i) f.push_back(0.1f * static_cast<Real>(i));
      f[static_cast<std::size_t>(position)] = bad;
      std::vector<Real> merits(f.size(), -1.0f);
      KernelScratch scratch{};
      EXPECT_EQ(kernel()(d.tables, scratch, f.data(), static_cast<int>(f.size()), merits.data()), position);
      Oracle oracle(d);
      for (int i = 0; i < position; ++i) EXPECT_EQ(hexBits(merits[static_cast<std::size_t>(i)]), hexBits(oracle.merit(f[static_cast<std::size_t>(i)])));
      EXPECT_THROW(oracle.merit(bad), Failure);
    }
  }
  // The sum of 1200 values of 10^4 in one bin is 1.2e10 / 10: its tenth power
  // overflows.
  KernelData big("power overflow", std::vector<Real>(1200, 0.0f), std::vector<Real>(1200, 1.0e4f));
  KernelScratch scratch{};
  const Real f[] = {0.5f};
  Real merit;
  EXPECT_EQ(kernel()(big.tables, scratch, f, 1, &merit), 0);
  Oracle oracle(big);
  EXPECT_THROW(oracle.merit(0.5f), Failure);
}

// ---------------------------------------------------------------------------
// Differential runs.

// The fold on and next to REAL halfway points, with every tail the double
// and the extended rounding can drop: the kernels give the bins the x87 fold
// gives; a vector kernel looks again exactly at the products inside its
// window, takes the exact ones and refolds the others in x87. The plain
// double fold (no window) gets some of these bins wrong.
TEST_P(KernelDifferential, FoldWindowEdge) {
  const std::int64_t tails[] = {0, 1, -1, 127, 128, 129, -128, -129, (1 << 18) - 1, 1 << 18, (1 << 18) + 1,
                                (1 << 19) - 1, -(1 << 18), -((1 << 18) + 1)};
  int plainDoubleWrong = 0;
  int cases = 0;
  KernelCounters total;
  for (int j = -4; j <= 4; ++j) {
    for (std::int64_t tail : tails) {
      // Exactly halfway with nothing below cannot be built with 72 bits (M
      // would be F 2^47); exact halfway products come from integer times.
      if (j == 0 && tail == 0) continue;
      const ProductCase c = productCase(productBits(j, tail));
      ASSERT_NE(c.f, 0.0f) << j << " " << tail;
      const Extended offset = static_cast<Extended>(c.t) - c.t0;
      const double product = static_cast<double>(offset) * static_cast<double>(c.f);
      const Real x87 = detail::foldX87(offset, c.f);
      if (static_cast<Real>(product) != x87) ++plainDoubleWrong;
      ++cases;
      KernelData d("fold", {c.t0, c.t}, {0.25f, -0.5f});
      SCOPED_TRACE(std::string(name()) + " j " + std::to_string(j) + " tail " + std::to_string(tail));
      KernelScratch scratch{};
      Real merit = -1.0f;
      ASSERT_EQ(kernel()(d.tables, scratch, &c.f, 1, &merit), 1);
      EXPECT_EQ(hexBits(merit), hexBits(Oracle(d).merit(c.f)));
      if (vector()) {
        const bool inside = std::llabs(halfwayDistance(product)) <= detail::FOLD_WINDOW;
        EXPECT_EQ(scratch.counters.foldExactInWindow + scratch.counters.foldX87, inside ? 1u : 0u);
        total.foldExactInWindow += scratch.counters.foldExactInWindow;
        total.foldX87 += scratch.counters.foldX87;
      }
    }
  }
  EXPECT_GT(plainDoubleWrong, 0) << "the cases must include products the plain double fold misrounds";
  if (vector()) {
    EXPECT_GT(total.foldExactInWindow, 0u);
    EXPECT_GT(total.foldX87, 0u);
  }
  std::printf("%s: fold cases %d, plain double wrong %d, %s\n", name(), cases, plainDoubleWrong,
              counterText(total).c_str());
}


// The worked example: four observations, G(1) and G(2).
TEST_P(KernelDifferential, WorkedExample) {
  const Real third = storeReal(1.0L / 3.0L);
  KernelData d("example", {0.0f, 0.25f, 0.5f, 0.75f}, {third, -third, third, -third});
  KernelScratch scratch{};
  const Real f[] = {0.0f, 1.0f, 2.0f};
  Real merits[3];
  ASSERT_EQ(kernel()(d.tables, scratch, f, 3, merits), 3);
  Oracle oracle(d);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hexBits(merits[i]), hexBits(oracle.merit(f[i]))) << i;
  EXPECT_NEAR(merits[1], 2.5403e-5, 1e-8);
}

// Every kind of data set, N from 1 to 3000, grids up, down and through zero,
// blocks of 1 to 64 frequencies: not one merit differs.
TEST_P(KernelDifferential, DataSets) {
  const Shape shapes[] = {Shape::Random, Shape::Sorted, Shape::IntegerTimes, Shape::Lattice, Shape::ZeroOne,
                          Shape::LongSpan, Shape::Nights, Shape::EarlierFirst, Shape::MixedExponents};
  const int sizes[] = {1, 2, 3, 5, 17, 28, 64, 100, 333, 1007, 3000};
  const int blocks[] = {1, 3, 5, 8, 64, 13, 16};
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  {
    KernelCounters total;
    std::int64_t frequencies = 0;
    int run = 0;
    for (Shape shape : shapes) {
      for (int n : sizes) {
        auto d = makeDataSet(shape, n, 100u * static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(shape));
        const int points = std::max(40, 40000 / std::max(n, 1) / 3);
        const Real fLow = (run % 3 == 0) ? -0.5f * unit(rng) : 0.02f * unit(rng);
        const Real df = (run % 4 == 1 ? -1.0f : 1.0f) * (0.5f + 3.0f * unit(rng)) / static_cast<Real>(points);
        KernelScratch scratch{};
        const DiffResult r = differential(*d, kernel(), scratch, steppedGrid(fLow, df, points), blocks[run % 7]);
        EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
        EXPECT_EQ(r.leftToCaller, 0) << d->name;
        frequencies += r.frequencies;
        const KernelCounters& c = scratch.counters;
        total.foldExactInWindow += c.foldExactInWindow;
        total.foldX87 += c.foldX87;
        total.changeX87 += c.changeX87;
        total.powerInWindow += c.powerInWindow;
        total.powerOutsideRange += c.powerOutsideRange;
        ++run;
      }
    }
    std::printf("%s: %lld frequencies, %s\n", name(), static_cast<long long>(frequencies), counterText(total).c_str());
  }
}

// Data sets built so that the products of one observation land on and next
// to REAL halfway points (both sides of the window edge), scanned on a grid
// around the built frequency.
TEST_P(KernelDifferential, AdversarialFold) {
  {
    KernelScratch scratch{};
    for (int j : {-3, -2, -1, 0, 1, 2, 3}) {
      for (std::int64_t tail : {0, 1, -1, 1 << 18, -(1 << 18)}) {
        if (j == 0 && tail == 0) continue;
        const ProductCase c = productCase(productBits(j, tail), 0xC00001u + 2000u * static_cast<std::uint32_t>(j + 3));
        KernelData d("adversarial-fold", {c.t0, c.t, 7.0f, c.t, 0.5f}, {0.25f, -0.5f, 0.125f, 0.3f, -0.2f});
        std::vector<Real> f{c.f};
        for (int step = 1; step <= 8; ++step) {
          f.push_back(std::bit_cast<Real>(std::bit_cast<std::uint32_t>(c.f) + static_cast<std::uint32_t>(step)));
          f.push_back(std::bit_cast<Real>(std::bit_cast<std::uint32_t>(c.f) - static_cast<std::uint32_t>(step)));
        }
        const DiffResult r = differential(d, kernel(), scratch, f, 8);
        EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
      }
    }
    // Products exactly halfway: 3 x 0x555557 2^-23 = 2 + 5 2^-23, between two
    // REALs, and its neighbours; exact in double, so the double fold is taken.
    const Real f0 = std::ldexp(static_cast<Real>(0x555557), -23);
    KernelData exact("exact-halfway", {0.0f, 3.0f, 6.0f, 12.0f, 3.0f}, {0.25f, -0.5f, 0.125f, 0.3f, -0.2f});
    std::vector<Real> f{f0, std::nextafter(f0, 1.0f), std::nextafter(f0, 0.0f), std::ldexp(f0, 5), std::ldexp(f0, -3)};
    const std::uint64_t exactBefore = scratch.counters.foldExactInWindow;
    const DiffResult r = differential(exact, kernel(), scratch, f, 5);
    EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
    if (vector()) {
      EXPECT_GT(scratch.counters.foldExactInWindow, exactBefore);
    }
    std::printf("%s adversarial fold: %s\n", name(), counterText(scratch.counters).c_str());
  }
}

// Bins whose last update lands on and next to a REAL halfway point: all
// observations at one time (one bin at every frequency), the first ones
// giving the weight the construction chose.
TEST_P(KernelDifferential, AdversarialUpdate) {
  {
    KernelScratch scratch{};
    for (int j = -5; j <= 5; ++j) {
      for (int below : {0, 1, 4, 7}) {
        if (j == 0 && below == 0) continue;
        const ChangeCase c = changeCase(changeBits(j, below));
        ASSERT_NE(c.hits, 0);
        // hits - 1 values w leave the weight at w exactly; then v.
        std::vector<Real> values(static_cast<std::size_t>(c.hits - 1), c.w);
        values.push_back(c.v);
        KernelData d("adversarial-update", std::vector<Real>(values.size(), 0.0f), values);
        const DiffResult r = differential(d, kernel(), scratch, {0.0f, 0.5f, 1.25f}, 3);
        EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
      }
    }
    std::printf("%s adversarial update: %s\n", name(), counterText(scratch.counters).c_str());
    if (vector()) {
      EXPECT_GT(scratch.counters.changeX87, 0u);
    }
  }
  // The updates whose double change is the wrong REAL, in every one of
  // sixteen lanes at once, after a chunk's worth of observations in another
  // bin: at time 0.5 every odd frequency has phase 0.5, at time 0 phase 0, so
  // the run w, ..., w, v stays in bin 1 of every lane while 300 random values
  // go to another bin between its first observation and the rest.
  {
    KernelScratch scratch{};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    std::vector<Real> odd;
    for (int k = 0; k < 16; ++k) odd.push_back(static_cast<Real>(2 * k + 1));
    int wrongInDouble = 0;
    for (int j = -3; j <= 3; ++j) {
      const ChangeCase c = changeCase(changeBits(j, 1));
      ASSERT_NE(c.hits, 0);
      const double p = (static_cast<double>(c.w) - static_cast<double>(c.v)) * static_cast<double>(c.rate);
      if (static_cast<Real>(-p) == detail::changeX87(c.w, c.v, c.rate)) continue;
      ++wrongInDouble;
      std::vector<Real> times{0.0f};
      std::vector<Real> values{c.w};
      for (int i = 0; i < 300; ++i) {
        times.push_back(0.5f);
        values.push_back(value(rng));
      }
      for (int i = 1; i < c.hits - 1; ++i) {
        times.push_back(0.0f);
        values.push_back(c.w);
      }
      times.push_back(0.0f);
      values.push_back(c.v);
      KernelData d("adversarial-update-late", times, values);
      ASSERT_TRUE(d.tables.changesNormal);  // the case of the test after the updates
      // Without the rates as doubles the kernels test every change as they form it.
      const double* wide = d.tables.ratesWide;
      d.tables.ratesWide = nullptr;
      KernelScratch plainScratch{};
      const DiffResult untested = differential(d, kernel(), plainScratch, odd, 16);
      EXPECT_EQ(untested.mismatches, 0) << untested.firstMismatch;
      d.tables.ratesWide = wide;
      const std::uint64_t before = scratch.counters.changeX87;
      const DiffResult r = differential(d, kernel(), scratch, odd, 16);
      EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
      if (vector()) {
        EXPECT_GE(scratch.counters.changeX87 - before, 16u) << "j " << j;
        // Bin 1 of every lane of the last pass (the sixteen frequencies, or
        // the last eight of them) holds the run's last weight.
        const Real last = c.w + detail::changeX87(c.w, c.v, c.rate);
        const int passLanes = GetParam() == KernelPath::Avx512 ? 16 : 8;
        for (int lane = 0; lane < passLanes; ++lane) {
          EXPECT_EQ(hexBits(scratch.weights[lane][1]), hexBits(last)) << "j " << j << " lane " << lane;
        }
      }
    }
    EXPECT_GT(wrongInDouble, 0);
  }
}

// Changes at and near the REAL denormals, where the bound of step 5c fails
// (values down to 2^-120, zeros among them) and where it just holds (the
// smallest value at n^2 2^-72, the others far larger, so that weights come
// close to the values and to each other): every merit is the reference's.
TEST_P(KernelDifferential, ChangesNearTheDenormals) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (bool atTheBound : {false, true}) {
    for (int n : {7, 40, 300}) {
      std::vector<Real> times(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
      const Real smallest = atTheBound ? static_cast<Real>(static_cast<double>(n) * n * 0x1p-72) : 0x1p-120f;
      for (int i = 0; i < n; ++i) {
        times[static_cast<std::size_t>(i)] = 30.0f * unit(rng);
        const float u = unit(rng);
        Real v = u < 0.2f ? 0.0f : u < 0.5f ? smallest * static_cast<Real>(1 + i % 3) : std::ldexp(u, -(i % 40));
        if (!atTheBound && u >= 0.5f) v = std::ldexp(u, -100 - i % 20);
        values[static_cast<std::size_t>(i)] = (i % 2 == 0) ? v : -v;
      }
      KernelData d(std::string(atTheBound ? "at-the-bound-" : "denormal-changes-") + std::to_string(n), times, values);
      ASSERT_EQ(d.tables.changesNormal, atTheBound);
      const std::vector<Real> grid = steppedGrid(0.01f, 0.0137f, 200);
      KernelScratch scratch{};
      const DiffResult r = differential(d, kernel(), scratch, grid, 16);
      EXPECT_EQ(r.mismatches, 0) << r.firstMismatch;
      // Merits of values this small underflow to 0, so the trained weights
      // themselves are compared with the x87 kernel's, one frequency at a time.
      auto mine = std::make_unique<KernelScratch>();
      auto x87 = std::make_unique<KernelScratch>();
      int weightsDiffer = 0;
      for (Real f : grid) {
        Real m1, m2;
        ASSERT_EQ(kernel()(d.tables, *mine, &f, 1, &m1), 1);
        ASSERT_EQ(evaluatePortable(d.tables, *x87, &f, 1, &m2), 1);
        for (Integer j = 1; j <= d.hiddenCount; ++j) {
          weightsDiffer += std::bit_cast<std::uint32_t>(mine->weights[0][j]) != std::bit_cast<std::uint32_t>(x87->weights[0][j]);
        }
      }
      EXPECT_EQ(weightsDiffer, 0) << d.name;
      if (vector() && !atTheBound) {
        EXPECT_GT(mine->counters.changeX87, 0u) << d.name;
      }
    }
  }
}

}  // namespace
}  // namespace velkstan::kernel
