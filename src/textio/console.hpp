// The console output: its line state (the CR LF a completed line still owes)
// and the one path by which the program's bytes reach standard output. Lines,
// prompts, the settling before input, the questions and reports written
// straight to standard output, and the end of the run all go through here.
// When standard output is not a terminal the bytes are gathered and written in
// larger pieces, before anything else the program does with the host. Knows
// nothing of units, numbers or what the lines mean.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "numeric/failure.hpp"
#include "textio/host_files.hpp"
#include "textio/write_behind.hpp"

namespace velkstan {

/// The console output's line state.
enum class ConsoleLineState : std::uint8_t { AT_LINE_START, LINE_END_PENDING, MID_LINE };

/// The line discipline of a device output: the first character of a line is
/// its advance control and is not shown, and the CR LF that ends a line is
/// written only in front of the next output. `console` is the program's
/// console, whose first line has nothing in front of it; any other device
/// writes CR LF in front of every line, its first included.
/// Example: from LINE_END_PENDING, the line " abc" is written as CR LF "abc".
class LineDiscipline {
 public:
  explicit LineDiscipline(bool console) : console_(console) {}

  ConsoleLineState state() const { return state_; }
  /// Puts the discipline into a state, as a prompt, an input line or the end
  /// of the run leave it.
  void setState(ConsoleLineState state) { state_ = state; }

  /// The bytes that show a complete line (its opening blank first): the owed
  /// CR LF, then the line without its first character; in mid-line the whole
  /// line and nothing in front. Writes at most 2 + length bytes to `out` and
  /// returns their count; the state is left alone (lineShown() follows once
  /// the bytes are taken).
  std::size_t composeLine(const char* line, std::size_t length, char* out) const;
  void lineShown() { state_ = ConsoleLineState::LINE_END_PENDING; }

  /// The owed line end, when there is one: 2 bytes (CR LF) or 0.
  std::size_t composeOwedLineEnd(char* out) const;

 private:
  bool console_;
  ConsoleLineState state_ = ConsoleLineState::AT_LINE_START;
};

/// Where the run stands: its step and the 1-based index of the trial
/// frequency being handled (0 when none). The console keeps it with every
/// piece it gathers, so that a write-out refused later is reported where that
/// piece was written.
struct RunPosition {
  std::uint16_t step = 0;
  std::uint32_t index = 0;
};

/// At most this many bytes are gathered before they are written out.
inline constexpr std::size_t CONSOLE_GATHER_BYTES = 64 * 1024;
/// At most this many pieces (lines, prompts, line ends) are gathered.
inline constexpr std::size_t CONSOLE_GATHER_PIECES = 2048;
/// Gathered bytes are written out once the oldest is this old.
inline constexpr std::int64_t CONSOLE_GATHER_MILLISECONDS = 100;
/// The transfer-buffer fills the console can watch (one per file unit).
inline constexpr std::size_t CONSOLE_WATCHED_BUFFERS = 8;

/// The console output. Every operation writes exactly the bytes of the line
/// discipline; on a terminal (and when standard output is one of the result
/// files) each operation's bytes go out in one write as it is done; otherwise
/// they are gathered and written out, in order, when writeOut() is called
/// (the unit layer calls it before every other host operation), when
/// CONSOLE_GATHER_BYTES or CONSOLE_GATHER_PIECES would be exceeded, and when
/// the oldest gathered byte is CONSOLE_GATHER_MILLISECONDS old at the next
/// operation.
///
/// A refused write-out leaves the console as if the first piece not written
/// whole had been refused when it was written: the state is the one before
/// that piece, every watched buffer fill is set back to what it was when that
/// piece began, the rest of the gathered bytes are dropped, failedPosition()
/// gives that piece's position (the first refusal's), the console writes every line at once from
/// then on, and the refusal handler is called with the host's status (it
/// raises the console output's failure and does not return).
///
/// Writing behind (a scan, while gathering): the write-outs, and the file
/// units' buffer write-outs handed to writeOutBehind(), are queued and done
/// in the same order by a thread of their own. The first refused one is
/// raised at the next console operation that queues or waits, with
/// everything the console and the watched buffers did since it undone: the
/// console, its gathered bytes and every watched buffer's fill and bytes are
/// what they were when the refused write was queued, nothing queued after it
/// is written, and the failure is the one its refusal would have raised then.
class Console {
 public:
  /// Raises the failure of a refused console write; never returns.
  using RefusalHandler = void (*)(void* context, HostStatus status);
  /// Raises the failure of a refused write-out of the file unit on `handle`; never returns.
  using FileRefusalHandler = void (*)(void* context, int handle, HostStatus status);

