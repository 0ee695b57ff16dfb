#include "analysis/results.hpp"

#include <cstring>

#include "textio/number_fields.hpp"
#include "textio/units.hpp"

namespace velkstan {

namespace {

void writeMeritFields(ListLineWriter& writer, const NumberField& frequency, const NumberField& merit) {
  for (const std::int16_t unit : {CONSOLE_UNIT, MERIT_UNIT}) {
    writer.beginLine(unit);
    writer.putField(frequency);
    writer.putField(merit);
    writer.endLine();
  }
}

// The best-frequency rule of the dialogue. The values are brought back to the
// input scale at the first update, where a copying update would first store
// them (and would first fail if one left the REAL range); later updates would
// store the same values. The phases are folded once, at fo, after the scan.
class BestObserver {
 public:
  BestObserver(WorkingSet& ws, const SearchSetup& setup) : ws_(ws), setup_(setup) {}

  void take(const ScanPoint& point) {
    if (!ws_.best.rule.consider(point.frequency, point.merit) || ws_.best.valuesSet) return;
    restoreValues(setup_, {&ws_.best.values[1], static_cast<std::size_t>(setup_.observationCount())});
    ws_.best.valuesSet = true;
  }

 private:
  WorkingSet& ws_;
  const SearchSetup& setup_;
};

// The G(f) lines, their two fields formatted off the ordered thread; each
// point first passes the best rule.
class MeritLineObserver final : public ScanObserver {
 public:
  MeritLineObserver(ListLineWriter& writer, BestObserver& best) : writer_(writer), best_(best) {}

  std::size_t preparedBytes() const override { return sizeof(Fields); }

  void prepare(const ScanPoint& point, std::byte* out) const override {
    const Fields fields{formatRealField(point.frequency), formatRealField(point.merit)};
    std::memcpy(out, &fields, sizeof fields);
  }

  void take(const ScanPoint& point, const std::byte* prepared) override {
    writer_.setItemIndex(static_cast<std::uint32_t>(point.index));
    best_.take(point);
    Fields fields;
    std::memcpy(&fields, prepared, sizeof fields);
    writeMeritFields(writer_, fields.frequency, fields.merit);
  }

 private:
  struct Fields {
    NumberField frequency;
    NumberField merit;
  };
  ListLineWriter& writer_;
  BestObserver& best_;
};

}  // namespace

void scanFrequencies(ListLineWriter& writer, WorkingSet& ws, const FrequencyGrid& grid,
                     const ScanOptions& options) {
  const auto n = static_cast<std::size_t>(ws.observations.observationCount);
  const ObservationTable& t = ws.observations;
  const SearchSetup setup =
      SearchSetup::fromNormalised(std::vector<Real>(&t.times[1], &t.times[1] + n),
                                  std::vector<Real>(&t.values[1], &t.values[1] + n), ws.shape, ws.meritFactor,
                                  ws.normalisation);
  BestObserver best(ws, setup);
  MeritLineObserver lines(writer, best);
  // The scan's lines are written behind it, by a thread of their own, when
  // there are processors enough for it to run beside the others (with one
  // or two it would only take turns with them); a refusal met there is
  // raised as if it had been met at once.
  writer.io().console().writeBehindDuring(options.processors > 2, [&] { scanGrid(setup, grid, lines, options); });
  writer.setItemIndex(0);
  if (compareReal(ws.best.rule.merit, 0.0f) == Ordering::Greater) {
    foldPhases(setup, ws.best.rule.frequency, {&ws.best.phases[1], n});
  }
}

void writeMeritLine(ListLineWriter& writer, Real f, Real merit) {
  writeMeritFields(writer, formatRealField(f), formatRealField(merit));
}

void writePhasedData(ListLineWriter& writer, const WorkingSet& ws) {
  for (Integer i = 1; i <= ws.observations.observationCount; ++i) {
    writer.beginLine(PHASED_UNIT);
    writer.putReal(ws.best.phases[i]);
    writer.putReal(ws.best.values[i]);
    writer.endLine();
  }
}

}  // namespace velkstan
