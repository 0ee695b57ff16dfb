// The permuted presentation with AVX-512: sixteen permutations of the values
// a pass, one to a lane, over the bins of one frequency. Per lane it is the
// presentation of lanes.hpp (steps 5 and 6 of kernel.hpp) with the same
// operations in the same order:
//   q      = RN53(RN53(v - w) x rate)          in double, v and w exact in double
//   window = the pattern of q within CHANGE_WINDOW of the halfway pattern, at a
//            rate that is not a power of two; without the bound of step 5c also
//            |q| < 2^-100 (q = 0 then gives -0.0)
//   change = RN24(q), or the x87 change where flagged (changeSlow)
//   w      = RN24(w + change)                  one REAL sum
// The lanes share the bin, the hit count and the rate, so the sixteen weights
// of a bin are one vector. The finish (steps 8 and 9) is finishMerit's.
// Only the functions marked VELKSTAN_PERMUTED use AVX-512.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "search/kernel/permuted.hpp"

#include <immintrin.h>

#include <cmath>

#include "search/kernel/steps.hpp"

#define VELKSTAN_PERMUTED __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")))

namespace velkstan::kernel {

namespace {

using detail::CHANGE_WINDOW;
using detail::HALFWAY_PATTERN;

static_assert(PERMUTATION_LANES == 16, "one vector of sixteen REALs a bin");

// The lanes of q (eight doubles) that steps 5 and 5b send to the x87 change.
template <bool ChangesNormal>
VELKSTAN_PERMUTED inline __mmask8 flagged(__m512d q, bool powerOfTwoRate) {
  __mmask8 near = 0;
  if (!powerOfTwoRate) {
    const __m512i mask = _mm512_set1_epi64(static_cast<long long>(detail::PATTERN_MASK));
    const __m512i windowStart = _mm512_set1_epi64(HALFWAY_PATTERN - CHANGE_WINDOW);
    const __m512i windowWidth = _mm512_set1_epi64(2 * CHANGE_WINDOW);
    const __m512i pattern = _mm512_and_si512(_mm512_castpd_si512(q), mask);
    near = _mm512_cmple_epu64_mask(_mm512_sub_epi64(pattern, windowStart), windowWidth);
  }
  if constexpr (!ChangesNormal) {
    const __m512d magnitude = _mm512_abs_pd(q);
    near |= _mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(0x1p-100), _CMP_LT_OQ);
  }
  return near;
}

template <bool ChangesNormal>
VELKSTAN_PERMUTED void present(const MeritTables& t, const std::uint8_t* bins, const Real* laneValues,
                               PermutedScratch& s) {
  const Real* __restrict rates = t.rates;
  for (Integer j = 0; j < KernelScratch::BIN_SLOTS; ++j) {
    _mm512_store_ps(s.weights[j], _mm512_setzero_ps());
    s.hits[j] = 0;
  }
  for (std::int64_t i = 0; i < t.n; ++i) {
    const unsigned b = bins[i] + 1u;
    const auto h = static_cast<unsigned>(++s.hits[b]);
    const Real rate = rates[h];
    const __m512 w = _mm512_load_ps(s.weights[b]);
    const __m512 v = _mm512_loadu_ps(laneValues + i * PERMUTATION_LANES);
    const __m512d r = _mm512_set1_pd(static_cast<double>(rate));
    const __m512d qLow = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(v)),
                                                     _mm512_cvtps_pd(_mm512_castps512_ps256(w))), r);
    const __m512d qHigh = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1)),
                                                      _mm512_cvtps_pd(_mm512_extractf32x8_ps(w, 1))), r);
    __m512 change = _mm512_insertf32x8(_mm512_castps256_ps512(_mm512_cvtpd_ps(qLow)), _mm512_cvtpd_ps(qHigh), 1);
    const bool two = detail::powerOfTwo(h);
    const unsigned slow = static_cast<unsigned>(flagged<ChangesNormal>(qLow, two)) |
                          (static_cast<unsigned>(flagged<ChangesNormal>(qHigh, two)) << 8);
    if (slow != 0) [[unlikely]] {
      alignas(64) Real c[PERMUTATION_LANES];
      alignas(64) Real ws[PERMUTATION_LANES];
      _mm512_store_ps(c, change);
      _mm512_store_ps(ws, w);
      for (unsigned lanes = slow; lanes != 0; lanes &= lanes - 1) {
        const int lane = __builtin_ctz(lanes);
        const Real vl = laneValues[i * PERMUTATION_LANES + lane];
        const double q = (static_cast<double>(vl) - static_cast<double>(ws[lane])) * static_cast<double>(rate);
        c[lane] = (!ChangesNormal && q == 0.0) ? -0.0f : detail::changeSlow(ws[lane], vl, rate, s.counters);
      }
      change = _mm512_load_ps(c);
    }
    _mm512_store_ps(s.weights[b], _mm512_add_ps(w, change));
  }
}

}  // namespace

bool permutedSupported(const MeritTables& tables) {
  return avx512Supported() && avx2Applicable(tables) && tables.offsetWide != nullptr;
}

bool foldBins(const MeritTables& t, Real f, std::uint8_t* bins, KernelCounters& counters) {
  const double frequencyLimit = t.largestOffset > 0.0 ? detail::PRODUCT_LIMIT / t.largestOffset : 0x1p1000;
  if (!(std::fabs(static_cast<double>(f)) < frequencyLimit)) return false;
  const double fd = static_cast<double>(f);
  for (std::int64_t i = 0; i < t.n; ++i) {
    const double offset = t.offsetWide[i];
    const double p = offset * fd;
    Real raw = static_cast<Real>(p);
    // Step 3: in the window the exact error decides; a product that is not
    // exact in double is folded again in x87.
    if (detail::inWindow(p, detail::FOLD_WINDOW)) [[unlikely]] {
      if (std::fma(offset, fd, -p) == 0.0) {
        ++counters.foldExactInWindow;
      } else {
        ++counters.foldX87;
        raw = detail::foldX87(t.offsets[i], f);
      }
    }
    bins[i] = static_cast<std::uint8_t>(
        detail::binOfPhase(t.hiddenCount, static_cast<double>(detail::fractionalPart(raw))) - 1);
  }
  return true;
}

unsigned presentPermuted(const MeritTables& t, const std::uint8_t* bins, const Real* laneValues, int lanes,
                         Real* merits, PermutedScratch& s) {
  t.changesNormal ? present<true>(t, bins, laneValues, s) : present<false>(t, bins, laneValues, s);
  unsigned done = 0;
  Real weights[KernelScratch::BIN_SLOTS];
  for (int lane = 0; lane < lanes; ++lane) {
    for (Integer j = 1; j <= t.hiddenCount; ++j) weights[j] = s.weights[j][lane];
    if (detail::finishMerit(t, weights, s.hits, merits[lane], s.counters)) done |= 1u << lane;
  }
  return done;
}

}  // namespace velkstan::kernel

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
