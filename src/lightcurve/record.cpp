/*
 * Turns a scan's result into a flat record, the record into JSON, and that JSON back into a
 * record. Data runs from ScanResult through summaryOf and toJson into a file, and recordFromJson
 * rebuilds the record in a later run. The two JSON functions must agree on member names, on which
 * sections are left out and on null for a figure that does not exist, so a change to one needs its
 * counterpart in the other. The small helpers hold those shared rules: absent numbers are NaN in
 * memory, and enumerators travel as fixed words.
 */
#include "lightcurve/record.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lightcurve/error.hpp"
#include "lightcurve/json_text.hpp"
#include "lightcurve/numbers.hpp"

namespace velkstan::lightcurve {
namespace {

using nlohmann::json;

// Stands for a figure that does not exist. JSON has no NaN, so such a figure crosses as null:
// jsonOrNull on the way out, numberOrNaN on the way in.
constexpr double NOTHING = std::numeric_limits<double>::quiet_NaN();

// Infinities become null as well as NaN, so an infinite figure comes back as NaN.
json jsonOrNull(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }
// Only null maps to NaN; text or any other type that is not a number makes get throw.
double numberOrNaN(const json& j) { return j.is_null() ? NOTHING : j.get<double>(); }

// The inverse of relationKind, found by comparing with its words so that each spelling is kept in
// one place. A new enumerator must join this list too, or its word reads back as None, as unknown
// words do.
PeakRelation relationNamed(const std::string& kind) {
  for (const PeakRelation r : {PeakRelation::Best, PeakRelation::Harmonic, PeakRelation::DailyAlias,
                               PeakRelation::YearlyAlias}) {
    if (kind == relationKind(r)) return r;
  }
  return PeakRelation::None;
}

/// The member `key` of `o` as T, or `otherwise` when it is missing.
template <typename T>
T optionalAt(const json& o, const char* key, T otherwise) {
  const auto it = o.find(key);
  // A null member counts as missing, but one of the wrong type still throws. T follows from the
  // fallback unless it is named: 0.0 reads a double and 0 an int.
  return it == o.end() || it->is_null() ? otherwise : it->get<T>();
}

}  // namespace

// These words are stored in JSON files and matched by relationNamed, so changing one makes files
// already written read back as None.
const char* relationKind(PeakRelation relation) {
  switch (relation) {
    case PeakRelation::Best: return "best";
    case PeakRelation::Harmonic: return "harmonic";
    case PeakRelation::DailyAlias: return "daily_alias";
    case PeakRelation::YearlyAlias: return "yearly_alias";
    // None leaves the switch for the final return, which also answers for a value outside the
    // enumerators.
    case PeakRelation::None: break;
  }
  return "none";
}

const char* fapMethodName(FapMethod method) { return method == FapMethod::Fitted ? "fit" : "empirical"; }

// The %.2g format drops trailing zeros and turns to an exponent for small values: 0.0123 gives
// "0.012 (empirical)" and 0.0000312 gives "3.1e-05 (fit)". The longest result is far below 48
// characters, and snprintf would cut rather than overrun.
std::string fapText(double fap, FapMethod method, bool floored) {
  char text[48];
  std::snprintf(text, sizeof text, "%s%.2g (%s)", floored ? "<" : "", fap, fapMethodName(method));
  return text;
}

// Copies figures without recomputing them. It leaves written, outputBytes and inputFile at their
// defaults, so toJson omits the file sizes and the input's stamp unless the caller fills them in
// afterwards.
SummaryRecord summaryOf(const ScanResult& r) {
  SummaryRecord s;
  const LightCurve& c = r.curve;
  s.version = version();
  s.input = r.displayName;
  s.id = r.objectId;
  s.format = c.format;
  s.timeColumn = c.timeColumn;
  s.valueColumn = c.valueColumn;
  s.errorColumn = c.errorColumn;
  s.used = c.size();
  s.rows = c.rowsRead;
  s.skipped = c.rowsSkipped;
  s.droppedByQuality = c.rowsFlagged;
  s.span = r.span;
  s.epoch = r.epoch;
  s.epochGiven = r.epochGiven;
  s.fmin = r.grid.fmin;
  s.fmax = r.grid.fmax;
  s.df = r.grid.df;
  s.points = r.grid.points();
  s.oversample = r.grid.oversample;
  s.fminDefault = r.grid.fminDefault;
  s.fmaxDefault = r.grid.fmaxDefault;
  s.refineFactor = r.refineFactor;
  s.bins = r.bins;
  s.binsUnrounded = jsonNumber(r.binsReal);
  s.binRule = binRuleName(r.binRule);
  for (std::size_t i = 0; i < r.peaks.size(); ++i) {
    const Peak& p = r.peaks[i];
    // The values are matched to PeakRecord by position, so reordering its fields would swap
    // neighbouring doubles without a compile error. The fields after sidereal keep their defaults
    // until the significance block below. jsonNumber is applied to the single-precision figures
    // because plain widening would show 0.1f as 0.10000000149011612.
    s.peaks.push_back({i + 1, jsonNumber(p.frequency), jsonNumber(p.merit), p.period(), p.frequencyHwhm,
                       p.periodHwhm, jsonNumber(p.gridFrequency), jsonNumber(p.gridMerit), p.label.text(),
                       p.label.relation, p.label.n, p.label.m, p.label.k, p.label.sidereal});
  }
  if (const auto& sig = r.significance) {
    SignificanceRecord q;
    q.permutations = sig->permutations;
    q.seed = sig->seed;
    q.curveSeed = sig->curveSeed;
    // Taken from the input as requested, not from the display name, because scanStamped passes the
    // same derived name to the significance test: "runs/a.csv" gives "a.csv" in both places.
    q.name = significanceNameOf(r.input);
    q.fitValid = sig->fit.valid;
    // A rejection counts only for a valid fit. Without one the flag is false and the three figures
    // below are NaN, which toJson writes as null.
    q.fitRejected = sig->fit.valid && sig->fit.rejected;
    q.fitLocation = sig->fit.valid ? sig->fit.location : NOTHING;
    q.fitScale = sig->fit.valid ? sig->fit.scale : NOTHING;
    q.andersonDarling = sig->fit.valid ? sig->fit.andersonDarling : NOTHING;
    s.significance = q;
    // Probabilities belong to peaks by position, since scanStamped hands over the grid merits in
    // the order of r.peaks. The double bound stops at the shorter list.
    for (std::size_t i = 0; i < s.peaks.size() && i < sig->peaks.size(); ++i) {
      const PeakFap& f = sig->peaks[i];
      PeakRecord& p = s.peaks[i];
      p.fap = f.fap;
      p.fapEmpirical = f.empirical;
      p.fapFit = f.fitted;
      p.fapMethod = f.method;
      p.fapExceeded = f.exceeded;
      p.fapFloored = f.floored;
    }
  }
  // A scan asked for the periodogram alone returns before peaks are sought. The record then has no
  // sampling flag and a fold frequency of 0.
  if (!r.peaks.empty()) {
    const Peak& best = r.peaks.front();
    if (best.sampling) {
      s.sampling = SamplingRecord{best.sampling->text(), best.sampling->k, best.sampling->sidereal,
                                  best.sampling->frequency()};
    }
    s.foldFrequency = jsonNumber(best.frequency);
  }
  // scanStamped has sorted the times, so the first is the earliest, the origin of the fold. It is
  // the time as read, before the epoch is subtracted.
  if (!c.times.empty()) s.phaseZeroTime = c.times.front();
  s.bandColumn = c.bandColumn;
  s.otherBands = c.rowsOtherBands;
  // scanStamped fills r.bands for a joint search only, so a list that is not empty marks one.
  s.multiband = !r.bands.empty();
  for (const BandResult& b : r.bands) {
    s.bands.push_back({b.name, b.observations, b.bins, b.searched, b.leftOut, jsonNumber(b.bestFrequency),
                       jsonNumber(b.bestMerit), jsonNumber(b.meritAtBest)});
  }
  // The summary is velkstan-scan's, so its warnings name its options.
  for (const Sentence& w : r.warnings) s.warnings.push_back(w.render(optionName));
  s.outputs = r.outputFiles;
  return s;
}

// Builds the peaks and lists first, then the members that are always there, then the sections that
// depend on the scan. No "schema" member is written, and recordFromJson takes its absence as
// SUMMARY_SCHEMA. The json type sorts members by key, so the order of insertion here does not show
// in the output.
json toJson(const SummaryRecord& s) {
  json peaks = json::array();
  for (const PeakRecord& p : s.peaks) {
    json label = {{"text", p.label}, {"kind", relationKind(p.relation)}};
    // Only the numbers used by the kind are written. The reader gives the others 0 or false, the
    // record's own defaults.
    switch (p.relation) {
      case PeakRelation::Harmonic: label["n"] = p.n; label["m"] = p.m; break;
      case PeakRelation::DailyAlias: label["k"] = p.k; label["sidereal"] = p.sidereal; break;
      case PeakRelation::YearlyAlias: label["k"] = p.k; break;
      case PeakRelation::Best:
      case PeakRelation::None: break;
    }
    // Frequency, period and G must be finite: the library prints other values as null, which
    // recordFromJson refuses for these three. The half widths may be missing and so go through
    // jsonOrNull.
    peaks.push_back({{"rank", p.rank},
                     {"frequency", p.frequency},
                     {"period", p.period},
                     {"G", p.merit},
                     {"frequency_hwhm", jsonOrNull(p.frequencyHwhm)},
                     {"period_hwhm", jsonOrNull(p.periodHwhm)},
                     {"grid_frequency", p.gridFrequency},
                     {"grid_G", p.gridMerit},
                     {"label", label}});
    // Without permutations the members are left out altogether, so that a default of 0 is not
    // taken for a probability.
    if (s.significance) {
      json& q = peaks.back();
      q["fap"] = p.fap;
      q["fap_method"] = fapMethodName(p.fapMethod);
      q["fap_empirical"] = p.fapEmpirical;
      q["fap_fit"] = jsonOrNull(p.fapFit);
      q["fap_fit_floored"] = p.fapFloored;
      q["fap_exceeded"] = p.fapExceeded;
    }
  }
  // Names and headers come from anywhere: every string as JSON text.
  json outputs = json::array();
  for (const std::string& f : s.outputs) outputs.push_back(jsonText(f));
  json warnings = json::array();
  for (const std::string& w : s.warnings) warnings.push_back(jsonText(w));
  // With no peaks a default record stands in, so "best" is still written, with zeros, because the
  // reader requires it.
  const PeakRecord best = s.peaks.empty() ? PeakRecord{} : s.peaks.front();
  // Null rather than absent when there is no flag, since the reader demands the member. The
  // explicit json(nullptr) gives both branches one type.
  const json sampling = s.sampling ? json{{"text", s.sampling->text}, {"k", s.sampling->k},
                                          {"sidereal", s.sampling->sidereal}, {"frequency", s.sampling->frequency}}
                                   : json(nullptr);
  json j = {{"program", "velkstan-scan"},
            {"version", s.version},
            {"input", jsonText(s.input)},
            {"format", s.format},
            {"columns", {{"time", jsonText(s.timeColumn)}, {"value", jsonText(s.valueColumn)},
                         {"error", s.errorColumn.empty() ? json(nullptr) : json(jsonText(s.errorColumn))}}},
            {"observations", {{"used", s.used}, {"rows", s.rows}, {"skipped", s.skipped},
                              {"dropped_by_quality", s.droppedByQuality}}},
            {"span", s.span},
            {"epoch", s.epoch},
            {"epoch_given", s.epochGiven},
            {"grid", {{"fmin", s.fmin}, {"fmax", s.fmax}, {"df", s.df}, {"points", s.points},
                      {"oversample", s.oversample > 0.0 ? json(s.oversample) : json(nullptr)},
                      {"fmin_default", s.fminDefault}, {"fmax_default", s.fmaxDefault},
                      {"refine_factor", s.refineFactor}}},
            {"bins", s.bins},
            {"bins_unrounded", s.binsUnrounded},
            {"bin_rule", s.binRule},
            {"best", {{"frequency", best.frequency}, {"period", best.period}, {"G", best.merit},
                      {"frequency_hwhm", jsonOrNull(best.frequencyHwhm)},
                      {"period_hwhm", jsonOrNull(best.periodHwhm)}, {"sampling_alias", sampling}}},
            {"peaks", peaks},
            {"fold", {{"frequency", s.foldFrequency}, {"phase_zero_time", s.phaseZeroTime}}},
            {"warnings", warnings},
            {"outputs", outputs}};
  // Left out when there is no band column; the reader then restores an empty name and a count of
  // 0.
  if (!s.bandColumn.empty()) {
    j["columns"]["band"] = jsonText(s.bandColumn);
    j["observations"]["other_bands"] = s.otherBands;
  }
  if (s.multiband) {
    json bands = json::array();
    for (const BandRecord& b : s.bands) {
      bands.push_back({{"name", jsonText(b.name)},
                       {"observations", b.observations},
                       {"bins", b.bins},
                       {"searched", b.searched},
                       {"left_out", b.searched ? json(nullptr) : json(b.leftOut)},
                       {"best_frequency", b.searched ? json(b.bestFrequency) : json(nullptr)},
                       {"best_merit", b.searched ? json(b.bestMerit) : json(nullptr)},
                       {"merit_at_best", b.searched ? json(b.meritAtBest) : json(nullptr)}});
    }
    j["multiband"] = true;
    j["bands"] = bands;
  }
  if (s.id) j["id"] = jsonText(*s.id);
  if (const auto& q = s.significance) {
    j["significance"] = {{"permutations", q->permutations},
                         {"seed", q->seed},
                         {"name", jsonText(q->name)},
                         {"curve_seed", q->curveSeed},
                         {"fit", {{"valid", q->fitValid}, {"location", jsonOrNull(q->fitLocation)},
                                  {"scale", jsonOrNull(q->fitScale)},
                                  {"anderson_darling", jsonOrNull(q->andersonDarling)},
                                  {"rejected", q->fitRejected}}}};
  }
  // Both members appear together. A null size keeps its place in the list, so later sizes stay at
  // the index of their output.
  if (s.written) {
    json sizes = json::array();
    for (const auto& b : s.outputBytes) sizes.push_back(b ? json(*b) : json(nullptr));
    j["output_bytes"] = sizes;
    j["input_file"] = s.inputFile ? json{{"size", s.inputFile->size}, {"modified_ns", s.inputFile->modifiedNs}}
                                  : json(nullptr);
  }
  return j;
}

SummaryRecord recordFromJson(const json& j) {
  // Tested before anything else, so a file of another layout is reported as that and not as one
  // with some member missing.
  if (const int schema = optionalAt(j, "schema", SUMMARY_SCHEMA); schema != SUMMARY_SCHEMA) {
    throw ScanError(ErrorKind::Input, "a JSON summary of layout " + std::to_string(schema) + ", not " +
                                          std::to_string(SUMMARY_SCHEMA));
  }
  SummaryRecord s;
  // 1. What every row needs: required, with its type.
  const json& observations = j.at("observations");
  s.used = observations.at("used").get<std::size_t>();
  s.skipped = observations.at("skipped").get<std::size_t>();
  s.span = j.at("span").get<double>();
  s.epoch = j.at("epoch").get<double>();
  const json& best = j.at("best");
  const json& peaks = j.at("peaks");
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    const json& p = peaks[i];
    PeakRecord q;
    // A peak without a rank takes its place in the list, counted from 1.
    q.rank = optionalAt<std::size_t>(p, "rank", i + 1);
    q.frequency = p.at("frequency").get<double>();
    q.period = p.at("period").get<double>();
    q.merit = p.at("G").get<double>();
    q.label = bytesOfJsonText(p.at("label").at("text").get<std::string>());
    // The contains test has to come first: operator[] on a const json requires the key to exist
    // and does not throw when it is absent. Missing and null both end as NaN.
    q.frequencyHwhm = p.contains("frequency_hwhm") ? numberOrNaN(p["frequency_hwhm"]) : NOTHING;
    q.periodHwhm = p.contains("period_hwhm") ? numberOrNaN(p["period_hwhm"]) : NOTHING;
    q.gridFrequency = optionalAt(p, "grid_frequency", 0.0);
    q.gridMerit = optionalAt(p, "grid_G", 0.0);
    const json& label = p.at("label");
    // The type is named because a literal fallback would make T a const char*, which cannot hold
    // the text read.
    q.relation = relationNamed(optionalAt<std::string>(label, "kind", "none"));
    q.n = optionalAt(label, "n", 0);
    q.m = optionalAt(label, "m", 0);
    q.k = optionalAt(label, "k", 0);
    q.sidereal = optionalAt(label, "sidereal", false);
    q.fap = optionalAt(p, "fap", 0.0);
    // Any word but "fit", or none at all, reads as Empirical, the record's default.
    q.fapMethod = optionalAt<std::string>(p, "fap_method", "") == "fit" ? FapMethod::Fitted : FapMethod::Empirical;
    q.fapEmpirical = optionalAt(p, "fap_empirical", 0.0);
    q.fapFit = p.contains("fap_fit") ? numberOrNaN(p["fap_fit"]) : NOTHING;
    q.fapFloored = optionalAt(p, "fap_fit_floored", false);
    q.fapExceeded = optionalAt<std::int64_t>(p, "fap_exceeded", 0);
    s.peaks.push_back(std::move(q));
  }
  // The best as "best" states it.
  if (s.peaks.empty()) s.peaks.emplace_back().rank = 1;
  // The reference is taken after the possible emplace_back, which could move the elements. Only
  // these five figures are replaced; the label, grid figures and probabilities from the list stay.
  PeakRecord& first = s.peaks.front();
  first.frequency = best.at("frequency").get<double>();
  first.period = best.at("period").get<double>();
  first.merit = best.at("G").get<double>();
  // Unlike in the list of peaks, the half widths must be present here, though they may be null.
  first.frequencyHwhm = numberOrNaN(best.at("frequency_hwhm"));
  first.periodHwhm = numberOrNaN(best.at("period_hwhm"));
  if (const json& sampling = best.at("sampling_alias"); !sampling.is_null()) {
    s.sampling = SamplingRecord{sampling.at("text").get<std::string>(), optionalAt(sampling, "k", 0),
                                optionalAt(sampling, "sidereal", false), optionalAt(sampling, "frequency", 0.0)};
  }
  for (const json& w : j.at("warnings")) s.warnings.push_back(bytesOfJsonText(w.get<std::string>()));

