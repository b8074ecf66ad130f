/*
 * read_ahead.cc - the reader thread's loop and the main flow's side of the ring.
 */
#include "io/read_ahead.h"

namespace kwo::io {

namespace {

constexpr std::size_t kWordBytes = 4;
/* Blocks read ahead of the main flow's last take, beyond those it holds. */
constexpr std::size_t kLookahead = 2;

std::uint32_t load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

ReadAhead::ReadAhead(std::FILE* source, std::size_t blockSize, std::size_t checksumBytes, unsigned inFlight)
    : source_(source),
      blockSize_(blockSize),
      checksumBytes_(checksumBytes),
      ring_(inFlight + kLookahead),
      lookahead_(kLookahead),
      blocks_(ring_) {
  buffers_.reserve(ring_);
  for (std::size_t i = 0; i < ring_; ++i) {
    buffers_.push_back(allocate<unsigned char>(blockSize + checksumBytes + kWordBytes));
    if (buffers_.back() == nullptr) return;
  }
  ready_ = true;
}

ReadAhead::~ReadAhead() { finish(); }

void ReadAhead::start(kwo::parallel::WorkerPool& pool, std::uint32_t word) {
  firstWord_ = word;
  running_ = true;
  pool.run(&ReadAhead::run, this);
}

/* A size word that starts another block the main flow will read (not the end mark, nor a word
 * no block of this frame can have: the main flow reports that one). */
bool ReadAhead::wanted(std::uint32_t word) const {
  return word != 0 && (word & 0x7FFFFFFFu) <= blockSize_;
}

void ReadAhead::run(void* argument, unsigned) {
  ReadAhead& self = *static_cast<ReadAhead*>(argument);
  std::uint32_t word = self.firstWord_;
  for (std::uint64_t j = 0;; ++j) {
    {
      std::unique_lock<std::mutex> lock(self.mutex_);
      /* Block j reuses the buffer of block j - ring, which is retired once the main flow has
       * taken block j - ring + inFlight = j - lookahead. */
      self.changed_.wait(lock, [&] { return self.stop_ || j < self.taken_ + self.lookahead_; });
      if (self.stop_) break;
    }
    Block& b = self.blocks_[j % self.ring_];
    unsigned char* const buffer = self.buffers_[j % self.ring_].get();
    const std::size_t n = word & 0x7FFFFFFFu;
    b.bytes = buffer;
    b.word = word;
    b.want = n + self.checksumBytes_ + kWordBytes;
    b.got = std::fread(buffer, 1, b.want, self.source_);
    const std::uint32_t next = b.got == b.want ? load32(buffer + n + self.checksumBytes_) : 0;
    std::lock_guard<std::mutex> lock(self.mutex_);
    ++self.read_;
    self.changed_.notify_all();
    if (b.got != b.want || !self.wanted(next)) break;
    word = next;
  }
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.running_ = false;
  self.changed_.notify_all();
}

bool ReadAhead::available() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_ > taken_;
}

ReadAhead::Block ReadAhead::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return read_ > taken_; });
  const Block b = blocks_[taken_ % ring_];
  ++taken_;
  changed_.notify_all();
  return b;
}

void ReadAhead::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return !running_; });
}

}  // namespace kwo::io
