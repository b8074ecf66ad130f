// The byte counters the compressors share (codec/bytes.h): forward 8 and 32 bytes a step,
// backward 8 a step (the rest byte by byte, or in one word that may read up to 8 bytes past
// the run). Each is checked against a byte-at-a-time count for every place of the first
// difference around the word boundaries, at every alignment of the sides against each other,
// with the compared run at the edge of its buffer that the count runs towards (so an
// over-read shows under the address sanitizer), and with no difference at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/bytes.h"

namespace {

size_t countForwardByBytes(const uint8_t* p, const uint8_t* m, const uint8_t* limit) {
  size_t k = 0;
  while (p + k < limit && p[k] == m[k]) k++;
  return k;
}

// Every length up to 80 and every first difference below it (or none), at every alignment
// of the two sides against each other. Each side is a buffer of its own: for a forward count
// the run ends where its buffer ends, for a backward count it starts where its buffer starts
// (the spare bytes that shift the alignment lie on the other end). `ahead` bytes follow the
// run on each side, different on the two, for a backward count that may read past the run.
enum class Edge { RunEndsBuffer, RunStartsBuffer };

template <typename Check>
void forEveryLayout(Edge edge, size_t ahead, Check check) {
  for (size_t length = 0; length <= 80; length++) {
    for (size_t differAt = 0; differAt <= length; differAt++) {  // == length: no difference
      for (size_t align = 0; align < 8; align++) {
        std::vector<uint8_t> a(align + length + ahead), b(8 - align + length + ahead);
        uint8_t* const pa = edge == Edge::RunEndsBuffer ? a.data() + align : a.data();
        uint8_t* const pb = edge == Edge::RunEndsBuffer ? b.data() + (8 - align) : b.data();
        for (size_t i = 0; i < length; i++) pa[i] = pb[i] = static_cast<uint8_t>(i * 37 + 11);
        for (size_t i = length; i < length + ahead; i++) {
          pa[i] = 0xAA;
          pb[i] = 0x55;
        }
        if (differAt < length) pb[differAt] ^= 0x40;
        check(pa, pb, length, differAt);
      }
    }
  }
}

TEST(ByteCounts, ForwardCountsStopAtTheFirstDifferenceOrTheLimit) {
  forEveryLayout(Edge::RunEndsBuffer, 0, [](const uint8_t* p, const uint8_t* m, size_t length, size_t differAt) {
    const size_t expected = countForwardByBytes(p, m, p + length);
    ASSERT_EQ(expected, differAt);
    ASSERT_EQ(kwo::bytes::countEqual<false>(p, m, p + length), expected) << "length " << length;
    ASSERT_EQ(kwo::bytes::countEqual<true>(p, m, p + length), expected) << "length " << length;
  });
}

// Both forms of the backward count: the byte loop below 8 bytes, and the one word that may
// read up to 8 bytes past the run (there the two sides differ, so a byte counted from past the
// run would end the count early).
template <bool kReadsAhead>
void checkBackwardCount() {
  forEveryLayout(Edge::RunStartsBuffer, kReadsAhead ? 8 : 0,
                 [](const uint8_t* p, const uint8_t* m, size_t length, size_t differAt) {
    // Counted back from the run's end: a difference at differAt leaves length - differAt - 1
    // equal bytes after it.
    const size_t expected = differAt < length ? length - differAt - 1 : length;
    ASSERT_EQ(kwo::bytes::countEqualBackward<kReadsAhead>(p + length, m + length, length), expected)
        << "length " << length;
    // A smaller room is never exceeded.
    if (length > 0) {
      const size_t room = length - 1;
      ASSERT_EQ(kwo::bytes::countEqualBackward<kReadsAhead>(p + length, m + length, room),
                expected < room ? expected : room);
    }
  });
}

TEST(ByteCounts, BackwardCountStopsAtTheLastDifferenceOrTheRoom) { checkBackwardCount<false>(); }

TEST(ByteCounts, BackwardCountReadingAheadStopsAtTheLastDifferenceOrTheRoom) { checkBackwardCount<true>(); }

}  // namespace
