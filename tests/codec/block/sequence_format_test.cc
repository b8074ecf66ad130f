// The sequence format's arithmetic that both compressors share: the last run that fits a room
// is the longest whose cost does not exceed it, and the token's fields read back what the
// writer put there.
#include <gtest/gtest.h>

#include <cstdint>

#include "codec/block/sequence_format.h"

namespace {

using namespace kwo::block;

// Every room from 1 byte past several extension-byte boundaries (15, 15 + 255, ... literals).
TEST(SequenceFormat, LastLiteralsFittingIsTheLongestRunThatFits) {
  for (size_t room = 1; room <= 70000; room++) {
    const size_t run = lastLiteralsFitting(room);
    ASSERT_LE(lastLiteralsCost(run), room) << "room " << room;
    ASSERT_GT(lastLiteralsCost(run + 1), room) << "room " << room;
  }
}

TEST(SequenceFormat, TokenFieldsReadBackTheWrittenLiteralCount) {
  uint8_t out[16];
  for (size_t literals : {size_t(0), size_t(1), size_t(14), size_t(15), size_t(16), size_t(300)}) {
    writeLiteralLength(out, literals);
    const unsigned expected = literals < kRunMask ? static_cast<unsigned>(literals) : kRunMask;
    EXPECT_EQ(tokenLiterals(out[0]), expected) << literals;
    EXPECT_EQ(tokenMatchCode(out[0]), 0u) << literals;
    EXPECT_EQ(tokenMatchCode(static_cast<uint8_t>(out[0] + 9)), 9u) << literals;
  }
}

}  // namespace
