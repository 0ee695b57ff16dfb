// The band column as both readers keep it: each row's band name looked up
// (or added), the rows of bands not kept told apart, and at the end the
// names sorted in byte order with every row's index mapped to its sorted
// place, so that the order of the rows never changes the order of the
// bands. Internal to the light-curve library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lightcurve/reader.hpp"

namespace velkstan::lightcurve::detail {

/// Whether a column's name says it holds bands: "band", "filter",
/// "passband" or "flt", in any case.
bool looksLikeBandColumn(std::string_view name);

/// The first of `names` that looks like a band column; empty: none.
std::string bandLikeColumnOf(const std::vector<std::string>& names);

/// Whether the band column is to be looked for among the names (a band
/// asked for by `bands` or `findBand`, no column given), and the usage
/// error when `names` have none (`file` names the table).
bool bandToBeFound(const ColumnChoice& band, const std::vector<std::string>& bands, bool findBand);
[[noreturn]] void failNoBandColumn(std::string_view file);

class BandTally {
 public:
  enum class Verdict { Keep, Missing, OtherBand };

  /// `kept`: the bands kept, empty for every band.
  explicit BandTally(const std::vector<std::string>& kept) : kept_(kept) {}

  /// Whether a row of band `name` is kept: an empty name is a row without a
  /// band, a band not among those kept is another band's row.
  Verdict judge(std::string_view name) const;

  /// Records a kept row's band and returns its index among the names in
  /// the order first met. Throws ScanError (Input) naming `file` past the
  /// most bands an observation's index can tell apart.
  std::uint16_t add(std::string_view name, std::string_view file);

  /// The bands met so far, in the order first met (the indices add returns).
  const std::vector<std::string>& namesAsMet() const { return names_; }

  /// Fills curve.bandOf and curve.bandNames, the names sorted in byte order.
  void finish(LightCurve& curve);

 private:
  const std::vector<std::string>& kept_;
  std::unordered_map<std::string, std::uint16_t> index_;
  std::vector<std::string> names_;   // in the order first met
  std::vector<std::uint16_t> rows_;  // per kept row, an index into names_
};

}  // namespace velkstan::lightcurve::detail
