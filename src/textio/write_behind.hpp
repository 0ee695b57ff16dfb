// Writes behind the program: a queue of host writes carried out, strictly in
// the order they were queued, by a thread of their own, so that the thread
// that queues them goes on with its work while the system writes. The first
// refused write stops the queue: nothing queued after it is written, and the
// caller learns which write it was, with the record it gave with it, so that
// it can put itself back where it stood when it queued that write. Knows
// nothing of the console, of units or of lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "textio/host_files.hpp"

namespace velkstan {

/// The queue's room: at most this many writes and bytes (their records
/// included) wait at once; a write that finds no room waits for it. No one
/// write, with its record, may be larger than WRITE_BEHIND_LARGEST.
inline constexpr std::size_t WRITE_BEHIND_SLOTS = 4096;
inline constexpr std::size_t WRITE_BEHIND_BYTES = std::size_t{4} << 20;
inline constexpr std::size_t WRITE_BEHIND_LARGEST = WRITE_BEHIND_BYTES / 2;

/// Gathering: when at least WRITE_BEHIND_GATHER_LEAST writes wait, all for
/// two handles (the counted ones for one, the others for the other, a
/// regular file whose bytes the host can take back), the writing thread
/// makes one host write per handle of up to WRITE_BEHIND_GATHER_BYTES
/// (WRITE_BEHIND_GATHER_MOST writes at most) instead of one per write.
inline constexpr std::size_t WRITE_BEHIND_GATHER_LEAST = 4;
inline constexpr std::size_t WRITE_BEHIND_GATHER_MOST = 1024;
inline constexpr std::size_t WRITE_BEHIND_GATHER_BYTES = std::size_t{64} << 10;

class WriteBehind {
 public:
  /// A refused write: its handle, its host status, the bytes of it that
  /// reached the file (console writes are counted; others count none) and
  /// the record queued with it.
  struct Refusal {
    int handle = -1;
    HostStatus status;
    std::size_t written = 0;
    const std::byte* record = nullptr;
    std::size_t recordSize = 0;
  };

  explicit WriteBehind(HostFiles& host) : host_(host) {}
  /// Waits for the writes queued (unless one was refused), then ends the thread.
  ~WriteBehind();
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  /// Starts the writing thread; false when the system refuses a thread (the
  /// caller then writes for itself).
  bool start();

  /// Queues `size` bytes for `handle` (`counted`: written with writeCounted)
  /// and keeps `record` with them (size + recordSize at most
  /// WRITE_BEHIND_LARGEST). False, with nothing queued, when an earlier
  /// write has been refused.
  bool submit(int handle, bool counted, const void* bytes, std::size_t size, const void* record,
              std::size_t recordSize);

  /// Waits until every queued write is done or one is refused; the refusal,
  /// if any (null otherwise). The refusal and the writes queued after it
  /// stay readable until clear().
  const Refusal* drain();
  /// Calls `visit(handle, bytes, size)` for each write queued after the
  /// refused one, in order (none was written). Only after drain() gave a refusal.
  template <typename Visit>
  void forEachAfterRefusal(Visit&& visit) const {
    for (std::uint64_t i = (done_.load(std::memory_order_acquire) & INDEX) + 1; i < queued_; ++i) {
      const Slot& s = slots_[i % WRITE_BEHIND_SLOTS];
      visit(s.handle, bytes_.get() + s.offset + s.recordSize, s.size);
    }
  }
  /// Forgets the writes still queued after a refusal; the queue takes no
  /// write again (the thread has ended).
  void clear();

  /// The fatal-fault path: stops the thread after the write it is doing and
  /// writes every queued write not yet done with `writeAll`. False, with
  /// nothing written, when a write was refused: what follows it in program
  /// order is not written. Async-signal-safe: atomics, spinning and writeAll.
  bool writeQueuedForFault(void (*writeAll)(int handle, const char* bytes, std::size_t size));
  /// The index the next submit() takes (queuing thread only).
  std::uint64_t nextIndex() const { return queued_; }
  /// Whether the write of that index has been queued for the writer, and so
  /// for the fault path. Async-signal-safe.
  bool publishedPast(std::uint64_t index) const;

 private:
  struct Slot {
    int handle = -1;
    bool counted = false;
    std::size_t offset = 0;  // the record, then the bytes, from here in bytes_
    std::size_t recordSize = 0;
    std::size_t size = 0;
  };

  void run();
  // The index after the waiting writes first..available-1 that one gathered
  // pass may do, or `first` when they are not worth gathering.
  std::uint64_t gatherable(std::uint64_t first, std::uint64_t available);
  // Does writes first..end-1 (gatherable) with one host write per handle, so
  // that every file ends as the writes one by one would leave it; false when
  // one is refused (refusal_ and done_ then tell which).
  bool writeGathered(std::uint64_t first, std::uint64_t end);
  // Records the refusal of write i.
  void refuse(std::uint64_t i, HostStatus status, std::size_t written);
  // Waits until ready() holds: spins a little (the other side is usually
  // a few microseconds from it), then sleeps with `sleeping` set, so that
  // the other side wakes it with wake(); neither side makes a system call
  // while the other is busy.
  template <typename Ready>
  void await(std::atomic<bool>& sleeping, std::condition_variable& wakeUp, Ready ready);
  void wake(std::atomic<bool>& sleeping, std::condition_variable& wakeUp);
  // Where in bytes_ a write of `total` bytes can go after the others, or
  // WRITE_BEHIND_BYTES when there is no room yet; bytes_ is used as a ring,
  // and no write is split across its end.
  std::size_t placeFor(std::size_t total, std::uint64_t done) const;

  // Bits of cursor_ beside the index of the next write to do.
  static constexpr std::uint64_t WRITING = std::uint64_t{1} << 63;
  static constexpr std::uint64_t HALTED = std::uint64_t{1} << 62;
  static constexpr std::uint64_t INDEX = HALTED - 1;

  HostFiles& host_;
  std::unique_ptr<Slot[]> slots_ = std::make_unique<Slot[]>(WRITE_BEHIND_SLOTS);
  std::unique_ptr<std::byte[]> bytes_ = std::make_unique_for_overwrite<std::byte[]>(WRITE_BEHIND_BYTES);
  // Writes queued (written by the queuing thread only) and published for the
  // writer; STOPPED in published_ once the queue is being destroyed.
  static constexpr std::uint64_t STOPPED = std::uint64_t{1} << 63;
  std::uint64_t queued_ = 0;
  std::atomic<std::uint64_t> published_{0};
  // The next write to do, with WRITING while the thread does it and HALTED
  // once the fatal-fault path has taken over.
  std::atomic<std::uint64_t> cursor_{0};
  // Writes done (the index after the last one done); with REFUSED, the
  // index of the refused one, and refusal_ describes it.
  static constexpr std::uint64_t REFUSED = WRITING;
  std::atomic<std::uint64_t> done_{0};
  Refusal refusal_;
  std::size_t writeOffset_ = 0;  // where the next write's record and bytes go
  // The gathered bytes of one pass: the counted handle's, then the other's.
  std::unique_ptr<std::byte[]> gathered_ = std::make_unique_for_overwrite<std::byte[]>(2 * WRITE_BEHIND_GATHER_BYTES);
  std::mutex sleep_;
  std::atomic<bool> writerSleeping_{false};  // the writing thread waits for a write
  std::atomic<bool> queuerSleeping_{false};  // the queuing thread waits for writes to be done
  std::condition_variable writerWakeUp_;
  std::condition_variable queuerWakeUp_;
  std::thread thread_;
};

}  // namespace velkstan
