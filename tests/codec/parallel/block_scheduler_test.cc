// block_scheduler_test.cc - slots taken back in stream order, and slots held out of the ring by a
// consumer that hands them on (a writer behind) until it retires them.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/parallel/block_scheduler.h"
#include "codec/parallel/worker_pool.h"

namespace {

using kwo::parallel::BlockScheduler;
using kwo::parallel::BlockSlot;
using kwo::parallel::WorkerPool;

// The work: the slot's output tells which block it was.
void echoSequence(void*, unsigned, BlockSlot& slot) { slot.outSize = static_cast<size_t>(slot.sequence); }

BlockSlot* submitNext(BlockScheduler& s, uint64_t sequence) {
  BlockSlot* slot = s.vacant();
  if (slot == nullptr) return nullptr;
  slot->sequence = sequence;
  s.submit(slot);
  return slot;
}

// Held slots stay out of the ring (no vacancy) while the blocks after them are taken back in
// order; retiring frees the oldest held slot first, and a drain frees held slots too.
TEST(BlockScheduler, HeldSlotsStayOutOfTheRingUntilRetiredOldestFirst) {
  WorkerPool pool(2);
  BlockScheduler s(pool, &echoSequence, nullptr);
  ASSERT_TRUE(s.allocate(3, 16, 16));
  BlockSlot* slots[3];
  for (uint64_t i = 0; i < 3; ++i) slots[i] = submitNext(s, i);
  ASSERT_EQ(s.vacant(), nullptr);

  for (unsigned i = 0; i < 2; ++i) {
    BlockSlot* oldest = s.oldest();
    ASSERT_EQ(oldest, slots[i]);
    EXPECT_EQ(oldest->outSize, i);
    s.hold();
    EXPECT_EQ(s.held(), i + 1);
    EXPECT_EQ(s.inFlight(), 2 - i);
    EXPECT_EQ(s.vacant(), nullptr) << "a held slot is not vacant";
  }
  EXPECT_EQ(s.oldest(), slots[2]) << "the oldest not held";

  s.retire();  // the oldest held: block 0's slot
  EXPECT_EQ(s.held(), 1u);
  EXPECT_EQ(s.inFlight(), 1u);
  ASSERT_EQ(s.vacant(), slots[0]);
  submitNext(s, 3);
  EXPECT_EQ(s.oldest(), slots[2]);
  s.hold();
  EXPECT_EQ(s.inFlight(), 1u);
  ASSERT_NE(s.oldest(), nullptr);
  EXPECT_EQ(s.oldest()->outSize, 3u) << "block 3 comes back after the held blocks 1 and 2";

  s.drain();
  EXPECT_EQ(s.held(), 0u);
  EXPECT_EQ(s.inFlight(), 0u);
  EXPECT_EQ(s.oldest(), nullptr);
  for (uint64_t i = 4; i < 7; ++i) EXPECT_NE(submitNext(s, i), nullptr) << "every slot is vacant after a drain";
  EXPECT_EQ(s.vacant(), nullptr);
}

// With nothing held, taking back and retiring are one step, in submission order, however the
// workers finish.
TEST(BlockScheduler, WithoutHeldSlotsBlocksComeBackInSubmissionOrder) {
  WorkerPool pool(3);
  BlockScheduler s(pool, &echoSequence, nullptr);
  ASSERT_TRUE(s.allocate(4, 16, 16));
  uint64_t next = 0;
  for (uint64_t expected = 0; expected < 40; ++expected) {
    while (next < 40 && submitNext(s, next) != nullptr) ++next;
    BlockSlot* oldest = s.oldest();
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(oldest->outSize, expected);
    s.retire();
  }
  EXPECT_EQ(s.inFlight(), 0u);
}

}  // namespace
