// What the kernel tests share: a data set turned into the kernels' tables,
// the oracle (the search core's reference evaluation), seeded data sets of the
// kinds real light curves have, and the constructions that put a product or
// a weight change exactly on or next to a REAL halfway point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "search/reference.hpp"
#include "search/search.hpp"
#include "search/kernel/kernel.hpp"
#include "search/kernel/steps.hpp"

namespace velkstan::kernel::testing {

/// The kernels' tables of one data set; times and values as given (the
/// kernels do not depend on the normalisation).
struct KernelData {
  std::string name;
  std::vector<Real> times, values;
  std::vector<Extended> offsets;
  std::vector<Real> rates;
  std::vector<double> ratesWide;
  Integer hiddenCount = 0;
  Real hiddenCountReal = 0.0f;
  Real meritFactor = 0.0f;
  std::unique_ptr<OffsetForms> forms;
  MeritTables tables{};

  KernelData(std::string label, std::vector<Real> t, std::vector<Real> y)
      : name(std::move(label)), times(std::move(t)), values(std::move(y)) {
    const auto n = static_cast<std::int64_t>(times.size());
    offsets.resize(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) offsets[i] = static_cast<Extended>(times[i]) - times[0];
    rates.assign(times.size() + 1, 0.0f);
    for (std::size_t h = 1; h <= times.size(); ++h) rates[h] = storeReal(1.0L / static_cast<Extended>(h));
    // The network sizes: N^0.333 held in 3..10 and truncated; 1/N^2 stored.
    const Real countRoot = velkstan::pow(static_cast<Real>(n), std::bit_cast<Real>(0x3EAA7EFAu));
    hiddenCountReal = realMax(3.0f, countRoot);
    if (compareReal(hiddenCountReal, 10.0f) == Ordering::Greater) hiddenCountReal = 10.0f;
    hiddenCount = truncateToInteger(hiddenCountReal);
    const Real square = storeReal(static_cast<Extended>(n) * static_cast<Extended>(n));
    meritFactor = storeReal(1.0L / square);
    forms = std::make_unique<OffsetForms>(offsets.data(), n);
    tables = MeritTables{n, hiddenCount, hiddenCountReal, meritFactor, offsets.data(), values.data(), rates.data()};
    ratesWide.assign(rates.begin(), rates.end());
    tables.ratesWide = ratesWide.data();
    forms->attach(tables);
    tables.changesNormal = changesStayNormal(tables);
  }
  std::int64_t n() const { return static_cast<std::int64_t>(times.size()); }
};

/// The oracle: the reference evaluation of the search core on the same
/// observations, network shape and merit factor.
class Oracle {
 public:
  explicit Oracle(const KernelData& d)
      : setup_(SearchSetup::fromNormalised(d.times, d.values, NetworkShape{0.0f, d.hiddenCountReal, d.hiddenCount},
                                           d.meritFactor)),
        reference_(setup_) {}
  /// G(f); throws the reference's Failure.
  Real merit(Real f) { return reference_.evaluate(f); }

