// Linked blocks and dictionaries: blocks compressed one after another with
// KWOHC_encodeContinue, from adjacent memory, from a buffer reused after KWOHC_saveDictionary,
// and from a ring buffer that overwrites old history, through the linked-block harness the fast
// compressor's tests use too (support/linked_blocks.h); the index space renormalised by setting
// the record's fields near the limit; dictionaries loaded into the stream and attached to
// another, below and above the size at which the dictionary's tables are taken over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hc_test_util.h"
#include "support/linked_blocks.h"

namespace {

using namespace kwo::hctest;
using kwo::test::DataKind;

// Text with repeats at every distance, some beyond 64 KB.
Bytes mixedData(size_t n, uint64_t seed) {
  Bytes out;
  kwo::test::Rng rng(seed);
  while (out.size() < n) {
    const DataKind kind = rng.below(3) == 0 ? DataKind::Repetitive : DataKind::Text;
    const Bytes part = kwo::test::makeData(kind, 1000 + rng.below(20000), rng.next());
    out.insert(out.end(), part.begin(), part.end());
  }
  out.resize(n);
  return out;
}

struct Block {
  size_t start;  // position in the original data
  Bytes bytes;
};

// Checks a series of blocks of `data`: decoded one after another with the linked-block decoder
// (after `dict`, when given), and each one alone with the 64 KB before it as a dictionary.
void expectDecodes(const std::vector<Block>& blocks, const Bytes& data, const Bytes& dict = {}) {
  KWO_DecodeStream ds{};
  if (!dict.empty()) KWO_setDecodeHistory(&ds, chars(dict), isize(dict));
  Bytes out(data.size() + 16);
  size_t pos = 0;
  for (const Block& b : blocks) {
    ASSERT_EQ(b.start, pos);
    const int n = KWO_decodeSafeContinue(&ds, chars(b.bytes), chars(out) + pos, isize(b.bytes),
                                         static_cast<int>(out.size() - pos));
    ASSERT_GE(n, 0) << "block at " << b.start;
    pos += static_cast<size_t>(n);
  }
  ASSERT_EQ(pos, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));

  const Bytes full = concat({dict, data});
  for (size_t i = 0; i < blocks.size(); i++) {
    const size_t start = blocks[i].start;
    const size_t stop = i + 1 < blocks.size() ? blocks[i + 1].start : data.size();
    const size_t end = dict.size() + start;
    const size_t histSize = std::min<size_t>(end, 65536);
    const Bytes history(full.begin() + static_cast<ptrdiff_t>(end - histSize),
                        full.begin() + static_cast<ptrdiff_t>(end));
    const Bytes expected(data.begin() + static_cast<ptrdiff_t>(start), data.begin() + static_cast<ptrdiff_t>(stop));
    EXPECT_EQ(decodeWithHistory(blocks[i].bytes, history, isize(expected)), expected) << "block at " << start;
  }
}

Block encodeNext(KWOHC_Stream* s, const uint8_t* src, int size, size_t start) {
  Bytes out(static_cast<size_t>(KWO_maxCompressedSize(size)));
  const int n = KWOHC_encodeContinue(s, reinterpret_cast<const char*>(src), chars(out), size, isize(out));
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return {start, out};
}

const std::vector<int> kBlockSizes = {1, 13, 700, 4096, 5000, 65536, 30000, 70000, 12, 9000};

// The high-compression stream as the linked-block harness drives it.
class HcLinkedEncoder : public kwo::test::LinkedEncoder {
 public:
  explicit HcLinkedEncoder(KWOHC_Stream* s) : s_(s) {}
  Bytes encodeNext(const uint8_t* src, size_t n) override {
    return ::encodeNext(s_, src, static_cast<int>(n), 0).bytes;
  }
  int saveHistory(uint8_t* buffer, int maxSize) override {
    return KWOHC_saveDictionary(s_, reinterpret_cast<char*>(buffer), maxSize);
  }

 private:
  KWOHC_Stream* s_;
};

