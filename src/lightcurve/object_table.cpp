#include "lightcurve/object_table.hpp"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "lightcurve/row_router.hpp"
#include "lightcurve/text_lines.hpp"

namespace velkstan::lightcurve {
namespace {

/// The reader is this far past pages before they are given back, and gives
/// them back this many at a time: a line longer than the margin only costs
/// its pages being read from the file once more. A piece read on a thread
/// of its own gives back its own pages, in smaller steps, so that the pages
/// held stay near those of one reader.
constexpr std::size_t RELEASE_MARGIN = std::size_t{1} << 20;
constexpr std::size_t RELEASE_STEP = std::size_t{4} << 20;
constexpr std::size_t PIECE_RELEASE_MARGIN = std::size_t{256} << 10;
constexpr std::size_t PIECE_RELEASE_STEP = std::size_t{1} << 20;
/// A mapped table is read in pieces of at least this many bytes: fewer
/// pieces than processors for a small table, which one thread reads at once.
constexpr std::size_t LEAST_PIECE = std::size_t{1} << 20;
/// The most bands a table's rows can tell apart (an observation's band is a
/// 16-bit index).
constexpr std::size_t MOST_BANDS = std::size_t{std::numeric_limits<std::uint16_t>::max()} + 1;
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

/// Identifiers numbered 0, 1, ... in the order added. A flat table probed
/// linearly, each slot an identifier's hash and its number: a look-up of a
/// table of many objects interleaved touches one slot and one identifier, not
/// a chain of nodes. `Key` is std::string, or std::string_view for
/// identifiers that stay in the bytes being read.
template <typename Key>
class IdIndex {
 public:
  static std::size_t hashOf(std::string_view id) { return std::hash<std::string_view>{}(id); }

  /// The number of `id` (its hash `hash`), or NONE.
  std::size_t find(std::string_view id, std::size_t hash) const {
    if (slots_.empty()) return NONE;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.number == NONE) return NONE;
      if (s.hash == hash && std::string_view(ids_[s.number]) == id) return s.number;
    }
  }

  /// The number of `id`, and whether it is new (then numbered next).
  std::pair<std::size_t, bool> insert(std::string_view id, std::size_t hash) {
    if (2 * (ids_.size() + 1) > slots_.size()) grow();
    std::size_t i = hash & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.number == NONE) break;
      if (s.hash == hash && std::string_view(ids_[s.number]) == id) return {s.number, false};
    }
    slots_[i] = Slot{hash, ids_.size()};
    ids_.emplace_back(id);
    return {ids_.size() - 1, true};
  }

  std::size_t size() const { return ids_.size(); }
  const Key& operator[](std::size_t number) const { return ids_[number]; }
  std::vector<Key> takeIds() && { return std::move(ids_); }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t number = NONE;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.number == NONE) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].number != NONE) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::vector<Key> ids_;
};

/// Gives back the pages of a mapped table a reader has passed, from `from`
/// (an offset into the mapping) on.
class PageRelease {
 public:
  PageRelease(std::string_view mapped, std::size_t from, std::size_t margin, std::size_t step)
      : mapped_(mapped), margin_(margin), step_(step) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    page_ = page;
    released_ = (from + page_ - 1) / page_ * page_;
  }

  void passed(const char* at) {
    if (mapped_.empty() || at < mapped_.data() || at >= mapped_.data() + mapped_.size()) return;
    const auto offset = static_cast<std::size_t>(at - mapped_.data());
    if (offset < released_ + margin_ + step_) return;
    const std::size_t end = (offset - margin_) / page_ * page_;
    // The mapping is of a file, read only: a page given back is read again
    // from the file if it is ever touched, so this costs time, never bytes.
    ::madvise(const_cast<char*>(mapped_.data()) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }

 private:
  std::string_view mapped_;
  std::size_t margin_, step_;
  std::size_t page_ = 0;
  std::size_t released_ = 0;
};

/// What a piece read on a thread of its own held came from that thread's
/// pool of memory, which the calling thread does not draw on: its pages are
/// given back to the system once it is freed.
void giveBackFreed() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