  // 2. The rest, when present.
  s.version = optionalAt<std::string>(j, "version", "");
  s.input = bytesOfJsonText(optionalAt<std::string>(j, "input", ""));
  // An identifier that is not a string is passed over and leaves id unset, where optionalAt would
  // throw.
  if (const auto it = j.find("id"); it != j.end() && it->is_string()) s.id = bytesOfJsonText(it->get<std::string>());
  s.format = optionalAt<std::string>(j, "format", "");
  if (const auto c = j.find("columns"); c != j.end() && c->is_object()) {
    s.timeColumn = bytesOfJsonText(optionalAt<std::string>(*c, "time", ""));
    s.valueColumn = bytesOfJsonText(optionalAt<std::string>(*c, "value", ""));
    s.errorColumn = bytesOfJsonText(optionalAt<std::string>(*c, "error", ""));
  }
  s.rows = optionalAt<std::size_t>(observations, "rows", 0);
  s.droppedByQuality = optionalAt<std::size_t>(observations, "dropped_by_quality", 0);
  s.epochGiven = optionalAt(j, "epoch_given", false);
  if (const auto g = j.find("grid"); g != j.end() && g->is_object()) {
    s.fmin = optionalAt(*g, "fmin", 0.0);
    s.fmax = optionalAt(*g, "fmax", 0.0);
    s.df = optionalAt(*g, "df", 0.0);
    s.points = optionalAt<std::int64_t>(*g, "points", 0);
    s.oversample = optionalAt(*g, "oversample", 0.0);
    s.fminDefault = optionalAt(*g, "fmin_default", false);
    s.fmaxDefault = optionalAt(*g, "fmax_default", false);
    // Falls back to REFINE_FACTOR, not 0, which matches the record's value when the whole grid
    // section is absent.
    s.refineFactor = optionalAt(*g, "refine_factor", REFINE_FACTOR);
  }
  s.bins = optionalAt(j, "bins", 0);
  s.binsUnrounded = optionalAt(j, "bins_unrounded", 0.0);
  s.binRule = optionalAt<std::string>(j, "bin_rule", "");
  if (const auto f = j.find("fold"); f != j.end() && f->is_object()) {
    s.foldFrequency = optionalAt(*f, "frequency", 0.0);
    s.phaseZeroTime = optionalAt(*f, "phase_zero_time", 0.0);
  }
  if (const auto o = j.find("outputs"); o != j.end() && o->is_array()) {
    for (const json& f : *o) {
      if (f.is_string()) s.outputs.push_back(bytesOfJsonText(f.get<std::string>()));
    }
  }
  // The presence of this array is what restores written, so toJson on the record read back writes
  // the sizes again.
  if (const auto b = j.find("output_bytes"); b != j.end() && b->is_array()) {
    s.written = true;
    for (const json& n : *b) {
      // Anything but an unsigned integer becomes an empty entry instead of being dropped, which
      // keeps positions: [1200, null] gives 1200 and then none.
      s.outputBytes.push_back(n.is_number_unsigned() ? std::optional<std::uint64_t>(n.get<std::uint64_t>())
                                                     : std::nullopt);
    }
  }
  // The section may be absent, but once it is there the permutations and the seed are required,
  // while the name, curve seed and fit remain optional.
  if (const auto q = j.find("significance"); q != j.end() && q->is_object()) {
    SignificanceRecord r;
    r.permutations = q->at("permutations").get<int>();
    r.seed = q->at("seed").get<std::uint64_t>();
    r.name = bytesOfJsonText(optionalAt<std::string>(*q, "name", ""));
    r.curveSeed = optionalAt<std::uint64_t>(*q, "curve_seed", 0);
    if (const auto f = q->find("fit"); f != q->end() && f->is_object()) {
      r.fitValid = optionalAt(*f, "valid", false);
      r.fitRejected = optionalAt(*f, "rejected", false);
      r.fitLocation = f->contains("location") ? numberOrNaN((*f)["location"]) : NOTHING;
      r.fitScale = f->contains("scale") ? numberOrNaN((*f)["scale"]) : NOTHING;
      r.andersonDarling = f->contains("anderson_darling") ? numberOrNaN((*f)["anderson_darling"]) : NOTHING;
    }
    s.significance = r;
  }
  if (const auto c = j.find("columns"); c != j.end() && c->is_object()) {
    s.bandColumn = bytesOfJsonText(optionalAt<std::string>(*c, "band", ""));
  }
  s.otherBands = optionalAt<std::size_t>(observations, "other_bands", 0);
  s.multiband = optionalAt(j, "multiband", false);
  // The flag makes "bands" mandatory, and each band must state its name, observations and whether
  // it was searched. Nulls of a band left out come back as 0, so searched must be checked before
  // its figures are used.
  if (s.multiband) {
    for (const json& b : j.at("bands")) {
      BandRecord q;
      q.name = bytesOfJsonText(b.at("name").get<std::string>());
      q.observations = b.at("observations").get<std::size_t>();
      q.searched = b.at("searched").get<bool>();
      q.bins = optionalAt(b, "bins", 0);
      q.leftOut = optionalAt<std::string>(b, "left_out", "");
      q.bestFrequency = optionalAt(b, "best_frequency", 0.0);
      q.bestMerit = optionalAt(b, "best_merit", 0.0);
      q.meritAtBest = optionalAt(b, "merit_at_best", 0.0);
      s.bands.push_back(std::move(q));
    }
  }
  // A null or absent stamp leaves inputFile unset, which differs from a stamp with size 0.
  if (const auto in = j.find("input_file"); in != j.end() && in->is_object()) {
    s.inputFile = FileStamp{optionalAt<std::uint64_t>(*in, "size", 0), optionalAt<std::int64_t>(*in, "modified_ns", 0)};
  }
  return s;
}

// The separator goes in only once m holds text, so there is none at either end: "x" and "y" give
// "x; y", and no warnings give an empty message.
std::string messageOf(const SummaryRecord& s) {
  std::string m;
  for (const std::string& w : s.warnings) m += (m.empty() ? "" : "; ") + w;
  return m;
}

}  // namespace velkstan::lightcurve
