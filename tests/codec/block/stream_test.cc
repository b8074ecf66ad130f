// Linked blocks and dictionaries of the fast compressor.
//
// Most of these tests compress a series of blocks with KWO_encodeFastContinue, then decode
// them the ways a receiver can: one after another with KWO_decodeSafeContinue (into one run of
// memory and into a ring buffer), and each on its own with KWO_decompress_safe_usingDict given
// the bytes before it, once as a prefix and once from elsewhere. The decoders reject any match
// that reaches past the history they were given, so a compressor that followed a slot into
// bytes it no longer has (overwritten, not saved, renormalised wrongly) fails here rather than
// producing a block that merely looks plausible.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "support/linked_blocks.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::Rng;

using kwo::test::chars;
using kwo::test::concat;
using kwo::test::expectDecodesWith;
using kwo::test::expectLinkedDecode;
using kwo::test::Linked;
using kwo::test::LinkedEncoder;
using kwo::test::Placement;
using kwo::test::placementName;
using kwo::test::randomSizes;
using kwo::test::Scenario;
using kwo::test::slice;

struct StreamFree {
  void operator()(KWO_Stream* s) const { KWO_freeStream(s); }
};
using StreamPtr = std::unique_ptr<KWO_Stream, StreamFree>;

StreamPtr newStream() {
  StreamPtr s(KWO_createStream());
  EXPECT_NE(s, nullptr);
  return s;
}

// One KWO_encodeFastContinue call with an ample (or the given) capacity; the block, or empty on 0.
Bytes encodeNext(KWO_Stream* s, const uint8_t* src, size_t n, int capacity = -1, int acceleration = 1) {
  const int bound = KWO_maxCompressedSize(static_cast<int>(n));
  if (capacity < 0) capacity = bound;
  Bytes out(static_cast<size_t>(std::max(capacity, 1)));
  const int r = KWO_encodeFastContinue(s, chars(src), reinterpret_cast<char*>(out.data()), static_cast<int>(n),
                                       capacity, acceleration);
  out.resize(static_cast<size_t>(std::max(r, 0)));
  return out;
}

// ---- Linked-block scenarios --------------------------------------------------------------

// The fast compressor as the linked-block harness drives it.
class FastLinked : public LinkedEncoder {
 public:
  explicit FastLinked(KWO_Stream* s, int acceleration = 1) : s_(s), acceleration_(acceleration) {}
  Bytes encodeNext(const uint8_t* src, size_t n) override { return ::encodeNext(s_, src, n, -1, acceleration_); }
  int saveHistory(uint8_t* buffer, int maxSize) override {
    return KWO_saveDictionary(s_, reinterpret_cast<char*>(buffer), maxSize);
  }

 private:
  KWO_Stream* s_;
  int acceleration_;
};

Linked compressLinked(KWO_Stream* s, const Bytes& data, const std::vector<size_t>& sizes, const Scenario& sc) {
  FastLinked encoder(s, sc.setting);
  return kwo::test::compressLinked(encoder, data, sizes, sc);
}

TEST(StreamLinked, BlocksDecodeWithTheirHistoryWhereverTheyWereCompressed) {
  struct Case {
    Scenario sc;
    size_t total;
    size_t maxBlock;
    bool historyUsable;  // whether compressible data must find matches in the history
  };
  const std::vector<Case> cases = {
      {{Placement::Adjacent}, 400000, 70000, true},
      {{Placement::Adjacent, 0, 65536, 8}, 200000, 20000, true},
      {{Placement::Moved}, 400000, 70000, true},
      {{Placement::Moved, 0, 1000}, 100000, 5000, true},  // a saved history shorter than the window
      // The last 11 bytes of a block are never entered in the table, so a 5-byte saved
      // history holds no slot: every slot of the previous block must be rejected.
      {{Placement::Moved, 0, 5}, 50000, 3000, false},
      {{Placement::Ring, 100000}, 400000, 30000, true},  // the ring is smaller than window + block
      {{Placement::Ring, 20000}, 150000, 7000, true},
      {{Placement::Ring, 200000}, 400000, 60000, true},
  };
  uint64_t seed = 1;
  for (const auto& c : cases) {
    for (DataKind kind : {DataKind::Repetitive, DataKind::Text, DataKind::Random}) {
      const std::string where = std::string(placementName(c.sc.placement)) + " ring " + std::to_string(c.sc.ringSize) +
                                " save " + std::to_string(c.sc.saveSize) + " accel " +
                                std::to_string(c.sc.setting) + " " + kwo::test::kindName(kind);
      SCOPED_TRACE(where);
      Rng rng(seed);
      const Bytes data = kwo::test::makeData(kind, c.total, seed++);
      const auto sizes = randomSizes(rng, c.total, c.maxBlock);
      StreamPtr s = newStream();
      const Linked linked = compressLinked(s.get(), data, sizes, c.sc);
      const int needHistory = expectLinkedDecode(linked, data, where);
      if (kind != DataKind::Random && c.historyUsable) {
        EXPECT_GT(needHistory, 0) << "no block reached into its history";
      }
    }
  }
}

