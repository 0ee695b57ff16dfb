#include "lightcurve/object_table.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include "lightcurve/row_router.hpp"

namespace velkstan::lightcurve {
namespace {

/// The reader is this far past pages before they are given back, and gives
/// them back this many at a time: a line longer than the margin only costs
/// its pages being read from the file once more.
constexpr std::size_t RELEASE_MARGIN = std::size_t{1} << 20;
constexpr std::size_t RELEASE_STEP = std::size_t{4} << 20;

struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

/// Sends each row to its object's curve, numbering objects as they first
/// appear; gives back the pages of a mapped table the reader has passed.
class Grouping final : public detail::RowRouter {
 public:
  Grouping(const ColumnChoice& id, const KeepObject& keep, std::string_view mapped) : keep_(keep), mapped_(mapped) {
    column = id;
  }

  LightCurve* route(std::string_view id, const LightCurve&) override {
    release(id.data());
    // Survey tables are often sorted by object: the last one is asked first.
    if (haveLast_ && id == lastId_) return lastCurve_;
    std::size_t position = 0;
    if (const auto it = positions_.find(id); it != positions_.end()) {
      position = it->second;
    } else {
      position = ids_.size();
      ids_.emplace_back(id);
      positions_.emplace(ids_.back(), position);
      LightCurve* curve = nullptr;
      if (!keep_ || keep_(position)) {
        objects_.push_back(TableObject{ids_.back(), position, {}});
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
    ObjectTable out;
    out.ids = std::move(ids_);
    out.objects.reserve(objects_.size());
    for (TableObject& o : objects_) {
      LightCurve& c = o.curve;
      c.format = table.format;
      c.timeColumn = table.timeColumn;
      c.valueColumn = table.valueColumn;
      c.errorColumn = table.errorColumn;
      c.bandColumn = table.bandColumn;
      c.bandLikeColumn = table.bandLikeColumn;
      if (c.bandNames.empty() && !c.bandOf.empty()) c.bandNames = table.bandNames;
      keepOwnBands(c);
      out.objects.push_back(std::move(o));
    }
    return out;
  }

 private:
  void release(const char* at) {
    if (mapped_.empty() || at < mapped_.data() || at >= mapped_.data() + mapped_.size()) return;
    const auto offset = static_cast<std::size_t>(at - mapped_.data());
    if (offset < released_ + RELEASE_MARGIN + RELEASE_STEP) return;
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t end = (offset - RELEASE_MARGIN) / page * page;
    // The mapping is of a file, read only: a page given back is read again
    // from the file if it is ever touched, so this costs time, never bytes.
    ::madvise(const_cast<char*>(mapped_.data()), end, MADV_DONTNEED);
    released_ = end;
  }

  KeepObject keep_;
  std::string_view mapped_;
  std::size_t released_ = 0;
  std::unordered_map<std::string, std::size_t, IdHash, std::equal_to<>> positions_;
  std::vector<std::string> ids_;
  std::vector<LightCurve*> curveOf_;
  std::deque<TableObject> objects_;
  std::string lastId_;
  bool haveLast_ = false;
  LightCurve* lastCurve_ = nullptr;
};

ObjectTable readGrouped(std::string_view bytes, std::string_view displayName, InputFormat format,
                        const TextOptions& text, const FitsOptions& fits, const ColumnChoice& id,
                        const KeepObject& keep, std::string_view mapped) {
  Grouping grouping(id, keep, mapped);
  const bool isFits = format == InputFormat::Fits || (format == InputFormat::Detect && looksLikeFits(bytes));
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
                            const KeepObject& keep) {
  return readGrouped(bytes, displayName, format, text, fits, id, keep, {});
}

ObjectTable readObjectTableFile(const std::string& path, InputFormat format, const TextOptions& text,
                                const FitsOptions& fits, const ColumnChoice& id, const KeepObject& keep) {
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
      table = readGrouped(mapping.bytes(), name, InputFormat::Text, text, fits, id, keep, mapping.bytes());
      table.stamp = stamp;
      return table;
    }
  }
  // Standard input, a pipe, an empty file, a compressed FITS file or one that
  // cannot be mapped: read whole.
  const std::string bytes = readWholeFile(path);
  table = readGrouped(bytes, name, format, text, fits, id, keep, {});
  table.stamp = stamp;
  return table;
}

}  // namespace velkstan::lightcurve
