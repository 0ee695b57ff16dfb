// The AVX-512 kernel: eight or sixteen trial frequencies per pass, folded
// eight lanes to a vector in IEEE double with the same roundings, window
// test and fallbacks as the AVX2 kernel (kernel.hpp), and presented one lane
// after the other; where the bound of step 5c holds, the change window of
// every lane is tested after the lanes' updates, eight products to a vector
// (step 11). Only the functions marked VELKSTAN_AVX512
// use AVX-512; as in the AVX2 kernel, the shared inline helpers keep their
// default out-of-line copies.
// GCC 12 warns inside its own AVX-512 headers that the "undefined" source
// operands of the conversions may be used uninitialized; they are not (every
// lane is written), so the warning is silenced for the intrinsics here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "search/kernel/kernel.hpp"
#include "search/kernel/lanes.hpp"
#include "search/kernel/steps.hpp"

#define VELKSTAN_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")))

namespace velkstan::kernel {

namespace {

using detail::FOLD_WINDOW;
using detail::HALFWAY_PATTERN;

// Folds observations begin..begin+length-1 at the 8 x Groups frequencies fd
// and leaves their bins, less one, in s.bins (steps 2 to 4); Wrap as in the
// AVX2 kernel.
template <int Groups, bool Wrap>
VELKSTAN_AVX512 void foldChunk(const MeritTables& t, KernelScratch& s, const double* fd, std::int64_t begin,
                               int length) {
  const __m512d count = _mm512_set1_pd(static_cast<double>(t.hiddenCount));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(detail::PATTERN_MASK));
  const __m512i windowStart = _mm512_set1_epi64(HALFWAY_PATTERN - FOLD_WINDOW);
  const __m512i windowWidth = _mm512_set1_epi64(2 * FOLD_WINDOW);
  __m512d frequency[Groups];
  for (int g = 0; g < Groups; ++g) frequency[g] = _mm512_loadu_pd(fd + 8 * g);
  for (int k = 0; k < length; ++k) {
    const std::int64_t i = begin + k;
    const __m512d offset = _mm512_set1_pd(t.offsetWide[i]);
    __m256i bin[Groups];
    unsigned inside = 0;
    for (int g = 0; g < Groups; ++g) {
      const __m512d p = _mm512_mul_pd(offset, frequency[g]);
      // The window test, pattern - (HALFWAY - window) <= 2 window unsigned,
      // on the whole 64-bit pattern: one mask bit per lane.
      const __m512i pattern = _mm512_and_si512(_mm512_castpd_si512(p), mask);
      const __mmask8 near = _mm512_cmple_epu64_mask(_mm512_sub_epi64(pattern, windowStart), windowWidth);
      inside |= static_cast<unsigned>(near) << (8 * g);
      // raw = RN24(p); phase = raw - trunc(raw), exact in double.
      const __m512d raw = _mm512_cvtps_pd(_mm512_cvtpd_ps(p));
      const __m512d phase = _mm512_sub_pd(raw, _mm512_roundscale_pd(raw, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
      const __m256i below = _mm512_cvttpd_epi32(_mm512_mul_pd(count, phase));
      if constexpr (Wrap) {
        const __m256i wrapped = _mm512_cvttpd_epi32(_mm512_mul_pd(count, _mm512_add_pd(phase, one)));
        bin[g] = _mm256_mask_blend_epi32(_mm256_cmplt_epi32_mask(below, _mm256_setzero_si256()), below, wrapped);
      } else {
        bin[g] = below;
      }
    }
    // Every bin is 0..9: the narrowing keeps its low byte.
    if constexpr (Groups == 2) {
      const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(bin[0]), bin[1], 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(s.bins[k]), _mm512_cvtepi32_epi8(both));
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(s.bins[k]), _mm256_cvtepi32_epi8(bin[0]));
    }
    if (inside != 0) [[unlikely]] detail::refineFold(t, s, fd, i, k, inside);
  }
}

// The lanes (one bit each) of eight products q (step 5) in the change window.
VELKSTAN_AVX512 inline unsigned changesInWindow(__m512d q) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(detail::PATTERN_MASK));
  const __m512i windowStart = _mm512_set1_epi64(HALFWAY_PATTERN - detail::CHANGE_WINDOW);
  const __m512i windowWidth = _mm512_set1_epi64(2 * detail::CHANGE_WINDOW);
  const __m512i pattern = _mm512_and_si512(_mm512_castpd_si512(q), mask);
  return _mm512_cmple_epu64_mask(_mm512_sub_epi64(pattern, windowStart), windowWidth);
}

// The weights and hit counts of every lane as a chunk began, so that a lane
// can be presented again from there.
struct ChunkStart {
  Real weights[KernelScratch::LANES][KernelScratch::BIN_SLOTS];
  Integer hits[KernelScratch::LANES][KernelScratch::BIN_SLOTS];
};

