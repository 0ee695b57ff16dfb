/*
 * Turns a table's band cells into small per-row indices. The reader passes each name to judge and
 * hands only kept rows to add, which stores an index in rows_ while names_ and index_ grow
 * together. finish comes last and runs once, since it moves the strings out of names_; when rows
 * are routed to objects, the FITS reader takes namesAsMet instead.
 */
#include "lightcurve/band_tally.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

namespace velkstan::lightcurve::detail {

bool looksLikeBandColumn(std::string_view name) {
  for (const std::string_view word : {"band", "filter", "passband", "flt"}) {
    if (equalsIgnoringCase(name, word)) return true;
  }
  return false;
}

std::string bandLikeColumnOf(const std::vector<std::string>& names) {
  for (const std::string& n : names) {
    if (looksLikeBandColumn(n)) return n;
  }
  return "";
}

bool bandToBeFound(const ColumnChoice& band, const std::vector<std::string>& bands, bool findBand) {
  return band.empty() && (findBand || !bands.empty());
}

void failNoBandColumn(std::string_view file) {
  throw ScanError(ErrorKind::Usage, std::string(file) +
                                        " has no column named band, filter, passband or flt to take the bands from: "
                                        "give " + Sentence(Parameter::Band) + " COLUMN");
}

BandTally::Verdict BandTally::judge(std::string_view name) const {
  // Tested before the kept list, so a row without a band is Missing even when every band is kept.
  if (name.empty()) return Verdict::Missing;
  if (kept_.empty() || std::find(kept_.begin(), kept_.end(), name) != kept_.end()) return Verdict::Keep;
  return Verdict::OtherBand;
}

std::uint16_t BandTally::add(std::string_view name, std::string_view file) {
  // A row's band is most often its predecessor's: no lookup then.
  if (!rows_.empty() && names_[rows_.back()] == name) {
    rows_.push_back(rows_.back());
    return rows_.back();
  }
  // 65536 names fit, indices 0 to 65535; one more new name throws before names_ or index_ changes,
  // so the cast below cannot wrap.
  constexpr std::size_t MOST = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
  const std::string key(name);
  auto it = index_.find(key);
  if (it == index_.end()) {
    if (names_.size() == MOST) {
      throw ScanError(ErrorKind::Input, std::string(file) + ": the band column holds more than " +
                                            std::to_string(MOST) + " different bands");
    }
    it = index_.emplace(key, static_cast<std::uint16_t>(names_.size())).first;
    names_.push_back(key);
  }
  rows_.push_back(it->second);
  return it->second;
}

void BandTally::finish(LightCurve& curve) {
  std::vector<std::uint16_t> order(names_.size());
  std::iota(order.begin(), order.end(), std::uint16_t{0});
  std::sort(order.begin(), order.end(), [&](std::uint16_t a, std::uint16_t b) { return names_[a] < names_[b]; });
  // The inverse of order, from index as met to sorted place: names met as r, g, i give order 1, 2,
  // 0 and place 2, 0, 1, so a row stored as 0 (r) ends as 2.
  std::vector<std::uint16_t> place(names_.size());
  curve.bandNames.clear();
  for (std::size_t i = 0; i < order.size(); ++i) {
    place[order[i]] = static_cast<std::uint16_t>(i);
    curve.bandNames.push_back(std::move(names_[order[i]]));
  }
  curve.bandOf.resize(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) curve.bandOf[i] = place[rows_[i]];
}

}  // namespace velkstan::lightcurve::detail
