#include "textio/console.hpp"

#include <cstdlib>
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

Console::Console(HostFiles& host, RefusalHandler onRefusal, FileRefusalHandler onFileRefusal, void* context)
    : host_(host), onRefusal_(onRefusal), onFileRefusal_(onFileRefusal), context_(context) {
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
// for at most one block of the scan, about 2^20 presentations (a few
// milliseconds). So gathered bytes never wait much longer than
// CONSOLE_GATHER_MILLISECONDS; the long waits of the run (for an answer, a
// slow device, a full pipe) all begin with a write-out.
void Console::commit(std::size_t size, ConsoleLineState restore) {
  if (size == 0) {
    // Nothing to write can be refused; an operation that writes at once has
    // nothing gathered either.
    return;
  }
  pieces_[pieceCount_++] = Piece{static_cast<std::uint32_t>(length_ + size), here(restore)};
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
  if (writingBehind_) {
    // The gathered bytes stay the fatal-fault path's own until the queue has
    // them (submit may wait for room): from then on the queue writes them.
    queuedAs_.store(behind_->nextIndex(), std::memory_order_release);
    // The pieces go with the bytes, so that a refusal can be placed.
    const bool queued = behind_->submit(STANDARD_OUTPUT, true, pending_, length_, pieces_,
                                        pieceCount_ * sizeof(Piece));
    published_.store(0, std::memory_order_release);
    queuedAs_.store(NOT_QUEUED, std::memory_order_release);
    if (!queued) refusedBehind();
    length_ = 0;
    pieceCount_ = 0;
    return;
  }
  // The fatal-fault path writes nothing twice: once the write begins, the
  // bytes are no longer its to write.
  published_.store(0, std::memory_order_release);
  std::size_t written = 0;
  const HostStatus status = host_.writeCounted(STANDARD_OUTPUT, pending_, length_, written);
  if (!status.ok()) refused(written, status);
  length_ = 0;
  pieceCount_ = 0;
}

Console::Checkpoint Console::pieceNotWritten(const Piece* pieces, std::size_t count, std::size_t written) {
  std::size_t k = 0;
  Piece piece;
  std::memcpy(&piece, pieces, sizeof piece);
  while (k + 1 < count && piece.end <= written) {
    ++k;
    std::memcpy(&piece, pieces + k, sizeof piece);
  }
  return piece.at;
}

Console::Checkpoint Console::here(ConsoleLineState state) const {
  Checkpoint at{state, position_, {}};
  for (std::size_t i = 0; i < CONSOLE_WATCHED_BUFFERS; ++i) {
    at.fills[i] = watched_[i].fill != nullptr ? static_cast<std::uint16_t>(*watched_[i].fill) : 0;
  }
  return at;
}

void Console::restoreBuffers(const Checkpoint& at, const WriteBehind* queue) {
  // Between the checkpoint and the first write-out of a buffer after it the
  // buffer was only added to: that write-out, when one was queued, holds the
  // bytes the buffer held then; otherwise the buffer still does.
  for (std::size_t i = 0; i < CONSOLE_WATCHED_BUFFERS; ++i) {
    const Watched& w = watched_[i];
    if (w.fill == nullptr) continue;
    bool found = false;
    if (queue != nullptr) {
      queue->forEachAfterRefusal([&](int handle, const std::byte* bytes, std::size_t size) {
        if (found || handle != w.handle || size < at.fills[i]) return;
        std::memcpy(w.bytes, bytes, at.fills[i]);
        found = true;
      });
    }
    *w.fill = at.fills[i];
  }
}

void Console::refused(std::size_t written, HostStatus status) {
  // The first piece not written whole is the one whose write is refused: the
  // console and the watched buffers are set back to where they stood when it
  // was written, so no result file holds a line whose console line was not
  // written. No write-out of a watched buffer can lie between (every
  // write-out writes the console first), so each fill only shrinks.
  const Checkpoint at = pieceNotWritten(pieces_, pieceCount_, written);
  restoreBuffers(at, nullptr);
  discipline_.setState(at.state);
  if (!failed_) failedPosition_ = at.position;
  failed_ = true;
  length_ = 0;
  pieceCount_ = 0;
  gathering_ = false;
  onRefusal_(context_, status);
}

void Console::refusedBehind() {
  const WriteBehind::Refusal* r = behind_->drain();
  writingBehind_ = false;
  length_ = 0;
  pieceCount_ = 0;
  published_.store(0, std::memory_order_release);
  const HostStatus status = r->status;
  const bool console = r->handle == STANDARD_OUTPUT;
  Checkpoint at;
  if (console) {
    at = pieceNotWritten(reinterpret_cast<const Piece*>(r->record), r->recordSize / sizeof(Piece), r->written);
  } else {
    std::memcpy(&at, r->record, sizeof at);
  }
  const int handle = r->handle;
  restoreBuffers(at, behind_.get());
  behind_->clear();
  discipline_.setState(at.state);
  refusedBehind_ = true;
  refusedBehindIndex_ = at.position.index;
  if (console) {
    if (!failed_) failedPosition_ = at.position;
    failed_ = true;
    gathering_ = false;
    onRefusal_(context_, status);
  }
  onFileRefusal_(context_, handle, status);
  // Neither handler returns.
  std::abort();
}

void Console::settle() {
  writeOut();
  if (writingBehind_ && behind_->drain() != nullptr) refusedBehind();
}

void Console::beginWritingBehind() {
  // The largest write-out queued is all the gathered bytes with their pieces.
  static_assert(CONSOLE_GATHER_BYTES + CONSOLE_GATHER_PIECES * sizeof(Piece) <= WRITE_BEHIND_LARGEST);
  if (!gathering_ || writingBehind_) return;
  if (!behind_) behind_ = std::make_unique<WriteBehind>(host_);
  writingBehind_ = behind_->start();
}

void Console::endWritingBehind() {
  if (!writingBehind_) return;
  if (behind_->drain() != nullptr) refusedBehind();
  writingBehind_ = false;
}

bool Console::writeOutBehind(int handle, const unsigned char* bytes, std::size_t* fill) {
  if (!writingBehind_) return false;
  // The console first: no result file holds a line whose console line was
  // not written before it.
  writeOut();
  const std::size_t size = *fill;
  *fill = 0;
  const Checkpoint at = here(discipline_.state());
  if (!behind_->submit(handle, false, bytes, size, &at, sizeof at)) refusedBehind();
  return true;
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
  settle();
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

void Console::watchBuffer(std::size_t* fill, unsigned char* bytes, int handle) {
  for (Watched& slot : watched_) {
    if (slot.fill == nullptr) {
      slot = Watched{fill, bytes, handle};
      return;
    }
  }
}

void Console::unwatchBuffer(std::size_t* fill) {
  for (Watched& slot : watched_) {
    if (slot.fill == fill) slot = Watched{};
  }
}

void Console::serveFaults() { faultConsole.store(this, std::memory_order_release); }

void Console::writeForFault(void (*writeAll)(int handle, const char* bytes, std::size_t size)) {
  const Console* console = faultConsole.load(std::memory_order_acquire);
  if (console == nullptr) return;
  // After a refused write nothing later in program order is written, the
  // gathered bytes included.
  if (console->behind_ && !console->behind_->writeQueuedForFault(writeAll)) return;
  const std::string_view gathered = gatheredForFault();
  writeAll(STANDARD_OUTPUT, gathered.data(), gathered.size());
}

std::string_view Console::gatheredForFault() {
  const Console* console = faultConsole.load(std::memory_order_acquire);
  if (console == nullptr) return {};
  const std::uint64_t queuedAs = console->queuedAs_.load(std::memory_order_acquire);
  if (queuedAs != NOT_QUEUED && console->behind_->publishedPast(queuedAs)) return {};
  return {console->pending_, console->published_.load(std::memory_order_acquire)};
}

}  // namespace velkstan
