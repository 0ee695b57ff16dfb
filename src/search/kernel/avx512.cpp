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

#include <cstdint>

#include "search/kernel/kernel.hpp"
#include "search/kernel/lanes.hpp"
#include "search/kernel/steps.hpp"

#define VELKSTAN_AVX512 __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx2,fma")))

namespace velkstan::kernel {

namespace {

using detail::FOLD_WINDOW;
using detail::HALFWAY_PATTERN;

// The lanes (one bit each) of eight doubles whose pattern is within Window
// units of the halfway pattern: pattern - (HALFWAY - window) <= 2 window,
// unsigned, on the whole 64-bit pattern (the fold's test of step 2 and the
// change's of step 5).
template <std::uint32_t Window>
[[gnu::always_inline]] VELKSTAN_AVX512 inline unsigned inWindow(__m512d x) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(detail::PATTERN_MASK));
  const __m512i windowStart = _mm512_set1_epi64(HALFWAY_PATTERN - Window);
  const __m512i windowWidth = _mm512_set1_epi64(2 * Window);
  const __m512i pattern = _mm512_and_si512(_mm512_castpd_si512(x), mask);
  return _mm512_cmple_epu64_mask(_mm512_sub_epi64(pattern, windowStart), windowWidth);
}

// Folds observations begin..begin+length-1 at the 8 x Groups frequencies fd
// and leaves their bins, less one, in s.bins (steps 2 to 4); Wrap as in the
// AVX2 kernel.
template <int Groups, bool Wrap>
VELKSTAN_AVX512 void foldChunk(const MeritTables& t, KernelScratch& s, const double* fd, std::int64_t begin,
                               int length) {
  const __m512d count = _mm512_set1_pd(static_cast<double>(t.hiddenCount));
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d frequency[Groups];
  for (int g = 0; g < Groups; ++g) frequency[g] = _mm512_loadu_pd(fd + 8 * g);
  for (int k = 0; k < length; ++k) {
    const std::int64_t i = begin + k;
    const __m512d offset = _mm512_set1_pd(t.offsetWide[i]);
    __m256i bin[Groups];
    unsigned inside = 0;
    for (int g = 0; g < Groups; ++g) {
      const __m512d p = _mm512_mul_pd(offset, frequency[g]);
      inside |= inWindow<FOLD_WINDOW>(p) << (8 * g);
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

// The lanes of Lanes (8 or 16) products in the change window, eight to a
// vector (step 11).
template <int Lanes>
[[gnu::always_inline]] VELKSTAN_AVX512 inline unsigned lanesInWindow(const double* q) {
  unsigned inside = inWindow<detail::CHANGE_WINDOW>(_mm512_set_pd(q[7], q[6], q[5], q[4], q[3], q[2], q[1], q[0]));
  if constexpr (Lanes == 16) {
    inside |= inWindow<detail::CHANGE_WINDOW>(_mm512_set_pd(q[15], q[14], q[13], q[12], q[11], q[10], q[9], q[8]))
              << 8;
  }
  return inside;
}

// Presents observations begin..begin+length-1 as detail::presentChunk does,
// where the bound of step 5c holds: every lane's change taken from its double
// product, then the change window tested on the products, eight to a vector,
// and the lanes that need it presented again (step 11).
template <int Lanes>
VELKSTAN_AVX512 void presentChunkTestedAfter(const MeritTables& t, KernelScratch& s, std::int64_t begin, int length) {
  const detail::ChunkStart start(s);
  for (int k = 0; k < length; ++k) {
    double q[Lanes];
    detail::updateLanesUntested<Lanes>(s, s.bins[k], static_cast<double>(t.values[begin + k]), t.ratesWide, q);
    const unsigned inside = lanesInWindow<Lanes>(q);
    if (inside != 0) [[unlikely]] detail::redoChanges(t, s, start, begin, k, inside);
  }
}

// The passes of this kernel, 8 lanes a group, for the shared choice of a pass.
struct Avx512 {
  static constexpr int GROUP_LANES = 8;
  template <int Groups, bool Wrap, bool ChangesNormal>
  VELKSTAN_AVX512 static void trainGroup(const MeritTables& t, KernelScratch& s, const double* fd) {
    constexpr int LANES = GROUP_LANES * Groups;
    detail::trainChunksTestedAfter<LANES, ChangesNormal, &foldChunk<Groups, Wrap>, &presentChunkTestedAfter<LANES>>(t, s, fd);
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
