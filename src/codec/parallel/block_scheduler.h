// block_scheduler.h - blocks handed to the worker pool and taken back in stream order.
//
// The scheduler owns a ring of slots. One thread (the producer and consumer, usually the
// caller or the tool's main flow) takes the next vacant slot, fills it with a block of work,
// and submits it; workers process submitted slots in any order and at any pace; the same
// thread then takes finished slots back strictly in the order they were submitted, waiting
// for the oldest when it is not done yet, and retires each one, which makes it vacant again.
//
// So the output order never depends on the scheduling, and the memory in flight is bounded by
// the ring: a slot's two buffers are allocated once and reused for every block that passes
// through it. With two slots per worker, every worker can have one block being worked on while
// the one it finished waits to be written.
//
// The work function is given the slot and the number of the pool thread that runs it; it
// reports through the slot's fields (outSize, result), never by printing or ending anything.
//
// A consumer that hands finished slots on to a thread of its own (a writer) holds them: a held
// slot is taken back but not yet vacant, and is retired once that thread is done with it. Held
// slots are always the oldest ones, so the ring order is kept; with none held, taking back and
// retiring are one step, as before.
//
// A run's engine keeps one scheduler for all its frames and files: bind() gives it the work of
// the next one, and allocate() keeps every buffer that is already large enough, so a run of
// many inputs faults its memory in once and its memory never grows past the largest input's.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "codec/parallel/worker_pool.h"

namespace kwo::parallel {

class BlockScheduler;

struct BlockSlot {
  // Set by the producer before submitting.
  uint64_t sequence = 0;           // the block's place in the stream, from 0
  const uint8_t* in = nullptr;     // what to work on: in inBuffer or in the caller's memory
  size_t inSize = 0;
  uint32_t word = 0;               // for decoding: the block's size word
  uint32_t tag = 0;                // the producer's own note about the block
  uint64_t position = 0;           // the producer's own: where the block's input is
  uint64_t ticket = 0;             // the producer's own: its bytes' turn in a stream hasher
  // Owned by the slot for its whole life.
  uint8_t* inBuffer = nullptr;
  size_t inCapacity = 0;
  uint8_t* outBuffer = nullptr;
  size_t outCapacity = 0;
  // Set by the work function.
  size_t outSize = 0;
  size_t result = 0;               // 0, or an error result of the frame codec

 private:
  friend class BlockScheduler;
  BlockScheduler* owner_ = nullptr;
  bool done_ = false;
};

class BlockScheduler {
 public:
  using Work = void (*)(void* shared, unsigned thread, BlockSlot& slot);

  BlockScheduler() = default;
  BlockScheduler(WorkerPool& pool, Work work, void* shared);
  ~BlockScheduler();  // waits for the work in flight, then releases the slots
  BlockScheduler(const BlockScheduler&) = delete;
  BlockScheduler& operator=(const BlockScheduler&) = delete;

  // The pool and work of the next use; waits for whatever is still in flight first.
  void bind(WorkerPool& pool, Work work, void* shared);

  // Makes `count` slots with buffers of at least the given capacities (0: none needed), keeping
  // the buffers it has that are large enough; false when memory is short, with every slot
  // released.
  bool allocate(unsigned count, size_t inCapacity, size_t outCapacity);
  // Whether buffers made from now on may be on large pages (they may, unless told otherwise).
  void useLargePages(bool large) { largePages_ = large; }
  // As allocate, but when memory is short with fewer slots (half as many each time, down to
  // one): the number of slots made, 0 when not even one could be.
  unsigned allocateUpTo(unsigned count, size_t inCapacity, size_t outCapacity);

  // Waits for every slot in flight and retires them, unread.
  void drain();
  // Waits until the work of every slot in flight is done; nothing is retired.
  void waitDone();

  // The slot the next block goes into, or null while every slot is in flight (then take back
  // and retire the oldest first).
  BlockSlot* vacant();
  void submit(BlockSlot* slot);
  // Runs the slot's work on the calling thread, as thread 0, before returning; only while
  // nothing else is in flight (no pool thread then uses thread 0's state). An input of one block
  // is worked on this way, without waking a worker.
  void submitHere(BlockSlot* slot);

  // The oldest submitted slot not held once its work is done (waiting for it), or null when
  // nothing is in flight. It stays the oldest until held or retired.
  BlockSlot* oldest();
  // Whether the oldest submitted slot not held is done already (false when none is in flight).
  bool oldestReady();
  // The oldest slot in flight, done, stays out of the ring until retired: the next in flight
  // becomes the oldest.
  void hold();
  // The oldest slot taken back, held or (when none is) the oldest in flight, becomes vacant.
  void retire();

  // Slots submitted and neither held nor retired.
  unsigned inFlight() const { return count_ - held_; }
  unsigned held() const { return held_; }
  unsigned slots() const { return static_cast<unsigned>(slots_.size()); }

 private:
  static void runSlot(void* slot, unsigned thread);
  void release();

  WorkerPool* pool_ = nullptr;
  Work work_ = nullptr;
  void* shared_ = nullptr;
  std::vector<BlockSlot> slots_;
  unsigned head_ = 0;   // oldest in flight
  unsigned count_ = 0;  // in flight or held
  unsigned held_ = 0;   // the first of those, from head_
  bool largePages_ = true;
  std::mutex mutex_;
  std::condition_variable finished_;
};

}  // namespace kwo::parallel