/// Takes the table's columns into each object's curve and its bands down to
/// the object's own.
ObjectTable finishObjects(std::vector<std::string> ids, std::vector<TableObject> objects, const LightCurve& table) {
  ObjectTable out;
  out.ids = std::move(ids);
  for (TableObject& o : objects) {
    LightCurve& c = o.curve;
    c.format = table.format;
    c.timeColumn = table.timeColumn;
    c.valueColumn = table.valueColumn;
    c.errorColumn = table.errorColumn;
    c.bandColumn = table.bandColumn;
    c.bandLikeColumn = table.bandLikeColumn;
    if (c.bandNames.empty() && !c.bandOf.empty()) c.bandNames = table.bandNames;
    keepOwnBands(c);
  }
  out.objects = std::move(objects);
  return out;
}

/// Sends each row to its object's curve, numbering objects as they first
/// appear; gives back the pages of a mapped table the reader has passed.
class Grouping final : public detail::RowRouter {
 public:
  Grouping(const ColumnChoice& id, const KeepObject& keep, std::string_view mapped)
      : keep_(keep), release_(mapped, 0, RELEASE_MARGIN, RELEASE_STEP) {
    column = id;
  }

  LightCurve* route(std::string_view id, const LightCurve&) override {
    release_.passed(id.data());
    // Survey tables are often sorted by object: the last one is asked first.
    if (haveLast_ && id == lastId_) return lastCurve_;
    const auto [position, added] = positions_.insert(id, IdIndex<std::string>::hashOf(id));
    if (added) {
      LightCurve* curve = nullptr;
      if (!keep_ || keep_(position)) {
        objects_.push_back(TableObject{positions_[position], position, {}});
        curve = &objects_.back().curve;
      }
      curveOf_.push_back(curve);
    }
    lastId_.assign(id);
    haveLast_ = true;
    lastCurve_ = curveOf_[position];
    return lastCurve_;
  }

  ObjectTable finish(const LightCurve& table) && {
    std::vector<TableObject> objects;
    objects.reserve(objects_.size());
    for (TableObject& o : objects_) objects.push_back(std::move(o));
    return finishObjects(std::move(positions_).takeIds(), std::move(objects), table);
  }

 private:
  KeepObject keep_;
  PageRelease release_;
  IdIndex<std::string> positions_;
  std::vector<LightCurve*> curveOf_;
  std::deque<TableObject> objects_;
  std::string lastId_;
  bool haveLast_ = false;
  LightCurve* lastCurve_ = nullptr;
};

/// One piece of a table read on a thread of its own: its objects numbered in
/// the order they first appear in the piece. The rows of the objects stored
/// go, in table order, to one log of the piece (no vector per object and
/// piece, whose growth would hold up to twice the rows), each row's object
/// and each object's counts beside it. Which objects it stores: every one
/// (`kept` null, `collectOnly` false), none (`collectOnly`: the first pass,
/// which only finds the identifiers), or those `kept` marks by their
/// positions in `positions`.
class Piece final : public detail::RowRouter {
 public:
  struct Counts {
    std::size_t read = 0, skipped = 0, flagged = 0, otherBands = 0;
  };

  Piece(const ColumnChoice& id, std::string_view mapped, std::string_view piece, const IdIndex<std::string>* positions,
        const std::vector<char>* kept, bool collectOnly)
      : bytes(piece),
        release_(mapped, mapped.empty() ? 0 : static_cast<std::size_t>(piece.data() - mapped.data()),
                 PIECE_RELEASE_MARGIN, PIECE_RELEASE_STEP),
        positions_(positions),
        kept_(kept),
        collectOnly_(collectOnly) {
    column = id;
  }

  LightCurve* route(std::string_view id, const LightCurve&) override {
    settle();
    release_.passed(id.data());
    std::size_t local = lastLocal_;
    if (local == NONE || id != lastId_) {
      const std::size_t hash = IdIndex<std::string_view>::hashOf(id);
      bool added = false;
      std::tie(local, added) = ids.insert(id, hash);
      if (added) {
        std::size_t position = NONE;
        bool keep = !collectOnly_;
        if (positions_ != nullptr) {
          position = positions_->find(id, hash);
          keep = (*kept_)[position] != 0;
        }
        stored.push_back(keep ? 1 : 0);
        positionOf.push_back(position);
        counts.emplace_back();
      }
      lastId_ = id;
      lastLocal_ = local;
    }
    if (stored[local] == 0) return nullptr;
    pending_ = local;
    before_ = Counts{log.rowsRead, log.rowsSkipped, log.rowsFlagged, log.rowsOtherBands};
    logged_ = log.times.size();
    return &log;
  }