  /// Gathers when `host` says standard output is not a terminal.
  Console(HostFiles& host, RefusalHandler onRefusal, FileRefusalHandler onFileRefusal, void* context);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  ConsoleLineState state() const { return discipline_.state(); }
  /// The state the console is in when its output is taken over mid-way (tests).
  void setState(ConsoleLineState state) { discipline_.setState(state); }

  /// Whether bytes are gathered (false: every operation writes at once).
  bool gathering() const { return gathering_; }
  /// From now on every operation writes at once; what is gathered is written first.
  void writeEveryLine();
  /// A result file has been opened: when it is standard output's own file
  /// (same device and inode), every line is written at once from now on.
  void resultFileOpened(const FileIdentity& identity);

  /// The run's position, kept with each piece; the run moves it.
  RunPosition& position() { return position_; }
  /// The position of the piece the first refused write-out did not write
  /// whole; null when no write-out has been refused.
  const RunPosition* failedPosition() const { return failed_ ? &failedPosition_ : nullptr; }

  /// A complete list line, its opening blank first. Example: from
  /// AT_LINE_START, " banner" shows "banner" and leaves LINE_END_PENDING.
  void line(const char* text, std::size_t length);
  /// A prompt record: the owed CR LF, the record without its control blank
  /// (all of it in mid-line, none of an empty record); leaves MID_LINE.
  void prompt(const char* record, std::size_t length);
  /// Console input begins: the owed CR LF is written once (leaving MID_LINE)
  /// and everything gathered is written out before the read.
  void settleBeforeInput();
  /// A console input line has been read: the user's Enter has moved the
  /// cursor to a line start.
  void inputLineRead() { discipline_.setState(ConsoleLineState::AT_LINE_START); }
  /// The closing message: the owed CR LF, the message exactly, CR LF; leaves
  /// AT_LINE_START and writes everything out.
  void closingMessage(std::string_view message);
  /// Bytes written to the console output as they are, with no line rule (a
  /// device write on the console's own unit).
  void bytes(const char* data, std::size_t size);

  /// A question or report written straight to standard output: what is
  /// gathered first (a refusal of that is raised), then `text` in one write
  /// whose refusal is dropped (it has nowhere to be reported). With
  /// `settleFirst` the owed CR LF leads the text (leaving MID_LINE); the
  /// state is otherwise not changed.
  void direct(std::string_view text, bool settleFirst = false);

  /// The end of the run: the owed CR LF and everything gathered are written;
  /// a refusal is ignored. Leaves AT_LINE_START.
  void endOfRun();

  /// Writes out everything gathered (queues it, when writing behind); a
  /// refusal is handled as the class comment says.
  void writeOut();
  /// writeOut(), and when writing behind, waits until every queued write is
  /// done: what the program does with the host next comes after them all.
  void settle();

  /// Writing behind begins (only while gathering, and when a thread can be
  /// started; otherwise every write stays the caller's).
  void beginWritingBehind();
  /// Waits for every queued write; a refused one is raised. What is gathered
  /// stays gathered; from now on write-outs are done at once again.
  void endWritingBehind();
  /// Runs `body` (a scan) writing behind it when `enabled`: a failure it
  /// raises gives way to the refusal of a write queued before it, and the
  /// failure of a refusal met behind leaves with the index at which that
  /// write was queued (a file write-out's; a console refusal is placed by
  /// failedPosition()).
  template <typename Body>
  void writeBehindDuring(bool enabled, Body&& body) {
    if (enabled) beginWritingBehind();
    try {
      try {
        body();
      } catch (...) {
        endWritingBehind();
        throw;
      }
      endWritingBehind();
    } catch (Failure& failure) {
      if (refusedBehind_) failure.setIndex(refusedBehindIndex_);
      throw;
    }
  }
  /// When writing behind: queues what is gathered, then the write-out of the
  /// watched buffer `fill` (its bytes at `bytes`) to `handle`, and empties the
  /// buffer; true. False, with nothing done, when not writing behind.
  bool writeOutBehind(int handle, const unsigned char* bytes, std::size_t* fill);

