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
    const Slot& slot = slots_[i % WRITE_BEHIND_SLOTS];
    const std::byte* data = bytes_.get() + slot.offset + slot.recordSize;
    std::size_t written = 0;
    const HostStatus status = slot.counted ? host_.writeCounted(slot.handle, data, slot.size, written)
                                           : host_.write(slot.handle, data, slot.size);
    // A refusal is recorded before WRITING goes: the fault path, waiting for
    // this write, must see it and write nothing queued after it.
    if (!status.ok()) {
      refusal_ = Refusal{slot.handle, status, slot.counted ? written : 0, bytes_.get() + slot.offset,
                         slot.recordSize};
      done_.store(i | REFUSED, std::memory_order_seq_cst);
    }
    // The write is done: its index moves on (HALTED, if the fault path set
    // it meanwhile, stays).
    std::uint64_t now = cursor_.load(std::memory_order_acquire);
    while (!cursor_.compare_exchange_weak(now, (now & HALTED) | (i + 1), std::memory_order_acq_rel)) {
    }
    if (!status.ok()) {
      wake(queuerSleeping_, queuerWakeUp_);
      return;
    }
    done_.store(i + 1, std::memory_order_seq_cst);
    wake(queuerSleeping_, queuerWakeUp_);
  }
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