  /// Room in the log for about the rows of the piece, from the length of its
  /// first lines and a quarter more: the log grows no more than once or
  /// twice, and room never written costs no memory.
  void reserveLog() {
    if (collectOnly_ || bytes.empty()) return;
    detail::LineCursor cursor(bytes);
    std::string_view line;
    std::size_t sampled = 0;
    while (sampled < 256 && cursor.next(line)) ++sampled;
    const std::size_t rows = bytes.size() / std::max<std::size_t>(cursor.position() / sampled, 1) * 5 / 4 + 64;
    log.times.reserve(rows);
    log.values.reserve(rows);
    log.searchValues.reserve(rows);
    rowObject.reserve(rows);
  }

  /// Credits the last row routed to its object: its counts, and the row when it was logged.
  void settle() {
    if (pending_ == NONE) return;
    if (log.errors.size() == 1) log.errors.reserve(log.times.capacity());
    if (log.bandOf.size() == 1) log.bandOf.reserve(log.times.capacity());
    Counts& c = counts[pending_];
    c.read += log.rowsRead - before_.read;
    c.skipped += log.rowsSkipped - before_.skipped;
    c.flagged += log.rowsFlagged - before_.flagged;
    c.otherBands += log.rowsOtherBands - before_.otherBands;
    if (log.times.size() > logged_) rowObject.push_back(static_cast<std::uint32_t>(pending_));
    pending_ = NONE;
  }

  /// Forgets the rows logged.
  void dropRows() {
    log = LightCurve{};
    rowObject = {};
  }

  std::string_view bytes;          // the piece's lines
  std::size_t lines = 0;           // how many
  LightCurve table;                // the reader's curve for this piece: its bands as met
  IdIndex<std::string_view> ids;   // its objects, in the bytes
  std::vector<char> stored;              // by local number: whether its rows are logged
  std::vector<std::size_t> positionOf;   // by local number, when positions were given
  std::vector<Counts> counts;            // by local number
  LightCurve log;                        // the rows logged, in table order
  std::vector<std::uint32_t> rowObject;  // each logged row's local number
  std::exception_ptr error;        // the first failure reading it

 private:
  PageRelease release_;
  const IdIndex<std::string>* positions_;
  const std::vector<char>* kept_;
  bool collectOnly_;
  std::string_view lastId_;
  std::size_t lastLocal_ = NONE;
  std::size_t pending_ = NONE;
  Counts before_;
  std::size_t logged_ = 0;
};

/// Reads a text table's rows in pieces cut at line ends, one a processor,
/// each on a thread of its own, and joins the pieces in table order, so that
/// the objects, their numbering, rows, counts and bands, and the first error
/// met, are those of reading the rows one after another on one thread.
///
/// When every object is kept, one pass: each piece stores the rows of the
/// objects it meets, and the join numbers the objects as it meets them piece
/// after piece. When only some are, the positions that decide which are
/// needed before any row is stored: a first pass finds each piece's
/// identifiers, in order, and the second stores the rows of the objects kept
/// only, so a shard holds no more rows than it keeps.
class ParallelGrouping final : public detail::RowRouter {
 public:
  ParallelGrouping(const ColumnChoice& id, const KeepObject& keep, std::string_view mapped, std::size_t pieces)
      : keep_(keep), mapped_(mapped), pieces_(pieces) {
    column = id;
  }

  LightCurve* route(std::string_view, const LightCurve&) override { return nullptr; }  // readRows does it all

