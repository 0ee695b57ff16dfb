// The fast tables: the bound that chooses a kernel, and the fractional part
// against its extended definition. The kernels themselves are checked
// against the reference in tests/search_kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <random>
#include <vector>

#include "search/fast_merit.hpp"
#include "search/reference.hpp"

namespace velkstan {
namespace {

std::uint32_t bitsOf(Real x) { return std::bit_cast<std::uint32_t>(x); }

// Values beyond the bound that makes the unchecked stores safe turn the
// kernels off for the whole search; the reference is asked for by name.
TEST(FastMerit, KernelChoiceFollowsTheBound) {
  const std::vector<Real> times{0.0f, 1.0f, 2.0f};
  const auto shape = sizeNetwork(3);
  const auto setup = [&](std::vector<Real> values) {
    return SearchSetup::fromNormalised(times, std::move(values), shape, 0.1f);
  };
  EXPECT_TRUE(setup({4294967040.0f, 0.0f, -1.0f}).tables().boundsHold);  // the REAL below 2^32
  EXPECT_FALSE(setup({4294967296.0f, 0.0f, -1.0f}).tables().boundsHold);
  EXPECT_FALSE(setup({NAN, 0.0f, -1.0f}).tables().boundsHold);
  const auto ordinary = setup({0.3f, 0.0f, -0.3f});
  EXPECT_EQ(chooseKernel(ordinary.tables(), MeritKernel::Reference), KernelChoice::None);
  EXPECT_EQ(chooseKernel(ordinary.tables(), MeritKernel::Portable), KernelChoice::X87);
  // The processor decides between the vector kernels; Avx2 never takes AVX-512.
  const KernelChoice avx2 = kernel::avx2Supported() ? KernelChoice::Avx2 : KernelChoice::X87;
  EXPECT_EQ(chooseKernel(ordinary.tables(), MeritKernel::Automatic),
            kernel::avx512Supported() ? KernelChoice::Avx512 : avx2);
  EXPECT_EQ(chooseKernel(ordinary.tables(), MeritKernel::Avx2), avx2);
  // Tables outside the double argument (an offset of more than 53 bits) take x87.
  const auto wide = SearchSetup::fromNormalised({0x1p-20f * std::bit_cast<Real>(0x3f800001u), 1.0e5f, 0.0f},
                                                {0.3f, 0.0f, -0.3f}, shape, 0.1f);
  EXPECT_FALSE(wide.tables().avx2Applicable);
  EXPECT_EQ(chooseKernel(wide.tables(), MeritKernel::Automatic), KernelChoice::X87);
  EXPECT_EQ(chooseKernel(wide.tables(), MeritKernel::Avx2), KernelChoice::X87);
  EXPECT_EQ(chooseKernel(setup({NAN, 0.0f, -1.0f}).tables(), MeritKernel::Automatic), KernelChoice::None);
}

TEST(FastMerit, FractionalPartMatchesExtendedDefinition) {
  const std::uint32_t bits[] = {0x00000000u, 0x80000000u, 0x3f000000u, 0xbf000000u, 0xc0400000u, 0x40400000u,
                                0x4b000000u, 0xcb000000u, 0x4affffffu, 0xcaffffffu, 0x7f7fffffu, 0x00000001u,
                                0x80000001u, 0x3f7fffffu, 0xbf7fffffu, 0x4e800000u, 0xcf000000u};
  for (const std::uint32_t b : bits) {
    const Real raw = std::bit_cast<Real>(b);
    const Real expected = storeReal(static_cast<Extended>(raw) - truncateReal(raw));
    EXPECT_EQ(bitsOf(fractionalPart(raw)), bitsOf(expected)) << std::hex << b;
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 200000; ++i) {
    const Real raw = std::bit_cast<Real>(static_cast<std::uint32_t>(rng()) & 0xff7fffffu);
    const Real expected = storeReal(static_cast<Extended>(raw) - truncateReal(raw));
    ASSERT_EQ(bitsOf(fractionalPart(raw)), bitsOf(expected));
  }
}

}  // namespace
}  // namespace velkstan
