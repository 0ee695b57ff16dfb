#include "textio/console.hpp"

#include <cstring>

namespace velkstan {

namespace {

// The console whose gathered bytes a fatal fault writes before its own text.
std::atomic<const Console*> faultConsole{nullptr};

}  // namespace

std::size_t LineDiscipline::composeLine(const char* line, std::size_t length, char* out) const {
  ConsoleLineState before = state_;
  if (!console_ && before == ConsoleLineState::AT_LINE_START) before = ConsoleLineState::LINE_END_PENDING;
  std::size_t n = 0;
  if (before == ConsoleLineState::LINE_END_PENDING) {
    out[n++] = '\r';
    out[n++] = '\n';
  }
  if (before == ConsoleLineState::MID_LINE) {
    std::memcpy(out + n, line, length);
    n += length;
  } else if (length > 1) {
    std::memcpy(out + n, line + 1, length - 1);
    n += length - 1;
  }
  return n;
}

std::size_t LineDiscipline::composeOwedLineEnd(char* out) const {
  if (state_ != ConsoleLineState::LINE_END_PENDING) return 0;
  out[0] = '\r';
  out[1] = '\n';
  return 2;
}

Console::Console(HostFiles& host, RefusalHandler onRefusal, void* context)
    : host_(host), onRefusal_(onRefusal), context_(context) {
  gathering_ = !host_.isTerminal(STANDARD_OUTPUT);
  standardOutput_ = host_.identifyHandle(STANDARD_OUTPUT);
}

Console::~Console() {
  const Console* self = this;
  faultConsole.compare_exchange_strong(self, nullptr);
}

void Console::writeEveryLine() {
  writeOut();
  gathering_ = false;
}

void Console::resultFileOpened(const FileIdentity& identity) {
  // The console's writes and the file unit's write-outs then share one file
  // at two positions: each line goes out as it ends, so the file is what it
  // is when nothing is gathered.
  if (identity.sameFileAs(standardOutput_)) writeEveryLine();
}

char* Console::reserve(std::size_t size) {
  if (length_ + size > CONSOLE_GATHER_BYTES || pieceCount_ == CONSOLE_GATHER_PIECES) writeOut();
  return pending_ + length_;
}

// Why checking the age at each new piece is enough: between two console
// pieces the program either does a host operation (every open, read, close,
// device write and file write-out writes the gathered bytes first) or works
// for at most one block of the scan, under 2^16 presentations (a few
// milliseconds). So gathered bytes never wait much longer than
// CONSOLE_GATHER_MILLISECONDS; the long waits of the run (for an answer, a
// slow device, a full pipe) all begin with a write-out.
void Console::commit(std::size_t size, ConsoleLineState restore) {
  if (size == 0) {
    // Nothing to write can be refused; an operation that writes at once has
    // nothing gathered either.
    return;
  }
  Piece& piece = pieces_[pieceCount_++];
  piece.end = static_cast<std::uint32_t>(length_ + size);
  piece.before = restore;
  piece.position = position_;
  for (std::size_t i = 0; i < CONSOLE_WATCHED_BUFFERS; ++i) {
    piece.fills[i] = watched_[i] != nullptr ? static_cast<std::uint16_t>(*watched_[i]) : 0;
  }
  const bool first = length_ == 0;
  length_ += size;
  published_.store(length_, std::memory_order_release);
  if (!gathering_) {
    writeOut();
    return;
  }
  const std::int64_t now = host_.monotonicMilliseconds();
  if (first) {
    oldest_ = now;
  } else if (now - oldest_ >= CONSOLE_GATHER_MILLISECONDS) {
    writeOut();
  }
}

void Console::writeOut() {
  if (length_ == 0) return;
  // The fatal-fault path writes nothing twice: once the write begins, the
  // bytes are no longer its to write.
  published_.store(0, std::memory_order_release);
  std::size_t written = 0;
  const HostStatus status = host_.writeCounted(STANDARD_OUTPUT, pending_, length_, written);
  if (!status.ok()) refused(written, status);
  length_ = 0;
  pieceCount_ = 0;
}

void Console::refused(std::size_t written, HostStatus status) {
  // The first piece not written whole is the one whose write is refused: the
  // console and the watched buffers are set back to where they stood when it
  // was written, so no result file holds a line whose console line was not
  // written. No write-out of a watched buffer can lie between (every
  // write-out writes the console first), so each fill only shrinks.
  std::size_t k = 0;
  while (k + 1 < pieceCount_ && pieces_[k].end <= written) ++k;
  const Piece& piece = pieces_[k];
  for (std::size_t i = 0; i < CONSOLE_WATCHED_BUFFERS; ++i) {
    if (watched_[i] != nullptr && piece.fills[i] < *watched_[i]) *watched_[i] = piece.fills[i];
  }
  discipline_.setState(piece.before);
  if (!failed_) failedPosition_ = piece.position;
  failed_ = true;
  length_ = 0;
  pieceCount_ = 0;
  gathering_ = false;
  onRefusal_(context_, status);
}

void Console::line(const char* text, std::size_t length) {
  const ConsoleLineState before = discipline_.state();
  char* out = reserve(2 + length);
  const std::size_t n = discipline_.composeLine(text, length, out);
  discipline_.lineShown();
  commit(n, before);
}

void Console::prompt(const char* record, std::size_t length) {
  char* out = reserve(2 + length);
  const std::size_t n = discipline_.composeLine(record, length, out);
  // A refused prompt leaves the console in mid-line, as a shown one does.
  discipline_.setState(ConsoleLineState::MID_LINE);
  commit(n, ConsoleLineState::MID_LINE);
}

void Console::settleBeforeInput() {
  char* out = reserve(2);
  const std::size_t n = discipline_.composeOwedLineEnd(out);
  if (n != 0) {
    // The owed line end is written once: the answer is typed on a fresh line.
    discipline_.setState(ConsoleLineState::MID_LINE);
    commit(n, ConsoleLineState::MID_LINE);
  }
  writeOut();
}

void Console::closingMessage(std::string_view message) {
  const std::size_t k = message.size() < 80 ? message.size() : 80;
  char* out = reserve(2 + k + 2);
  std::size_t n = discipline_.composeOwedLineEnd(out);
  std::memcpy(out + n, message.data(), k);
  n += k;
  out[n++] = '\r';
  out[n++] = '\n';
  discipline_.setState(ConsoleLineState::AT_LINE_START);
  commit(n, ConsoleLineState::AT_LINE_START);
  writeOut();
}

void Console::bytes(const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = size < CONSOLE_GATHER_BYTES ? size : CONSOLE_GATHER_BYTES;
    std::memcpy(reserve(n), data, n);
    commit(n, discipline_.state());
    data += n;
    size -= n;
  }
}