  void readRows(std::string_view rows, std::size_t linesBefore, const detail::ReadRows& read,
                LightCurve& table) override {
    const std::vector<std::string_view> cut = cutAtLineEnds(rows);
    std::vector<char> kept;
    if (keep_) {
      std::vector<Piece> first = makePieces(cut, nullptr, nullptr, true);
      readPieces(first, read, table, nullptr);
      if (const std::size_t k = firstFailed(first); k != NONE) std::rethrow_exception(first[k].error);
      for (Piece& p : first) {
        for (std::size_t i = 0; i < p.ids.size(); ++i) positions_.insert(p.ids[i], IdIndex<std::string>::hashOf(p.ids[i]));
      }
      kept.resize(positions_.size());
      for (std::size_t p = 0; p < kept.size(); ++p) kept[p] = keep_(p) ? 1 : 0;
      first.clear();
      giveBackFreed();
    }
    // After a first pass each piece's lines are known, and its messages
    // number them over the whole table from the start.
    std::vector<std::size_t> before(cut.size(), 0);
    std::vector<Piece> pieces = makePieces(cut, keep_ ? &positions_ : nullptr, keep_ ? &kept : nullptr, false);
    readPieces(pieces, read, table, keep_ ? &before : nullptr, linesBefore);

    IdIndex<std::string> bands;
    std::vector<std::vector<std::uint16_t>> bandTo(pieces.size());
    const std::size_t failed = firstFailed(pieces);
    for (std::size_t k = 0; k < pieces.size() && k <= failed; ++k) {
      for (const std::string& name : pieces[k].table.bandNames) {
        bandTo[k].push_back(static_cast<std::uint16_t>(bands.insert(name, IdIndex<std::string>::hashOf(name)).first));
      }
    }
    if (bands.size() > MOST_BANDS || (failed != NONE && bands.size() == MOST_BANDS)) {
      // Where the bands run over depends on the rows before: the one-thread
      // read finds it.
      Grouping serial(column, keep_, mapped_);
      read(rows, linesBefore, &serial, table);
      result_ = std::move(serial).finish(table);
      return;
    }
    if (failed != NONE) {
      if (!keep_) {
        // Without a first pass a piece numbers its lines from its own start:
        // it is read again, its lines numbered over the table, for the place.
        std::size_t lines = linesBefore;
        for (std::size_t k = 0; k < failed; ++k) lines += pieces[k].lines;
        Piece again(column, mapped_, pieces[failed].bytes, nullptr, nullptr, false);
        read(again.bytes, lines, &again, again.table);
      }
      std::rethrow_exception(pieces[failed].error);
    }
    table.bandNames = std::move(bands).takeIds();
    result_ = join(pieces, bandTo, table);
  }

  ObjectTable finish(const LightCurve& table) && {
    return result_ ? std::move(*result_) : finishObjects({}, {}, table);
  }

 private:
  std::vector<std::string_view> cutAtLineEnds(std::string_view rows) const {
    auto lineStart = [&](std::size_t p) {
      return p == 0 || p >= rows.size() || rows[p - 1] == '\n' || (rows[p - 1] == '\r' && rows[p] != '\n');
    };
    std::vector<std::string_view> cut;
    std::size_t start = 0;
    for (std::size_t k = 1; k <= pieces_; ++k) {
      std::size_t end = k == pieces_ ? rows.size() : std::max(start, rows.size() / pieces_ * k);
      while (!lineStart(end)) ++end;
      cut.push_back(rows.substr(start, end - start));
      start = end;
    }
    return cut;
  }

  std::vector<Piece> makePieces(const std::vector<std::string_view>& cut, const IdIndex<std::string>* positions,
                                const std::vector<char>* kept, bool collectOnly) const {
    std::vector<Piece> pieces;
    pieces.reserve(cut.size());
    for (const std::string_view bytes : cut) pieces.emplace_back(column, mapped_, bytes, positions, kept, collectOnly);
    return pieces;
  }

  /// Reads every piece, the first on this thread; each piece's lines are
  /// numbered from the sum of the lines before it when `before` is given
  /// (the lines being known from a first pass), else from its own start.
  void readPieces(std::vector<Piece>& pieces, const detail::ReadRows& read, const LightCurve& table,
                  std::vector<std::size_t>* before, std::size_t linesBefore = 0) {
    if (before != nullptr) {
      std::size_t lines = linesBefore;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        (*before)[k] = lines;
        lines += lines_[k];
      }
    }
    auto one = [&](std::size_t k) {
      Piece& p = pieces[k];
      p.table = table;
      try {
        p.reserveLog();
        p.lines = read(p.bytes, before != nullptr ? (*before)[k] : 0, &p, p.table);
        p.settle();
      } catch (...) {
        p.error = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> threads;
      std::size_t k = 1;
      try {
        for (; k < pieces.size(); ++k) threads.emplace_back(one, k);
      } catch (const std::system_error&) {
        // No thread to be had: this one reads the rest.
        for (; k < pieces.size(); ++k) one(k);
      }
      one(0);
    }
    lines_.clear();
    for (const Piece& p : pieces) lines_.push_back(p.lines);
  }

