// The stream record and its lifecycle: sizes and refusals, level clamping, where windows are
// placed in the index space (and when the tables are cleared), the full reset a failed call
// leads to, and the reach of the search (65535 bytes, not one more).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hc_test_util.h"

namespace {

using namespace kwo::hctest;

uintptr_t endIndex(const KWOHC_Stream* s) {
  return reinterpret_cast<uintptr_t>(s->inputEnd) - reinterpret_cast<uintptr_t>(s->prefixBase);
}

TEST(HcStream, SizesAndRefusals) {
  EXPECT_EQ(KWOHC_streamStateSize(), 262200);
  alignas(8) static uint8_t memory[262200 + 8];
  std::memset(memory, 0xAB, sizeof memory);
  EXPECT_EQ(KWOHC_initStreamInPlace(nullptr, 262200), nullptr);
  EXPECT_EQ(KWOHC_initStreamInPlace(memory, 262199), nullptr);
  EXPECT_EQ(KWOHC_initStreamInPlace(memory + 4, 262200), nullptr);
  KWOHC_Stream* s = KWOHC_initStreamInPlace(memory, 262200);
  ASSERT_EQ(static_cast<void*>(s), static_cast<void*>(memory));
  EXPECT_EQ(s->level, 9);
  EXPECT_EQ(s->hashHeads[0], 0u);
  EXPECT_EQ(s->inputEnd, nullptr);
  EXPECT_EQ(s->attachedDictionary, nullptr);
  // The fields are cleared; the reserved tail is not touched.
  EXPECT_EQ(memory[262191], 0);
  EXPECT_EQ(memory[262192], 0xAB);

  StreamPtr fresh = newStream();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->level, 9);
  EXPECT_EQ(KWOHC_freeStream(nullptr), 0);
}

TEST(HcStream, LevelsAreClamped) {
  StreamPtr s = newStream();
  const std::vector<std::pair<int, int>> cases = {{0, 9}, {-5, 9}, {13, 12}, {100, 12}, {1, 1}, {10, 10}};
  for (auto [given, stored] : cases) {
    KWOHC_setLevel(s.get(), given);
    EXPECT_EQ(s->level, stored) << given;
  }
  KWOHC_setFavorDecSpeed(s.get(), 7);
  EXPECT_EQ(s->favorDecodeSpeed, 1);
  KWOHC_setFavorDecSpeed(s.get(), 0);
  EXPECT_EQ(s->favorDecodeSpeed, 0);
  KWOHC_resetStream(s.get(), 4);
  EXPECT_EQ(s->level, 4);
}

TEST(HcStream, WindowsStartAboveEverythingUsed) {
  StreamPtr s = newStream();
  const Bytes t = testText();
  Bytes out(1000);
  ASSERT_GT(KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 1000, 9), 0);
  EXPECT_EQ(s->prefixStartIndex, 65536u);
  EXPECT_EQ(endIndex(s.get()), 65536u + 704);

  KWOHC_resetStreamQuick(s.get(), 9);
  EXPECT_EQ(s->prefixBase, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->inputEnd), 65536u + 704);
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 1000, 9), 103);
  EXPECT_EQ(s->prefixStartIndex, 2 * 65536u + 704);
}

// A window whose offset would pass 1 GB clears the tables and starts at 65536 again; one at
// exactly 1 GB does not. Either way the block is the one a fresh stream gives.
TEST(HcStream, IndexSpaceAboveOneGigabyteStartsOver) {
  const Bytes t = testText();
  const Bytes expected = compressHc(t, 9);
  for (uint32_t previousEnd : {0x40000000u, 0x40000001u}) {
    StreamPtr s = newStream();
    Bytes out(1000);
    ASSERT_GT(KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 1000, 9), 0);
    KWOHC_resetStreamQuick(s.get(), 9);
    s->inputEnd = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(previousEnd));
    const int n = KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 1000, 9);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + n), expected);
    if (previousEnd > 0x40000000u) {
      EXPECT_EQ(s->prefixStartIndex, 65536u);
      EXPECT_EQ(s->chainDeltas[12345], 0xFFFF);
    } else {
      EXPECT_EQ(s->prefixStartIndex, previousEnd + 65536u);
    }
  }
}

// An empty input given without a buffer still counts as a window: the next one starts above
// everything the tables hold, so nothing of the earlier inputs can be taken.
TEST(HcStream, EmptyInputWithoutBufferKeepsTheIndexSpace) {
  const Bytes a = kwo::test::makeData(kwo::test::DataKind::Text, 20000, 11);
  const Bytes b = kwo::test::makeData(kwo::test::DataKind::Text, 3000, 12);
  StreamPtr s = newStream();
  Bytes out(static_cast<size_t>(KWO_maxCompressedSize(20000)));
  ASSERT_GT(KWOHC_encodeWithStateQuickReset(s.get(), chars(a), chars(out), 20000, isize(out), 9), 0);
  const uintptr_t before = endIndex(s.get());
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), nullptr, chars(out), 0, isize(out), 9), 1);
  const int n = KWOHC_encodeWithStateQuickReset(s.get(), chars(b), chars(out), 3000, isize(out), 9);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), compressHc(b, 9));
  EXPECT_EQ(s->prefixStartIndex, before + 2 * 65536u);
}

TEST(HcStream, QuickResetAfterAFailureIsAFullReset) {
  const Bytes t = testText();
  StreamPtr a = newStream();
  StreamPtr b = newStream();
  Bytes out(1000);
  ASSERT_EQ(KWOHC_encodeWithStateQuickReset(a.get(), chars(t), chars(out), 704, 50, 6), 0);
  ASSERT_EQ(a->needsFullReset, 1);
  ASSERT_GT(KWOHC_encodeWithStateQuickReset(b.get(), chars(t), chars(out), 704, 1000, 6), 0);
  KWOHC_resetStreamQuick(a.get(), 7);
  KWOHC_resetStream(b.get(), 7);
  EXPECT_EQ(std::memcmp(a.get(), b.get(), KWOHC_STREAM_FIELD_BYTES), 0);
  EXPECT_EQ(a->needsFullReset, 0);
}

// Inputs holding a 16-byte random string twice, `distance` apart, with random bytes around.
// Returns the offset of the match that covers the second copy, or 0 when it is literals.
int offsetAtSecondCopy(int distance, int level) {
  Bytes in = kwo::test::makeData(kwo::test::DataKind::Random, static_cast<size_t>(distance) + 200, 42);
  std::copy(in.begin() + 50, in.begin() + 66, in.begin() + 50 + distance);
  const Bytes block = compressHc(in, level);
  EXPECT_EQ(decode(block, isize(in)), in);
  size_t pos = 0;
  for (const Seq& q : sequencesOf(block)) {
    pos += static_cast<size_t>(q.literals);
    if (q.matchLength > 0 && pos <= static_cast<size_t>(50 + distance) &&
        pos + q.matchLength > static_cast<size_t>(58 + distance)) {
      return q.offset;
    }
    pos += static_cast<size_t>(q.matchLength);
  }
  return 0;
}

TEST(HcStream, SearchReachesExactly65535Back) {
  for (int level : {3, 9, 12}) {
    EXPECT_EQ(offsetAtSecondCopy(65535, level), 65535) << level;
    EXPECT_EQ(offsetAtSecondCopy(65536, level), 0) << level;
  }
}

}  // namespace