// The ring buffer that wraps over its own history: the third block overwrites most of the
// first, so only the rest of it and the second remain as history. A match into the
// overwritten bytes would be wrong even though the bytes there are a perfect match for the
// input (they are the input now).
TEST(StreamLinked, InputOverwritingItsHistoryKeepsOnlyWhatFollowsIt) {
  Rng rng(5);
  Bytes a(3000), b(3000);
  for (auto& x : a) x = rng.byte();
  for (auto& x : b) x = rng.byte();
  const Bytes c = concat({slice(a, 0, 2000), slice(b, 0, 500)});  // repeats both earlier blocks

  Bytes ring(6000);
  StreamPtr s = newStream();
  std::memcpy(ring.data(), a.data(), a.size());
  ASSERT_FALSE(encodeNext(s.get(), ring.data(), a.size()).empty());
  std::memcpy(ring.data() + 3000, b.data(), b.size());
  ASSERT_FALSE(encodeNext(s.get(), ring.data() + 3000, b.size()).empty());
  std::memcpy(ring.data(), c.data(), c.size());
  const Bytes block = encodeNext(s.get(), ring.data(), c.size());
  ASSERT_FALSE(block.empty());
  // What lies after the input's end is the whole history (decoders are given only that and
  // reject anything reaching further), and the repeat of b is found there.
  const Bytes kept = concat({slice(a, 2500, 500), b});
  expectDecodesWith(block, c, kept.data(), kept.size(), "after the wrap");
  EXPECT_LT(block.size(), c.size()) << "the repeat of the surviving history was not found";
}

TEST(StreamLinked, OverwrittenHistoryWithUnderFourBytesLeftIsDropped) {
  Rng rng(6);
  Bytes a(1000);
  for (auto& x : a) x = rng.byte();
  Bytes buffer = a;
  StreamPtr s = newStream();
  ASSERT_FALSE(encodeNext(s.get(), buffer.data(), buffer.size()).empty());
  // The next input overwrites all but the last 3 bytes with a repeat of the same content.
  const Bytes c = slice(a, 0, 997);
  const Bytes block = encodeNext(s.get(), buffer.data(), c.size());
  Bytes out(c.size());
  ASSERT_EQ(KWO_decodeSafe(chars(block), reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                           static_cast<int>(c.size())),
            static_cast<int>(c.size()))
      << "the block must not reach outside its own input";
  EXPECT_EQ(out, c);
}

// A history of 1 to 3 bytes cannot hold a 4-byte match; away from the input it is dropped,
// else a slot naming its first byte would read past its end.
TEST(StreamLinked, TinyHistoryAwayFromTheInputIsDropped) {
  const Bytes first = {'a', 'b', 'c', 'd'};  // only "abc" is compressed; 'd' lies beyond the history
  StreamPtr s = newStream();
  ASSERT_FALSE(encodeNext(s.get(), first.data(), 3).empty());
  const Bytes input = concat({{'z', 'a', 'b', 'c', 'd'}, kwo::test::makeDistinct(20, 9)});
  const Bytes block = encodeNext(s.get(), input.data(), input.size());
  Bytes out(input.size());
  ASSERT_EQ(KWO_decodeSafe(chars(block), reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                           static_cast<int>(input.size())),
            static_cast<int>(input.size()));
  EXPECT_EQ(out, input);
}

