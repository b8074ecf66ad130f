// read_ahead.cc - the reader thread's loop and the consumer's side of the ring (read_ahead.h has
// the how and why).
#include "codec/parallel/read_ahead.h"

#include <new>

#include "codec/bytes.h"

namespace kwo::parallel {

namespace {

constexpr size_t kWordBytes = KWOF_BLOCK_WORD_BYTES;
// Blocks read ahead of the last take, beyond those the consumer holds.
constexpr size_t kLookahead = 2;

}  // namespace

bool ReadAhead::prepare(size_t blockSize, size_t checksumBytes, unsigned inFlight) {
  finish();
  const size_t ring = inFlight + kLookahead;
  const size_t capacity = blockSize + checksumBytes + kWordBytes;
  if (ring != ring_ || capacity > capacity_) {
    ring_ = capacity_ = 0;
    buffers_.reset(new (std::nothrow) std::unique_ptr<uint8_t[]>[ring]);
    blocks_.reset(new (std::nothrow) Block[ring]);
    if (buffers_ == nullptr || blocks_ == nullptr) return false;
    for (size_t i = 0; i < ring; ++i) {
      buffers_[i].reset(new (std::nothrow) uint8_t[capacity]);
      if (buffers_[i] == nullptr) return false;
    }
    ring_ = ring;
    capacity_ = capacity;
  }
  blockSize_ = blockSize;
  checksumBytes_ = checksumBytes;
  return true;
}

void ReadAhead::start(WorkerPool& pool, KWOF_ReadAt read, void* source, uint64_t offset, uint32_t word) {
  readAt_ = read;
  source_ = source;
  offset_ = offset;
  firstWord_ = word;
  read_ = taken_ = 0;
  stop_ = false;
  running_ = true;
  pool.run(&ReadAhead::run, this);
}

// A size word that starts another block (not the end mark, nor a word no block of this frame
// can have: the consumer's own decoder reports that one).
bool ReadAhead::wanted(uint32_t word) const {
  return word != 0 && (word & ~KWOF_STORED_BLOCK_BIT) <= blockSize_;
}

void ReadAhead::run(void* argument, unsigned) {
  ReadAhead& self = *static_cast<ReadAhead*>(argument);
  uint32_t word = self.firstWord_;
  for (uint64_t j = 0;; ++j) {
    {
      std::unique_lock<std::mutex> lock(self.mutex_);
      // Block j reuses the buffer of block j - ring, which is done with once block
      // j - ring + inFlight = j - lookahead is taken.
      self.changed_.wait(lock, [&] { return self.stop_ || j < self.taken_ + kLookahead; });
      if (self.stop_) break;
    }
    Block& b = self.blocks_[j % self.ring_];
    uint8_t* const buffer = self.buffers_[j % self.ring_].get();
    const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
    b.bytes = buffer;
    b.want = n + self.checksumBytes_ + kWordBytes;
    const long long got = self.readAt_(self.source_, buffer, b.want, self.offset_);
    b.failed = got < 0 || static_cast<unsigned long long>(got) > b.want;
    b.got = b.failed ? 0 : static_cast<size_t>(got);
    self.offset_ += b.got;
    const uint32_t next = b.got == b.want ? bytes::load32(buffer + n + self.checksumBytes_) : 0;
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

}  // namespace kwo::parallel
