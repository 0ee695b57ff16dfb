#include "textio/write_behind.hpp"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <system_error>

namespace velkstan {

namespace {

// About 50 microseconds of spinning before a wait sleeps.
constexpr int SPINS = 2000;

}  // namespace

WriteBehind::~WriteBehind() {
  published_.fetch_or(STOPPED, std::memory_order_seq_cst);
  wake(writerSleeping_, writerWakeUp_);
  if (thread_.joinable()) thread_.join();
}

template <typename Ready>
void WriteBehind::await(std::atomic<bool>& sleeping, std::condition_variable& wakeUp, Ready ready) {
  for (int k = 0; k < SPINS; ++k) {
    if (ready()) return;
    __builtin_ia32_pause();
  }
  std::unique_lock<std::mutex> lock(sleep_);
  // Set before the last look: a side that changes the state after that look
  // sees the flag and wakes this one (both are sequentially consistent).
  sleeping.store(true, std::memory_order_seq_cst);
  while (!ready()) wakeUp.wait(lock);
  sleeping.store(false, std::memory_order_relaxed);
}

void WriteBehind::wake(std::atomic<bool>& sleeping, std::condition_variable& wakeUp) {
  if (!sleeping.load(std::memory_order_seq_cst)) return;
  { const std::lock_guard<std::mutex> lock(sleep_); }
  wakeUp.notify_one();
}

bool WriteBehind::start() {
  if (thread_.joinable()) return true;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

std::size_t WriteBehind::placeFor(std::size_t total, std::uint64_t done) const {
  if (queued_ - done >= WRITE_BEHIND_SLOTS) return WRITE_BEHIND_BYTES;
  // Nothing waits: the whole ring is free.
  if (done == queued_) return 0;
  const std::size_t tail = slots_[done % WRITE_BEHIND_SLOTS].offset;
  if (tail < writeOffset_) {
    // Waiting bytes lie in [tail, writeOffset_): room after them, else at the start.
    if (writeOffset_ + total <= WRITE_BEHIND_BYTES) return writeOffset_;
    return total <= tail ? 0 : WRITE_BEHIND_BYTES;
  }
  // Waiting bytes run from tail to the ring's end and on from its start.
  return writeOffset_ + total <= tail ? writeOffset_ : WRITE_BEHIND_BYTES;
}

bool WriteBehind::submit(int handle, bool counted, const void* bytes, std::size_t size, const void* record,
                         std::size_t recordSize) {
  if (!thread_.joinable()) return false;
  const std::size_t total = recordSize + size;
  std::size_t offset = WRITE_BEHIND_BYTES;
  for (;;) {
    const std::uint64_t done = done_.load(std::memory_order_acquire);
    if ((done & REFUSED) != 0) return false;
    offset = placeFor(total, done);
    if (offset != WRITE_BEHIND_BYTES) break;
    await(queuerSleeping_, queuerWakeUp_, [&] { return done_.load(std::memory_order_seq_cst) != done; });
  }
  Slot& slot = slots_[queued_ % WRITE_BEHIND_SLOTS];
  slot.handle = handle;
  slot.counted = counted;
  slot.offset = offset;
  slot.recordSize = recordSize;
  slot.size = size;
  if (recordSize != 0) std::memcpy(bytes_.get() + offset, record, recordSize);
  std::memcpy(bytes_.get() + offset + recordSize, bytes, size);
  // Records stay aligned for their readers.
  writeOffset_ = (offset + total + 15) & ~std::size_t{15};
  ++queued_;
  published_.store(queued_, std::memory_order_seq_cst);
  wake(writerSleeping_, writerWakeUp_);
  return true;
}

const WriteBehind::Refusal* WriteBehind::drain() {
  for (;;) {
    const std::uint64_t done = done_.load(std::memory_order_acquire);
    if ((done & REFUSED) != 0) return &refusal_;
    if (done == queued_) return nullptr;
    await(queuerSleeping_, queuerWakeUp_, [&] { return done_.load(std::memory_order_seq_cst) != done; });
  }
}

void WriteBehind::clear() {
  // The thread ended at the refusal; what it did not write is dropped.
  if (thread_.joinable()) thread_.join();
  queued_ = (done_.load(std::memory_order_acquire) & INDEX) + 1;
  published_.store(queued_, std::memory_order_release);
  cursor_.store(queued_, std::memory_order_release);
  writeOffset_ = 0;
}

void WriteBehind::run() {
  // Signals are taken by the other threads: a fatal fault's handler must be
  // able to wait for the write under way here.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    std::uint64_t c = cursor_.load(std::memory_order_acquire);
    if ((c & HALTED) != 0) return;
    const std::uint64_t i = c & INDEX;
    const std::uint64_t published = published_.load(std::memory_order_acquire);
    if (i == (published & INDEX)) {
      if ((published & STOPPED) != 0) return;
      await(writerSleeping_, writerWakeUp_,
            [&] { return published_.load(std::memory_order_seq_cst) != published; });
      continue;
    }
    if (!cursor_.compare_exchange_weak(c, c | WRITING, std::memory_order_acq_rel)) continue;
    const std::uint64_t end = gatherable(i, published & INDEX);
    bool ok = true;
    std::uint64_t next = i + 1;
    if (end > i) {
      ok = writeGathered(i, end);
      next = ok ? end : (done_.load(std::memory_order_acquire) & INDEX) + 1;
    } else {
      const Slot& slot = slots_[i % WRITE_BEHIND_SLOTS];
      const std::byte* data = bytes_.get() + slot.offset + slot.recordSize;
      std::size_t written = 0;
      const HostStatus status = slot.counted ? host_.writeCounted(slot.handle, data, slot.size, written)
                                             : host_.write(slot.handle, data, slot.size);
      // A refusal is recorded before WRITING goes: the fault path, waiting
      // for this write, must see it and write nothing queued after it.
      if (!status.ok()) {
        refuse(i, status, written);
        ok = false;
      }
    }
    // The writes are done: the index moves on (HALTED, if the fault path set
    // it meanwhile, stays).
    std::uint64_t now = cursor_.load(std::memory_order_acquire);
    while (!cursor_.compare_exchange_weak(now, (now & HALTED) | next, std::memory_order_acq_rel)) {
    }
    if (!ok) {
      wake(queuerSleeping_, queuerWakeUp_);
      return;
    }
    done_.store(next, std::memory_order_seq_cst);
    wake(queuerSleeping_, queuerWakeUp_);
  }
}

void WriteBehind::refuse(std::uint64_t i, HostStatus status, std::size_t written) {
  const Slot& slot = slots_[i % WRITE_BEHIND_SLOTS];
  refusal_ = Refusal{slot.handle, status, slot.counted ? written : 0, bytes_.get() + slot.offset, slot.recordSize};
  done_.store(i | REFUSED, std::memory_order_seq_cst);
}

std::uint64_t WriteBehind::gatherable(std::uint64_t first, std::uint64_t available) {
  if (available - first < WRITE_BEHIND_GATHER_LEAST) return first;
  int handles[2] = {-1, -1};  // counted, other
  std::size_t bytes[2] = {0, 0};
  std::uint64_t end = first;
  for (; end < available && end - first < WRITE_BEHIND_GATHER_MOST; ++end) {
    const Slot& s = slots_[end % WRITE_BEHIND_SLOTS];
    const int side = s.counted ? 0 : 1;
    if (handles[side] == -1) handles[side] = s.handle;
    if (handles[side] != s.handle || bytes[side] + s.size > WRITE_BEHIND_GATHER_BYTES) break;
    bytes[side] += s.size;
  }
  // Both handles in turn, the other's bytes can be taken back should a
  // counted write between them be refused, and the two are not one file
  // (whose bytes the order of the writes decides).
  if (end - first < WRITE_BEHIND_GATHER_LEAST || handles[0] == -1 || handles[1] == -1 || handles[0] == handles[1] ||
      !host_.canTakeBack(handles[1]) || host_.identifyHandle(handles[0]).sameFileAs(host_.identifyHandle(handles[1]))) {
    return first;
  }
  return end;
}

bool WriteBehind::writeGathered(std::uint64_t first, std::uint64_t end) {
  // Written one by one, the writes would alternate between the two handles,
  // so the first refusal would leave every write before it done and none
  // after it. Here the other handle's bytes go first, all at once: a refusal
  // among them limits the counted writes to those queued before it. Then
  // the counted bytes, at once: a refusal among them takes back the other
  // handle's bytes queued after it. Both files then hold what the writes one
  // by one would have left, the refused write's own bytes included (as far
  // as the host took them).
  std::byte* const counted = gathered_.get();
  std::byte* const other = counted + WRITE_BEHIND_GATHER_BYTES;
  const auto bytesOf = [this](const Slot& s) { return bytes_.get() + s.offset + s.recordSize; };
  int handles[2] = {-1, -1};
  std::size_t otherSize = 0;
  for (std::uint64_t k = first; k < end; ++k) {
    const Slot& s = slots_[k % WRITE_BEHIND_SLOTS];
    handles[s.counted ? 0 : 1] = s.handle;
    if (s.counted) continue;
    std::memcpy(other + otherSize, bytesOf(s), s.size);
    otherSize += s.size;
  }
  // 1. The other handle's bytes; `limit` is the index of the write it refused.
  std::size_t otherWritten = 0;
  const HostStatus otherStatus = host_.writeCounted(handles[1], other, otherSize, otherWritten);
  std::uint64_t limit = end;
  if (!otherStatus.ok()) {
    std::size_t at = 0;
    for (std::uint64_t k = first; k < end; ++k) {
      const Slot& s = slots_[k % WRITE_BEHIND_SLOTS];
      if (s.counted) continue;
      if (at + s.size > otherWritten) {
        limit = k;
        break;
      }
      at += s.size;
    }
  }
  // 2. The counted bytes queued before `limit`.
  std::size_t countedSize = 0;
  for (std::uint64_t k = first; k < limit; ++k) {
    const Slot& s = slots_[k % WRITE_BEHIND_SLOTS];
    if (!s.counted) continue;
    std::memcpy(counted + countedSize, bytesOf(s), s.size);
    countedSize += s.size;
  }
  std::size_t countedWritten = 0;
  const HostStatus countedStatus =
      countedSize == 0 ? HostStatus::success() : host_.writeCounted(handles[0], counted, countedSize, countedWritten);
  if (!countedStatus.ok()) {
    // The counted write refused, and the bytes of it that were written; the
    // other handle keeps only its writes queued before it.
    std::size_t at = 0, keep = 0;
    std::uint64_t refused = limit;
    for (std::uint64_t k = first; k < limit; ++k) {
      const Slot& s = slots_[k % WRITE_BEHIND_SLOTS];
      if (!s.counted) {
        keep += s.size;
        continue;
      }
      if (at + s.size > countedWritten) {
        refused = k;
        break;
      }
      at += s.size;
    }
    // Should the host fail to take them back, the refusal is told all the
    // same: the first failure is the one the program reports.
    (void)host_.takeBack(handles[1], otherWritten - keep);
    refuse(refused, countedStatus, countedWritten - at);
    return false;
  }
  if (!otherStatus.ok()) {
    refuse(limit, otherStatus, 0);
    return false;
  }
  return true;
}

bool WriteBehind::writeQueuedForFault(void (*writeAll)(int handle, const char* bytes, std::size_t size)) {
  cursor_.fetch_or(HALTED, std::memory_order_acq_rel);
  while ((cursor_.load(std::memory_order_acquire) & WRITING) != 0) {
  }
  if ((done_.load(std::memory_order_acquire) & REFUSED) != 0) return false;
  const std::uint64_t from = cursor_.load(std::memory_order_acquire) & INDEX;
  const std::uint64_t to = published_.load(std::memory_order_acquire) & INDEX;
  for (std::uint64_t i = from; i < to; ++i) {
    const Slot& slot = slots_[i % WRITE_BEHIND_SLOTS];
    writeAll(slot.handle, reinterpret_cast<const char*>(bytes_.get() + slot.offset + slot.recordSize), slot.size);
  }
  return true;
}

bool WriteBehind::publishedPast(std::uint64_t index) const {
  return (published_.load(std::memory_order_acquire) & INDEX) > index;
}

}  // namespace velkstan