TEST(StreamLinked, FailedBlockStillBecomesTheHistory) {
  const Bytes data = kwo::test::makeData(DataKind::Text, 40000, 3);
  const Bytes a = slice(data, 0, 20000);
  const Bytes b = concat({slice(a, 5000, 10000), slice(data, 20000, 10000)});
  // The size that fits exactly, from an identical stream.
  StreamPtr probe = newStream();
  const Bytes full = encodeNext(probe.get(), a.data(), a.size());
  ASSERT_FALSE(full.empty());

  StreamPtr exact = newStream();
  EXPECT_EQ(encodeNext(exact.get(), a.data(), a.size(), static_cast<int>(full.size())), full);

  StreamPtr s = newStream();
  EXPECT_TRUE(encodeNext(s.get(), a.data(), a.size(), static_cast<int>(full.size()) - 1).empty());
  EXPECT_EQ(s->nextIndex, 20000u);
  EXPECT_EQ(s->history, a.data());
  EXPECT_EQ(s->historySize, 20000u);
  // The receiver gets a stored as it is, and the next block builds on it.
  const Bytes block = encodeNext(s.get(), b.data(), b.size());
  ASSERT_FALSE(block.empty());
  expectDecodesWith(block, b, a.data(), a.size(), "after the failed block");
  Bytes alone(b.size());
  EXPECT_LT(KWO_decodeSafe(chars(block), reinterpret_cast<char*>(alone.data()), static_cast<int>(block.size()),
                           static_cast<int>(b.size())),
            0)
      << "the block does not use the failed block's bytes";
}

// With no history to reach into, a fresh or quickly reset stream gives the one-shot bytes of
// the 32-bit table (inputs above 65546 bytes).
TEST(StreamLinked, WithoutHistoryTheBlockIsTheOneShotBlock) {
  StreamPtr s = newStream();
  for (uint64_t seed = 1; seed <= 3; seed++) {
    const Bytes in = kwo::test::makeData(DataKind::Repetitive, 70000 + 1000 * seed, seed);
    Bytes expected(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(in.size()))));
    expected.resize(static_cast<size_t>(KWO_encodeFast(chars(in), reinterpret_cast<char*>(expected.data()),
                                                       static_cast<int>(in.size()),
                                                       static_cast<int>(expected.size()), 1)));
    EXPECT_EQ(encodeNext(s.get(), in.data(), in.size()), expected) << "seed " << seed;
    KWO_resetStreamQuick(s.get());
  }
}

TEST(StreamLinked, EmptyAndOversizedInputs) {
  StreamPtr s = newStream();
  char dst[4] = {0x55, 0x55, 0x55, 0x55};
  EXPECT_EQ(KWO_encodeFastContinue(s.get(), "", dst, 0, 0, 1), 0);
  EXPECT_EQ(KWO_encodeFastContinue(s.get(), "", dst, 0, 1, 1), 1);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(KWO_encodeFastContinue(s.get(), "abc", dst, -1, 4, 1), 0);
  EXPECT_EQ(KWO_encodeFastContinue(s.get(), "abc", dst, KWO_MAX_INPUT_SIZE + 1, 4, 1), 0);
}

// ---- Renormalisation ---------------------------------------------------------------------

