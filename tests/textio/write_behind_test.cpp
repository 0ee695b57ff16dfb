// The queue of writes done behind the program: every write done once, in the
// order queued, across the ring's end and past its room; the first refusal
// ends it and is told with its record; the fatal-fault path writes what is
// left, exactly once.
#include "textio/write_behind.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velkstan {
namespace {

// A host that appends every write to one log ("handle:bytes;"), refuses the
// write numbered `refuseAt` (1-based; its first `refusedTakes` bytes are
// counted as written) and can hold its first write until released.
class RecordingHost final : public HostFiles {
 public:
  std::string log;
  int writes = 0;
  int refuseAt = 0;
  std::size_t refusedTakes = 0;
  std::atomic<bool> holdFirst{false};
  std::atomic<bool> inFirst{false};

  HostStatus open(const char*, OpenAccess, int&) override { return HostStatus::refused(2); }
  HostStatus create(const char*) override { return HostStatus::refused(2); }
  HostStatus read(int, void*, std::size_t, std::size_t& got) override {
    got = 0;
    return HostStatus::success();
  }
  HostStatus write(int handle, const void* buffer, std::size_t size) override {
    std::size_t written = 0;
    return writeCounted(handle, buffer, size, written);
  }
  HostStatus writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) override {
    if (++writes == 1 && holdFirst.load()) {
      inFirst.store(true);
      while (holdFirst.load()) std::this_thread::yield();
    }
    if (writes == refuseAt) {
      written = refusedTakes;
      return HostStatus::refused(28);
    }
    written = size;
    log += std::to_string(handle) + ":" + std::string(static_cast<const char*>(buffer), size) + ";";
    return HostStatus::success();
  }
  HostStatus cutAtPosition(int) override { return HostStatus::success(); }
  HostStatus close(int) override { return HostStatus::success(); }
  HostStatus remove(const char*) override { return HostStatus::success(); }
};

std::string expectedLog(const std::vector<std::string>& texts) {
  std::string log;
  for (std::size_t i = 0; i < texts.size(); ++i) log += std::to_string(10 + i % 3) + ":" + texts[i] + ";";
  return log;
}

// Many writes of varied sizes, together far more than the queue's room and
// slots: all of them, once each and in order, the ring's end crossed many
// times; each record comes back only on a refusal.
TEST(WriteBehind, EveryWriteOnceInOrderPastTheQueuesRoom) {
  RecordingHost host;
  std::vector<std::string> texts;
  {
    WriteBehind queue(host);
    ASSERT_TRUE(queue.start());
    for (int i = 0; i < 3 * static_cast<int>(WRITE_BEHIND_SLOTS); ++i) {
      // Sizes from 1 byte to 600 KiB, so that some writes must wait for room.
      const std::size_t size = i % 1000 == 999 ? 600 * 1024 : 1 + static_cast<std::size_t>(i * 37 % 700);
      texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
      const int record = i;
      ASSERT_TRUE(queue.submit(10 + i % 3, i % 2 == 0, texts.back().data(), size, &record, sizeof record));
    }
    EXPECT_EQ(queue.drain(), nullptr);
  }
  EXPECT_EQ(host.log, expectedLog(texts));
}

// The third write refused after 4 of its bytes: nothing after it is written,
// later submissions are not taken, and the refusal tells the handle, the
// status, the counted bytes (of a counted write only) and the record; the
// writes queued after it are visited in order.
TEST(WriteBehind, FirstRefusalEndsTheQueue) {
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted);
    RecordingHost host;
    host.refuseAt = 3;
    host.refusedTakes = 4;
    host.holdFirst = true;
    WriteBehind queue(host);
    ASSERT_TRUE(queue.start());
    const std::vector<std::string> texts = {"one", "two", "three!", "four", "five"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::uint32_t record = 100 + static_cast<std::uint32_t>(i);
      ASSERT_TRUE(queue.submit(10 + static_cast<int>(i % 3), counted, texts[i].data(), texts[i].size(), &record,
                               sizeof record));
    }
    host.holdFirst = false;
    const WriteBehind::Refusal* refusal = queue.drain();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->handle, 12);
    EXPECT_EQ(refusal->status.systemError, 28);
    EXPECT_EQ(refusal->written, counted ? 4u : 0u);
    ASSERT_EQ(refusal->recordSize, sizeof(std::uint32_t));
    std::uint32_t record = 0;
    std::memcpy(&record, refusal->record, sizeof record);
    EXPECT_EQ(record, 102u);
    std::vector<std::string> after;
    queue.forEachAfterRefusal([&](int handle, const std::byte* bytes, std::size_t size) {
      after.push_back(std::to_string(handle) + ":" + std::string(reinterpret_cast<const char*>(bytes), size));
    });
    EXPECT_EQ(after, (std::vector<std::string>{"10:four", "11:five"}));
    EXPECT_FALSE(queue.submit(10, counted, "six", 3, nullptr, 0));
    queue.clear();
    EXPECT_EQ(host.log, "10:one;11:two;");
  }
}

std::string faultLog;
void appendForFault(int handle, const char* bytes, std::size_t size) {
  faultLog += std::to_string(handle) + ":" + std::string(bytes, size) + ";";
}

// The fatal-fault path while the thread is inside a write: it waits for that
// write, then writes every later one itself, each once and in order, however
// the two threads are timed. When the write under way is refused, nothing
// queued after it is written and the path says so.
TEST(WriteBehind, FaultPathWritesWhatIsLeftOnce) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    RecordingHost host;
    host.holdFirst = true;
    if (refused) host.refuseAt = 1;
    WriteBehind queue(host);
    ASSERT_TRUE(queue.start());
    for (const std::string text : {"one", "two", "three"}) {
      ASSERT_TRUE(queue.submit(10, false, text.data(), text.size(), nullptr, 0));
    }
    while (!host.inFirst.load()) std::this_thread::yield();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      host.holdFirst = false;
    });
    faultLog.clear();
    const bool wrote = queue.writeQueuedForFault(appendForFault);
    release.join();
    EXPECT_EQ(wrote, !refused);
    if (refused) {
      EXPECT_EQ(host.log, "");
      EXPECT_EQ(faultLog, "");
    } else {
      EXPECT_EQ(host.log.substr(0, 7), "10:one;");
      EXPECT_EQ(host.log + faultLog, "10:one;10:two;10:three;");
    }
  }
}

}  // namespace
}  // namespace velkstan