// The lanes of `inside`, at observation k of the chunk that began at
// `begin`, whose change must be formed again: those whose rate is not a
// power of two (step 5a). Each such lane is presented again from the
// chunk's start by the update that tests every change (detail::presentChunk's,
// one lane), up to and including observation k; that gives its weights
// exactly, this observation's change formed in x87.
[[gnu::noinline]] void redoChanges(const MeritTables& t, KernelScratch& s, const ChunkStart& start,
                                   std::int64_t begin, int k, unsigned inside) {
  while (inside != 0) {
    const int lane = __builtin_ctz(inside);
    inside &= inside - 1;
    const unsigned bin = s.bins[k][lane] + 1u;
    if (detail::powerOfTwo(static_cast<unsigned>(s.hits[lane][bin]))) continue;
    for (Integer j = 1; j <= t.hiddenCount; ++j) {
      s.weights[lane][j] = start.weights[lane][j];
      s.hits[lane][j] = start.hits[lane][j];
    }
    for (int i = 0; i <= k; ++i) {
      const unsigned b = s.bins[i][lane] + 1u;
      const auto h = static_cast<unsigned>(++s.hits[lane][b]);
      const Real w = s.weights[lane][b];
      s.weights[lane][b] = w + detail::changeInDouble<true>(w, t.values[begin + i], t.rates[h], detail::powerOfTwo(h),
                                                            s.counters);
    }
  }
}

// Presents observations begin..begin+length-1 as detail::presentChunk does,
// where the bound of step 5c holds: every lane's change is taken from its
// double product first, and the window test of step 5 is made afterwards on
// the products of eight lanes at once. A lane in the window at a rate that is
// not a power of two is presented again (redoChanges) before the next
// observation; lanes never share a bin, so no other lane read its weights.
template <int Lanes>
VELKSTAN_AVX512 void presentChunkTestedAfter(const MeritTables& t, KernelScratch& s, std::int64_t begin,
                                             int length) {
  const double* __restrict rates = t.ratesWide;
  const Real* __restrict values = t.values + begin;
  ChunkStart start;
  for (int lane = 0; lane < Lanes; ++lane) {
    for (Integer j = 1; j <= t.hiddenCount; ++j) {
      start.weights[lane][j] = s.weights[lane][j];
      start.hits[lane][j] = s.hits[lane][j];
    }
  }
  for (int k = 0; k < length; ++k) {
    const double v = static_cast<double>(values[k]);
    const std::uint8_t* row = s.bins[k];
    double q[Lanes];
#pragma GCC unroll 16
    for (int lane = 0; lane < Lanes; ++lane) {
      const unsigned b = row[lane] + 1u;
      const auto h = static_cast<unsigned>(++s.hits[lane][b]);
      const Real w = s.weights[lane][b];
      // -((w - v) x rate) as (v - w) x rate: every rounding is symmetric.
      q[lane] = (v - static_cast<double>(w)) * rates[h];
      s.weights[lane][b] = w + static_cast<Real>(q[lane]);
    }
    unsigned inside = changesInWindow(_mm512_set_pd(q[7], q[6], q[5], q[4], q[3], q[2], q[1], q[0]));
    if constexpr (Lanes == 16) {
      inside |= changesInWindow(_mm512_set_pd(q[15], q[14], q[13], q[12], q[11], q[10], q[9], q[8])) << 8;
    }
    if (inside != 0) [[unlikely]] redoChanges(t, s, start, begin, k, inside);
  }
}

// The passes of this kernel, 8 lanes a group, for the shared choice of a pass.
struct Avx512 {
  static constexpr int GROUP_LANES = 8;
  template <int Groups, bool Wrap, bool ChangesNormal>
  VELKSTAN_AVX512 static void trainGroup(const MeritTables& t, KernelScratch& s, const double* fd) {
    constexpr int LANES = GROUP_LANES * Groups;
    if (ChangesNormal && t.ratesWide != nullptr) {
      detail::clearLanes(t, s, LANES);
      for (std::int64_t begin = 0; begin < t.n; begin += KernelScratch::CHUNK) {
        const int length = static_cast<int>(std::min<std::int64_t>(KernelScratch::CHUNK, t.n - begin));
        foldChunk<Groups, Wrap>(t, s, fd, begin, length);
        presentChunkTestedAfter<LANES>(t, s, begin, length);
      }
    } else {
      detail::trainChunks<LANES, ChangesNormal, &foldChunk<Groups, Wrap>>(t, s, fd);
    }
  }
};

}  // namespace

int evaluateAvx512(const MeritTables& t, KernelScratch& s, const Real* f, int count, Real* merits) {
  if (!avx512Supported()) return 0;
  return detail::evaluateGroups<Avx512>(t, s, f, count, merits);
}

}  // namespace velkstan::kernel

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