// A stream whose indices start just below the limit must give exactly the blocks of one that
// starts low: renormalising moves every index but keeps every distance.
TEST(StreamRenormalise, BlocksAreThoseOfALowIndexStream) {
  const Bytes data = kwo::test::makeData(DataKind::Repetitive, 300000, 11);
  Rng rng(11);
  const auto sizes = randomSizes(rng, data.size(), 40000);
  for (Placement placement : {Placement::Adjacent, Placement::Moved}) {
    SCOPED_TRACE(placementName(placement));
    Scenario sc;
    sc.placement = placement;
    StreamPtr low = newStream();
    low->nextIndex = 65536;
    StreamPtr high = newStream();
    high->nextIndex = 0x80000000U - 100000;
    const Linked expected = compressLinked(low.get(), data, sizes, sc);
    const Linked got = compressLinked(high.get(), data, sizes, sc);
    ASSERT_EQ(got.blocks.size(), expected.blocks.size());
    for (size_t i = 0; i < got.blocks.size(); i++) EXPECT_EQ(got.blocks[i], expected.blocks[i]) << "block " << i;
    EXPECT_LT(high->nextIndex, 0x80000000U - 100000) << "no renormalisation took place";
    EXPECT_GT(expectLinkedDecode(got, data, placementName(placement)), 0);
  }
}

TEST(StreamRenormalise, TriggersJustAboveTwoToThe31) {
  const Bytes data = kwo::test::makeData(DataKind::Text, 200000, 12);
  StreamPtr s = newStream();
  s->nextIndex = 0x80000000U - 150000;
  ASSERT_FALSE(encodeNext(s.get(), data.data(), 100000).empty());
  // nextIndex + srcSize is exactly 2^31: not yet.
  ASSERT_FALSE(encodeNext(s.get(), data.data() + 100000, 50000).empty());
  EXPECT_EQ(s->nextIndex, 0x80000000U);
  EXPECT_EQ(s->historySize, 150000u);
  // One byte more: the history end gets index 65536 and the history is cut to the window.
  const Bytes last = encodeNext(s.get(), data.data() + 150000, 50000);
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(s->nextIndex, 65536u + 50000u);
  EXPECT_EQ(s->historySize, 65536u + 50000u);
  EXPECT_EQ(s->history, data.data() + 150000 - 65536);
  expectDecodesWith(last, slice(data, 150000, 50000), data.data() + 150000 - 65536, 65536, "renormalised block");
}

TEST(StreamRenormalise, SlotsKeepTheirDistanceOrBecomeZero) {
  StreamPtr s = newStream();
  s->tableMode = KWO_TABLE_INDEX32;
  s->nextIndex = 0x80000000U - 10;
  const uint32_t delta = s->nextIndex - 65536;
  s->positionTable.index32[0] = delta - 1;
  s->positionTable.index32[1] = delta;
  s->positionTable.index32[2] = s->nextIndex - 100;
  const Bytes in(11, 'q');  // under 13 bytes: stored without consulting the table
  ASSERT_FALSE(encodeNext(s.get(), in.data(), in.size()).empty());
  EXPECT_EQ(s->positionTable.index32[0], 0u);
  EXPECT_EQ(s->positionTable.index32[1], 0u);
  EXPECT_EQ(s->positionTable.index32[2], 65536u - 100u);
  EXPECT_EQ(s->nextIndex, 65536u + 11u);
}

// ---- Dictionaries ------------------------------------------------------------------------

// A 32-byte dictionary D and an input that repeats it and then its first 8 bytes: the block is
// one match of 40 bytes at offset 32 (found at the fourth byte, hashed while loading, extended
// back to the first, and running on past the dictionary's end into the input's own first
// bytes, as the decoder will copy it), then 8 new bytes. Loaded into the same stream, attached
// with a small input, attached with a large one, or lying right before the input, the first
// sequence is the same.
class StreamDictionary : public ::testing::Test {
 protected:
  const Bytes dict = kwo::test::makeDistinct(32, 21);
  const Bytes tail = kwo::test::makeDistinct(8, 22);
  const Bytes small = concat({dict, slice(dict, 0, 8), tail});
  const Bytes expectedSmall = concat({{0x0F, 0x20, 0x00, 0x15, 0x80}, tail});
  const Bytes large = concat({small, kwo::test::makeData(DataKind::Random, 5000, 23)});

  // The first sequence: no literals, a match of 40 bytes at offset 32.
  bool startsWithTheDictionaryMatch(const Bytes& block) const {
    return block.size() >= 4 && std::equal(expectedSmall.begin(), expectedSmall.begin() + 4, block.begin());
  }
};

