// The optimal parser of levels 10 to 12: its exact output on small inputs whose cheapest path
// is known, its behaviour with favour-decoding-speed, the limited and fill output modes, and
// round trips over generated inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hc_test_util.h"

namespace {

using namespace kwo::hctest;
using kwo::test::DataKind;

// Compresses with a fresh stream, optionally favouring decoding speed, and an ample or a given
// capacity (limited mode below the bound).
Bytes compress(const Bytes& in, int level, bool favor = false, int capacity = -1) {
  StreamPtr s = newStream();
  if (!s) return {};
  KWOHC_setFavorDecSpeed(s.get(), favor ? 1 : 0);
  if (capacity < 0) capacity = KWO_maxCompressedSize(isize(in));
  Bytes out(static_cast<size_t>(std::max(capacity, 1)));
  const int n = KWOHC_encodeWithStateQuickReset(s.get(), chars(in), chars(out), isize(in), capacity, level);
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

void putLength(Bytes& out, int rest) {
  for (; rest >= 255; rest -= 255) out.push_back(255);
  out.push_back(static_cast<uint8_t>(rest));
}

// A block written by hand: each step is (literal count, match length, offset), taken from the
// input in order, and the block ends with the remaining bytes as literals.
struct Step {
  int literals;
  int length;
  int offset;
};

Bytes block(const Bytes& in, const std::vector<Step>& steps) {
  Bytes out;
  size_t pos = 0;
  auto literals = [&](int n, int ml) {
    out.push_back(static_cast<uint8_t>((std::min(n, 15) << 4) | ml));
    if (n >= 15) putLength(out, n - 15);
    out.insert(out.end(), in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos) + n);
    pos += static_cast<size_t>(n);
  };
  for (const Step& s : steps) {
    literals(s.literals, std::min(s.length - 4, 15));
    out.push_back(static_cast<uint8_t>(s.offset));
    out.push_back(static_cast<uint8_t>(s.offset >> 8));
    if (s.length - 4 >= 15) putLength(out, s.length - 19);
    pos += static_cast<size_t>(s.length);
  }
  literals(static_cast<int>(in.size() - pos), 0);
  return out;
}

struct Vector {
  const char* name;
  Bytes input;
  std::vector<int> levels;
  bool favor;
  Bytes expected;
};

TEST(OptimalParser, WritesTheCheapestPathBytes) {
  const Bytes x16(16, 'x'), x40(40, 'x'), x100(100, 'x');
  const Bytes abc = repeat(ascii("abc"), 8);
  const Bytes text = testText(), run = testRun();
  const Bytes text9 = block(text, {{45, 90, 45}, {41, 523, 176}});
  // 30 distinct bytes twice, then 10 more: one 30-byte match at offset 30, which fast
  // decoding cuts to 18 (and the 12 bytes left over become a second match).
  const Bytes distinct = kwo::test::makeDistinct(40, 9);
  Bytes twice(distinct.begin(), distinct.begin() + 30);
  twice.insert(twice.end(), distinct.begin(), distinct.end());
  // The same with 36 bytes, the longest match that fast decoding still cuts to 18.
  const Bytes distinct46 = kwo::test::makeDistinct(46, 9);
  Bytes twice36(distinct46.begin(), distinct46.begin() + 36);
  twice36.insert(twice36.end(), distinct46.begin(), distinct46.end());
  // At the last position of three pieces of one distinct string: D0..D63, D1..D90, D0..D90.
  // The first match there (64 bytes, D0..D63) is not longer than level 10's sufficient length,
  // so it is priced, and one position later the 90-byte match wins.
  const Bytes d = kwo::test::makeDistinct(400, 11);
  auto piece = [&](size_t from, size_t to) { return Bytes(d.begin() + long(from), d.begin() + long(to)); };
  Bytes priced;
  for (const Bytes& p : {piece(0, 64), piece(300, 310), piece(1, 91), piece(310, 320), piece(0, 91), piece(320, 340)}) {
    priced.insert(priced.end(), p.begin(), p.end());
  }
  // The same at level 11's sufficient length: D0..D127, D1..D200, D0..D200. Level 11 prices
  // the 128-byte match and takes the 200-byte one a position later; level 10 takes it at once.
  const Bytes e = kwo::test::makeDistinct(600, 14);
  auto pieceOfE = [&](size_t from, size_t to) { return Bytes(e.begin() + long(from), e.begin() + long(to)); };
  Bytes priced128;
  for (const Bytes& p : {pieceOfE(0, 128), pieceOfE(500, 510), pieceOfE(1, 201), pieceOfE(510, 520), pieceOfE(0, 201),
                         pieceOfE(520, 540)}) {
    priced128.insert(priced128.end(), p.begin(), p.end());
  }
  // A 4096-byte match: beyond level 12's sufficient length of 4095, so written at once
  // (priced, it would not fit the 4096-position path).
  const Bytes d2 = kwo::test::makeDistinct(4116, 12);
  Bytes longRepeat(d2.begin(), d2.begin() + 4096);
  longRepeat.insert(longRepeat.end(), d2.begin(), d2.end());
  // 19 distinct bytes, 5 more, the 19 again, 12 more. One position into the repeat, its last
  // 18 bytes reach the same end for the same cost (one literal more, no length extension):
  // level 12 searches there and takes the tie; levels 10 and 11 only look for matches that
  // reach further.
  const Bytes d3 = kwo::test::makeDistinct(36, 13);
  Bytes tie(d3.begin(), d3.begin() + 24);
  tie.insert(tie.end(), d3.begin(), d3.begin() + 19);
  tie.insert(tie.end(), d3.begin() + 24, d3.end());
  const std::vector<Vector> vectors = {
      {"16 x", x16, {10, 11, 12}, false, {0x16, 'x', 0x01, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      {"100 x", x100, {10, 11, 12}, false, {0x1F, 'x', 0x01, 0x00, 0x4B, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      {"abc x8", abc, {10, 11, 12}, false, {0x3C, 'a', 'b', 'c', 0x03, 0x00, 0x50, 'b', 'c', 'a', 'b', 'c'}},
      {"40 x", x40, {10, 12}, false, {0x1F, 'x', 0x01, 0x00, 0x0F, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      // Offsets 3 and 6 are closer than 8 bytes: the nearest usable repetition is 9 back.
      {"abc x8, fast decoding", abc, {10, 12}, true,
       {0x96, 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 0x09, 0x00, 0x50, 'b', 'c', 'a', 'b', 'c'}},
      // Offset 2 comes from the repeat step, which ignores the distance rule; 19 to 36 bytes
      // are cut to 18.
      {"40 x, fast decoding", x40, {10}, true,
       {0x2E, 'x', 'x', 0x02, 0x00, 0x0B, 0x14, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      {"40 x, fast decoding", x40, {12}, true,
       {0x2D, 'x', 'x', 0x02, 0x00, 0x0C, 0x13, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      {"30 bytes twice", twice, {10, 11, 12}, false, block(twice, {{30, 30, 30}})},
      {"30 bytes twice, fast decoding", twice, {10, 11}, true, block(twice, {{30, 18, 30}, {0, 12, 30}})},
      {"36 bytes twice, fast decoding", twice36, {10, 11}, true, block(twice36, {{36, 18, 36}, {0, 18, 36}})},
      {"64-byte first match", priced, {10, 11, 12}, false, block(priced, {{74, 63, 73}, {38, 90, 101}})},
      {"128-byte first match", priced128, {11, 12}, false, block(priced128, {{138, 127, 137}, {84, 200, 211}})},
      {"128-byte first match", priced128, {10}, false,
       block(priced128, {{138, 127, 137}, {83, 128, 348}, {0, 73, 211}})},
      {"4096-byte match", longRepeat, {10, 11, 12}, false, block(longRepeat, {{4096, 4096, 4096}})},
      {"19-byte repeat", tie, {10, 11}, false, block(tie, {{24, 19, 24}})},
      {"19-byte repeat", tie, {12}, false, block(tie, {{25, 18, 24}})},
      {"test text", text, {10}, false, block(text, {{45, 90, 45}, {39, 92, 131}, {0, 433, 176}})},
      {"test text", text, {11, 12}, false, text9},
      // Levels 10 and 11 take the 299-byte match unpriced (beyond the sufficient length), and
      // the repeat step's 300 bytes at offset 303 likewise.
      {"test run", run, {10, 11}, false, block(run, {{1, 299, 1}, {3, 300, 303}, {0, 195, 1}})},
      {"test run", run, {12}, false, block(run, {{1, 299, 1}, {4, 494, 1}})},
  };
  for (const auto& v : vectors) {
    for (int level : v.levels) {
      const Bytes got = compress(v.input, level, v.favor);
      EXPECT_EQ(got, v.expected) << v.name << " at level " << level;
      EXPECT_EQ(decode(got, isize(v.input)), v.input) << v.name << " at level " << level;
    }
  }
  ASSERT_EQ(text9.size(), 103u);
  EXPECT_EQ(block(text, {{45, 90, 45}, {39, 92, 131}, {0, 433, 176}}).size(), 105u);
  EXPECT_EQ(block(run, {{1, 299, 1}, {3, 300, 303}, {0, 195, 1}}).size(), 24u);
}

TEST(OptimalParser, ShortInputsAreOneLiteralRun) {
  for (int n = 0; n <= 12; n++) {
    const Bytes in(static_cast<size_t>(n), 'q');
    Bytes expected(static_cast<size_t>(n) + 1, 'q');
    expected[0] = static_cast<uint8_t>(n << 4);
    for (int level : {10, 11, 12}) {
      for (bool favor : {false, true}) {
        EXPECT_EQ(compress(in, level, favor), expected) << n << " bytes at level " << level;
      }
    }
  }
}

TEST(OptimalParser, LimitedOutputIsExactOrNothing) {
  constexpr uint8_t kCanary = 0xA5;
  std::vector<Bytes> inputs = {testText(), testRun()};
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t n : {13u, 300u, 5000u, 70000u}) inputs.push_back(kwo::test::makeData(kind, n, n + 17));
  }
  StreamPtr s = newStream();
  ASSERT_TRUE(s);
  for (const Bytes& in : inputs) {
    for (int level : {10, 11, 12}) {
      const Bytes full = compress(in, level);
      ASSERT_FALSE(full.empty());
      for (int delta : {0, -1}) {
        const int capacity = isize(full) + delta;
        Bytes out(full.size() + 64, kCanary);
        const int n = KWOHC_encodeWithStateQuickReset(s.get(), chars(in), chars(out), isize(in), capacity, level);
        const std::string where = std::to_string(in.size()) + " bytes at level " + std::to_string(level) +
                                  ", capacity " + std::to_string(capacity);
        if (delta == 0) {
          ASSERT_EQ(n, isize(full)) << where;
          EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin())) << where;
          EXPECT_EQ(s->needsFullReset, 0) << where;
        } else {
          EXPECT_EQ(n, 0) << where;
          EXPECT_EQ(s->needsFullReset, 1) << where;
        }
        for (size_t i = static_cast<size_t>(capacity); i < out.size(); i++) {
          ASSERT_EQ(out[i], kCanary) << where << ": byte " << i << " written past the capacity";
        }
      }
    }
  }
}

// Fill mode: the block never exceeds the target and decodes to exactly the consumed prefix.
struct Fill {
  Bytes block;
  int consumed;
};

Fill fill(KWOHC_Stream* state, const Bytes& in, int target, int level) {
  Bytes out(static_cast<size_t>(target) + 64, 0xA5);
  int consumed = isize(in);
  const int n = KWOHC_encodeToFit(state, chars(in), chars(out), &consumed, target, level);
  for (size_t i = static_cast<size_t>(std::max(n, target)); i < out.size(); i++) {
    if (out[i] != 0xA5) return {{}, -1};
  }
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return {out, consumed};
}

TEST(OptimalParser, FillModeOnTheTestTextMatchesTheChainLevels) {
  const Bytes text = testText();
  auto prefix = [&](const Bytes& b, int n) { return Bytes(b.begin(), b.begin() + n); };
  auto literalsOnly = [&](int n) { return block(prefix(text, n), {}); };
  struct Case {
    int target;
    int consumed;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {1, 0, {0x00}},
      {5, 4, literalsOnly(4)},
      {20, 18, literalsOnly(18)},
      {50, 48, literalsOnly(48)},
      {54, 52, literalsOnly(52)},
      {55, 68, block(prefix(text, 68), {{45, 18, 45}})},
      {56, 140, block(prefix(text, 140), {{45, 90, 45}})},
      {60, 144, block(prefix(text, 144), {{45, 90, 45}})},
      {100, 183, block(prefix(text, 183), {{45, 90, 45}})},
  };
  alignas(8) static unsigned char storage[KWOHC_STREAM_STATE_SIZE];
  for (int level : {9, 12}) {
    for (const Case& c : cases) {
      const Fill f = fill(reinterpret_cast<KWOHC_Stream*>(storage), text, c.target, level);
      EXPECT_EQ(f.consumed, c.consumed) << "target " << c.target << " at level " << level;
      EXPECT_EQ(f.block, c.expected) << "target " << c.target << " at level " << level;
    }
  }
}

TEST(OptimalParser, FillModeNeverExceedsTheTarget) {
  alignas(8) static unsigned char storage[KWOHC_STREAM_STATE_SIZE];
  auto* state = reinterpret_cast<KWOHC_Stream*>(storage);
  uint64_t seed = 100;
  for (DataKind kind : kwo::test::allKinds()) {
    const Bytes in = kwo::test::makeData(kind, 20000, seed++);
    for (int level : {10, 11, 12}) {
      const int whole = isize(compress(in, level));
      for (int target : {1, 2, 6, 7, 13, 14, 20, 33, 100, 271, 1000, 4097, whole - 1, whole, whole + 50}) {
        if (target < 1) continue;
        const Fill f = fill(state, in, target, level);
        const std::string where = std::string(kwo::test::kindName(kind)) + " at level " + std::to_string(level) +
                                  ", target " + std::to_string(target);
        ASSERT_GE(f.consumed, 0) << where << ": wrote past the target";
        ASSERT_FALSE(f.block.empty()) << where;
        EXPECT_LE(isize(f.block), target) << where;
        EXPECT_EQ(decode(f.block, isize(in)), Bytes(in.begin(), in.begin() + f.consumed)) << where;
        // Some slack beyond the whole block: the fill checks reserve room for what may follow.
        if (target >= whole + 50) {
          EXPECT_EQ(f.consumed, isize(in)) << where;
        } else if (target < whole) {
          EXPECT_LT(f.consumed, isize(in)) << where;
        }
      }
    }
  }
}

TEST(OptimalParser, RoundTripsGeneratedInputs) {
  // Sizes reach past the 4096-position path span and the 64 KiB window; both settings of the
  // decoding-speed flag must decode, and the flag may only cost ratio, never correctness.
  uint64_t seed = 1;
  for (DataKind kind : kwo::test::allKinds()) {
    for (size_t n : {13u, 14u, 100u, 4200u, 70000u, 200000u}) {
      const Bytes in = kwo::test::makeData(kind, n, seed++);
      for (int level : {10, 11, 12}) {
        for (bool favor : {false, true}) {
          const Bytes c = compress(in, level, favor);
          const std::string where = std::string(kwo::test::kindName(kind)) + " " + std::to_string(n) +
                                    " bytes at level " + std::to_string(level) + (favor ? " (fast decoding)" : "");
          ASSERT_FALSE(c.empty()) << where;
          ASSERT_LE(isize(c), KWO_maxCompressedSize(isize(in))) << where;
          EXPECT_EQ(decode(c, isize(in)), in) << where;
        }
      }
    }
  }
}

bool hasFourEqualBytes(const Bytes& in) {
  for (size_t i = 3; i < in.size(); i++) {
    if (in[i] == in[i - 1] && in[i] == in[i - 2] && in[i] == in[i - 3]) return true;
  }
  return false;
}

TEST(OptimalParser, FastDecodingKeepsMatchesAtLeastEightBack) {
  // Only the repeat step, which starts where four equal bytes are, may still find a closer
  // match; without such runs every offset of the block is 8 or more. Without the flag the same
  // inputs do use closer offsets.
  int checked = 0;
  uint64_t seed = 40;
  for (DataKind kind : {DataKind::Text, DataKind::Period, DataKind::Repetitive}) {
    for (int attempt = 0; attempt < 4; attempt++) {
      const Bytes in = kwo::test::makeData(kind, 30000, seed++);
      if (hasFourEqualBytes(in)) continue;
      for (int level : {10, 11, 12}) {
        const std::string where = std::string(kwo::test::kindName(kind)) + " at level " + std::to_string(level);
        const Bytes fast = compress(in, level, true);
        EXPECT_EQ(decode(fast, isize(in)), in) << where;
        int closest = 65536;
        for (const Seq& q : sequencesOf(fast)) {
          if (q.matchLength > 0) closest = std::min(closest, q.offset);
        }
        EXPECT_GE(closest, 8) << where;
        if (kind != DataKind::Repetitive) {
          int closestPlain = 65536;
          for (const Seq& q : sequencesOf(compress(in, level))) {
            if (q.matchLength > 0) closestPlain = std::min(closestPlain, q.offset);
          }
          EXPECT_LT(closestPlain, 8) << where << " without the flag";
        }
        checked++;
      }
      break;
    }
  }
  EXPECT_EQ(checked, 9);
}

TEST(OptimalParser, FastDecodingWithADictionary) {
  // Searched through the attachment (at most 4096 bytes) and with the dictionary's tables taken
  // over (more): both decode with the dictionary in front and make use of it.
  const Bytes dict = kwo::test::makeData(DataKind::Text, 30000, 77);
  StreamPtr dictStream = newStream();
  ASSERT_TRUE(dictStream);
  KWOHC_setLevel(dictStream.get(), 9);
  KWOHC_setFavorDecSpeed(dictStream.get(), 1);
  ASSERT_EQ(KWOHC_loadDictionary(dictStream.get(), chars(dict), isize(dict)), 30000);
  for (int size : {3000, 4096, 4097, 12000}) {
    const Bytes in(dict.begin() + 1000, dict.begin() + 1000 + size);
    for (int level : {10, 12}) {
      StreamPtr s = newStream();
      KWOHC_resetStreamQuick(s.get(), level);
      KWOHC_setFavorDecSpeed(s.get(), 1);
      KWOHC_attachDictionary(s.get(), dictStream.get());
      Bytes out(static_cast<size_t>(KWO_maxCompressedSize(size)));
      const int n = KWOHC_encodeContinue(s.get(), chars(in), chars(out), size, isize(out));
      const std::string where = std::to_string(size) + " bytes at level " + std::to_string(level);
      ASSERT_GT(n, 0) << where;
      out.resize(static_cast<size_t>(n));
      EXPECT_EQ(decodeWithHistory(out, dict, size), in) << where;
      // The input is a piece of the dictionary: a few long matches.
      EXPECT_LT(n, size / 20) << where;
    }
  }
}

TEST(OptimalParser, HigherLevelsDoNotLoseOnText) {
  // Pricing must pay off: on text the optimal levels beat the deepest chain level.
  const Bytes in = kwo::test::makeData(DataKind::Text, 100000, 5);
  const size_t chain = compress(in, 9).size();
  const size_t l10 = compress(in, 10).size(), l12 = compress(in, 12).size();
  EXPECT_LT(l12, chain);
  EXPECT_LE(l12, l10);
}

}  // namespace