 private:
  SearchSetup setup_;
  ReferenceEvaluator reference_;
};

using Kernel = int (*)(const MeritTables&, KernelScratch&, const Real*, int, Real*);

/// The evaluation paths the processor may take: every path must give the
/// same bits, and the tests run each one this processor has.
enum class KernelPath { X87, Avx2, Avx512 };
inline constexpr KernelPath ALL_PATHS[] = {KernelPath::X87, KernelPath::Avx2, KernelPath::Avx512};

inline const char* pathName(KernelPath p) {
  switch (p) {
    case KernelPath::X87: return "x87";
    case KernelPath::Avx2: return "avx2";
    case KernelPath::Avx512: return "avx512";
  }
  return "?";
}

/// The path's name in test names and messages.
inline void PrintTo(KernelPath p, std::ostream* os) { *os << pathName(p); }

inline Kernel kernelOf(KernelPath p) {
  switch (p) {
    case KernelPath::X87: return evaluatePortable;
    case KernelPath::Avx2: return evaluateAvx2;
    case KernelPath::Avx512: return evaluateAvx512;
  }
  return nullptr;
}

/// True when this processor can run the path (x87: always).
inline bool pathSupported(KernelPath p) {
  return p == KernelPath::X87 || (p == KernelPath::Avx2 ? avx2Supported() : avx512Supported());
}

/// Why a path cannot run here (empty when it can).
inline std::string pathMissing(KernelPath p) {
  if (pathSupported(p)) return {};
  return p == KernelPath::Avx2 ? "this processor has no AVX2 and FMA"
                               : "this processor has no AVX-512 (F, VL, DQ, BW) with FMA";
}

/// A vector path, which computes in double.
inline bool vectorPath(KernelPath p) { return p != KernelPath::X87; }

/// What a differential run found.
struct DiffResult {
  std::int64_t frequencies = 0;
  std::int64_t mismatches = 0;
  std::int64_t leftToCaller = 0;  // frequencies the kernel did not take
  std::string firstMismatch;
};

inline std::string hexBits(Real x) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", std::bit_cast<std::uint32_t>(x));
  return text;
}

