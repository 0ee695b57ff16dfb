// The hook through which a table of many objects is read: each reader asks
// the router, row by row, which curve the row belongs to. Internal to the
// light-curve library (object_table.cpp is its one user).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lightcurve/reader.hpp"

namespace velkstan::lightcurve::detail {

class RowRouter {
 public:
  /// The column holding each row's object identifier.
  ColumnChoice column;

  virtual ~RowRouter() = default;
  /// The curve the row whose identifier is `id` goes to, or null when its
  /// object is not read (the row is then skipped unparsed and uncounted).
  /// `table` is the reader's own curve, its columns named: a new object takes
  /// them from it. `id` points into the bytes being read.
  virtual LightCurve* route(std::string_view id, const LightCurve& table) = 0;
};

LightCurve readTextTable(std::string_view bytes, std::string_view displayName, const TextOptions& options,
                         RowRouter* router);
LightCurve readFitsTable(std::string_view bytes, std::string_view displayName, const FitsOptions& options,
                         RowRouter* router);
/// A FITS table read from the file at `path` (of `size` bytes, not
/// compressed), a chunk of rows at a time when routed.
LightCurve readFitsFile(const std::string& path, std::size_t size, std::string_view displayName,
                        const FitsOptions& options, RowRouter* router);

}  // namespace velkstan::lightcurve::detail
