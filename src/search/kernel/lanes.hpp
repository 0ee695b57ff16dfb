// What the two vector kernels share: the second look at a folded product in
// the window, the presentation of the folded bins lane by lane, a pass over
// the observations chunk by chunk, the choice of a pass and the loop over
// blocks of frequencies. Plain scalar code without target
// attributes, so that every out-of-line copy runs on any x86-64 processor;
// inlined into a kernel's own functions it is compiled for that kernel's
// instruction set. Internal to the kernels; the steps are those of kernel.hpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "search/kernel/kernel.hpp"
#include "search/kernel/steps.hpp"

namespace velkstan::kernel::detail {

/// The lanes (one bit each in `lanes`) whose product at observation i step 3
/// must look at again: the exact error by FMA; when it is not zero the
/// observation is folded in x87 for that lane and its bin in row k replaced.
inline void refineFold(const MeritTables& t, KernelScratch& s, const double* fd, std::int64_t i, int k,
                       unsigned lanes) {
  const double offset = t.offsetWide[i];
  while (lanes != 0) {
    const int lane = __builtin_ctz(lanes);
    lanes &= lanes - 1;
    const double p = offset * fd[lane];
    if (__builtin_fma(offset, fd[lane], -p) == 0.0) {
      ++s.counters.foldExactInWindow;
      continue;
    }
    ++s.counters.foldX87;
    const Real raw = foldX87(t.offsets[i], static_cast<Real>(fd[lane]));
    s.bins[k][lane] = static_cast<std::uint8_t>(binOfPhase(t.hiddenCount, static_cast<double>(fractionalPart(raw))) - 1);
  }
}

/// Presents observations begin..begin+length-1 to the bins of every lane, in
/// observation order (steps 5 and 6). The bins are stored less one; the
/// tables are indexed from 1.
template <int Lanes, bool ChangesNormal>
inline void presentChunk(const MeritTables& t, KernelScratch& s, std::int64_t begin, int length) {
  const Real* __restrict rates = t.rates;
  const Real* __restrict values = t.values + begin;
  for (int k = 0; k < length; ++k) {
    const Real v = values[k];
    const std::uint8_t* row = s.bins[k];
    // Unrolled, so that every lane's bins are at a fixed offset and the
    // updates of different lanes overlap.
#pragma GCC unroll 16
    for (int lane = 0; lane < Lanes; ++lane) {
      const unsigned b = row[lane] + 1u;
      const auto h = static_cast<unsigned>(++s.hits[lane][b]);
      const Real w = s.weights[lane][b];
      s.weights[lane][b] = w + changeInDouble<ChangesNormal>(w, v, rates[h], powerOfTwo(h), s.counters);
    }
  }
}

/// The weights and hit counts of every lane as a chunk begins, so that a
/// lane can be presented again from there (step 11). Copied whole: two fixed
/// copies of 1 kB cost less than one per lane and bin.
struct ChunkStart {
  Real weights[KernelScratch::LANES][KernelScratch::BIN_SLOTS];
  Integer hits[KernelScratch::LANES][KernelScratch::BIN_SLOTS];
  explicit ChunkStart(const KernelScratch& s) {
    std::memcpy(weights, s.weights, sizeof weights);
    std::memcpy(hits, s.hits, sizeof hits);
  }
};

/// After the updates of observation k of the chunk that began at `begin`
/// took every change from its double product (step 11): the lanes of
/// `inside`, whose product was in the change window, that need the change
/// formed again, those whose rate is not a power of two (step 5a). Each such
/// lane is presented again from the chunk's start by presentChunk's update,
/// which tests every change, up to and including observation k: its weights
/// are then exact, this observation's change formed in x87. Out of line: it
/// is called for about one observation in six (products in the window at a
/// power-of-two rate are common), and mostly only looks at the hit counts.
[[gnu::noinline]] inline void redoChanges(const MeritTables& t, KernelScratch& s, const ChunkStart& start,
                                          std::int64_t begin, int k, unsigned inside) {
  while (inside != 0) {
    const int lane = __builtin_ctz(inside);
    inside &= inside - 1;
    const unsigned bin = s.bins[k][lane] + 1u;
    if (powerOfTwo(static_cast<unsigned>(s.hits[lane][bin]))) continue;
    for (Integer j = 1; j <= t.hiddenCount; ++j) {
      s.weights[lane][j] = start.weights[lane][j];
      s.hits[lane][j] = start.hits[lane][j];
    }
    // The changes before observation k were counted when first formed.
    KernelCounters again;
    for (int i = 0; i <= k; ++i) {
      const unsigned b = s.bins[i][lane] + 1u;
      const auto h = static_cast<unsigned>(++s.hits[lane][b]);
      const Real w = s.weights[lane][b];
      s.weights[lane][b] =
          w + changeInDouble<true>(w, t.values[begin + i], t.rates[h], powerOfTwo(h), i == k ? s.counters : again);
    }
  }
}

/// The updates of one observation (value v, bins `row`) in every lane where
/// the bound of step 5c holds: each change taken from its double product q,
/// which is left in q[lane] for the window test of step 11 that must follow
/// before the next observation. The rates are read as doubles (ratesWide).
template <int Lanes>
[[gnu::always_inline]] inline void updateLanesUntested(KernelScratch& s, const std::uint8_t* row, double v,
                                                       const double* __restrict rates, double* q) {
#pragma GCC unroll 16
  for (int lane = 0; lane < Lanes; ++lane) {
    const unsigned b = row[lane] + 1u;
    const auto h = static_cast<unsigned>(++s.hits[lane][b]);
    const Real w = s.weights[lane][b];
    // -((w - v) x rate) as (v - w) x rate: every rounding is symmetric.
    q[lane] = (v - static_cast<double>(w)) * rates[h];
    s.weights[lane][b] = w + static_cast<Real>(q[lane]);
  }
}

/// Clears the bins of the first `lanes` lanes.
inline void clearLanes(const MeritTables& t, KernelScratch& s, int lanes) {
  for (int lane = 0; lane < lanes; ++lane) {
    for (Integer j = 1; j <= t.hiddenCount; ++j) {
      s.weights[lane][j] = 0.0f;
      s.hits[lane][j] = 0;
    }
  }
}

/// The block loop of a vector kernel of up to MaxLanes lanes a pass:
/// train(fd, taken, wrap) trains the first `taken` lanes at the frequencies
/// fd (the others at 0), `wrap` when some phase can be below 0. Returns how
/// many merits were done (see evaluateAvx2).
template <int MaxLanes, class Train>
inline int evaluateLanes(const MeritTables& t, KernelScratch& s, const Real* f, int count, Real* merits,
                         Train train) {
  static_assert(MaxLanes <= KernelScratch::LANES);
  // |f| x largest offset < 2^100 (step 1); a non-number fails the test too.
  const double frequencyLimit = t.largestOffset > 0.0 ? PRODUCT_LIMIT / t.largestOffset : 0x1p1000;
  int done = 0;
  while (done < count) {
    const int lanes = std::min(count - done, MaxLanes);
    int taken = 0;
    while (taken < lanes && std::fabs(static_cast<double>(f[done + taken])) < frequencyLimit) ++taken;
    if (taken == 0) return done;
    // Phases below 0 need an offset or the frequency below 0; the offsets'
    // sign is found once, when the forms are attached.
    double fd[MaxLanes] = {};
    bool wrap = t.offsetBelowZero;
    for (int lane = 0; lane < taken; ++lane) {
      fd[lane] = static_cast<double>(f[done + lane]);
      wrap |= f[done + lane] < 0.0f;
    }
    train(fd, taken, wrap);
    for (int lane = 0; lane < taken; ++lane) {
      if (!finishMerit(t, s.weights[lane], s.hits[lane], merits[done], s.counters)) return done;
      ++done;
    }
    if (taken < lanes) return done;
  }
  return done;
}

/// One pass of Lanes lanes over all observations, a chunk at a time: Fold
/// (a kernel's fold of a chunk, steps 2 to 4, as foldChunk in avx2.cpp) leaves
/// the bins, then they are presented. Inlined into the kernel's own
/// trainGroup, so that the presentation is compiled for its instructions.
template <int Lanes, bool ChangesNormal, auto Fold>
[[gnu::always_inline]] inline void trainChunks(const MeritTables& t, KernelScratch& s, const double* fd) {
  clearLanes(t, s, Lanes);
  for (std::int64_t begin = 0; begin < t.n; begin += KernelScratch::CHUNK) {
    const int length = static_cast<int>(std::min<std::int64_t>(KernelScratch::CHUNK, t.n - begin));
    Fold(t, s, fd, begin, length);
    presentChunk<Lanes, ChangesNormal>(t, s, begin, length);
  }
}

/// The pass of trainChunks where the bound of step 5c holds and the rates are
/// there as doubles: Present (a kernel's presentation of a chunk with the
/// change window tested after the updates, step 11) in place of
/// presentChunk; elsewhere trainChunks itself.
template <int Lanes, bool ChangesNormal, auto Fold, auto Present>
[[gnu::always_inline]] inline void trainChunksTestedAfter(const MeritTables& t, KernelScratch& s, const double* fd) {
  if (!ChangesNormal || t.ratesWide == nullptr) {
    trainChunks<Lanes, ChangesNormal, Fold>(t, s, fd);
    return;
  }
  clearLanes(t, s, Lanes);
  for (std::int64_t begin = 0; begin < t.n; begin += KernelScratch::CHUNK) {
    const int length = static_cast<int>(std::min<std::int64_t>(KernelScratch::CHUNK, t.n - begin));
    Fold(t, s, fd, begin, length);
    Present(t, s, begin, length);
  }
}

/// The pass for `taken` lanes: one group of Kernel::GROUP_LANES lanes or two.
template <class Kernel, bool ChangesNormal>
inline void trainTaken(const MeritTables& t, KernelScratch& s, const double* fd, int taken, bool wrap) {
  if (taken > Kernel::GROUP_LANES) {
    wrap ? Kernel::template trainGroup<2, true, ChangesNormal>(t, s, fd)
         : Kernel::template trainGroup<2, false, ChangesNormal>(t, s, fd);
  } else {
    wrap ? Kernel::template trainGroup<1, true, ChangesNormal>(t, s, fd)
         : Kernel::template trainGroup<1, false, ChangesNormal>(t, s, fd);
  }
}

/// A vector kernel whose passes fold one or two groups of Kernel::GROUP_LANES
/// lanes (Kernel::trainGroup<Groups, Wrap, ChangesNormal>, compiled for its
/// instructions), once the processor is known to have them: none done where
/// the tables lack the double offsets or the network is not of 3 to 10 bins.
template <class Kernel>
inline int evaluateGroups(const MeritTables& t, KernelScratch& s, const Real* f, int count, Real* merits) {
  if (t.offsetWide == nullptr || t.hiddenCount < 3 || t.hiddenCount > 10) return 0;
  return evaluateLanes<2 * Kernel::GROUP_LANES>(t, s, f, count, merits, [&](const double* fd, int taken, bool wrap) {
    t.changesNormal ? trainTaken<Kernel, true>(t, s, fd, taken, wrap) : trainTaken<Kernel, false>(t, s, fd, taken, wrap);
  });
}

}  // namespace velkstan::kernel::detail
