// Survey tables: one table (text or FITS) holding many objects' light
// curves, an identifier column telling whose each row is, in any row order.
// The table is read once, row by row; an object not asked for costs only
// its identifier, so a shard of a large table needs only its own share of
// the memory. Writes no file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"

namespace velkstan::lightcurve {

/// One object of a table: its identifier (any bytes; empty is an identifier
/// too), its position among the table's objects in order of first appearance
/// (0, 1, ...), and its curve as the readers give one for a file of only its
/// rows: the same columns and counts (rows read, skipped, flagged, of other
/// bands), its bands those of its own rows in byte order of their names.
struct TableObject {
  std::string id;
  std::size_t position = 0;
  LightCurve curve;
};

struct ObjectTable {
  /// Every object's identifier, by position.
  std::vector<std::string> ids;
  /// The objects read (those `keep` accepted), in position order.
  std::vector<TableObject> objects;
  /// The table file as it was before it was read (none: standard input).
  std::optional<FileStamp> stamp;
};

/// Which objects are read: by position. Empty: all.
using KeepObject = std::function<bool(std::size_t position)>;

/// Reads the objects of a table in memory; `format` as the scan's (Detect:
/// FITS by its first bytes), `id` the identifier column (a number or a name,
/// as the other columns; a table without it is a usage error naming it).
/// Throws ScanError as the readers do. A text table's rows are read in
/// `processors` pieces side by side (cut at line ends, joined in table
/// order), with the same objects, rows and first error as on one thread; a
/// FITS table on one thread. `keep` is called on the calling thread only.
ObjectTable readObjectTable(std::string_view bytes, std::string_view displayName, InputFormat format,
                            const TextOptions& text, const FitsOptions& fits, const ColumnChoice& id,
                            const KeepObject& keep = {}, std::size_t processors = 1);

/// The same from a file ("-": standard input). A text file is mapped and the
/// pages behind the reader given back as it goes, and a FITS file read by
/// CFITSIO a chunk of rows at a time, so that the table never needs to fit in
/// memory; standard input, a pipe and a compressed FITS file are read whole.
/// A mapped text table is read on up to `processors` threads, a piece of at
/// least a mebibyte each.
ObjectTable readObjectTableFile(const std::string& path, InputFormat format, const TextOptions& text,
                                const FitsOptions& fits, const ColumnChoice& id, const KeepObject& keep = {},
                                std::size_t processors = 1);

/// Re-indexes a curve's bands to those its rows use: bandNames becomes the
/// names bandOf refers to, in byte order, and bandOf indexes that.
void keepOwnBands(LightCurve& curve);

}  // namespace velkstan::lightcurve