  static std::size_t firstFailed(const std::vector<Piece>& pieces) {
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (pieces[k].error) return k;
    }
    return NONE;
  }

  /// The objects in order of first appearance over the pieces, each one's
  /// rows those of the pieces in order. The pieces are joined one after
  /// another, each piece's log given back once its rows are placed, so that
  /// the rows are not held twice over all at once.
  ObjectTable join(std::vector<Piece>& pieces, const std::vector<std::vector<std::uint16_t>>& bandTo,
                   const LightCurve& table) {
    std::vector<TableObject> objects;
    std::vector<std::size_t> objectAt(positions_.size(), NONE);
    std::vector<std::vector<std::size_t>> objectOf(pieces.size());  // by piece and local number; NONE: not stored
    std::vector<std::size_t> rows;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      Piece& p = pieces[k];
      objectOf[k].assign(p.ids.size(), NONE);
      for (std::size_t i = 0; i < p.ids.size(); ++i) {
        std::size_t position = p.positionOf[i];
        if (position == NONE) {
          position = positions_.insert(p.ids[i], IdIndex<std::string>::hashOf(p.ids[i])).first;
          if (position == objectAt.size()) objectAt.push_back(NONE);
        }
        if (p.stored[i] == 0) continue;
        if (objectAt[position] == NONE) {
          objectAt[position] = objects.size();
          objects.push_back(TableObject{positions_[position], position, {}});
          rows.push_back(0);
        }
        const std::size_t o = objectAt[position];
        objectOf[k][i] = o;
        LightCurve& c = objects[o].curve;
        const Piece::Counts& n = p.counts[i];
        c.rowsRead += n.read;
        c.rowsSkipped += n.skipped;
        c.rowsFlagged += n.flagged;
        c.rowsOtherBands += n.otherBands;
      }
      for (const std::uint32_t i : p.rowObject) ++rows[objectOf[k][i]];
    }
    const bool errors = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.log.errors.empty(); });
    const bool bands = std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.log.bandOf.empty(); });
    for (std::size_t o = 0; o < objects.size(); ++o) {
      LightCurve& c = objects[o].curve;
      c.times.reserve(rows[o]);
      c.values.reserve(rows[o]);
      c.searchValues.reserve(rows[o]);
      if (errors) c.errors.reserve(rows[o]);
      if (bands) c.bandOf.reserve(rows[o]);
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      Piece& p = pieces[k];
      const LightCurve& log = p.log;
      for (std::size_t j = 0; j < p.rowObject.size(); ++j) {
        LightCurve& c = objects[objectOf[k][p.rowObject[j]]].curve;
        c.times.push_back(log.times[j]);
        c.values.push_back(log.values[j]);
        c.searchValues.push_back(log.searchValues[j]);
        if (!log.errors.empty()) c.errors.push_back(log.errors[j]);
        if (!log.bandOf.empty()) c.bandOf.push_back(bandTo[k][log.bandOf[j]]);
      }
      p.dropRows();
      giveBackFreed();
    }
    return finishObjects(std::move(positions_).takeIds(), std::move(objects), table);
  }

  KeepObject keep_;
  std::string_view mapped_;
  std::size_t pieces_;
  IdIndex<std::string> positions_;
  std::vector<std::size_t> lines_;  // each piece's, from the last pass
  std::optional<ObjectTable> result_;
};