TEST_F(StreamDictionary, MatchesReachIntoTheDictionaryInEveryMode) {
  ASSERT_NE(tail[0], dict[8]);
  for (const Bytes* input : {&small, &large}) {
    const std::string size = std::to_string(input->size()) + " bytes";
    {
      StreamPtr s = newStream();
      ASSERT_EQ(KWO_loadDictionary(s.get(), chars(dict), 32), 32);
      const Bytes block = encodeNext(s.get(), input->data(), input->size());
      if (input == &small) {
        EXPECT_EQ(block, expectedSmall) << "loaded";
      }
      EXPECT_TRUE(startsWithTheDictionaryMatch(block)) << "loaded " << size;
      expectDecodesWith(block, *input, dict.data(), dict.size(), "loaded " + size);
    }
    {
      StreamPtr d = newStream();
      ASSERT_EQ(KWO_loadDictionary(d.get(), chars(dict), 32), 32);
      StreamPtr s = newStream();
      KWO_resetStreamQuick(s.get());
      KWO_attachDictionary(s.get(), d.get());
      const Bytes block = encodeNext(s.get(), input->data(), input->size());
      if (input == &small) {
        EXPECT_EQ(block, expectedSmall) << "attached";
      }
      EXPECT_TRUE(startsWithTheDictionaryMatch(block)) << "attached " << size;
      expectDecodesWith(block, *input, dict.data(), dict.size(), "attached " + size);
      EXPECT_EQ(s->attachedDictionary, nullptr) << "the dictionary serves one block";
      EXPECT_EQ(s->history, input->data());
      EXPECT_EQ(s->historySize, input->size());
    }
    {
      const Bytes joined = concat({dict, *input});
      StreamPtr s = newStream();
      ASSERT_EQ(KWO_loadDictionary(s.get(), chars(joined), 32), 32);
      const Bytes block = encodeNext(s.get(), joined.data() + 32, input->size());
      EXPECT_TRUE(startsWithTheDictionaryMatch(block)) << "prefix " << size;
      expectDecodesWith(block, *input, dict.data(), dict.size(), "prefix " + size);
      EXPECT_EQ(s->history, joined.data()) << "a prefix history grows";
      EXPECT_EQ(s->historySize, 32 + input->size());
    }
  }
}

// An attached dictionary and a loaded one reach the same bytes: over many blocks and sizes
// around the 4096-byte switch, both give the same blocks.
TEST_F(StreamDictionary, AttachedGivesTheBlocksOfLoaded) {
  const Bytes text = kwo::test::makeData(DataKind::Text, 200000, 24);
  const Bytes dictionary = slice(text, 0, 100000);
  StreamPtr d = newStream();
  ASSERT_EQ(KWO_loadDictionary(d.get(), chars(dictionary), static_cast<int>(dictionary.size())), 65536);
  StreamPtr working = newStream();
  size_t pos = 100000;
  for (size_t n : {100, 4095, 4096, 4097, 20000, 13, 12, 70000}) {
    SCOPED_TRACE(n);
    StreamPtr loaded = newStream();
    ASSERT_EQ(KWO_loadDictionary(loaded.get(), chars(dictionary), static_cast<int>(dictionary.size())), 65536);
    const Bytes expected = encodeNext(loaded.get(), text.data() + pos, n);
    KWO_resetStreamQuick(working.get());
    KWO_attachDictionary(working.get(), d.get());
    const uint32_t before = working->nextIndex;
    const Bytes got = encodeNext(working.get(), text.data() + pos, n);
    EXPECT_EQ(got, expected);
    // Above 4096 bytes the dictionary's record was taken over, indices included.
    EXPECT_EQ(working->nextIndex, (n > 4096 ? 65536 : before) + n);
    expectDecodesWith(got, slice(text, pos, n), dictionary.data() + 100000 - 65536, 65536, "attached");
    pos += n % 20000;
  }
}

