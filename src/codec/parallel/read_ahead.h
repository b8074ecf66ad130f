// read_ahead.h - the blocks of a frame read on from a source that can only be read in order (a
// pipe), by a thread of their own, ahead of the takes.
//
// A named file is read at its places by the workers themselves; a pipe can only be read in
// order. Read on the caller's thread, a block's read waits for the pipe's producer while blocks
// already decoded wait to be handed out, and reading never overlaps the caller's writes. So the
// engine's side thread reads the blocks in order, each with its checksum and the next size word
// in one read, into a ring of buffers a few blocks ahead of the takes, and stops right after the
// block that the end mark (or a word no block can have, or the end of the source) follows: the
// source is then where reading the frame block by block would have left it.
//
// The consumer takes the blocks in order. A block's buffer is used again only once the block is
// `inFlight` blocks behind the one taken last: the consumer sizes the ring to its slots, so every
// block that may still be decoded or handed out, and every one read but not yet taken, stays
// where it was read (a block that is decoded again in order replays them).
//
// The reader decides nothing: it reports what it read, and the consumer handles it as it handles
// its own reads. Nothing else reads the source until finish() has returned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/parallel/worker_pool.h"
#include "kwo/kwo_frame.h"

namespace kwo::parallel {

class ReadAhead {
 public:
  struct Block {
    const uint8_t* bytes = nullptr;  // the data, its checksum and the next word, as read
    size_t got = 0;                  // bytes read (below `want` at the end of the source)
    size_t want = 0;
    bool failed = false;             // the read failed (the reader returned an error)
  };
  ReadAhead() = default;
  ~ReadAhead() { finish(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // A ring for blocks of `blockSize` (with `checksumBytes` after each) of which the consumer
  // holds at most `inFlight`; keeps buffers large enough already. false when memory is short.
  bool prepare(size_t blockSize, size_t checksumBytes, unsigned inFlight);
  // The first block, whose size word is `word`, read here from `offset` of the source; true
  // when a block of this frame follows it (its size word is then *next).
  bool readFirst(KWOF_ReadAt read, void* source, uint64_t offset, uint32_t word, uint32_t* next);
  // Starts reading the blocks after the first on `pool` (one thread), the next one's size word
  // being `word`.
  void start(WorkerPool& pool, uint32_t word);
  // Whether the next block has been read already (take() would not wait).
  bool available();
  // The next block, waiting for it; valid until `inFlight` more blocks are taken.
  Block take();
  // Block `index` (counted from the first) as read; the reader must be finished, and the block
  // no more than `inFlight` behind the last one taken.
  const Block& block(uint64_t index) const { return blocks_[index % ring_]; }
  // Stops reading (a read under way completes) and waits for the thread to leave the source.
  void finish();
  // After finish(): the blocks read, and the offset of the source after them.
  uint64_t blocksRead() const { return read_; }
  uint64_t offset() const { return offset_; }

 private:
  static void run(void* self, unsigned thread);
  // Reads block j, whose size word is `word`, into its buffer: true when a block follows it.
  bool readBlock(uint64_t j, uint32_t word, uint32_t* next);
  bool wanted(uint32_t word) const;

  KWOF_ReadAt readAt_ = nullptr;
  void* source_ = nullptr;
  uint64_t offset_ = 0;
  size_t blockSize_ = 0;
  size_t checksumBytes_ = 0;
  size_t ring_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<std::unique_ptr<uint8_t[]>[]> buffers_;
  std::unique_ptr<Block[]> blocks_;
  uint32_t nextWord_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t read_ = 0;   // blocks read, under the lock
  uint64_t taken_ = 0;  // blocks taken, under the lock
  bool running_ = false;
  bool stop_ = false;
};

}  // namespace kwo::parallel
