// Exact output of the hash-chain levels and of dictionary compression on the small inputs
// whose best coding is known: single-byte runs, a short period, the test text T, the run R,
// the fill-mode targets of T and the dictionary D (loaded and attached).
#include <gtest/gtest.h>

#include <vector>

#include "hc_test_util.h"

namespace {

using namespace kwo::hctest;

TEST(HcVectors, ShortInputsAtEveryLevel) {
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {0x00}},
      {"16 x", Bytes(16, 0x78), {0x16, 0x78, 0x01, 0x00, 0x50, 0x78, 0x78, 0x78, 0x78, 0x78}},
      {"100 x", Bytes(100, 0x78), {0x1F, 0x78, 0x01, 0x00, 0x4B, 0x50, 0x78, 0x78, 0x78, 0x78, 0x78}},
      {"abc x8", repeat(ascii("abc"), 8), {0x3C, 0x61, 0x62, 0x63, 0x03, 0x00, 0x50, 0x62, 0x63, 0x61, 0x62, 0x63}},
  };
  for (const auto& c : cases) {
    for (int level = -5; level <= 14; level++) {
      EXPECT_EQ(compressHc(c.input, level), c.expected) << c.name << " level " << level;
    }
  }
}

// The short vectors cannot tell how many candidates a level examines. Generated text has long
// hash chains, so every level's effort shows in its output; size and digest pin the bytes.
TEST(HcVectors, GeneratedTextAtEveryLevel) {
  struct Pinned {
    int level;
    size_t size;
    uint64_t digest;
  };
  const Pinned pinned[] = {
      {3, 8782, 0xC75DF83FC97C82F3ULL},  {4, 8476, 0xB04A99B3AFC8D2F0ULL},  {5, 8229, 0x281277337CD36B04ULL},
      {6, 8134, 0x4CE0BB0EDD3D74EEULL},  {7, 8078, 0xE72E8A51C95E7338ULL},  {8, 8056, 0x2C9B90A522771AA8ULL},
      {9, 8046, 0x9F30354EA1136EA6ULL},  {10, 7899, 0xC50CBCE26277A402ULL}, {11, 7890, 0x121B9BDC4E25CFB9ULL},
      {12, 7890, 0xE4BCB5C78A083AEBULL},
  };
  const Bytes in = kwo::test::makeData(kwo::test::DataKind::Text, 20000, 3);
  for (const Pinned& p : pinned) {
    const Bytes block = compressHc(in, p.level);
    EXPECT_EQ(block.size(), p.size) << "level " << p.level;
    EXPECT_EQ(kwo::test::digestOf(block), p.digest) << "level " << p.level;
  }
}

TEST(HcVectors, InputsBelowThirteenBytesAreOneLiteralRun) {
  for (int n = 1; n <= 12; n++) {
    const Bytes in(static_cast<size_t>(n), 'q');
    Bytes expected(static_cast<size_t>(n) + 1, 'q');
    expected[0] = static_cast<uint8_t>(n << 4);
    for (int level = 1; level <= KWOHC_LEVEL_MAX; level++) EXPECT_EQ(compressHc(in, level), expected) << n;
  }
}

TEST(HcVectors, TestTextAtChainLevels) {
  const Bytes t = testText();
  ASSERT_EQ(t.size(), 704u);
  const std::vector<Seq> low = {{45, 90, 45}, {39, 92, 131}, {0, 433, 176}, {5, 0, 0}};
  const std::vector<Seq> high = {{45, 90, 45}, {41, 523, 176}, {5, 0, 0}};
  for (int level = 1; level <= 9; level++) {
    const Bytes block = compressHc(t, level);
    EXPECT_EQ(block.size(), level <= 2 ? 105u : 103u) << level;
    EXPECT_EQ(sequencesOf(block), level <= 2 ? low : high) << level;
    EXPECT_EQ(decode(block, 704), t);
  }
}

TEST(HcVectors, TestRunAtChainLevels) {
  const Bytes r = testRun();
  ASSERT_EQ(r.size(), 803u);
  const std::vector<Seq> expected = {{1, 299, 1}, {4, 494, 1}, {5, 0, 0}};
  for (int level = 1; level <= 9; level++) {
    const Bytes block = compressHc(r, level);
    EXPECT_EQ(block.size(), 21u) << level;
    EXPECT_EQ(sequencesOf(block), expected) << level;
    EXPECT_EQ(decode(block, 803), r);
  }
}

TEST(HcVectors, LimitedModeAtTheExactSize) {
  const Bytes t = testText();
  StreamPtr s = newStream();
  Bytes out(103);
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 103, 9), 103);
  EXPECT_EQ(out, compressHc(t, 9));
  EXPECT_EQ(s->needsFullReset, 0);
  EXPECT_EQ(KWOHC_encodeWithStateQuickReset(s.get(), chars(t), chars(out), 704, 102, 9), 0);
  EXPECT_EQ(s->needsFullReset, 1);
}

