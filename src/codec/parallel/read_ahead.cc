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

bool ReadAhead::readFirst(KWOF_ReadAt read, void* source, uint64_t offset, uint32_t word, uint32_t* next) {
  readAt_ = read;
  source_ = source;
  offset_ = offset;
  read_ = taken_ = 0;
  const bool more = readBlock(0, word, next);
  read_ = 1;
  return more;
}

void ReadAhead::start(WorkerPool& pool, uint32_t word) {
  nextWord_ = word;
  stop_ = false;
  running_ = true;
  pool.run(&ReadAhead::run, this);
}

// A size word that starts another block (not the end mark, nor a word no block of this frame
// can have: the consumer's own decoder reports that one).
bool ReadAhead::wanted(uint32_t word) const {
  return word != 0 && (word & ~KWOF_STORED_BLOCK_BIT) <= blockSize_;
}

bool ReadAhead::readBlock(uint64_t j, uint32_t word, uint32_t* next) {
  Block& b = blocks_[j % ring_];
  uint8_t* const buffer = buffers_[j % ring_].get();
  const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
  b.bytes = buffer;
  b.want = n + checksumBytes_ + kWordBytes;
  const long long got = readAt_(source_, buffer, b.want, offset_);
  b.failed = got < 0 || static_cast<unsigned long long>(got) > b.want;
  b.got = b.failed ? 0 : static_cast<size_t>(got);
  offset_ += b.got;
  *next = b.got == b.want ? bytes::load32(buffer + n + checksumBytes_) : 0;
  return b.got == b.want && wanted(*next);
}

void ReadAhead::run(void* argument, unsigned) {
  ReadAhead& self = *static_cast<ReadAhead*>(argument);
  uint32_t word = self.nextWord_;
  for (uint64_t j = 1;; ++j) {
    {
      std::unique_lock<std::mutex> lock(self.mutex_);
      // Block j reuses the buffer of block j - ring, which is done with once block
      // j - ring + inFlight = j - lookahead is taken.
      self.changed_.wait(lock, [&] { return self.stop_ || j < self.taken_ + kLookahead; });
      if (self.stop_) break;
    }
    uint32_t next = 0;
    const bool more = self.readBlock(j, word, &next);
    std::lock_guard<std::mutex> lock(self.mutex_);
    ++self.read_;
    self.changed_.notify_all();
    if (!more) break;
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
