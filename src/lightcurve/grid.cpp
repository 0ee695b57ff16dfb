/*
 * Turns the user's options and the observed time span into a filled list of trial frequencies, or
 * throws a ScanError whose text tells the user what to change. Options are checked first, then the
 * range and step are settled in double, the point count is bounded, and only then is memory taken
 * and the list filled. The order matters: later steps divide by, cast or allocate from values that
 * earlier steps have checked. Nothing is kept between calls.
 */
#include "lightcurve/grid.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lightcurve/error.hpp"

namespace velkstan::lightcurve {
namespace {

std::string number(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

[[noreturn]] void usage(const Sentence& sentence) { throw ScanError(ErrorKind::Usage, sentence); }

// An absent option passes. The test is written as a negated "finite and above 0", so NaN, infinity
// and 0 are all refused.
void requirePositive(const std::optional<double>& x, Parameter p) {
  if (x && !(std::isfinite(*x) && *x > 0.0)) usage(Sentence(p) + " must be a positive number, not " + number(*x));
}

}  // namespace

// Measures the gap from |x|, rounded to float, up to the next float. For x = 10 this is 2^-20,
// about 9.54e-07.
double singleSpacingAt(double x) {
  const float f = static_cast<float>(std::fabs(x));
  return static_cast<double>(std::nextafter(f, std::numeric_limits<float>::infinity()) - f);
}

GridPlan planGrid(const GridOptions& o, double span) {
  if (o.fmin && o.pmax) usage("give the lower end of the range either as " + Sentence(Parameter::Fmin) + " or as " + Parameter::Pmax + ", not both");
  if (o.fmax && o.pmin) usage("give the upper end of the range either as " + Sentence(Parameter::Fmax) + " or as " + Parameter::Pmin + ", not both");
  // Zero is allowed here, unlike for the other options, because fmin is never used as a divisor.
  if (o.fmin && !(std::isfinite(*o.fmin) && *o.fmin >= 0.0)) usage(Sentence(Parameter::Fmin) + " must be 0 or more, not " + number(*o.fmin));
  requirePositive(o.fmax, Parameter::Fmax);
  requirePositive(o.df, Parameter::Df);
  requirePositive(o.pmin, Parameter::Pmin);
  requirePositive(o.pmax, Parameter::Pmax);
  requirePositive(o.oversample, Parameter::Oversample);
  if (o.df && o.oversample) usage("give either " + Sentence(Parameter::Df) + " or " + Parameter::Oversample + ", not both");
  if (o.maxPoints < 1) usage(Sentence(Parameter::MaxPoints) + " must be at least 1");
  if (o.maxPoints > MAX_GRID_POINTS) {
    usage(Sentence(Parameter::MaxPoints) + " must be at most " + std::to_string(MAX_GRID_POINTS) + ", not " + std::to_string(o.maxPoints));
  }

  // The span enters only through the default step and the default fmin. With df and either fmin or
  // pmax given, a span of 0 is therefore acceptable.
  const bool needSpan = !o.df || (!o.fmin && !o.pmax);
  if (needSpan && !(span > 0.0)) {
    throw ScanError(ErrorKind::Search,
                    "all observations are at the same time, so they span no time to set the grid from: give " +
                        Sentence(Parameter::Fmin) + " and " + Parameter::Df);
  }
  GridPlan plan;
  plan.fminDefault = !o.fmin && !o.pmax;
  plan.fmaxDefault = !o.fmax && !o.pmin;
  // The longest period sets the lowest frequency: pmax = 20 gives fmin = 0.05. In the same way
  // pmin sets fmax below.
  plan.fmin = o.fmin ? *o.fmin : o.pmax ? 1.0 / *o.pmax : 1.0 / span;
  plan.fmax = o.fmax ? *o.fmax : o.pmin ? 1.0 / *o.pmin : DEFAULT_FMAX;
  if (!(plan.fmax > plan.fmin)) {
    usage(Sentence("the highest frequency " + number(plan.fmax) + " c/d is not above the lowest " + number(plan.fmin) +
                   " c/d" + (plan.fminDefault ? " (the default lowest is 1/span)" : "") + ": give ") +
          Parameter::Fmin + " and " + Parameter::Fmax);
  }
  // Also stops an infinite fmax, which 1/pmin gives for an extremely small pmin. The casts to
  // float further down rely on this bound.
  if (plan.fmax > static_cast<double>(std::numeric_limits<float>::max())) usage(Sentence(Parameter::Fmax) + " is beyond the single-precision range");
  plan.oversample = o.df ? 0.0 : o.oversample.value_or(DEFAULT_OVERSAMPLE);
  // With span 20 and oversample 10 the step is 1/200 = 0.005.
  plan.df = o.df ? *o.df : 1.0 / (plan.oversample * span);

  // 1. The number of points, checked before anything is allocated.
  const double quotient = (plan.fmax - plan.fmin) / plan.df;
  // Compared in double because casting an oversized quotient to int64 would be undefined. A step
  // that underflowed to 0 gives an infinite quotient and is refused here too.
  if (!(quotient + 1.0 <= static_cast<double>(o.maxPoints))) {
    usage(Sentence("the grid " + number(plan.fmin) + " to " + number(plan.fmax) + " c/d by " + number(plan.df) +
                   " c/d would have " + number(std::floor(quotient) + 1.0) + " points, more than the limit of " +
                   std::to_string(o.maxPoints) + ": narrow the range, use a larger ") +
          Parameter::Df + " or a smaller " + Parameter::Oversample + ", or raise " + Parameter::MaxPoints);
  }
  auto inside = [&](std::int64_t k) {
    return plan.fmin + static_cast<double>(k) * plan.df <= plan.fmax + GRID_END_TOLERANCE * plan.df;
  };
  // The floor is only a first guess, since the division can round either way. For fmin 0, fmax
  // 0.3, df 0.1 the quotient is 2.9999999999999996 and the floor 2, but point 3 lies within the
  // tolerance, so last becomes 3 and the grid has 4 points.
  std::int64_t last = static_cast<std::int64_t>(std::floor(quotient));
  while (last > 0 && !inside(last)) --last;
  while (inside(last + 1)) ++last;
  // The loop above can raise last after the first limit check, so the final count is tested again
  // before the resize.
  if (last + 1 > o.maxPoints) {
    usage(Sentence("the grid would have " + std::to_string(last + 1) + " points, more than the limit of " +
                   std::to_string(o.maxPoints) + ": raise ") +
          Parameter::MaxPoints + " or use a larger " + Parameter::Df);
  }

  // 2. The points, each formed from k in double and rounded once to single.
  plan.frequencies.resize(static_cast<std::size_t>(last + 1));
  // Multiplying by k, rather than adding df repeatedly, keeps rounding errors from building up
  // along the grid. The last stored float may still lie slightly above fmax, through the tolerance
  // or the rounding.
  for (std::int64_t k = 0; k <= last; ++k) {
    plan.frequencies[static_cast<std::size_t>(k)] = static_cast<float>(plan.fmin + static_cast<double>(k) * plan.df);
  }
  // 3. Neighbours that round to one single-precision frequency: the step is
  //    finer than single precision resolves at the top of the range.
  for (std::size_t k = 1; k < plan.frequencies.size(); ++k) {
    // Rounding keeps the points in ascending order, so equal values are always adjacent and one
    // pass finds them. Example: from 9 to 10 by 5e-07, floats are about 9.54e-07 apart, so
    // neighbours coincide almost at once.
    if (plan.frequencies[k] == plan.frequencies[k - 1]) {
      // The first frequencies that coincide, and the spacing at the top of
      // the grid, which is the widest and so the step needed everywhere.
      const double f = static_cast<double>(plan.frequencies[k]);
      const double spacing = singleSpacingAt(plan.fmax);
      usage(Sentence("the step " + number(plan.df) + " c/d is finer than single precision can tell apart: from " +
                     number(f) + " c/d neighbouring trial frequencies round to one, and at the top of the grid, " +
                     number(plan.fmax) + " c/d, single-precision frequencies are " + number(spacing) +
                     " c/d apart: use a ") +
            Parameter::Df + " of at least " + number(spacing) + " c/d, a smaller " + Parameter::Oversample +
            ", or a lower " + Parameter::Fmax);
    }
  }
  return plan;
}

}  // namespace velkstan::lightcurve