TEST_F(StreamDictionary, LimitedOutputIsExactOrNothing) {
  StreamPtr probe = newStream();
  KWO_loadDictionary(probe.get(), chars(dict), 32);
  const Bytes full = encodeNext(probe.get(), large.data(), large.size());
  for (int capacity : {static_cast<int>(full.size()), static_cast<int>(full.size()) - 1}) {
    StreamPtr s = newStream();
    KWO_loadDictionary(s.get(), chars(dict), 32);
    const Bytes got = encodeNext(s.get(), large.data(), large.size(), capacity);
    if (capacity == static_cast<int>(full.size())) {
      EXPECT_EQ(got, full);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST(StreamDictionaryLoad, SizeRules) {
  const Bytes data = kwo::test::makeData(DataKind::Text, 100000, 31);
  StreamPtr s = newStream();
  s->historySize = 77;  // loading resets everything first

  EXPECT_EQ(KWO_loadDictionary(s.get(), chars(data), 7), 0);
  EXPECT_EQ(s->tableMode, static_cast<uint32_t>(KWO_TABLE_CLEARED));
  EXPECT_EQ(s->nextIndex, 65536u);
  EXPECT_EQ(s->historySize, 0u);

  auto highestSlot = [&s] {
    uint32_t highest = 0;
    for (uint32_t slot : s->positionTable.index32) highest = std::max(highest, slot);
    return highest;
  };
  EXPECT_EQ(KWO_loadDictionary(s.get(), chars(data), 8), 8);
  EXPECT_EQ(s->tableMode, static_cast<uint32_t>(KWO_TABLE_INDEX32));
  EXPECT_EQ(s->history, data.data());
  EXPECT_EQ(s->historySize, 8u);
  EXPECT_EQ(highestSlot(), 65536u - 8u) << "the one position 8 bytes before the end";

  EXPECT_EQ(KWO_loadDictionary(s.get(), chars(data), 100000), 65536);
  EXPECT_EQ(s->history, data.data() + 100000 - 65536);
  EXPECT_EQ(s->historySize, 65536u);
  EXPECT_EQ(s->nextIndex, 65536u);
  // Every third position up to 8 bytes before the end is in the table, counted back from
  // index 65536 at the end; the last one hashed is 65536 - 8 - (65528 % 3).
  EXPECT_EQ(highestSlot(), 65528u - 65528u % 3u);
}

TEST(StreamDictionaryAttach, EmptyDictionaryAttachesNothingButRaisesTheIndex) {
  StreamPtr d = newStream();
  ASSERT_EQ(KWO_loadDictionary(d.get(), "tiny", 4), 0);
  StreamPtr s = newStream();
  KWO_attachDictionary(s.get(), d.get());
  EXPECT_EQ(s->attachedDictionary, nullptr);
  EXPECT_EQ(s->nextIndex, 65536u);

  StreamPtr real = newStream();
  ASSERT_EQ(KWO_loadDictionary(real.get(), "a dictionary of some length", 27), 27);
  StreamPtr t = newStream();
  t->nextIndex = 300000;
  KWO_attachDictionary(t.get(), real.get());
  EXPECT_EQ(t->attachedDictionary, real.get());
  EXPECT_EQ(t->nextIndex, 300000u) << "a non-zero index stays";
  KWO_attachDictionary(t.get(), nullptr);
  EXPECT_EQ(t->attachedDictionary, nullptr);

  StreamPtr u = newStream();
  KWO_attachDictionary(u.get(), nullptr);
  EXPECT_EQ(u->nextIndex, 0u) << "detaching does not touch the index";
}

// ---- Lifecycle ---------------------------------------------------------------------------

TEST(StreamLifecycle, CreateGivesAZeroStreamAndFreeAcceptsNull) {
  StreamPtr s = newStream();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.get());
  for (size_t i = 0; i < sizeof(KWO_Stream); i++) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(KWO_freeStream(nullptr), 0);
  std::memset(s.get(), 0x6B, sizeof(KWO_Stream));
  KWO_resetStream(s.get());
  for (size_t i = 0; i < sizeof(KWO_Stream); i++) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(StreamLifecycle, QuickResetKeepsTheTableOnlyWhenItsIndicesAreSafe) {
  struct Case {
    uint32_t tableMode;
    uint32_t nextIndex;
    bool kept;
    uint32_t nextIndexAfter;
  };
  const std::vector<Case> cases = {
      {KWO_TABLE_INDEX32, 1000, true, 1000 + 65536},
      {KWO_TABLE_INDEX32, 0x40000000U, true, 0x40000000U + 65536},
      {KWO_TABLE_INDEX32, 0x40000001U, false, 0},
      {KWO_TABLE_INDEX16, 1000, false, 0},
      {KWO_TABLE_CLEARED, 0, true, 0},
      {KWO_TABLE_CLEARED, 65536, true, 2 * 65536},  // as a too-small dictionary leaves it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.tableMode << " index " << c.nextIndex);
    StreamPtr s = newStream();
    StreamPtr other = newStream();
    s->tableMode = c.tableMode;
    s->nextIndex = c.nextIndex;
    s->positionTable.index32[17] = 1234;
    s->history = reinterpret_cast<const uint8_t*>("history");
    s->historySize = 7;
    s->attachedDictionary = other.get();
    KWO_resetStreamQuick(s.get());
    EXPECT_EQ(s->positionTable.index32[17], c.kept ? 1234u : 0u);
    EXPECT_EQ(s->tableMode, c.kept ? c.tableMode : static_cast<uint32_t>(KWO_TABLE_CLEARED));
    EXPECT_EQ(s->nextIndex, c.nextIndexAfter);
    EXPECT_EQ(s->history, nullptr);
    EXPECT_EQ(s->historySize, 0u);
    EXPECT_EQ(s->attachedDictionary, nullptr);
  }
}

// Independent blocks through one stream (reset quickly before each) decode on their own: the
// kept table never leads a block into an earlier one.
TEST(StreamLifecycle, QuickResetBlocksAreIndependent) {
  const Bytes data = kwo::test::makeData(DataKind::Repetitive, 300000, 41);
  StreamPtr s = newStream();
  size_t pos = 0;
  for (size_t n : {50000, 50000, 4000, 100000, 96000}) {
    KWO_resetStreamQuick(s.get());
    const Bytes block = encodeNext(s.get(), data.data() + pos, n);
    Bytes out(n);
    ASSERT_EQ(KWO_decodeSafe(chars(block), reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                             static_cast<int>(n)),
              static_cast<int>(n))
        << "at " << pos;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + static_cast<ptrdiff_t>(pos)));
    pos += n;
  }
}

TEST(StreamSaveDictionary, KeepsTheLastWindowOfTheHistory) {
  const Bytes data = kwo::test::makeData(DataKind::Text, 150000, 51);
  Bytes buffer(65536);
  struct Case {
    size_t history;
    int maxSize;
    int kept;
  };
  const std::vector<Case> cases = {
      {100, 65536, 100}, {100, 40, 40}, {100, 0, 0}, {150000, 65536, 65536}, {150000, 100000, 65536},
      {150000, -1, 65536},  // taken as unsigned: above the window
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.history << " bytes, maxSize " << c.maxSize);
    StreamPtr s = newStream();
    ASSERT_FALSE(encodeNext(s.get(), data.data(), c.history).empty());
    EXPECT_EQ(KWO_saveDictionary(s.get(), reinterpret_cast<char*>(buffer.data()), c.maxSize), c.kept);
    EXPECT_EQ(s->history, buffer.data());
    EXPECT_EQ(s->historySize, static_cast<uint32_t>(c.kept));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.kept, data.begin() + static_cast<ptrdiff_t>(c.history - c.kept)));
  }
}

TEST(StreamSaveDictionary, MayMoveTheHistoryOverItself) {
  Bytes buffer = kwo::test::makeData(DataKind::Text, 100000, 52);
  const Bytes original = buffer;
  StreamPtr s = newStream();
  ASSERT_FALSE(encodeNext(s.get(), buffer.data() + 20000, 80000).empty());
  // The last 65536 bytes start at 34464; moved to the start of the same buffer.
  EXPECT_EQ(KWO_saveDictionary(s.get(), reinterpret_cast<char*>(buffer.data()), 65536), 65536);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 65536, original.begin() + 34464));
}

}  // namespace
