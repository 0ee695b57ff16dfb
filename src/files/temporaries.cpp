#include "files/temporaries.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

namespace velkstan::files {
namespace {

/// The temporary files a signal handler removes: each slot holds the name
/// of one (a string of its own, never freed while it is published) or null.
/// A handler takes a name by exchanging it for null; its owner takes it back
/// only by a compare-exchange, so the two never both have it.
constexpr std::size_t TEMPORARY_SLOTS = 1024;
std::atomic<char*> temporarySlots[TEMPORARY_SLOTS];
static_assert(std::atomic<char*>::is_always_lock_free, "the signal handler needs lock-free slots");

/// Set when a handler begins removing the temporary files; until then, the
/// files being created (registered, not yet known to exist).
std::atomic<bool> temporariesEnding{false};
std::atomic<int> temporariesCreating{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr std::string_view TEMPORARY_MARK = ".tmp-";

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

PendingTemporary::PendingTemporary(const std::string& path) : slot_(TEMPORARY_SLOTS) {
  temporariesCreating.fetch_add(1);
  if (temporariesEnding.load()) {
    // A handler is removing the temporary files and the process is ending:
    // create no more.
    temporariesCreating.fetch_sub(1);
    for (;;) ::pause();
  }
  name_ = new char[path.size() + 1];
  std::memcpy(name_, path.c_str(), path.size() + 1);
  for (std::size_t i = 0; i < TEMPORARY_SLOTS; ++i) {
    char* expected = nullptr;
    if (temporarySlots[i].compare_exchange_strong(expected, name_)) {
      slot_ = i;
      return;
    }
  }
  // Every slot taken: this file goes unregistered (a later --resume still
  // removes it).
}

void PendingTemporary::created() {
  if (creating_) temporariesCreating.fetch_sub(1);
  creating_ = false;
}

PendingTemporary::~PendingTemporary() {
  created();
  char* mine = name_;
  // When a handler took the name it may still be using it: leave it be.
  if (slot_ < TEMPORARY_SLOTS && !temporarySlots[slot_].compare_exchange_strong(mine, nullptr)) return;
  delete[] name_;
}

void removeTemporaryFiles() noexcept {
  temporariesEnding.store(true);
  // Those being created now are waited for, a fifth of a second at most (the
  // handler may have interrupted one of them on its own thread).
  for (int wait = 0; wait < 200 && temporariesCreating.load() != 0; ++wait) {
    const timespec millisecond{0, 1000000};
    ::nanosleep(&millisecond, nullptr);
  }
  for (std::atomic<char*>& slot : temporarySlots) {
    if (char* name = slot.exchange(nullptr)) ::unlink(name);
  }
}

std::string temporaryTarget(std::string_view filename) {
  // "." NAME ".tmp-" PID "-" N
  const std::size_t mark = filename.rfind(TEMPORARY_MARK);
  if (filename.size() < 2 || filename.front() != '.' || mark == std::string_view::npos || mark < 2) return "";
  const std::string_view tail = filename.substr(mark + TEMPORARY_MARK.size());
  const std::size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !allDigits(tail.substr(0, dash)) || !allDigits(tail.substr(dash + 1))) return "";
  return std::string(filename.substr(1, mark - 1));
}

}  // namespace velkstan::files
