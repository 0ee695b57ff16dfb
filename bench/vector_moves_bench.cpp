// What the AVX-512 instructions that could put sixteen frequencies'
// observations in bin order cost on this processor: the moves a presentation
// vectorised across frequencies would need per observation and frequency
// (a compress per bin, a gather of the values, a scatter to sorted places),
// each measured in a loop of independent operations, so the figure is the
// throughput, not the latency. One operation moves up to 16 REALs (64 bytes
// for the byte compress). On a processor without AVX-512 every benchmark is
// skipped.
//
// Run pinned to one processor, e.g.
//   taskset -c 3 build/rel/bench/vector_moves_bench --benchmark_repetitions=5
//       (with --benchmark_report_aggregates_only=true)
// GCC 12 warns inside its own AVX-512 headers that the "undefined" source
// operands of the intrinsics may be used uninitialized; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstdint>
#include <random>
#include <vector>

#include "search/kernel/kernel.hpp"

#define VELKSTAN_MOVES __attribute__((target("avx512f,avx512vl,avx512dq,avx512bw,avx512vbmi2"), noinline))

namespace {

constexpr int MASKS = 4096;
constexpr int STREAMS = 4;  // independent destinations, so that no operation waits for another

struct Data {
  std::vector<std::uint16_t> masks16 = std::vector<std::uint16_t>(MASKS);
  std::vector<std::uint64_t> masks64 = std::vector<std::uint64_t>(MASKS);
  alignas(64) float table[4096] = {};
  alignas(64) float out[STREAMS * 8192] = {};
  alignas(64) std::uint8_t outBytes[STREAMS * 8192] = {};
  Data() {
    std::mt19937_64 rng(7);
    for (int i = 0; i < MASKS; ++i) {
      masks64[static_cast<std::size_t>(i)] = rng();
      masks16[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(rng());
    }
    for (int i = 0; i < 4096; ++i) table[i] = static_cast<float>(i);
  }
};

Data& data() {
  static Data d;
  return d;
}

bool skipWithoutAvx512(benchmark::State& state) {
  if (velkstan::kernel::avx512Supported() && __builtin_cpu_supports("avx512vbmi2")) return false;
  state.SkipWithError("no AVX-512 (F, VL, DQ, BW, VBMI2) on this processor");
  return true;
}

// vcompressps of 16 REALs into a register and a store, or (ToMemory) straight
// to memory; each store advances by the count, as a sort by bin would write
// (each stream wraps round its 8192 REALs).
template <bool ToMemory>
VELKSTAN_MOVES std::int64_t compressReals(Data& d) {
  const __m512 v = _mm512_set1_ps(1.0f);
  float* at[STREAMS];
  for (int j = 0; j < STREAMS; ++j) at[j] = d.out + 8192 * j;
  for (int i = 0; i < MASKS; i += STREAMS) {
    for (int j = 0; j < STREAMS; ++j) {
      const auto k = static_cast<__mmask16>(d.masks16[static_cast<std::size_t>(i + j)]);
      if constexpr (ToMemory) {
        _mm512_mask_compressstoreu_ps(at[j], k, v);
      } else {
        _mm512_storeu_ps(at[j], _mm512_maskz_compress_ps(k, v));
      }
      at[j] += __builtin_popcount(k);
      if (at[j] > d.out + 8192 * j + 8192 - 16) at[j] = d.out + 8192 * j;
    }
  }
  return at[0] - d.out;
}

// vpcompressb of 64 bytes into a register, then a store that advances by the count.
VELKSTAN_MOVES std::int64_t compressBytes(Data& d) {
  const __m512i v = _mm512_set1_epi8(3);
  std::uint8_t* at[STREAMS];
  for (int j = 0; j < STREAMS; ++j) at[j] = d.outBytes + 8192 * j;
  for (int i = 0; i < MASKS; i += STREAMS) {
    for (int j = 0; j < STREAMS; ++j) {
      const std::uint64_t k = d.masks64[static_cast<std::size_t>(i + j)];
      _mm512_storeu_si512(at[j], _mm512_maskz_compress_epi8(k, v));
      at[j] += __builtin_popcountll(k);
      if (at[j] > d.outBytes + 8192 * j + 8192 - 64) at[j] = d.outBytes + 8192 * j;
    }
  }
  return at[0] - d.outBytes;
}

// vgatherdps of sixteen REALs from 5 kB of the table.
VELKSTAN_MOVES float gather(Data& d) {
  const __m512i base = _mm512_set_epi32(0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255);
  __m512 sum[STREAMS];
  for (auto& s : sum) s = _mm512_setzero_ps();
  for (int i = 0; i < MASKS; i += STREAMS) {
    for (int j = 0; j < STREAMS; ++j) {
      const __m512i index = _mm512_add_epi32(base, _mm512_set1_epi32(d.masks16[static_cast<std::size_t>(i + j)] & 1023));
      sum[j] = _mm512_add_ps(sum[j], _mm512_i32gather_ps(index, d.table, 4));
    }
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(sum[0], sum[1]), _mm512_add_ps(sum[2], sum[3])));
}

// vscatterdps of sixteen REALs into the table.
VELKSTAN_MOVES float scatter(Data& d) {
  const __m512i base = _mm512_set_epi32(0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255);
  const __m512 v = _mm512_set1_ps(2.0f);
  for (int i = 0; i < MASKS; ++i) {
    const __m512i index = _mm512_add_epi32(base, _mm512_set1_epi32(d.masks16[static_cast<std::size_t>(i)] & 2047));
    _mm512_i32scatter_ps(d.table, index, v, 4);
  }
  return d.table[7];
}

// vpermt2ps: each lane one REAL of a 32-entry table in two registers.
VELKSTAN_MOVES float permute(Data& d) {
  const __m512 low = _mm512_loadu_ps(d.table), high = _mm512_loadu_ps(d.table + 16);
  // Different entries in different lanes (vpermt2ps reads the low 5 bits of each index).
  const __m512i lanes = _mm512_set_epi32(0, 7, 14, 21, 28, 3, 10, 17, 24, 31, 6, 13, 20, 27, 2, 9);
  __m512 sum[STREAMS];
  for (auto& s : sum) s = _mm512_setzero_ps();
  for (int i = 0; i < MASKS; i += STREAMS) {
    for (int j = 0; j < STREAMS; ++j) {
      const __m512i index = _mm512_add_epi32(lanes, _mm512_set1_epi32(d.masks16[static_cast<std::size_t>(i + j)]));
      sum[j] = _mm512_add_ps(sum[j], _mm512_permutex2var_ps(low, index, high));
    }
  }
  return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(sum[0], sum[1]), _mm512_add_ps(sum[2], sum[3])));
}

template <auto Moves>
void BM_Moves(benchmark::State& state) {
  if (skipWithoutAvx512(state)) return;
  Data& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(Moves(d));
  // items_per_second: operations a second (1e9 / it is the nanoseconds of one).
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * MASKS);
}

BENCHMARK_TEMPLATE(BM_Moves, &compressReals<false>)->Name("BM_CompressToRegister");
BENCHMARK_TEMPLATE(BM_Moves, &compressReals<true>)->Name("BM_CompressToMemory");
BENCHMARK_TEMPLATE(BM_Moves, &compressBytes)->Name("BM_CompressBytes");
BENCHMARK_TEMPLATE(BM_Moves, &gather)->Name("BM_Gather");
BENCHMARK_TEMPLATE(BM_Moves, &scatter)->Name("BM_Scatter");
BENCHMARK_TEMPLATE(BM_Moves, &permute)->Name("BM_Permute");

}  // namespace

BENCHMARK_MAIN();