ObjectTable readGrouped(std::string_view bytes, std::string_view displayName, InputFormat format,
                        const TextOptions& text, const FitsOptions& fits, const ColumnChoice& id,
                        const KeepObject& keep, std::string_view mapped, std::size_t processors) {
  const bool isFits = format == InputFormat::Fits || (format == InputFormat::Detect && looksLikeFits(bytes));
  if (!isFits && processors > 1) {
    ParallelGrouping grouping(id, keep, mapped, processors);
    const LightCurve table = detail::readTextTable(bytes, displayName, text, &grouping);
    return std::move(grouping).finish(table);
  }
  Grouping grouping(id, keep, mapped);
  const LightCurve table = isFits ? detail::readFitsTable(bytes, displayName, fits, &grouping)
                                  : detail::readTextTable(bytes, displayName, text, &grouping);
  return std::move(grouping).finish(table);
}

/// A read-only mapping of a regular file, unmapped however the reading ends.
class Mapping {
 public:
  Mapping(void* at, std::size_t size) : at_(at), size_(size) {}
  ~Mapping() { ::munmap(at_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(at_), size_}; }

 private:
  void* at_;
  std::size_t size_;
};

}  // namespace

void keepOwnBands(LightCurve& curve) {
  if (curve.bandOf.empty()) {
    curve.bandNames.clear();
    return;
  }
  std::vector<bool> used(curve.bandNames.size(), false);
  for (const std::uint16_t b : curve.bandOf) used[b] = true;
  std::vector<std::size_t> order;
  for (std::size_t b = 0; b < used.size(); ++b) {
    if (used[b]) order.push_back(b);
  }
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return curve.bandNames[a] < curve.bandNames[b]; });
  std::vector<std::uint16_t> renumber(curve.bandNames.size(), 0);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < order.size(); ++i) {
    renumber[order[i]] = static_cast<std::uint16_t>(i);
    names.push_back(std::move(curve.bandNames[order[i]]));
  }
  for (std::uint16_t& b : curve.bandOf) b = renumber[b];
  curve.bandNames = std::move(names);
}

ObjectTable readObjectTable(std::string_view bytes, std::string_view displayName, InputFormat format,
                            const TextOptions& text, const FitsOptions& fits, const ColumnChoice& id,
                            const KeepObject& keep, std::size_t processors) {
  return readGrouped(bytes, displayName, format, text, fits, id, keep, {}, std::max<std::size_t>(processors, 1));
}

ObjectTable readObjectTableFile(const std::string& path, InputFormat format, const TextOptions& text,
                                const FitsOptions& fits, const ColumnChoice& id, const KeepObject& keep,
                                std::size_t processors) {
  const std::string name = displayNameOf(path);
  const std::optional<FileStamp> stamp = fileStampOf(path);
  ObjectTable table;
  if (path != "-") {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ScanError(ErrorKind::Input, name + ": " + std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    char head[9] = {};
    const bool headRead = regular && ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    const std::string_view start(head, headRead ? sizeof head : 0);
    const bool gzip = start.substr(0, 2) == "\x1F\x8B";
    const bool isFits = format == InputFormat::Fits || (format == InputFormat::Detect && looksLikeFits(start));
    const auto size = static_cast<std::size_t>(st.st_size);
    if (regular && isFits && !gzip) {
      // CFITSIO reads the file a chunk of rows at a time.
      ::close(fd);
      Grouping grouping(id, keep, {});
      const LightCurve read = detail::readFitsFile(path, size, name, fits, &grouping);
      table = std::move(grouping).finish(read);
      table.stamp = stamp;
      return table;
    }
    void* at = regular && !isFits ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (at != MAP_FAILED) {
      const Mapping mapping(at, size);
      ::madvise(at, size, MADV_SEQUENTIAL);
      const std::size_t pieces = std::clamp<std::size_t>(size / LEAST_PIECE, 1, std::max<std::size_t>(processors, 1));
      table = readGrouped(mapping.bytes(), name, InputFormat::Text, text, fits, id, keep, mapping.bytes(), pieces);
      table.stamp = stamp;
      return table;
    }
  }
  // Standard input, a pipe, an empty file, a compressed FITS file or one that
  // cannot be mapped: read whole.
  const std::string bytes = readWholeFile(path);
  table = readGrouped(bytes, name, format, text, fits, id, keep, {}, 1);
  table.stamp = stamp;
  return table;
}

}  // namespace velkstan::lightcurve