void Console::direct(std::string_view text, bool settleFirst) {
  writeOut();
  char lineEnd[2];
  const std::size_t owed = settleFirst ? discipline_.composeOwedLineEnd(lineEnd) : 0;
  if (owed != 0) discipline_.setState(ConsoleLineState::MID_LINE);
  char joined[2 + 128];
  if (owed != 0 && text.size() <= sizeof joined - owed) {
    // The owed line end and a question leave in one write.
    std::memcpy(joined, lineEnd, owed);
    std::memcpy(joined + owed, text.data(), text.size());
    (void)host_.write(STANDARD_OUTPUT, joined, owed + text.size());
    return;
  }
  if (owed != 0) (void)host_.write(STANDARD_OUTPUT, lineEnd, owed);
  (void)host_.write(STANDARD_OUTPUT, text.data(), text.size());
}

void Console::endOfRun() {
  char* out = reserve(2);
  const std::size_t n = discipline_.composeOwedLineEnd(out);
  discipline_.setState(ConsoleLineState::AT_LINE_START);
  commit(n, ConsoleLineState::AT_LINE_START);
  writeOut();
}

void Console::watchBuffer(std::size_t* fill) {
  for (std::size_t*& slot : watched_) {
    if (slot == nullptr) {
      slot = fill;
      return;
    }
  }
}

void Console::unwatchBuffer(std::size_t* fill) {
  for (std::size_t*& slot : watched_) {
    if (slot == fill) slot = nullptr;
  }
}

void Console::serveFaults() { faultConsole.store(this, std::memory_order_release); }

std::string_view Console::gatheredForFault() {
  const Console* console = faultConsole.load(std::memory_order_acquire);
  if (console == nullptr) return {};
  return {console->pending_, console->published_.load(std::memory_order_acquire)};
}

}  // namespace velkstan
