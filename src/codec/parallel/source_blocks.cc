// source_blocks.cc - handing out a source's blocks, reading them and taking them back in order.
#include "codec/parallel/source_blocks.h"

#include <cstring>
#include <new>

#include "codec/frame/compress_context.h"
#include "codec/frame/results.h"

namespace kwo::parallel {
namespace {

using frame::errorResult;
using frame::isErrorResult;

// What a slot's tag says about its input.
constexpr uint32_t kReadHere = 0;    // the caller's thread read it into the slot
constexpr uint32_t kReadThere = 1;   // the worker reads it at the slot's position
constexpr uint32_t kReadFailed = 2;  // its read failed (or, for a known size, came back short)
constexpr uint32_t kPastEnd = 3;     // a source read in order ended before it: nothing in it
constexpr uint32_t kHeldTail = 4;    // the short last block, held back by the context, not made

// Blocks in flight beyond one per worker: one being handed out and one being taken. More only
// cost memory (tried up to 22: no gain), and fresh memory costs a page fault per page.
constexpr unsigned kSpareSlots = 2;

unsigned blocksOf(uint64_t size, size_t blockSize) {
  const uint64_t blocks = size / blockSize + (size % blockSize != 0);
  return blocks > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(blocks);
}

}  // namespace

bool SourceBlocks::start(const SourceJob& job) {
  stop();
  job_ = job;
  WorkerPool& pool = job.workerContexts ? engine_.workerPool(blocksOf(job.size, job.blockSize)) : engine_.orderedPool(true);
  BlockScheduler& scheduler = engine_.scheduler();
  scheduler.bind(pool, &SourceBlocks::readAndMake, this);
  // With no thread every block is made as it is handed out: one slot is all it uses.
  const unsigned wanted = pool.threads() == 0 ? 1 : pool.width() + kSpareSlots;
  if (scheduler.allocateUpTo(wanted, job.blockSize, job.outRoom) == 0) return false;
  if (job.workerContexts) encoders_.setFrame(*job.frame, job.dictionary);
  hasher_ = &engine_.hasher(job.workerContexts ? job.hash : nullptr, true);
  positioned_ = job.workerContexts && pool.threads() > 1;
  if (positioned_ && job.hash != nullptr) {
    if (gateCount_ != scheduler.slots()) {
      gateCount_ = scheduler.slots();
      gates_.reset(new (std::nothrow) std::atomic<uint64_t>[gateCount_]);
      if (gates_ == nullptr) gateCount_ = 0;
    }
    // Every source numbers its blocks from 0 again: a gate left open by the last one would let
    // the hasher past before the read.
    for (unsigned i = 0; i < gateCount_; ++i) gates_[i].store(0, std::memory_order_relaxed);
    if (gates_ == nullptr) positioned_ = false;  // read here, hashed as handed out
  }
  next_ = 0;
  taken_ = 0;
  sequence_ = 0;
  turn_ = 0;
  ended_.store(false, std::memory_order_relaxed);
  holding_ = false;
  stopped_ = false;
  active_ = true;
  return true;
}

long long SourceBlocks::readInTurn(BlockSlot& slot) {
  std::unique_lock<std::mutex> lock(turnMutex_);
  turnPassed_.wait(lock, [this, &slot] { return turn_ == slot.sequence; });
  const bool over = ended_.load(std::memory_order_relaxed);
  lock.unlock();
  const long long got = over ? 0 : job_.read(job_.source, slot.inBuffer, slot.inSize, job_.offset + slot.position);
  lock.lock();
  if (got != static_cast<long long>(slot.inSize)) ended_.store(true, std::memory_order_relaxed);
  turn_ = slot.sequence + 1;
  lock.unlock();
  turnPassed_.notify_all();
  return got;
}

// What a read of a source read in order left in the slot: its real size, and a tag for a
// failed read, an empty block after the end, or a short last block to be held back.
void noteInOrderRead(const SourceJob& job, BlockSlot& slot, long long got) {
  slot.inSize = got > 0 ? static_cast<size_t>(got) : 0;
  if (got < 0) {
    slot.tag = kReadFailed;
  } else if (got == 0) {
    slot.tag = kPastEnd;
  } else if (slot.inSize < job.blockSize && job.workerContexts && job.frame->flushEachUpdate == 0) {
    slot.tag = kHeldTail;
  }
}

void SourceBlocks::readAndMake(void* self, unsigned thread, BlockSlot& slot) {
  SourceBlocks& s = *static_cast<SourceBlocks*>(self);
  const SourceJob& job = s.job_;
  slot.result = 0;
  slot.outSize = 0;
  if (slot.tag == kReadThere) {
    if (job.inOrder) {
      const long long got = s.readInTurn(slot);
      slot.tag = kReadHere;
      noteInOrderRead(job, slot, got);  // the size before the gate opens: the hasher takes it there
      if (s.gates_ != nullptr && job.hash != nullptr) s.hasher_->open(s.gateOf(slot), slot.sequence + 1);
    } else {
      const long long got = job.read(job.source, slot.inBuffer, slot.inSize, job.offset + slot.position);
      // Opened also when the read failed: the bytes are hashed as they stand, and the checksum
      // of a source that failed is never used.
      if (s.gates_ != nullptr && job.hash != nullptr) s.hasher_->open(s.gateOf(slot), slot.sequence + 1);
      if (got != static_cast<long long>(slot.inSize)) slot.tag = kReadFailed;
    }
  }
  if (slot.tag == kReadFailed) {
    slot.result = errorResult(KWOF_ERROR_GENERIC);
  } else if (slot.tag == kPastEnd || slot.tag == kHeldTail) {
    return;
  } else if (job.workerContexts) {
    encodeSlot(&s.encoders_, thread, slot);
  } else {
    const size_t r = frame::encodeUpdate(*job.context, slot.outBuffer, slot.outCapacity, slot.in, slot.inSize);
    if (isErrorResult(r)) {
      slot.result = r;
    } else {
      slot.outSize = r;
    }
  }
}

void SourceBlocks::handOut() {
  BlockScheduler& scheduler = engine_.scheduler();
  while (!stopped_ && next_ < job_.size) {
    if (ended_.load(std::memory_order_relaxed)) {  // a worker's read in order found the end
      stopped_ = true;
      return;
    }
    BlockSlot* slot = scheduler.vacant();
    if (slot == nullptr) return;
    hasher_->waitFor(slot->ticket);  // its last bytes are hashed before it is filled again
    const uint64_t left = job_.size - next_;
    const size_t n = left < job_.blockSize ? static_cast<size_t>(left) : job_.blockSize;
    slot->in = slot->inBuffer;
    slot->inSize = n;
    slot->position = next_;
    slot->sequence = sequence_++;
    slot->ticket = 0;
    if (positioned_) {
      slot->tag = kReadThere;
      if (gates_ != nullptr && job_.hash != nullptr)
        slot->ticket = hasher_->addGated(slot->inBuffer, n, &gateOf(*slot), slot->sequence + 1,
                                         job_.inOrder ? &slot->inSize : nullptr);
    } else if (job_.inOrder) {
      const long long got = job_.read(job_.source, slot->inBuffer, n, job_.offset + next_);
      slot->tag = kReadHere;
      noteInOrderRead(job_, *slot, got);
      if (got != static_cast<long long>(n)) stopped_ = true;  // the end, or a failure
      if (got == 0) return;                                     // nothing left to hand out
      if (got > 0 && job_.workerContexts) slot->ticket = hasher_->add(slot->inBuffer, slot->inSize);
    } else if (job_.read(job_.source, slot->inBuffer, n, job_.offset + next_) != static_cast<long long>(n)) {
      slot->tag = kReadFailed;
      stopped_ = true;  // the block before it was the last one
    } else {
      slot->tag = kReadHere;
      if (job_.workerContexts) slot->ticket = hasher_->add(slot->inBuffer, n);
    }
    next_ += n;
    scheduler.submit(slot);
  }
}

size_t SourceBlocks::take(const uint8_t** bytes, uint64_t* input, uint8_t* tailTo, size_t* tail) {
  BlockScheduler& scheduler = engine_.scheduler();
  *tail = 0;
  while (active_) {
    if (holding_) {
      scheduler.retire();
      holding_ = false;
    }
    handOut();
    BlockSlot* slot = scheduler.oldest();
    if (slot == nullptr) break;
    if (isErrorResult(slot->result)) {
      const size_t failure = slot->result;
      stop();
      *input = taken_;
      return failure;
    }
    if (slot->tag == kPastEnd || slot->tag == kHeldTail) {  // the end of a source read in order
      if (slot->tag == kHeldTail) {
        std::memcpy(tailTo, slot->in, slot->inSize);
        *tail = slot->inSize;
      }
      break;
    }
    taken_ += slot->inSize;
    holding_ = true;
    if (slot->outSize == 0) continue;  // held back by the context (not every update flushed)
    *bytes = slot->outBuffer;
    *input = taken_;
    return slot->outSize;
  }
  stop();
  *input = taken_;
  return 0;
}

void SourceBlocks::stop() {
  if (!active_) return;
  engine_.scheduler().drain();
  hasher_->waitAll();
  engine_.hasher(nullptr, false);
  hasher_ = nullptr;
  holding_ = false;
  active_ = false;
}

}  // namespace kwo::parallel
