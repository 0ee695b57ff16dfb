#include "search/fast_merit.hpp"

#include "search/kernel/steps.hpp"

#include <algorithm>
#include <cmath>

namespace velkstan {

Real fractionalPart(Real raw) {
  // |raw| >= 2^23: a REAL has no fractional digits, and raw - raw is +0.0.
  if (!(std::fabs(raw) < 8388608.0f)) return 0.0f;
  // Below 2^23 the conversion to a 32-bit integer truncates toward zero and
  // the difference is exact. Extended arithmetic gives +0.0 for every zero
  // difference (x - x and -0.0 - -0.0), so a zero is made +0.0 here too.
  const Real whole = static_cast<Real>(static_cast<Integer>(raw));
  const Real fraction = raw - whole;
  return fraction == 0.0f ? 0.0f : fraction;
}

void buildFastTables(SearchSetup::Tables& t) {
  const std::size_t n = t.times.size();
  t.offsets.resize(n);
  t.rates.assign(n + 1, 0.0f);
  const Real start = t.foldStart();
  for (std::size_t i = 0; i < n; ++i) {
    t.offsets[i] = static_cast<Extended>(t.times[i]) - start;
    t.rates[i + 1] = storeReal(1.0L / static_cast<Extended>(i + 1));
  }
  t.merit = kernel::MeritTables{static_cast<std::int64_t>(n), t.shape.hiddenCount, t.shape.hiddenCountReal,
                                t.meritFactor,           t.offsets.data(),  t.values.data(),
                                t.rates.data()};
  t.outputScales.assign(std::min<std::size_t>(n, kernel::OUTPUT_SCALES) + 1, 0.0);
  for (std::size_t h = 1; h < t.outputScales.size(); ++h) {
    t.outputScales[h] = kernel::outputScale(t.rates[h], t.shape.hiddenCountReal);
  }
  t.merit.outputScales = t.outputScales.data();
  t.merit.outputScaleCount = static_cast<std::int64_t>(t.outputScales.size());
  t.ratesWide.assign(t.rates.begin(), t.rates.end());
  t.merit.ratesWide = t.ratesWide.data();
  t.offsetForms = std::make_unique<kernel::OffsetForms>(t.offsets.data(), static_cast<std::int64_t>(n));
  t.offsetForms->attach(t.merit);
  // The bound of transformation 4 is the kernels' own precondition: values
  // below 2^32 (a non-number fails it), 3..10 bins.
  t.boundsHold = kernel::detail::valuesInRange(t.merit);
  t.merit.changesNormal = kernel::changesStayNormal(t.merit);
  t.avx2Applicable = kernel::avx2Applicable(t.merit);
}

KernelChoice chooseKernel(const SearchSetup::Tables& t, MeritKernel asked) {
  if (asked == MeritKernel::Reference || !t.boundsHold) return KernelChoice::None;
  if (asked == MeritKernel::Portable || !t.avx2Applicable) return KernelChoice::X87;
  if (asked == MeritKernel::Automatic && kernel::avx512Supported()) return KernelChoice::Avx512;
  return kernel::avx2Supported() ? KernelChoice::Avx2 : KernelChoice::X87;
}

}  // namespace velkstan