TEST(HcVectors, FillModeTargetsForTestText) {
  const Bytes t = testText();
  struct Case {
    int target;
    int consumed;
    std::vector<Seq> seqs;
  };
  const std::vector<Case> cases = {
      {1, 0, {{0, 0, 0}}},
      {5, 4, {{4, 0, 0}}},
      {20, 18, {{18, 0, 0}}},
      {50, 48, {{48, 0, 0}}},
      {54, 52, {{52, 0, 0}}},
      {55, 68, {{45, 18, 45}, {5, 0, 0}}},
      {56, 140, {{45, 90, 45}, {5, 0, 0}}},
      {60, 144, {{45, 90, 45}, {9, 0, 0}}},
      {100, 183, {{45, 90, 45}, {48, 0, 0}}},
  };
  alignas(8) static KWOHC_Stream state;
  for (const auto& c : cases) {
    Bytes out(static_cast<size_t>(c.target));
    int consumed = 704;
    const int n = KWOHC_encodeToFit(&state, chars(t), chars(out), &consumed, c.target, 9);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(consumed, c.consumed) << c.target;
    EXPECT_EQ(sequencesOf(out), c.seqs) << c.target;
    if (c.target == 1) {
      EXPECT_EQ(out, Bytes{0x00});
    }
    if (c.target == 55) {
      EXPECT_EQ(n, 55);
    }
    EXPECT_EQ(decode(out, consumed), Bytes(t.begin(), t.begin() + consumed)) << c.target;
  }
}

// The 94-byte input: the pack sentence, the fox sentence, then "The end.".
Bytes dictionaryInput() { return concat({ascii(kPack), ascii(kFox), ascii("The end.")}); }

// A target one byte below this input's whole block (40 bytes), where the reserve of the match
// check decides how the block ends: after the first sequence, with 8 last literals.
TEST(HcVectors, FillModeOneByteBelowTheWholeBlock) {
  const Bytes in = kwo::test::makeData(kwo::test::DataKind::Repetitive, 100, 5);
  alignas(8) static KWOHC_Stream state;
  Bytes out(39);
  int consumed = 100;
  const int n = KWOHC_encodeToFit(&state, chars(in), chars(out), &consumed, 39, 3);
  ASSERT_EQ(n, 39);
  out.resize(39);
  EXPECT_EQ(consumed, 58);
  EXPECT_EQ(sequencesOf(out), (std::vector<Seq>{{25, 25, 16}, {8, 0, 0}}));
  EXPECT_EQ(decode(out, 58), Bytes(in.begin(), in.begin() + 58));
}

TEST(HcVectors, DictionaryLoadedIntoTheSameStream) {
  const Bytes d = testDictionary();
  const Bytes in = dictionaryInput();
  ASSERT_EQ(d.size(), 86u);
  const std::vector<Seq> expected = {{0, 41, 41}, {0, 45, 127}, {8, 0, 0}};
  for (int level : {9, 12}) {
    StreamPtr s = newStream();
    KWOHC_setLevel(s.get(), level);
    EXPECT_EQ(KWOHC_loadDictionary(s.get(), chars(d), isize(d)), 86);
    Bytes out(200);
    const int n = KWOHC_encodeContinue(s.get(), chars(in), chars(out), isize(in), 200);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(n, 17) << level;
    EXPECT_EQ(sequencesOf(out), expected) << level;
    EXPECT_EQ(decodeWithHistory(out, d, 200), in);
  }
}

TEST(HcVectors, DictionaryThroughAnAttachedStream) {
  const Bytes d = testDictionary();
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Seq> expected;
    int size;
  };
  // The attached tables are searched as they were loaded: the dictionary's last 4 bytes
  // ("gs. ", found nowhere else in it) are its last position.
  const Case cases[] = {
      {"sentences", dictionaryInput(), {{0, 41, 41}, {0, 45, 127}, {8, 0, 0}}, 17},
      {"last position", concat({ascii("gs. "), ascii("0123456789ab")}), {{0, 4, 4}, {12, 0, 0}}, 16},
  };
  StreamPtr dict = newStream();
  KWOHC_setLevel(dict.get(), 9);
  KWOHC_loadDictionary(dict.get(), chars(d), isize(d));
  for (const Case& c : cases) {
    for (int level : {9, 12}) {
      StreamPtr s = newStream();
      KWOHC_resetStreamQuick(s.get(), level);
      KWOHC_attachDictionary(s.get(), dict.get());
      Bytes out(200);
      const int n = KWOHC_encodeContinue(s.get(), chars(c.in), chars(out), isize(c.in), 200);
      out.resize(static_cast<size_t>(std::max(n, 0)));
      EXPECT_EQ(n, c.size) << c.name << " level " << level;
      EXPECT_EQ(sequencesOf(out), c.expected) << c.name << " level " << level;
      EXPECT_EQ(decodeWithHistory(out, d, 200), c.in) << c.name;
    }
  }
}

// D followed by the bytes 0..255 repeated: searched through the attachment at 4096 bytes, the
// dictionary's tables taken over at 4097.
TEST(HcVectors, AttachedDictionaryBelowAndAboveTheTakeOverSize) {
  const Bytes d = testDictionary();
  StreamPtr dict = newStream();
  KWOHC_setLevel(dict.get(), 9);
  KWOHC_loadDictionary(dict.get(), chars(d), isize(d));
  for (int size : {4096, 4097}) {
    Bytes in = d;
    for (int i = 0; static_cast<int>(in.size()) < size; i++) in.push_back(static_cast<uint8_t>(i));
    StreamPtr s = newStream();
    KWOHC_resetStreamQuick(s.get(), 9);
    KWOHC_attachDictionary(s.get(), dict.get());
    Bytes out(static_cast<size_t>(KWO_maxCompressedSize(size)));
    const int n = KWOHC_encodeContinue(s.get(), chars(in), chars(out), size, isize(out));
    out.resize(static_cast<size_t>(std::max(n, 0)));
    const std::vector<Seq> expected = {{0, 86, 86}, {256, size == 4096 ? 3749 : 3750, 256}, {5, 0, 0}};
    EXPECT_EQ(sequencesOf(out), expected) << size;
    if (size == 4096) {
      EXPECT_EQ(n, 285);
    }
    EXPECT_EQ(decodeWithHistory(out, d, size), in) << size;
  }
}

}  // namespace
