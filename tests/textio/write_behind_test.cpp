// The queue of writes done behind the program: every write done once, in the
// order queued, across the ring's end and past its room; the first refusal
// ends it and is told with its record; the fatal-fault path writes what is
// left, exactly once.
#include "textio/write_behind.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velkstan {
namespace {

// A host of writes only: nothing opens or is read, and a write is the
// counted write with its count dropped.
class WritesOnlyHost : public HostFiles {
 public:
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
};

// A host that appends every write to one log ("handle:bytes;"), refuses the
// write numbered `refuseAt` (1-based; its first `refusedTakes` bytes are
// counted as written) and can hold its first write until released.
class RecordingHost final : public WritesOnlyHost {
 public:
  std::string log;
  int writes = 0;
  int refuseAt = 0;
  std::size_t refusedTakes = 0;
  std::atomic<bool> holdFirst{false};
  std::atomic<bool> inFirst{false};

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

// Two files in memory, each taking bytes up to its capacity: a write past
// it takes what fits and is refused as "Device full". The file of handle 11
// can be taken back (as a regular file) when `takeBackOther` is set; with
// `oneFile` both handles say they are the same file. The first write can be
// held until released, so that the others wait behind it.
class CapacityHost final : public WritesOnlyHost {
 public:
  std::string files[2];  // handle 10, handle 11
  std::size_t capacity[2] = {SIZE_MAX, SIZE_MAX};
  bool takeBackOther = true;
  bool oneFile = false;
  int writes = 0;
  std::atomic<bool> holdFirst{false};

  HostStatus writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) override {
    if (++writes == 1) {
      while (holdFirst.load()) std::this_thread::yield();
    }
    std::string& file = files[handle - 10];
    const std::size_t room = capacity[handle - 10] - std::min(capacity[handle - 10], file.size());
    written = std::min(room, size);
    file.append(static_cast<const char*>(buffer), written);
    return written == size ? HostStatus::success() : HostStatus::deviceFull();
  }
  bool canTakeBack(int handle) override { return handle == 11 && takeBackOther; }
  FileIdentity identifyHandle(int handle) override {
    return {true, true, 1, oneFile ? 7u : static_cast<std::uint64_t>(handle)};
  }
  HostStatus takeBack(int handle, std::size_t bytes) override {
    std::string& file = files[handle - 10];
    if (bytes > file.size()) return HostStatus::refused(12);
    file.resize(file.size() - bytes);
    return HostStatus::success();
  }
  HostStatus cutAtPosition(int) override { return HostStatus::success(); }
  HostStatus close(int) override { return HostStatus::success(); }
  HostStatus remove(const char*) override { return HostStatus::success(); }
};

// Writes that alternate between a counted handle (10, lines of varied
// length) and a file whose bytes can be taken back (11, 512-byte buffers),
// all waiting behind a held first write, are gathered into a few host
// writes; whichever file fills, at a byte inside a write or at a write's
// end, both files, the refused write, its counted bytes and its record are
// those the writes one by one leave.
TEST(WriteBehind, GatheredWritesLeaveWhatWritesOneByOneLeave) {
  std::vector<std::string> texts;
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = i % 2 == 0 ? 20 + static_cast<std::size_t>(i * 7 % 53) : 512;
    texts.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  // What the writes one by one leave for the capacities: both files and the
  // index of the refused write with its counted bytes (none refused: -1).
  struct Outcome {
    std::string files[2];
    int refused = -1;
    std::size_t written = 0;
  };
  const auto oneByOne = [&](std::size_t console, std::size_t other) {
    Outcome o;
    const std::size_t capacity[2] = {console, other};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      std::string& file = o.files[i % 2];
      const std::size_t room = capacity[i % 2] - std::min(capacity[i % 2], file.size());
      const std::size_t taken = std::min(room, texts[i].size());
      file += texts[i].substr(0, taken);
      if (taken < texts[i].size()) {
        o.refused = static_cast<int>(i);
        o.written = i % 2 == 0 ? taken : 0;
        break;
      }
    }
    return o;
  };
  std::size_t consoleTotal = 0, otherTotal = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) (i % 2 == 0 ? consoleTotal : otherTotal) += texts[i].size();
  // The end of the counted write that ends nearest below half its bytes.
  std::size_t countedWriteEnd = 0;
  for (std::size_t i = 0; countedWriteEnd + texts[i].size() <= consoleTotal / 2; i += 2) countedWriteEnd += texts[i].size();
  struct Case {
    const char* name;
    std::size_t console, other;
  };
  const Case cases[] = {
      {"nothing refused", SIZE_MAX, SIZE_MAX},
      {"other full inside a write", SIZE_MAX, 512 * 100 + 77},
      {"other full at a write's end", SIZE_MAX, 512 * 100},
      {"other full at once", SIZE_MAX, 0},
      {"counted full inside a write", 5000, SIZE_MAX},
      {"counted full at a write's end", countedWriteEnd, SIZE_MAX},
      {"counted full at once", 0, SIZE_MAX},
      {"counted full first, then the other", 3000, 512 * 200 + 5},
      {"other full first, then the counted", 9000, 512 * 40 + 300},
      {"both full at the last write", consoleTotal, otherTotal - 1},
  };
  // How the host lets the queue write: gathered, or one by one because the
  // other file cannot be taken back or both handles are one file.
  enum class Mode { Gathered, NoTakeBack, OneFile };
  for (const Case& c : cases) {
    for (const Mode mode : {Mode::Gathered, Mode::NoTakeBack, Mode::OneFile}) {
      const bool takeBack = mode == Mode::Gathered;
      SCOPED_TRACE(std::string(c.name) + (takeBack                      ? ", gathered"
                                          : mode == Mode::OneFile ? ", one file, one by one"
                                                                  : ", no take-back, one by one"));
      const std::size_t console = c.console;
      const Outcome expected = oneByOne(console, c.other);
      CapacityHost host;
      host.capacity[0] = console;
      host.capacity[1] = c.other;
      host.takeBackOther = mode != Mode::NoTakeBack;
      host.oneFile = mode == Mode::OneFile;
      host.holdFirst = true;
      WriteBehind queue(host);
      ASSERT_TRUE(queue.start());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::uint32_t record = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(queue.submit(10 + static_cast<int>(i % 2), i % 2 == 0, texts[i].data(), texts[i].size(), &record,
                                 sizeof record));
      }
      host.holdFirst = false;
      const WriteBehind::Refusal* refusal = queue.drain();
      EXPECT_EQ(host.files[0], expected.files[0]);
      EXPECT_EQ(host.files[1], expected.files[1]);
      if (expected.refused < 0) {
        EXPECT_EQ(refusal, nullptr);
        if (takeBack) {
          EXPECT_LT(host.writes, static_cast<int>(texts.size()) / 4);
        } else {
          EXPECT_EQ(host.writes, static_cast<int>(texts.size()));
        }
      } else {
        ASSERT_NE(refusal, nullptr);
        std::uint32_t record = 0;
        std::memcpy(&record, refusal->record, sizeof record);
        EXPECT_EQ(record, static_cast<std::uint32_t>(expected.refused));
        EXPECT_EQ(refusal->handle, 10 + expected.refused % 2);
        EXPECT_EQ(refusal->status.kind, HostStatus::Kind::DeviceFull);
        EXPECT_EQ(refusal->written, expected.written);
        std::size_t after = 0;
        queue.forEachAfterRefusal([&](int, const std::byte*, std::size_t) { ++after; });
        EXPECT_EQ(after, texts.size() - 1 - static_cast<std::size_t>(expected.refused));
        queue.clear();
      }
    }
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
