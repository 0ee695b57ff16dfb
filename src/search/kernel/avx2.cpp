// The AVX2+FMA kernel: four or eight trial frequencies per pass, folded four
// lanes to a vector in IEEE double and presented one lane after the other,
// each rounding proved equal to the x87 one or redone in x87 (the argument
// is in kernel.hpp); where the bound of step 5c holds, the change window of
// every lane is tested after the lanes' updates, four products to a vector
// (step 11). Only the functions marked VELKSTAN_AVX2 use AVX2: the
// inline helpers of the shared headers they call keep their default
// out-of-line copies, so nothing else in the program depends on AVX2.
#include <immintrin.h>

#include <cstdint>

#include "search/kernel/kernel.hpp"
#include "search/kernel/lanes.hpp"
#include "search/kernel/steps.hpp"

#define VELKSTAN_AVX2 __attribute__((target("avx2,fma")))

namespace velkstan::kernel {

namespace {

using detail::FOLD_WINDOW;
using detail::HALFWAY_PATTERN;

// The window test of four doubles (the fold's of step 2, the change's of
// step 5) on the low 32 bits of each lane: pattern - (HALFWAY - Window) <=
// 2 Window, unsigned; all ones in the low half of a lane that passes. The
// high halves, zero after the mask, never pass.
template <std::uint32_t Window>
[[gnu::always_inline]] VELKSTAN_AVX2 inline __m256i inWindow(__m256d x) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(detail::PATTERN_MASK));
  const __m256i windowStart = _mm256_set1_epi32(static_cast<int>(HALFWAY_PATTERN - Window));
  const __m256i windowWidth = _mm256_set1_epi32(static_cast<int>(2 * Window));
  const __m256i distance = _mm256_sub_epi32(_mm256_and_si256(_mm256_castpd_si256(x), mask), windowStart);
  return _mm256_cmpeq_epi32(_mm256_min_epu32(distance, windowWidth), distance);
}

// One bit per lane of a window test's result: the low half of each 64-bit
// lane shifted up to the lane's sign bit.
[[gnu::always_inline]] VELKSTAN_AVX2 inline unsigned laneBits(__m256i inside) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(inside, 32))));
}

// Folds observations begin..begin+length-1 at the 4 x Groups frequencies fd
// and leaves their bins, less one, in s.bins (steps 2 to 4). Without Wrap
// every phase is at least 0 (no offset and no frequency is negative) and the
// rule for phases at or below -1/hiddenCount is not needed.
template <int Groups, bool Wrap>
VELKSTAN_AVX2 void foldChunk(const MeritTables& t, KernelScratch& s, const double* fd, std::int64_t begin,
                             int length) {
  const __m256d count = _mm256_set1_pd(static_cast<double>(t.hiddenCount));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m128i zero = _mm_setzero_si128();
  __m256d frequency[Groups];
  for (int g = 0; g < Groups; ++g) frequency[g] = _mm256_loadu_pd(fd + 4 * g);
  for (int k = 0; k < length; ++k) {
    const std::int64_t i = begin + k;
    const __m256d offset = _mm256_broadcast_sd(&t.offsetWide[i]);
    __m128i bin[Groups];
    __m256i inside[Groups];
    for (int g = 0; g < Groups; ++g) {
      const __m256d p = _mm256_mul_pd(offset, frequency[g]);
      inside[g] = inWindow<FOLD_WINDOW>(p);
      // raw = RN24(p); phase = raw - trunc(raw), exact in double.
      const __m256d raw = _mm256_cvtps_pd(_mm256_cvtpd_ps(p));
      const __m256d phase = _mm256_sub_pd(raw, _mm256_round_pd(raw, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
      const __m128i below = _mm256_cvttpd_epi32(_mm256_mul_pd(count, phase));
      if constexpr (Wrap) {
        const __m128i wrapped = _mm256_cvttpd_epi32(_mm256_mul_pd(count, _mm256_add_pd(phase, one)));
        bin[g] = _mm_blendv_epi8(below, wrapped, _mm_cmpgt_epi32(zero, below));
      } else {
        bin[g] = below;
      }
    }
    if constexpr (Groups == 2) {
      const __m128i words = _mm_packs_epi32(bin[0], bin[1]);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(s.bins[k]), _mm_packus_epi16(words, words));
    } else {
      const __m128i words = _mm_packs_epi32(bin[0], bin[0]);
      const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      __builtin_memcpy(s.bins[k], &packed, 4);
    }
    const __m256i any = Groups == 2 ? _mm256_or_si256(inside[0], inside[Groups - 1]) : inside[0];
    if (!_mm256_testz_si256(any, any)) [[unlikely]] {
      unsigned flagged = 0;
      for (int g = 0; g < Groups; ++g) flagged |= laneBits(inside[g]) << (4 * g);
      detail::refineFold(t, s, fd, i, k, flagged);
    }
  }
}

// The lanes of Lanes (4 or 8) products in the change window, four to a
// vector (step 11).
template <int Lanes>
[[gnu::always_inline]] VELKSTAN_AVX2 inline unsigned lanesInWindow(const double* q) {
  constexpr std::uint32_t W = detail::CHANGE_WINDOW;
  unsigned inside = laneBits(inWindow<W>(_mm256_set_pd(q[3], q[2], q[1], q[0])));
  if constexpr (Lanes == 8) inside |= laneBits(inWindow<W>(_mm256_set_pd(q[7], q[6], q[5], q[4]))) << 4;
  return inside;
}

// Presents observations begin..begin+length-1 as detail::presentChunk does,
// where the bound of step 5c holds: every lane's change taken from its double
// product, then the change window tested on the products, four to a vector,
// and the lanes that need it presented again (step 11).
template <int Lanes>
VELKSTAN_AVX2 void presentChunkTestedAfter(const MeritTables& t, KernelScratch& s, std::int64_t begin, int length) {
  const detail::ChunkStart start(s);
  for (int k = 0; k < length; ++k) {
    double q[Lanes];
    detail::updateLanesUntested<Lanes>(s, s.bins[k], static_cast<double>(t.values[begin + k]), t.ratesWide, q);
    const unsigned inside = lanesInWindow<Lanes>(q);
    if (inside != 0) [[unlikely]] detail::redoChanges(t, s, start, begin, k, inside);
  }
}

// The passes of this kernel, 4 lanes a group, for the shared choice of a pass.
struct Avx2 {
  static constexpr int GROUP_LANES = 4;
  template <int Groups, bool Wrap, bool ChangesNormal>
  VELKSTAN_AVX2 static void trainGroup(const MeritTables& t, KernelScratch& s, const double* fd) {
    constexpr int LANES = GROUP_LANES * Groups;
    detail::trainChunksTestedAfter<LANES, ChangesNormal, &foldChunk<Groups, Wrap>, &presentChunkTestedAfter<LANES>>(t, s, fd);
  }
};

}  // namespace

int evaluateAvx2(const MeritTables& t, KernelScratch& s, const Real* f, int count, Real* merits) {
  if (!avx2Supported()) return 0;
  return detail::evaluateGroups<Avx2>(t, s, f, count, merits);
}

}  // namespace velkstan::kernel
