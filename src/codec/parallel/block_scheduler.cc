// block_scheduler.cc - the ring of slots and its ordered hand-back.
#include "codec/parallel/block_scheduler.h"

#include "codec/parallel/allocation.h"

namespace kwo::parallel {

// Turns a ring of slots into an ordered queue: head_ is the oldest slot, the first held_ from
// there are held, the rest up to count_ are in flight, and the next one is vacant. These three
// indices are changed without the lock, so one thread must make all the calls. Workers report back
// through done_, set under mutex_ and signalled on finished_. A block goes through vacant, submit,
// oldest and retire, with hold in between when another thread still needs the slot.
BlockScheduler::BlockScheduler(WorkerPool& pool, Work work, void* shared) : pool_(&pool), work_(work), shared_(shared) {}

BlockScheduler::~BlockScheduler() {
  drain();
  release();
}

// Held slots go first, since retire() gives up a held slot before one in flight; after that, each
// slot retired is the one oldest() has just waited for.
void BlockScheduler::drain() {
  while (held_ != 0) retire();
  while (count_ != 0) {
    oldest();
    retire();
  }
}

void BlockScheduler::waitDone() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (unsigned i = held_; i < count_; ++i) {
    BlockSlot& s = slots_[(head_ + i) % slots_.size()];
    finished_.wait(lock, [&s] { return s.done_; });
  }
}

void BlockScheduler::bind(WorkerPool& pool, Work work, void* shared) {
  drain();
  pool_ = &pool;
  work_ = work;
  shared_ = shared;
}

void BlockScheduler::release() {
  for (BlockSlot& s : slots_) {
    releaseBytes(s.inBuffer);
    releaseBytes(s.outBuffer);
  }
  slots_.clear();
}

namespace {

// A buffer of at least `wanted` bytes in place of the one at `buffer` (kept when large enough);
// false when memory is short.
bool fit(uint8_t*& buffer, size_t& capacity, size_t wanted, bool largePages) {
  if (wanted == 0 || (buffer != nullptr && capacity >= wanted)) return true;
  releaseBytes(buffer);
  // Zeroed before allocating, so a failure leaves a null buffer with capacity 0.
  capacity = 0;
  buffer = static_cast<uint8_t*>(allocateBytes(wanted, largePages));
  if (buffer == nullptr) return false;
  capacity = wanted;
  return true;
}

}  // namespace

bool BlockScheduler::allocate(unsigned count, size_t inCapacity, size_t outCapacity) {
  drain();
  // A slot has no destructor that frees its buffers, so those cut off by the resize are released
  // here.
  for (size_t i = count; i < slots_.size(); ++i) {
    releaseBytes(slots_[i].inBuffer);
    releaseBytes(slots_[i].outBuffer);
  }
  slots_.resize(count);
  for (BlockSlot& s : slots_) {
    s.owner_ = this;
    s.ticket = 0;
    if (!fit(s.inBuffer, s.inCapacity, inCapacity, largePages_) ||
        !fit(s.outBuffer, s.outCapacity, outCapacity, largePages_)) {
      release();
      return false;
    }
  }
  head_ = 0;
  count_ = 0;
  held_ = 0;
  return true;
}

unsigned BlockScheduler::allocateUpTo(unsigned count, size_t inCapacity, size_t outCapacity) {
  // A count of 5 tries 5, 2 and 1 slots, then 0 ends the loop.
  for (; count != 0; count /= 2) {
    if (allocate(count, inCapacity, outCapacity)) return count;
  }
  return 0;
}

BlockSlot* BlockScheduler::vacant() {
  if (count_ == slots_.size()) return nullptr;
  // With 4 slots, head_ 3 and count_ 2, this is slot (3 + 2) % 4 = 1.
  return &slots_[(head_ + count_) % slots_.size()];
}

// The slot must be the one vacant() gave, because raising count_ is what puts it in the ring.
// done_ is cleared before the pool gets the slot; otherwise oldest() could return on the previous
// block's flag.
void BlockScheduler::submit(BlockSlot* slot) {
  slot->done_ = false;
  slot->outSize = 0;
  slot->result = 0;
  ++count_;
  pool_->run(&BlockScheduler::runSlot, slot);
}

void BlockScheduler::submitHere(BlockSlot* slot) {
  slot->outSize = 0;
  slot->result = 0;
  ++count_;
  work_(shared_, 0, *slot);
  slot->done_ = true;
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
  if (count_ == held_) return nullptr;
  BlockSlot& s = slots_[(head_ + held_) % slots_.size()];
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate covers a block finished before the wait began, and wake-ups meant for other
  // slots.
  finished_.wait(lock, [&s] { return s.done_; });
  return &s;
}

bool BlockScheduler::oldestReady() {
  if (count_ == held_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return slots_[(head_ + held_) % slots_.size()].done_;
}

void BlockScheduler::hold() { ++held_; }

void BlockScheduler::retire() {
  head_ = (head_ + 1) % static_cast<unsigned>(slots_.size());
  --count_;
  // With count_ 5 and held_ 2, retiring gives 4 and 1, so the 3 in flight stay 3.
  if (held_ != 0) --held_;
}

}  // namespace kwo::parallel
