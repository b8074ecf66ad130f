// source_blocks.h - a source that a compression context reads itself, block by block.
//
// KWOF_encodeSource gives the context a reader and a range of the caller's source instead of
// bytes; KWOF_takeBlock hands the finished blocks back one at a time, in stream order. The
// context then decides who reads what, and when, which lets the reading overlap the work:
//
//   - independent blocks with worker threads: the caller's thread only hands out places; each
//     worker reads its block at its place into a slot (a read is a copy out of the system's
//     cache, about as slow as a fast compression, so it must be spread as well), makes it with
//     its own one-block context and leaves it in the slot. The content checksum runs on the
//     engine's checksum thread, each block's input hashed as soon as its worker has read it
//     (the worker opens the block's gate in the hasher), not when its turn to be taken comes:
//     with the checksum behind the takes, the slots of a whole round of workers waited for it
//     at once, every worker idle meanwhile. A slot is filled again only once its bytes are
//     hashed, so the checksum covers exactly the bytes each block was made from;
//   - linked blocks with worker threads: each block needs the state the one before it left, so
//     the caller's thread reads the blocks in order into the slots and the engine's ordered
//     thread runs the context's own update over them, one after the other, while the caller
//     takes and writes the ones before;
//   - one worker: the same slots and updates on the caller's thread, one block per take.
//
// A source of unknown size (one that can only be read in order: a pipe) is handed out the same
// way, a block's room at a time, but its reads take turns in block order: the worker of block k
// waits until block k-1 was read, reads its own, passes the turn on and only then compresses, so
// the reads follow one another as the source needs while the compression of each overlaps the
// reads after it, with no copy between them. A read shorter than asked is the end: that block is
// the last one (a short block, or nothing), and every block handed out after it comes back
// empty. The checksum is told each block's real length when its gate opens.
//
// Failures come back in stream order: a block whose read failed or came back short (the source
// is cut) is ERROR_GENERIC, a block that could not be made is its own error, and whichever of
// them is first in the stream is what the take reports, after every block before it was taken;
// nothing after it is handed out. The slots and threads are the engine's, made at the first
// source that needs them and kept for every later one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codec/parallel/engine.h"
#include "codec/parallel/frame_blocks.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::parallel {

// One queued source and how its blocks are made.
struct SourceJob {
  KWOF_ReadAt read;
  void* source;
  uint64_t offset;
  uint64_t size;
  bool inOrder;  // the size is not known: reads in block order, a short one ends the source
  size_t blockSize;
  size_t outRoom;  // output room per block
  // workerContexts: independent blocks made by the workers' own contexts (frame, dictionary) into
  // the content checksum `hash` (null: none); otherwise every block is an update of `context`,
  // in order, which takes the checksum itself.
  bool workerContexts;
  const KWOF_Preferences* frame;
  const KWOF_Dictionary* dictionary;
  VRN32_State* hash;
  KWOF_CompressionContext* context;
};

class SourceBlocks {
 public:
  SourceBlocks(Engine& engine, BlockEncoders& encoders) : engine_(engine), encoders_(encoders) {}
  ~SourceBlocks() { stop(); }
  SourceBlocks(const SourceBlocks&) = delete;
  SourceBlocks& operator=(const SourceBlocks&) = delete;

  // Starts the workers the source can use and sizes the slots; false when not even one slot
  // could be had (nothing started).
  bool start(const SourceJob& job);
  // Whether a source is queued whose blocks are not all taken.
  bool active() const { return active_; }

  // The next block in stream order, waiting for it: its bytes at *bytes (valid until the next
  // call) and their size; 0 once every block was taken (the source is then over); or the first
  // failure in stream order (the source is over too). *input: the source bytes of the blocks
  // taken so far, that one included. A source read in order whose last block is short and is to
  // be held back (independent blocks made by the workers, updates not flushed) ends with that
  // block copied to `tailTo` (a block's room) and its size in *tail (0 when there is none); it
  // is not counted in *input and already is in the checksum.
  size_t take(const uint8_t** bytes, uint64_t* input, uint8_t* tailTo, size_t* tail);

  // Ends the source: waits for everything in flight and for its checksum.
  void stop();

 private:
  static void readAndMake(void* self, unsigned thread, BlockSlot& slot);
  // The read of a source read in order: waits for the slot's turn, reads, passes the turn on.
  long long readInTurn(BlockSlot& slot);
  void handOut();
  std::atomic<uint64_t>& gateOf(const BlockSlot& slot) const { return gates_[slot.sequence % gateCount_]; }

  Engine& engine_;
  BlockEncoders& encoders_;
  SourceJob job_{};
  bool active_ = false;
  bool positioned_ = false;  // the workers read their own blocks
  bool holding_ = false;     // the oldest slot was handed to the caller and is retired next time
  bool stopped_ = false;     // no more blocks are handed out (the end, or a failed read)
  uint64_t next_ = 0;        // source bytes handed out
  uint64_t taken_ = 0;       // source bytes of the blocks taken
  uint64_t sequence_ = 0;
  StreamHasher* hasher_ = nullptr;
  std::unique_ptr<std::atomic<uint64_t>[]> gates_;
  unsigned gateCount_ = 0;
  // The read turn of a source read in order.
  std::mutex turnMutex_;
  std::condition_variable turnPassed_;
  uint64_t turn_ = 0;              // the sequence of the block whose read is next
  std::atomic<bool> ended_{false};  // a read came back short or failed: nothing is read after it
};

}  // namespace kwo::parallel