// Blocks from one buffer, from one reused buffer after saving the history (the frame codec's
// way), and from a ring buffer that wraps over old history (smaller and larger than the
// window), at levels of both parsers: each decodes with no more history than the caller kept.
TEST(HcLinked, BlocksDecodeWithTheirHistoryWhereverTheyWereCompressed) {
  using kwo::test::Placement;
  struct Case {
    kwo::test::Scenario sc;
    size_t total;
    std::vector<int> levels;
  };
  const Case cases[] = {
      {{Placement::Adjacent}, 220000, {3, 9, 11}},
      {{Placement::Moved}, 200000, {4, 9, 10}},
      {{Placement::Ring, 20000}, 300000, {5, 9, 12}},
      {{Placement::Ring, 65536 + 5000}, 300000, {5, 9, 12}},
  };
  uint64_t seed = 1;
  for (const Case& c : cases) {
    const Bytes data = mixedData(c.total, seed++);
    // One buffer and moved blocks take the size list with the sizes that have rules of their
    // own (4096, the window, above it); the rings take small random blocks.
    std::vector<size_t> sizes;
    kwo::test::Rng rng(seed);
    for (size_t pos = 0, i = 0; pos < data.size(); i++) {
      const size_t want = c.sc.placement == Placement::Ring ? 1 + rng.below(6000)
                                                             : static_cast<size_t>(kBlockSizes[i % kBlockSizes.size()]);
      sizes.push_back(std::min(want, data.size() - pos));
      pos += sizes.back();
    }
    for (int level : c.levels) {
      const std::string where = std::string(kwo::test::placementName(c.sc.placement)) + " ring " +
                                std::to_string(c.sc.ringSize) + " level " + std::to_string(level);
      SCOPED_TRACE(where);
      StreamPtr s = newStream();
      KWOHC_resetStreamQuick(s.get(), level);
      HcLinkedEncoder encoder(s.get());
      const kwo::test::Linked linked = kwo::test::compressLinked(encoder, data, sizes, c.sc);
      EXPECT_GT(kwo::test::expectLinkedDecode(linked, data, where), 0) << "no block reached into its history";
    }
  }
}

// A match that starts in the older segment and runs past its end continues into the current
// segment, with the offset taken through the index space.
TEST(HcLinked, MatchRunsFromTheOlderSegmentIntoTheCurrentOne) {
  const Bytes a = kwo::test::makeData(DataKind::Random, 1000, 7);
  Bytes b = kwo::test::makeData(DataKind::Random, 1000, 8);
  // b[500..560) repeats the last 20 bytes of a and the first 40 of b.
  std::copy(a.end() - 20, a.end(), b.begin() + 500);
  std::copy(b.begin(), b.begin() + 40, b.begin() + 520);
  for (int level : {3, 9, 12}) {
    StreamPtr s = newStream();
    KWOHC_resetStreamQuick(s.get(), level);
    const Block first = encodeNext(s.get(), a.data(), 1000, 0);
    const Block second = encodeNext(s.get(), b.data(), 1000, 1000);
    bool found = false;
    size_t pos = 0;
    for (const Seq& q : sequencesOf(second.bytes)) {
      pos += static_cast<size_t>(q.literals);
      if (pos == 500 && q.matchLength >= 60 && q.offset == 520) found = true;
      pos += static_cast<size_t>(q.matchLength);
    }
    EXPECT_TRUE(found) << level;
    expectDecodes({first, second}, concat({a, b}));
  }
}

// Renormalisation: with the index space set just past 2 GB, the next block reloads the last
// 64 KB as a dictionary and the stream continues from a low index.
TEST(HcLinked, IndexSpacePastTwoGigabytesStartsOverFromRecentData) {
  const Bytes data = mixedData(150000, 4);
  for (int level : {9, 11}) {
    StreamPtr s = newStream();
    KWOHC_resetStreamQuick(s.get(), level);
    KWOHC_setFavorDecSpeed(s.get(), 1);
    std::vector<Block> blocks;
    blocks.push_back(encodeNext(s.get(), data.data(), 80000, 0));
    // Move every index up so that the end lies just past 2 GB (table entries fall out of reach).
    const uint32_t end =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(s->inputEnd) - reinterpret_cast<uintptr_t>(s->prefixBase));
    const uint32_t shift = 0x80000000u - end + 1;
    s->prefixBase -= shift;
    s->extDictBase -= shift;
    s->prefixStartIndex += shift;
    s->lowestIndex += shift;
    s->insertCursor += shift;
    blocks.push_back(encodeNext(s.get(), data.data() + 80000, 40000, 80000));
    EXPECT_EQ(s->prefixStartIndex, 65536u);
    EXPECT_EQ(s->favorDecodeSpeed, 0);  // cleared by the reload
    EXPECT_EQ(s->level, level);
    blocks.push_back(encodeNext(s.get(), data.data() + 120000, 30000, 120000));
    expectDecodes(blocks, data);
  }
}

