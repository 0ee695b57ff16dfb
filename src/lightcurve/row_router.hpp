// The hook through which a table of many objects is read: each reader asks
// the router, row by row, which curve the row belongs to. Internal to the
// light-curve library (object_table.cpp is its one user).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lightcurve/reader.hpp"

namespace velkstan::lightcurve::detail {

class RowRouter;

/// The text reader's row loop over `piece`, whole lines of the table after
/// its first lines, numbered from `linesBefore` + 1: each row goes to the
/// curve `router` gives (into `table` when it is null), and `table` takes
/// the bands met in the order met. Returns the lines the piece holds. Reads
/// nothing but its arguments, so that pieces can be read side by side.
using ReadRows =
    std::function<std::size_t(std::string_view piece, std::size_t linesBefore, RowRouter* router, LightCurve& table)>;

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
  /// The text reader hands over its rows here once the columns are known:
  /// `rows` from the first data row that is not the header to the end,
  /// `table` the reader's curve. They are read on this thread, through this
  /// router, unless a router reads them otherwise.
  virtual void readRows(std::string_view rows, std::size_t linesBefore, const ReadRows& read, LightCurve& table) {
    read(rows, linesBefore, this, table);
  }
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
