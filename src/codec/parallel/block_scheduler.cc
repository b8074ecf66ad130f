// block_scheduler.cc - the ring of slots and its ordered hand-back.
#include "codec/parallel/block_scheduler.h"

#include "codec/parallel/allocation.h"

namespace kwo::parallel {

BlockScheduler::BlockScheduler(WorkerPool& pool, Work work, void* shared) : pool_(pool), work_(work), shared_(shared) {}

// A worker may still be writing into a slot, so every block in flight is waited for, its result
// ignored, before the buffers are freed.
BlockScheduler::~BlockScheduler() {
  while (count_ != 0) {
    oldest();
    retire();
  }
  release();
}

void BlockScheduler::release() {
  for (BlockSlot& s : slots_) {
    releaseBytes(s.inBuffer);
    releaseBytes(s.outBuffer);
  }
  slots_.clear();
}

// Workers are handed pointers into slots_, so this must not be called while blocks are in flight.
// A failure part-way frees what was made; buffers not reached are still null.
bool BlockScheduler::allocate(unsigned count, size_t inCapacity, size_t outCapacity) {
  release();
  slots_.resize(count);
  for (BlockSlot& s : slots_) {
    s.owner_ = this;
    if (inCapacity != 0) s.inBuffer = static_cast<uint8_t*>(allocateBytes(inCapacity));
    if (outCapacity != 0) s.outBuffer = static_cast<uint8_t*>(allocateBytes(outCapacity));
    if ((inCapacity != 0 && s.inBuffer == nullptr) || (outCapacity != 0 && s.outBuffer == nullptr)) {
      release();
      return false;
    }
    s.inCapacity = inCapacity;
    s.outCapacity = outCapacity;
  }
  head_ = 0;
  count_ = 0;
  return true;
}

BlockSlot* BlockScheduler::vacant() {
  if (count_ == slots_.size()) return nullptr;
  // With 4 slots, head_ 3 and count_ 2, slots 3 and 0 are in flight and the next is (3 + 2) % 4 =
  // 1.
  return &slots_[(head_ + count_) % slots_.size()];
}

void BlockScheduler::submit(BlockSlot* slot) {
  // Cleared before the pool gets the slot: encodeSlot sets only one of outSize and result, and the
  // other would keep the previous block's value.
  slot->done_ = false;
  slot->outSize = 0;
  slot->result = 0;
  ++count_;
  pool_.run(&BlockScheduler::runSlot, slot);
}

void BlockScheduler::runSlot(void* argument, unsigned thread) {
  BlockSlot& slot = *static_cast<BlockSlot*>(argument);
  BlockScheduler& self = *slot.owner_;
  self.work_(self.shared_, thread, slot);
  // Notified under the lock: once the consumer sees the last slot done it may destroy the
  // scheduler, condition variable included, so nothing may touch it after the unlock.
  std::lock_guard<std::mutex> lock(self.mutex_);
  slot.done_ = true;
  self.finished_.notify_all();
}

BlockSlot* BlockScheduler::oldest() {
  if (count_ == 0) return nullptr;
  BlockSlot& s = slots_[head_];
  // Seeing done_ under the mutex also makes the worker's earlier writes to the slot visible here.
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&s] { return s.done_; });
  return &s;
}

bool BlockScheduler::oldestReady() {
  if (count_ == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[head_].done_;
}

// Call only after oldest() has returned the slot: its buffers may be reused by the next submit.
void BlockScheduler::retire() {
  head_ = (head_ + 1) % static_cast<unsigned>(slots_.size());
  --count_;
}

}  // namespace kwo::parallel