Bytes piecesOf(const Bytes& dict, size_t n, uint64_t seed) {
  kwo::test::Rng rng(seed);
  Bytes out;
  while (out.size() < n) {
    const size_t at = rng.below(dict.size() - 200);
    out.insert(out.end(), dict.begin() + static_cast<ptrdiff_t>(at),
               dict.begin() + static_cast<ptrdiff_t>(at + 20 + rng.below(150)));
    const Bytes noise = kwo::test::makeData(DataKind::Random, rng.below(8), rng.next());
    out.insert(out.end(), noise.begin(), noise.end());
  }
  out.resize(n);
  return out;
}

// Dictionaries loaded into the working stream and attached from another, with first blocks
// below, at and above 4096 bytes, followed by more linked blocks.
TEST(HcLinked, DictionariesLoadedAndAttached) {
  const Bytes dict = mixedData(40000, 5);
  StreamPtr dictStream = newStream();
  KWOHC_setLevel(dictStream.get(), 9);
  ASSERT_EQ(KWOHC_loadDictionary(dictStream.get(), chars(dict), isize(dict)), 40000);
  for (int firstSize : {1000, 4096, 4097, 20000}) {
    const Bytes data = piecesOf(dict, static_cast<size_t>(firstSize) + 70010, static_cast<uint64_t>(firstSize));
    const Bytes alone = compressHc(Bytes(data.begin(), data.begin() + firstSize), 9);
    for (bool attach : {false, true}) {
      for (int level : {6, 9, 12}) {
        StreamPtr s = newStream();
        KWOHC_resetStreamQuick(s.get(), level);
        if (attach) {
          KWOHC_attachDictionary(s.get(), dictStream.get());
        } else {
          KWOHC_loadDictionary(s.get(), chars(dict), isize(dict));
        }
        std::vector<Block> blocks;
        blocks.push_back(encodeNext(s.get(), data.data(), firstSize, 0));
        // The dictionary is used: the first block is well below its size without one.
        EXPECT_LT(blocks[0].bytes.size() * 2, alone.size()) << firstSize << " attach " << attach << " level " << level;
        blocks.push_back(encodeNext(s.get(), data.data() + firstSize, 40000, static_cast<size_t>(firstSize)));
        if (attach && firstSize <= 4096) {
          EXPECT_EQ(s->attachedDictionary, dictStream.get());  // still searched from outside
        }
        blocks.push_back(
            encodeNext(s.get(), data.data() + firstSize + 40000, 30000, static_cast<size_t>(firstSize) + 40000));
        blocks.push_back(
            encodeNext(s.get(), data.data() + firstSize + 70000, 10, static_cast<size_t>(firstSize) + 70000));
        // With 64 KB of its own history the stream no longer consults the attachment.
        EXPECT_EQ(s->attachedDictionary, nullptr);
        expectDecodes(blocks, data, dict);
      }
    }
  }
}

TEST(HcLinked, LoadAndSaveSizes) {
  const Bytes big = mixedData(200000, 6);
  StreamPtr s = newStream();
  KWOHC_setLevel(s.get(), 7);
  KWOHC_setFavorDecSpeed(s.get(), 1);
  EXPECT_EQ(KWOHC_loadDictionary(s.get(), chars(big), 100000), 65536);
  EXPECT_EQ(s->inputEnd, big.data() + 100000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(s->inputEnd) - reinterpret_cast<uintptr_t>(s->prefixBase) - s->prefixStartIndex,
            65536u);
  EXPECT_EQ(s->level, 7);
  EXPECT_EQ(s->favorDecodeSpeed, 0);

  EXPECT_EQ(KWOHC_loadDictionary(s.get(), chars(big), 3), 3);
  EXPECT_EQ(s->insertCursor, s->prefixStartIndex);  // nothing inserted

  Bytes buffer(100000);
  for (size_t total : {size_t{10000}, size_t{200000}}) {
    StreamPtr w = newStream();
    KWOHC_resetStreamQuick(w.get(), 9);
    for (size_t pos = 0; pos < total; pos += 10000) encodeNext(w.get(), big.data() + pos, 10000, pos);
    EXPECT_EQ(KWOHC_saveDictionary(w.get(), chars(buffer), 3), 0);
    StreamPtr w2 = newStream();
    KWOHC_resetStreamQuick(w2.get(), 9);
    for (size_t pos = 0; pos < total; pos += 10000) encodeNext(w2.get(), big.data() + pos, 10000, pos);
    const int saved = KWOHC_saveDictionary(w2.get(), chars(buffer), 100000);
    EXPECT_EQ(saved, total == 10000 ? 10000 : 65536);
    EXPECT_TRUE(
        std::equal(buffer.begin(), buffer.begin() + saved, big.begin() + static_cast<ptrdiff_t>(total) - saved));
  }
}

}  // namespace
