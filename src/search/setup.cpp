// The immutable setup of a search.
#include "search/at_index.hpp"
#include "search/fast_merit.hpp"
#include "search/search.hpp"

namespace velkstan {

namespace {

// A null shape means the network is sized from the count left after the cut below. The work is
// done on copies, so the caller's arrays stay as they were.
SearchSetup prepareWith(std::span<const Real> times, std::span<const Real> values, const NetworkShape* shape) {
  std::vector<Real> t(times.begin(), times.end());
  std::vector<Real> v(values.begin(), values.end());
  // Surplus entries at the end of the longer array are dropped before normalising, so mean,
  // variance and N cover the same pairs: 5 times with 4 values give N = 4.
  if (v.size() < t.size()) t.resize(v.size());
  if (t.size() < v.size()) v.resize(t.size());
  const Normalisation normalisation = normaliseObservations(t, v);
  const Real factor = meritFactorOf(static_cast<std::int64_t>(t.size()));
  const NetworkShape sized = shape != nullptr ? *shape : sizeNetwork(static_cast<std::int64_t>(t.size()));
  // The count was read above because t is empty or unspecified once moved from.
  return SearchSetup::fromNormalised(std::move(t), std::move(v), sized, factor, normalisation);
}

}  // namespace

SearchSetup SearchSetup::prepareFromOrigin(std::span<const Real> times, std::span<const Real> values,
                                           const NetworkShape& shape, Real origin) {
  std::vector<Real> t(times.begin(), times.end());
  std::vector<Real> v(values.begin(), values.end());
  if (v.size() < t.size()) t.resize(v.size());
  if (t.size() < v.size()) v.resize(t.size());
  // The values as prepare normalises them (the times it forms from the
  // curve's own earliest time are replaced below).
  Normalisation normalisation = normaliseObservations(t, v);
  // Reads the raw times[i], since normaliseObservations has already shifted t. The difference is
  // formed in the extended format and rounded once: with origin 10, a time of 12.5 becomes 2.5 and
  // 9 becomes -1. The index passed on is 1-based.
  for (std::size_t i = 0; i < t.size(); ++i) {
    atIndex(i + 1, [&] { t[i] = storeReal(static_cast<Extended>(times[i]) - origin); });
  }
  // Replaces the curve's earliest time, so that the recorded origin matches the times stored.
  normalisation.timeOrigin = origin;
  const Real factor = meritFactorOf(static_cast<std::int64_t>(t.size()));
  SearchSetup s;
  s.tables_ = std::make_unique<Tables>();
  s.tables_->times = std::move(t);
  s.tables_->values = std::move(v);
  s.tables_->shape = shape;
  s.tables_->meritFactor = factor;
  s.tables_->normalisation = normalisation;
  // Set before buildFastTables, which receives the whole structure; fromNormalised leaves this
  // flag at its default.
  s.tables_->foldsFromOrigin = true;
  buildFastTables(*s.tables_);
  return s;
}

SearchSetup SearchSetup::prepare(std::span<const Real> times, std::span<const Real> values) {
  return prepareWith(times, values, nullptr);
}

SearchSetup SearchSetup::prepare(std::span<const Real> times, std::span<const Real> values, const NetworkShape& shape) {
  return prepareWith(times, values, &shape);
}

// Takes the vectors by value and moves them in, with shape and factor stored as given. The tables
// are built last, once the data they are handed is in place.
SearchSetup SearchSetup::fromNormalised(std::vector<Real> times, std::vector<Real> values, const NetworkShape& shape,
                                        Real meritFactor, const Normalisation& normalisation) {
  SearchSetup s;
  s.tables_ = std::make_unique<Tables>();
  if (values.size() < times.size()) times.resize(values.size());
  if (times.size() < values.size()) values.resize(times.size());
  s.tables_->times = std::move(times);
  s.tables_->values = std::move(values);
  s.tables_->shape = shape;
  s.tables_->meritFactor = meritFactor;
  s.tables_->normalisation = normalisation;
  buildFastTables(*s.tables_);
  return s;
}

// Defined here because Tables is incomplete in search.hpp and unique_ptr needs the full type to
// delete it. A moved-from setup has a null tables_, so its accessors must not be called.
SearchSetup::SearchSetup(SearchSetup&&) noexcept = default;
SearchSetup& SearchSetup::operator=(SearchSetup&&) noexcept = default;
SearchSetup::~SearchSetup() = default;

std::int64_t SearchSetup::observationCount() const { return static_cast<std::int64_t>(tables_->times.size()); }
const NetworkShape& SearchSetup::shape() const { return tables_->shape; }
Real SearchSetup::meritFactor() const { return tables_->meritFactor; }
const Normalisation& SearchSetup::normalisation() const { return tables_->normalisation; }
std::span<const Real> SearchSetup::times() const { return tables_->times; }
std::span<const Real> SearchSetup::values() const { return tables_->values; }

// Builds a new evaluator for one frequency, and a Failure goes straight to the caller.
Real meritAt(const SearchSetup& setup, Real f) {
  ReferenceEvaluator evaluator(setup);
  return evaluator.evaluate(f);
}

// The product is stored as a REAL before its fraction is taken, the same order as the reference's
// fold. An offset of 0.75 at f = 2 gives 1.5 and so 0.5. A longer phases span keeps its remaining
// entries unchanged.
void foldPhases(const SearchSetup& setup, Real f, std::span<Real> phases) {
  const SearchSetup::Tables& t = setup.tables();
  for (std::size_t i = 0; i < t.offsets.size() && i < phases.size(); ++i) {
    phases[i] = fractionalPart(storeReal(t.offsets[i] * f));
  }
}

}  // namespace velkstan