/// Runs `kernel` over `frequencies` in blocks of `block` (the caller's loop:
/// a frequency the kernel does not take goes to the oracle, whose failure or
/// merit stands) and compares every merit bit for bit with the oracle.
inline DiffResult differential(const KernelData& d, Kernel kernel, KernelScratch& scratch,
                               const std::vector<Real>& frequencies, int block) {
  DiffResult result;
  Oracle oracle(d);
  std::vector<Real> merits(static_cast<std::size_t>(block));
  std::size_t at = 0;
  while (at < frequencies.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), frequencies.size() - at));
    const int done = kernel(d.tables, scratch, frequencies.data() + at, count, merits.data());
    for (int k = 0; k < done; ++k) {
      const Real f = frequencies[at + static_cast<std::size_t>(k)];
      bool failed = false;
      Real expected = 0.0f;
      try {
        expected = oracle.merit(f);
      } catch (const Failure&) {
        failed = true;
      }
      ++result.frequencies;
      if (failed || std::bit_cast<std::uint32_t>(expected) != std::bit_cast<std::uint32_t>(merits[static_cast<std::size_t>(k)])) {
        if (result.mismatches++ == 0) {
          result.firstMismatch = d.name + ": f " + hexBits(f) + " kernel " + hexBits(merits[static_cast<std::size_t>(k)]) +
                                 (failed ? " reference fails" : " reference " + hexBits(expected));
        }
      }
    }
    at += static_cast<std::size_t>(done);
    if (done < count) {
      // The caller's checked path for the one frequency not taken.
      ++result.leftToCaller;
      ++result.frequencies;
      try {
        oracle.merit(frequencies[at]);
      } catch (const Failure&) {
      }
      ++at;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// Data sets.

/// The kinds of data set the differential tests walk through.
enum class Shape { Random, Sorted, IntegerTimes, Lattice, ZeroOne, LongSpan, Nights, EarlierFirst, MixedExponents };

inline const char* shapeName(Shape s) {
  switch (s) {
    case Shape::Random: return "random";
    case Shape::Sorted: return "sorted";
    case Shape::IntegerTimes: return "integer-times";
    case Shape::Lattice: return "lattice";
    case Shape::ZeroOne: return "zero-one";
    case Shape::LongSpan: return "1e5-day-span";
    case Shape::Nights: return "clustered-nights";
    case Shape::EarlierFirst: return "earlier-first";
    case Shape::MixedExponents: return "mixed-exponents";
  }
  return "?";
}

/// A seeded data set of N observations, its values normalised as a run does
/// it ((v - mean) / (3 sigma), in double, then stored).
inline std::unique_ptr<KernelData> makeDataSet(Shape shape, int n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> t(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
  const double period = 0.3 + 5.0 * unit(rng);
  for (int i = 0; i < n; ++i) {
    double time = 0.0;
    switch (shape) {
      case Shape::Random: time = 300.0 * unit(rng); break;
      case Shape::Sorted: time = 300.0 * i / n + unit(rng) * 0.1; break;
      case Shape::IntegerTimes: time = std::floor(2000.0 * unit(rng)); break;
      case Shape::Lattice: time = 0.01 * i; break;
      case Shape::ZeroOne: time = 50.0 * unit(rng); break;
      case Shape::LongSpan: time = 1.0e5 * unit(rng); break;
      case Shape::Nights: time = std::floor(60.0 * unit(rng)) + 0.3 * unit(rng); break;
      case Shape::EarlierFirst: time = 100.0 + 200.0 * unit(rng); break;
      case Shape::MixedExponents: time = (i == 0) ? 1.0e-3 * (1.0 + unit(rng)) : 1000.0 + 5000.0 * unit(rng); break;
    }
    t[static_cast<std::size_t>(i)] = time;
    const double phase = 6.283185307179586 * time / period;
    y[static_cast<std::size_t>(i)] =
        shape == Shape::ZeroOne ? (unit(rng) < 0.5 ? 0.0 : 1.0) : std::sin(phase) + 0.4 * unit(rng);
  }
  if (shape == Shape::Sorted || shape == Shape::Lattice) {
    // already in order
  } else if (shape == Shape::EarlierFirst && n > 1) {
    t[0] = 150.0;  // later observations lie before the first: negative offsets
  }
  double mean = 0.0, var = 0.0;
  for (double v : y) mean += v;
  mean /= n;
  for (double v : y) var += (v - mean) * (v - mean);
  const double scale = 3.0 * std::sqrt(var / n);
  std::vector<Real> times(static_cast<std::size_t>(n)), values(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < t.size(); ++i) {
    times[i] = static_cast<Real>(t[i]);
    values[i] = scale > 0.0 ? static_cast<Real>((y[i] - mean) / scale) : 0.25f;
  }
  return std::make_unique<KernelData>(std::string(shapeName(shape)) + "-" + std::to_string(n), times, values);
}

/// `count` trial frequencies of a stepped grid from fLow by df, each rounded
/// once as the grid forms it.
inline std::vector<Real> steppedGrid(Real fLow, Real df, int count) {
  std::vector<Real> f(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) f[static_cast<std::size_t>(k)] = storeReal(static_cast<Extended>(k) * df + fLow);
  return f;
}

// ---------------------------------------------------------------------------
// Products and changes on and next to REAL halfway points.

using u128 = unsigned __int128;

/// The inverse of an odd number modulo 2^64 (Newton's iteration).
inline std::uint64_t inverseOdd(std::uint64_t a) {
  std::uint64_t x = a;  // correct to 3 bits
  for (int i = 0; i < 5; ++i) x *= 2 - a * x;
  return x;
}

/// An observation pair whose product offset x f has the exact bits chosen:
/// offset = A 2^-30 (t0 = C 2^-30, t = T 2^-6, A = T 2^24 - C < 2^48) and
/// f = F 2^-21, so offset x f = M 2^-51 with M = A F in [2^71, 2^72). The
/// low 48 bits of M are `low48`: bit 47 is the REAL rounding bit, bits 19..46
/// the rest of the double's pattern, bits 0..18 what double rounding drops
/// and bits 0..7 what extended rounding drops. The REAL above the product is
/// a whole number, so rounding up gives phase 0 (bin 1) and rounding down
/// phase 0.875 (the last bin): the bin shows the rounding.
struct ProductCase {
  Real t0, t, f;
};

inline ProductCase productCase(std::uint64_t low48, std::uint32_t firstF = 0xC00001u) {
  const std::uint64_t mask48 = (std::uint64_t{1} << 48) - 1;
  for (std::uint32_t F = firstF | 1u; F < (1u << 24); F += 2) {
    const std::uint64_t A = (low48 * inverseOdd(F)) & mask48;
    const u128 M = static_cast<u128>(A) * F;
    if (M < (static_cast<u128>(1) << 71)) continue;
    if ((static_cast<std::uint64_t>(M >> 48) + 1) % 8 != 0) continue;
    if ((A & 0xFFFFFFu) == 0 || (A >> 24) + 1 >= (1u << 24)) continue;
    const std::uint64_t T = (A >> 24) + 1;
    const std::uint64_t C = (std::uint64_t{1} << 24) - (A & 0xFFFFFFu);
    return {std::ldexp(static_cast<Real>(C), -30), std::ldexp(static_cast<Real>(T), -6),
            std::ldexp(static_cast<Real>(F), -21)};
  }
  return {0.0f, 0.0f, 0.0f};
}

/// The low 48 bits of M for a product j double ulps from the halfway point
/// (negative: below it) plus `below` (in units of 2^0, under one double ulp 2^19).
inline std::uint64_t productBits(int j, std::int64_t below) {
  const std::int64_t v = (std::int64_t{1} << 47) + static_cast<std::int64_t>(j) * (std::int64_t{1} << 19) + below;
  return static_cast<std::uint64_t>(v) & ((std::uint64_t{1} << 48) - 1);
}

/// A weight, value and hit count whose change (w - v) x rate has the chosen
/// bits: rate = RN24(1/hits) = R 2^-r (R odd, 24 bits), w = W 2^-24 (W of 24
/// bits, w in [0.5, 1)), v = V 2^-32 (V < 2^24), so (w - v) x rate =
/// P 2^(-32-r) with P = D R, D = W 2^8 - V. D is any number in [2^31, 2^32)
/// and is chosen so that P has 56 bits and its low 32 bits are `low32`:
/// bit 31 is the REAL rounding bit, bits 3..30 the rest of the pattern, bits
/// 0..2 what double rounding drops (extended rounding drops nothing). The
/// first rate 1/3, 1/5, 1/6, ..., 1/63 that allows such a D is taken.
struct ChangeCase {
  Real w, v, rate;
  Integer hits;
};

inline ChangeCase changeCase(std::uint32_t low32) {
  for (Integer hits = 3; hits < 64; ++hits) {
    if ((hits & (hits - 1)) == 0) continue;  // a power-of-two rate is exact
    const Real rate = storeReal(1.0L / static_cast<Extended>(hits));
    int exponent;
    const double mantissa = std::frexp(static_cast<double>(rate), &exponent);
    auto R = static_cast<std::uint64_t>(std::ldexp(mantissa, 24));
    while ((R & 1u) == 0) R >>= 1;
    if (R < (1u << 23)) continue;  // a rate of fewer than 24 bits
    const std::uint64_t D = (static_cast<std::uint64_t>(low32) * inverseOdd(R)) & 0xFFFFFFFFu;
    const std::uint64_t P = D * R;
    if (D < (std::uint64_t{1} << 31) || P >> 55 != 1) continue;
    // W 2^8 - V = D with 0 <= V < 2^24: W a little above D / 2^8.
    const std::uint64_t W = (D >> 8) + 0x5A5Au;
    if (W >= (1u << 24)) continue;
    const std::uint64_t V = (W << 8) - D;
    return {std::ldexp(static_cast<Real>(W), -24), std::ldexp(static_cast<Real>(V), -32), rate, hits};
  }
  return {0.0f, 0.0f, 0.0f, 0};
}

/// P's low 32 bits for a change j double ulps (units of 2^3) from the
/// halfway point plus `below` (0..7).
inline std::uint32_t changeBits(int j, int below) {
  return static_cast<std::uint32_t>((std::int64_t{1} << 31) + std::int64_t{j} * 8 + below);
}

}  // namespace velkstan::kernel::testing