  /// Keeps, with every piece gathered from now on, the value of `*fill` when
  /// the piece began (a file unit's transfer-buffer fill, its bytes at `bytes`,
  /// written to `handle`); unwatchBuffer ends that. Both are called only with
  /// nothing gathered (at an open or close).
  void watchBuffer(std::size_t* fill, unsigned char* bytes, int handle);
  void unwatchBuffer(std::size_t* fill);

  /// This console's gathered bytes are the ones the fatal-fault path writes.
  void serveFaults();
  /// The gathered bytes of the console that serves faults (empty when none).
  /// Async-signal-safe: only atomic loads, no allocation, no lock.
  static std::string_view gatheredForFault();
  /// The fatal-fault path: the writes queued behind and not yet done, then
  /// the gathered bytes of the console that serves faults, with `writeAll`.
  /// Async-signal-safe: atomics, spinning and writeAll.
  static void writeForFault(void (*writeAll)(int handle, const char* bytes, std::size_t size));

 private:
  // Where the console stood: its line state, the run's position and the
  // fill of every watched buffer. A piece's checkpoint is taken as it
  // begins; a file write-out queued behind carries one as its record (a
  // console write-out's record is its pieces).
  struct Checkpoint {
    ConsoleLineState state;
    RunPosition position;
    std::uint16_t fills[CONSOLE_WATCHED_BUFFERS];
  };
  struct Piece {
    std::uint32_t end;  // offset just after the piece's last byte
    Checkpoint at;
  };
  struct Watched {
    std::size_t* fill = nullptr;
    unsigned char* bytes = nullptr;
    int handle = -1;
  };

  // Room for a piece of at most `size` bytes, written out first when needed.
  char* reserve(std::size_t size);
  // Takes the `size` bytes just put at reserve()'s place as one piece begun
  // in state `before`; then writes out when not gathering or when the oldest
  // gathered byte is old enough.
  void commit(std::size_t size, ConsoleLineState before);
  void refused(std::size_t written, HostStatus status);
  // The refusal met behind: undoes what followed it and raises it.
  [[noreturn]] void refusedBehind();
  // The checkpoint of the piece that `written` bytes of `pieces` did not
  // write whole.
  static Checkpoint pieceNotWritten(const Piece* pieces, std::size_t count, std::size_t written);
  // Sets every watched buffer back to its fill at `at`; with `queue`, each
  // takes its bytes back from its first write-out queued after the refusal.
  void restoreBuffers(const Checkpoint& at, const WriteBehind* queue);
  // The checkpoint now, in line state `state`.
  Checkpoint here(ConsoleLineState state) const;

  HostFiles& host_;
  RefusalHandler onRefusal_;
  FileRefusalHandler onFileRefusal_;
  void* context_;
  LineDiscipline discipline_{true};
  bool gathering_ = false;
  FileIdentity standardOutput_;
  RunPosition position_;
  bool failed_ = false;
  RunPosition failedPosition_;
  std::int64_t oldest_ = 0;  // when the first gathered piece was taken (ms)
  Watched watched_[CONSOLE_WATCHED_BUFFERS];
  std::unique_ptr<WriteBehind> behind_;
  bool writingBehind_ = false;
  bool refusedBehind_ = false;
  std::uint32_t refusedBehindIndex_ = 0;
  std::size_t pieceCount_ = 0;
  std::size_t length_ = 0;
  // The gathered length as the fatal-fault path sees it: stored after the bytes.
  std::atomic<std::size_t> published_{0};
  // While the gathered bytes are being queued behind, the index they take in
  // the queue; once the queue has published it they are no longer the fault
  // path's to write.
  static constexpr std::uint64_t NOT_QUEUED = ~std::uint64_t{0};
  std::atomic<std::uint64_t> queuedAs_{NOT_QUEUED};
  Piece pieces_[CONSOLE_GATHER_PIECES];
  char pending_[CONSOLE_GATHER_BYTES];
};

}  // namespace velkstan
