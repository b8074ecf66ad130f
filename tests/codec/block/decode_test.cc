// decode_test.cc - the bounds-checked block decoder against hand-made blocks.
//
// Blocks are written by a tiny encoder in this file (literals, matches, last literals), so each
// case says exactly which sequence it exercises, and decoded results are compared with the
// byte-by-byte reference decoder of support/reference_block.h. Output
// buffers are std::vectors of exactly the capacity passed, so a sanitizer build catches any
// write or read outside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "support/reference_block.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::referenceDecode;
using kwo::test::Rng;

Bytes fromString(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes blocks sequence by sequence, with whatever offsets and lengths it is told.
class BlockWriter {
 public:
  BlockWriter& seq(const Bytes& literals, unsigned offset, size_t matchLength) {
    const size_t m = matchLength - 4;
    token(literals.size(), m);
    out_.insert(out_.end(), literals.begin(), literals.end());
    out_.push_back(static_cast<uint8_t>(offset));
    out_.push_back(static_cast<uint8_t>(offset >> 8));
    if (m >= 15) extension(m - 15);
    return *this;
  }
  BlockWriter& last(const Bytes& literals) {
    token(literals.size(), 0);
    out_.insert(out_.end(), literals.begin(), literals.end());
    return *this;
  }
  const Bytes& bytes() const { return out_; }

 private:
  void token(size_t literalCount, size_t m) {
    out_.push_back(static_cast<uint8_t>((std::min<size_t>(literalCount, 15) << 4) | std::min<size_t>(m, 15)));
    if (literalCount >= 15) extension(literalCount - 15);
  }
  void extension(size_t rest) {
    for (; rest >= 255; rest -= 255) out_.push_back(255);
    out_.push_back(static_cast<uint8_t>(rest));
  }
  Bytes out_;
};

int decodeSafe(const Bytes& block, Bytes& out) {
  return KWO_decodeSafe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                        static_cast<int>(block.size()), static_cast<int>(out.size()));
}

// Decodes into a fresh buffer of exactly `capacity` bytes; returns the result and the output.
std::pair<int, Bytes> decodeInto(const Bytes& block, size_t capacity) {
  Bytes out(capacity);
  const int r = decodeSafe(block, out);
  out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return {r, out};
}

// Decodes with a dictionary placed right before the output (a prefix) in one exact buffer.
std::pair<int, Bytes> decodeWithPrefix(const Bytes& block, const Bytes& dict, size_t capacity) {
  Bytes buffer(dict.size() + capacity);
  std::copy(dict.begin(), dict.end(), buffer.begin());
  char* dst = reinterpret_cast<char*>(buffer.data()) + dict.size();
  const int r = KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(block.data()), dst,
                                              static_cast<int>(block.size()), static_cast<int>(capacity),
                                              dst - dict.size(), static_cast<int>(dict.size()));
  EXPECT_TRUE(std::equal(dict.begin(), dict.end(), buffer.begin())) << "the prefix was written to";
  Bytes out(buffer.begin() + dict.size(), buffer.begin() + dict.size() + (r > 0 ? r : 0));
  return {r, out};
}

// Decodes with the dictionary in its own allocation (external history).
std::pair<int, Bytes> decodeWithExternal(const Bytes& block, const Bytes& dict, size_t capacity) {
  Bytes out(capacity);
  const int r = KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(block.data()),
                                              reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                                              static_cast<int>(capacity), reinterpret_cast<const char*>(dict.data()),
                                              static_cast<int>(dict.size()));
  out.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return {r, out};
}

int decodePartial(const Bytes& block, size_t target, size_t capacity, Bytes* decoded = nullptr) {
  Bytes out(capacity);
  const int r = KWO_decodeSafePartial(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(block.size()), static_cast<int>(target),
                                      static_cast<int>(capacity));
  if (decoded) *decoded = Bytes(out.begin(), out.begin() + (r > 0 ? r : 0));
  return r;
}

Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

Bytes distinct(size_t n, uint8_t first = 'A') {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(first + i * 7 % 61);
  return b;
}

// The block 16 x 01 00 50 x x x x x: one literal, a match of 10 at offset 1, five literals.
const Bytes kSixteenX = {0x16, 'x', 0x01, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'};

// ---- Random valid blocks ------------------------------------------------------------------

struct Sample {
  Bytes block;
  Bytes decoded;
};

// A block that obeys the end-of-block rules, with matches that may reach into `history`
// (at most 65535 bytes back). Lengths and offsets are skewed towards the cases that take
// different paths: short and long runs, offsets 1-16, the farthest reachable offset.
Sample randomBlock(Rng& rng, const Bytes& history, size_t target) {
  BlockWriter w;
  Bytes all = history;
  const size_t start = history.size();
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>('a' + rng.below(rng.below(4) == 0 ? 26 : 4));
    return b;
  };
  while (all.size() - start < target) {
    size_t literals;
    const uint64_t pick = rng.below(100);
    if (pick < 45) literals = rng.below(4);
    else if (pick < 80) literals = 4 + rng.below(11);
    else if (pick < 95) literals = 15 + rng.below(40);
    else literals = 55 + rng.below(600);
    if (all.empty() && literals == 0) literals = 1;
    const Bytes lits = randomBytes(literals);
    all.insert(all.end(), lits.begin(), lits.end());
    const size_t reach = std::min<size_t>(all.size(), 65535);
    size_t offset;
    const uint64_t o = rng.below(100);
    if (o < 35) offset = 1 + rng.below(std::min<size_t>(reach, 16));
    else if (o < 65) offset = 1 + rng.below(std::min<size_t>(reach, 300));
    else if (o < 85) offset = 1 + rng.below(reach);
    else offset = reach;
    size_t length;
    const uint64_t l = rng.below(100);
    if (l < 60) length = 4 + rng.below(15);
    else if (l < 90) length = 19 + rng.below(50);
    else length = 69 + rng.below(2000);
    for (size_t i = 0; i < length; i++) all.push_back(all[all.size() - offset]);
    w.seq(lits, static_cast<unsigned>(offset), length);
  }
  const Bytes tail = randomBytes(12 + rng.below(30));
  all.insert(all.end(), tail.begin(), tail.end());
  w.last(tail);
  return {w.bytes(), Bytes(all.begin() + start, all.end())};
}

// ---- Edge cases of the format -------------------------------------------------------------

TEST(Decode, SmallBlocksAtTheirCapacities) {
  struct Case {
    const char* what;
    Bytes block;
    size_t capacity;
    int result;  // exact value expected, or kNegative for any fault
    Bytes output;
  };
  constexpr int kNegative = -1000;
  const Case cases[] = {
      {"empty block at capacity 0", {0x00}, 0, 0, {}},
      {"empty block at capacity 1", {0x00}, 1, 0, {}},
      {"empty block at capacity 100", {0x00}, 100, 0, {}},
      {"one literal at capacity 0", {0x10, 'a'}, 0, -1, {}},
      {"token 01 at capacity 0", {0x01}, 0, -1, {}},
      {"one literal", {0x10, 'a'}, 1, 1, {'a'}},
      {"16 x at capacity 16", kSixteenX, 16, 16, repeat('x', 16)},
      {"16 x at capacity 17", kSixteenX, 17, 16, repeat('x', 16)},
      {"16 x at capacity 63", kSixteenX, 63, 16, repeat('x', 16)},
      {"16 x at capacity 64", kSixteenX, 64, 16, repeat('x', 16)},
      {"16 x at capacity 200", kSixteenX, 200, 16, repeat('x', 16)},
      {"16 x at capacity 15", kSixteenX, 15, kNegative, {}},
      {"15 literals", BlockWriter().last(distinct(15)).bytes(), 15, 15, distinct(15)},
      {"270 literals", BlockWriter().last(distinct(270)).bytes(), 270, 270, distinct(270)},
      {"270 literals, capacity 269", BlockWriter().last(distinct(270)).bytes(), 269, kNegative, {}},
      {"last literals end one byte early", {0x50, 'a', 'b', 'c', 'd', 'e', 'f'}, 100, kNegative, {}},
      {"last literals run one byte late", {0x50, 'a', 'b', 'c', 'd'}, 100, kNegative, {}},
      {"long last literals end early", [] { Bytes b = BlockWriter().last(distinct(100)).bytes(); b.push_back(0); return b; }(),
       300, kNegative, {}},
      {"long last literals run late", [] { Bytes b = BlockWriter().last(distinct(100)).bytes(); b.pop_back(); return b; }(),
       300, kNegative, {}},
      {"literal extension at the input end", {0xF0, 0xFF, 0xFF}, 100, kNegative, {}},
      {"match extension at the input end",
       [] { Bytes b = {0x1F, 'a', 0x01, 0x00, 0xFF, 0xFF, 0xFF}; return b; }(), 100, kNegative, {}},
      {"offset one before dst", BlockWriter().seq({}, 1, 4).last(distinct(8)).bytes(), 100, kNegative, {}},
      {"offset 0 in the careful phase", BlockWriter().seq(distinct(4), 0, 4).last(distinct(8)).bytes(), 16,
       kNegative, {}},
      {"offset 0 in the fast phase", BlockWriter().seq(distinct(4), 0, 4).last(distinct(100)).bytes(), 108,
       kNegative, {}},
      {"long offset-0 match in the fast phase", BlockWriter().seq(distinct(4), 0, 40).last(distinct(100)).bytes(),
       144, kNegative, {}},
      {"match into the last 5 bytes at the exact capacity",
       BlockWriter().seq(distinct(4), 4, 19).last(distinct(4)).bytes(), 27, kNegative, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [r, out] = decodeInto(c.block, c.capacity);
    if (c.result == kNegative) {
      EXPECT_LT(r, 0);
    } else {
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(out, c.output);
    }
  }
}

TEST(Decode, NullOrEmptySourceIsRejected) {
  char out[64];
  EXPECT_EQ(KWO_decodeSafe(nullptr, out, 1, sizeof out), -1);
  EXPECT_EQ(KWO_decodeSafe(nullptr, out, 0, 0), -1);
  const char zero = 0;
  EXPECT_EQ(KWO_decodeSafe(&zero, out, 0, sizeof out), -1);
  EXPECT_EQ(KWO_decodeSafe(&zero, out, 0, 0), -1);
  EXPECT_EQ(KWO_decompress_safe_usingDict(nullptr, out, 1, sizeof out, out, 0), -1);
  EXPECT_EQ(KWO_decodeSafePartial(nullptr, out, 1, 10, sizeof out), -1);
  EXPECT_EQ(KWO_decodeSafePartial(&zero, out, 0, 10, sizeof out), -1);
  EXPECT_EQ(KWO_decodeSafePartial(&zero, out, 1, 0, sizeof out), 0) << "nothing asked for, nothing decoded";
}

TEST(Decode, FaultReportsTheInputConsumed) {
  // The match at offset 2 reaches one byte before dst once the literal is out: the fault is
  // found after token, literal and offset, so 4 input bytes were consumed.
  const Bytes block = BlockWriter().seq({'a'}, 2, 4).last(distinct(8)).bytes();
  EXPECT_EQ(decodeInto(block, 13).first, -1 - 4);
}

// Every overlapping match must repeat the last `offset` bytes exactly as a byte-by-byte copy.
// The capacities and last-literal counts put the match in the careful phase (small capacity,
// with and without the shortcut), near the output end, and in the fast phase.
TEST(Decode, OverlappingMatchesFollowTheByteRule) {
  const unsigned offsets[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17};
  const size_t lastCounts[] = {5, 12, 20, 80};
  for (unsigned offset : offsets) {
    for (size_t length = 4; length <= 40; length++) {
      for (size_t lastCount : lastCounts) {
        // A valid block starts its last match at least 12 bytes before the end.
        const size_t last = std::max(lastCount, 12 - std::min<size_t>(length, 12));
        for (size_t slack : {size_t{0}, size_t{1}, size_t{70}}) {
          const Bytes block = BlockWriter().seq(distinct(offset + 3), offset, length).last(distinct(last, 'a')).bytes();
          const auto expected = referenceDecode(block);
          ASSERT_TRUE(expected.has_value());
          SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length) + " last " +
                       std::to_string(last) + " slack " + std::to_string(slack));
          const auto [r, out] = decodeInto(block, expected->size() + slack);
          ASSERT_EQ(r, static_cast<int>(expected->size()));
          ASSERT_EQ(out, *expected);
        }
      }
    }
  }
}

TEST(Decode, MatchIntoTheLastFiveBytesIsRejected) {
  // A match of 8 after 4 literals, then 5 literals: 17 bytes. A capacity of 16 leaves the
  // match ending inside the last 5 bytes, one of 17 fits it exactly.
  const Bytes block = BlockWriter().seq(distinct(4), 4, 8).last(distinct(5)).bytes();
  EXPECT_EQ(decodeInto(block, 17).first, 17);
  EXPECT_LT(decodeInto(block, 16).first, 0);
  // The same rule for a match that starts in a dictionary: 19 bytes of "PQRS" repeated, then
  // 5 last literals fit 24 bytes; with 4 last literals the match ends inside the last 5 bytes
  // of an exact capacity of 23 (the length byte of 19 keeps the input long enough).
  const Bytes dict = fromString("PQRS");
  const Bytes fits = BlockWriter().seq({}, 4, 19).last(distinct(5)).bytes();
  EXPECT_EQ(decodeWithExternal(fits, dict, 24).first, 24);
  EXPECT_EQ(decodeWithPrefix(fits, dict, 24).first, 24);
  const Bytes tooLate = BlockWriter().seq({}, 4, 19).last(distinct(4)).bytes();
  EXPECT_LT(decodeWithExternal(tooLate, dict, 23).first, 0);
  EXPECT_LT(decodeWithPrefix(tooLate, dict, 23).first, 0);
}

// ---- History ------------------------------------------------------------------------------

TEST(DecodeHistory, OffsetOneBeforeDst) {
  const Bytes block = BlockWriter().seq({}, 1, 4).last(distinct(8)).bytes();
  const Bytes dict = {'q'};
  Bytes expected = repeat('q', 4);
  const Bytes tail = distinct(8);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_LT(decodeInto(block, 100).first, 0) << "no dictionary";
  for (size_t capacity : {size_t{12}, size_t{100}}) {
    SCOPED_TRACE(capacity);
    const auto prefix = decodeWithPrefix(block, dict, capacity);
    EXPECT_EQ(prefix.first, 12);
    EXPECT_EQ(prefix.second, expected);
    const auto external = decodeWithExternal(block, dict, capacity);
    EXPECT_EQ(external.first, 12);
    EXPECT_EQ(external.second, expected);
  }
  // Two bytes back with one byte of dictionary is still too far.
  const Bytes tooFar = BlockWriter().seq({}, 2, 4).last(distinct(8)).bytes();
  EXPECT_LT(decodeWithPrefix(tooFar, dict, 100).first, 0);
  EXPECT_LT(decodeWithExternal(tooFar, dict, 100).first, 0);
}

TEST(DecodeHistory, ExternalMatchContinuesIntoTheOutput) {
  const Bytes dict = fromString("PQRS");
  // At the first output byte, offset 3 and length 10: QRS from the dictionary, then the output
  // repeats itself. A second match starts inside the dictionary after some literals.
  const Bytes block =
      BlockWriter().seq({}, 3, 10).seq(fromString("ab"), 14, 20).last(distinct(70)).bytes();
  const auto expected = referenceDecode(block, dict);
  ASSERT_TRUE(expected.has_value());
  EXPECT_EQ(Bytes(expected->begin(), expected->begin() + 10), fromString("QRSQRSQRSQ"));
  for (size_t slack : {size_t{0}, size_t{5}, size_t{100}}) {
    SCOPED_TRACE(slack);
    const auto [r, out] = decodeWithExternal(block, dict, expected->size() + slack);
    EXPECT_EQ(r, static_cast<int>(expected->size()));
    EXPECT_EQ(out, *expected);
  }
  EXPECT_LT(decodeInto(block, 200).first, 0) << "without the dictionary the block is malformed";
}

TEST(DecodeHistory, FarthestOffsetNeedsTheWholePrefix) {
  const Bytes block = BlockWriter().seq({}, 65535, 4).last(distinct(8)).bytes();
  Rng rng(7);
  Bytes dict(65535);
  for (auto& b : dict) b = rng.byte();
  Bytes expected(dict.begin(), dict.begin() + 4);
  const Bytes tail = distinct(8);
  expected.insert(expected.end(), tail.begin(), tail.end());
  for (size_t capacity : {size_t{12}, size_t{100}}) {
    SCOPED_TRACE(capacity);
    const auto full = decodeWithPrefix(block, dict, capacity);
    EXPECT_EQ(full.first, 12);
    EXPECT_EQ(full.second, expected);
    const Bytes shorter(dict.begin() + 1, dict.end());
    EXPECT_LT(decodeWithPrefix(block, shorter, capacity).first, 0);
    const auto external = decodeWithExternal(block, dict, capacity);
    EXPECT_EQ(external.second, expected);
    EXPECT_LT(decodeWithExternal(block, shorter, capacity).first, 0);
  }
}

TEST(DecodeHistory, OffsetZeroIsRejectedWithAnyHistory) {
  Bytes dict(70000, 'd');
  for (size_t last : {size_t{8}, size_t{100}}) {
    const Bytes block = BlockWriter().seq(distinct(4), 0, 4).last(distinct(last)).bytes();
    for (size_t dictSize : {size_t{1}, size_t{100}, size_t{65535}, size_t{70000}}) {
      SCOPED_TRACE(dictSize);
      const Bytes d(dict.begin(), dict.begin() + dictSize);
      EXPECT_LT(decodeWithPrefix(block, d, 200).first, 0);
      EXPECT_LT(decodeWithExternal(block, d, 200).first, 0);
    }
  }
}

TEST(DecodeHistory, EmptyDictionaryMeansNoHistory) {
  const Bytes block = BlockWriter().seq({}, 1, 4).last(distinct(8)).bytes();
  Bytes out(100);
  EXPECT_LT(KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(block.data()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(block.size()),
                                          100, reinterpret_cast<const char*>(out.data()), 0),
            0);
  EXPECT_EQ(KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(kSixteenX.data()),
                                          reinterpret_cast<char*>(out.data()), static_cast<int>(kSixteenX.size()),
                                          100, nullptr, 0),
            16);
}

// Random valid blocks against the reference, with every kind of history and many capacities.
TEST(DecodeHistory, RandomBlocksMatchTheReference) {
  Rng rng(42);
  const size_t historySizes[] = {0, 1, 100, 65534, 65535, 65536, 70000};
  const size_t targets[] = {0, 1, 10, 50, 70, 130, 1000, 20000};
  for (size_t h : historySizes) {
    Bytes history(h);
    for (auto& b : history) b = static_cast<uint8_t>('a' + rng.below(6));
    for (size_t target : targets) {
      for (int round = 0; round < 6; round++) {
        const Sample s = randomBlock(rng, history, target);
        const size_t n = s.decoded.size();
        SCOPED_TRACE("history " + std::to_string(h) + " target " + std::to_string(target) + " round " +
                     std::to_string(round));
        ASSERT_EQ(referenceDecode(s.block, history), s.decoded);
        for (size_t capacity : {n, n + 1, n + 64, n + 1000}) {
          const auto prefix = decodeWithPrefix(s.block, history, capacity);
          ASSERT_EQ(prefix.first, static_cast<int>(n)) << "prefix, capacity " << capacity;
          ASSERT_EQ(prefix.second, s.decoded);
          const auto external = decodeWithExternal(s.block, history, capacity);
          ASSERT_EQ(external.first, static_cast<int>(n)) << "external, capacity " << capacity;
          ASSERT_EQ(external.second, s.decoded);
          if (h == 0) {
            const auto plain = decodeInto(s.block, capacity);
            ASSERT_EQ(plain.first, static_cast<int>(n));
            ASSERT_EQ(plain.second, s.decoded);
          }
        }
        if (n > 0) {
          EXPECT_LT(decodeWithPrefix(s.block, history, n - 1).first, 0);
          EXPECT_LT(decodeWithExternal(s.block, history, n / 2).first, 0);
        }
      }
    }
  }
}

// ---- Partial decoding ---------------------------------------------------------------------

TEST(DecodePartial, StopsAtTheTarget) {
  Bytes out;
  EXPECT_EQ(decodePartial(kSixteenX, 5, 16, &out), 5);
  EXPECT_EQ(out, repeat('x', 5));
  EXPECT_EQ(decodePartial(kSixteenX, 5, 5, &out), 5);
  EXPECT_EQ(decodePartial(kSixteenX, 100, 16, &out), 16) << "the capacity is the smaller limit";
  EXPECT_EQ(out, repeat('x', 16));
  EXPECT_EQ(decodePartial(kSixteenX, 16, 100, &out), 16);
  EXPECT_EQ(decodePartial(kSixteenX, 15, 100, &out), 15) << "a match may be cut where a full decode fails";
  EXPECT_EQ(decodePartial({0x00}, 10, 10, &out), 0);
}

TEST(DecodePartial, BlockCutShortInsideItsLiterals) {
  struct Case {
    size_t literals, present, target;
  };
  const Case cases[] = {{14, 8, 14}, {40, 30, 40}, {40, 30, 100}, {300, 200, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.literals) + " literals, " + std::to_string(c.present) + " present");
    const Bytes lits = distinct(c.literals);
    Bytes block = BlockWriter().last(lits).bytes();
    block.resize(block.size() - (c.literals - c.present));
    Bytes out;
    EXPECT_EQ(decodePartial(block, c.target, c.target, &out), static_cast<int>(c.present));
    EXPECT_EQ(out, Bytes(lits.begin(), lits.begin() + c.present));
    EXPECT_LT(decodeInto(block, c.target).first, 0) << "a full decode rejects the cut block";
  }
}

// A run of 15 + 50 * 255 + 3 literals has 50 length bytes of 255 and one of 3 after its token.
// Cut inside those bytes the length is unknown: malformed, never the length bytes as data. Cut
// after them, the literals present are decoded, also when the length ends within the last 15
// bytes of the cut block, where the length is read beyond the point a complete block allows.
TEST(DecodePartial, BlockCutShortInsideALiteralLength) {
  const Bytes lits = distinct(15 + 50 * 255 + 3);
  const Bytes whole = BlockWriter().last(lits).bytes();
  constexpr size_t kLengthEnd = 1 + 51;  // token and length bytes
  struct Case {
    size_t cut;
    int expected;  // bytes decoded, or -1 for malformed
  };
  const Case cases[] = {{2, -1}, {16, -1}, {40, -1}, {kLengthEnd - 1, -1}, {kLengthEnd, 0},
                        {kLengthEnd + 5, 5}, {kLengthEnd + 14, 14}, {kLengthEnd + 60, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE("cut after " + std::to_string(c.cut) + " bytes");
    const Bytes block(whole.begin(), whole.begin() + static_cast<long>(c.cut));
    for (size_t target : {size_t{100}, size_t{5000}}) {
      Bytes out;
      const int r = decodePartial(block, target, target, &out);
      if (c.expected < 0) {
        EXPECT_LT(r, 0);
      } else {
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(out, Bytes(lits.begin(), lits.begin() + c.expected));
      }
    }
  }
}

TEST(DecodePartial, AnyTargetGivesThePrefixOfTheOutput) {
  Rng rng(5);
  for (size_t target : {size_t{30}, size_t{200}, size_t{5000}}) {
    const Sample s = randomBlock(rng, {}, target);
    const size_t n = s.decoded.size();
    for (size_t t : {size_t{1}, size_t{5}, size_t{12}, size_t{63}, size_t{64}, size_t{65}, size_t{100}, n / 2,
                     n - 6, n - 1, n, n + 10}) {
      SCOPED_TRACE("size " + std::to_string(n) + " target " + std::to_string(t));
      const size_t expect = std::min(t, n);
      for (size_t capacity : {t, t + 100}) {
        Bytes out;
        ASSERT_EQ(decodePartial(s.block, t, capacity, &out), static_cast<int>(expect));
        ASSERT_EQ(out, Bytes(s.decoded.begin(), s.decoded.begin() + expect));
      }
    }
  }
}

// ---- Linked blocks ------------------------------------------------------------------------

struct StreamDecoder {
  KWO_DecodeStream* stream = KWO_createDecodeStream();
  ~StreamDecoder() { KWO_freeDecodeStream(stream); }
  int decode(const Bytes& block, uint8_t* dst, size_t capacity) {
    return KWO_decodeSafeContinue(stream, reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(dst),
                                  static_cast<int>(block.size()), static_cast<int>(capacity));
  }
};

TEST(DecodeStream, CreateGivesAnEmptyStreamAndFreeAcceptsNull) {
  StreamDecoder d;
  ASSERT_NE(d.stream, nullptr);
  EXPECT_EQ(d.stream->recentSize, 0u);
  EXPECT_EQ(d.stream->extHistorySize, 0u);
  EXPECT_EQ(d.stream->recentEnd, nullptr);
  EXPECT_EQ(d.stream->extHistory, nullptr);
  EXPECT_EQ(KWO_freeDecodeStream(nullptr), 0);
}

// Four blocks, each referring back into all the ones before: the first with no history, the
// second right after it (prefix), the third in another buffer (the first two become external
// history), the fourth right after the third (prefix plus external history).
TEST(DecodeStream, ThreeModes) {
  Rng rng(11);
  Bytes logical;
  std::vector<Sample> samples;
  for (size_t size : {size_t{3000}, size_t{2000}, size_t{2500}, size_t{1500}}) {
    samples.push_back(randomBlock(rng, logical, size));
    logical.insert(logical.end(), samples.back().decoded.begin(), samples.back().decoded.end());
  }
  const size_t n0 = samples[0].decoded.size(), n1 = samples[1].decoded.size();
  const size_t n2 = samples[2].decoded.size(), n3 = samples[3].decoded.size();
  Bytes first(n0 + n1);
  Bytes second(n2 + n3);

  StreamDecoder d;
  ASSERT_EQ(d.decode(samples[0].block, first.data(), n0), static_cast<int>(n0));
  EXPECT_EQ(d.stream->recentSize, n0);
  ASSERT_EQ(d.decode(samples[1].block, first.data() + n0, n1), static_cast<int>(n1));
  EXPECT_EQ(d.stream->recentSize, n0 + n1);
  ASSERT_EQ(d.decode(samples[2].block, second.data(), n2), static_cast<int>(n2));
  EXPECT_EQ(d.stream->extHistorySize, n0 + n1);
  EXPECT_EQ(d.stream->recentSize, n2);
  ASSERT_EQ(d.decode(samples[3].block, second.data() + n2, n3), static_cast<int>(n3));
  EXPECT_EQ(d.stream->recentSize, n2 + n3);

  Bytes all = first;
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_EQ(all, logical);
}

TEST(DecodeStream, FirstBlockHasNoHistory) {
  StreamDecoder d;
  Bytes out(100);
  const Bytes block = BlockWriter().seq({}, 1, 4).last(distinct(8)).bytes();
  EXPECT_LT(d.decode(block, out.data() + 50, 50), 0);
  EXPECT_EQ(d.stream->recentSize, 0u) << "a failed block records nothing";
}

TEST(DecodeStream, FailedBlockKeepsTheRecentRun) {
  StreamDecoder d;
  Bytes out(200);
  ASSERT_EQ(d.decode(kSixteenX, out.data(), 16), 16);
  const Bytes bad = BlockWriter().seq({}, 17, 4).last(distinct(8)).bytes();  // one byte too far back
  EXPECT_LT(d.decode(bad, out.data() + 16, 100), 0);
  EXPECT_EQ(d.stream->recentSize, 16u);
  EXPECT_EQ(d.stream->recentEnd, reinterpret_cast<const char*>(out.data()) + 16);
  // Elsewhere in memory the recent run becomes external history even though the block fails.
  Bytes other(100);
  EXPECT_LT(d.decode(bad, other.data(), other.size()), 0);
  EXPECT_EQ(d.stream->extHistorySize, 16u);
  EXPECT_EQ(d.stream->extHistory, reinterpret_cast<const char*>(out.data()));
  EXPECT_EQ(d.stream->recentSize, 16u);
  // And the 16 x's are still usable as history: offset 16 reaches their first byte.
  const Bytes good = BlockWriter().seq({}, 16, 4).last(distinct(8)).bytes();
  EXPECT_EQ(d.decode(good, other.data(), other.size()), 12);
  EXPECT_EQ(Bytes(other.begin(), other.begin() + 4), repeat('x', 4));
}

TEST(DecodeStream, SetHistory) {
  const Bytes block = BlockWriter().seq({}, 3, 9).last(distinct(8)).bytes();
  Bytes expected = fromString("xyzxyzxyz");
  const Bytes tail = distinct(8);
  expected.insert(expected.end(), tail.begin(), tail.end());

  // A dictionary right before the output is a prefix.
  StreamDecoder d;
  Bytes buffer = fromString("..xyz");
  buffer.resize(5 + 17);
  EXPECT_EQ(KWO_setDecodeHistory(d.stream, reinterpret_cast<const char*>(buffer.data()) + 2, 3), 1);
  EXPECT_EQ(d.stream->recentSize, 3u);
  EXPECT_EQ(d.stream->extHistory, nullptr);
  ASSERT_EQ(d.decode(block, buffer.data() + 5, 17), 17);
  EXPECT_EQ(Bytes(buffer.begin() + 5, buffer.end()), expected);

  // One elsewhere becomes external history; too short a dictionary fails.
  const Bytes dict = fromString("xyz");
  Bytes out(17);
  ASSERT_EQ(KWO_setDecodeHistory(d.stream, reinterpret_cast<const char*>(dict.data()), 3), 1);
  EXPECT_EQ(d.decode(block, out.data(), out.size()), 17);
  EXPECT_EQ(out, expected);
  ASSERT_EQ(KWO_setDecodeHistory(d.stream, reinterpret_cast<const char*>(dict.data()) + 1, 2), 1);
  EXPECT_LT(d.decode(block, out.data(), out.size()), 0);

  // Setting an empty history forgets everything.
  ASSERT_EQ(KWO_setDecodeHistory(d.stream, nullptr, 0), 1);
  EXPECT_EQ(d.stream->recentSize, 0u);
  EXPECT_LT(d.decode(block, out.data(), out.size()), 0);
}

TEST(DecodeStream, RingBufferSizes) {
  const std::pair<int, int> cases[] = {{0, 65566},        {1, 65566}, {15, 65566}, {16, 65566},
                                       {100, 65650},      {-1, 0},    {2113929217, 0},
                                       {2113929216, 65550 + 2113929216}};
  for (const auto& [maxBlock, size] : cases) EXPECT_EQ(KWO_decodeRingBufferSize(maxBlock), size) << maxBlock;
}

// Blocks decoded one after another into a ring buffer of the advertised size, wrapping to its
// start when the next block would not fit: matches reach up to 64 KiB back across the wrap, so
// the decoder must not disturb older bytes just ahead of its output.
TEST(DecodeStream, RingBufferKeepsTheWindow) {
  for (int maxBlock : {1024, 4096, 65536}) {
    SCOPED_TRACE(maxBlock);
    Rng rng(static_cast<uint64_t>(maxBlock));
    Bytes ring(static_cast<size_t>(KWO_decodeRingBufferSize(maxBlock)));
    Bytes logical;
    StreamDecoder d;
    size_t pos = 0;
    for (int i = 0; i < 120; i++) {
      const size_t windowStart = logical.size() > 65535 ? logical.size() - 65535 : 0;
      const Bytes window(logical.begin() + windowStart, logical.end());
      Sample s;
      do {
        s = randomBlock(rng, window, rng.below(static_cast<uint64_t>(maxBlock) - 600));
      } while (s.decoded.size() > static_cast<size_t>(maxBlock));
      if (pos + maxBlock > ring.size()) pos = 0;
      ASSERT_EQ(d.decode(s.block, ring.data() + pos, maxBlock), static_cast<int>(s.decoded.size())) << "block " << i;
      ASSERT_TRUE(std::equal(s.decoded.begin(), s.decoded.end(), ring.begin() + pos)) << "block " << i;
      pos += s.decoded.size();
      logical.insert(logical.end(), s.decoded.begin(), s.decoded.end());
    }
  }
}

// The tightest wrap: the previous block ends 16 bytes past the 65535-byte window, so right
// after wrapping, the oldest byte a match may need lies 16 bytes ahead of the output. A long
// literal run and a long match (both copied in strides) must not overwrite it before the
// matches at offset 65535 that follow them read it.
TEST(DecodeStream, RingBufferWrapLeavesTheBytesAhead) {
  constexpr int kMaxBlock = 1024;
  Bytes ring(static_cast<size_t>(KWO_decodeRingBufferSize(kMaxBlock)));
  Rng rng(3);
  Bytes logical;
  StreamDecoder d;
  size_t pos = 0;
  while (pos < ring.size() - kMaxBlock + 1) {
    const size_t n = std::min<size_t>(kMaxBlock, ring.size() - kMaxBlock + 1 - pos);
    Bytes lits(n);
    for (auto& b : lits) b = rng.byte();
    ASSERT_EQ(d.decode(BlockWriter().last(lits).bytes(), ring.data() + pos, kMaxBlock), static_cast<int>(n));
    logical.insert(logical.end(), lits.begin(), lits.end());
    pos += n;
  }
  ASSERT_EQ(pos, 65551u);
  const Bytes block = BlockWriter()
                          .seq(distinct(40), 65535, 20)
                          .seq({}, 20, 40)
                          .seq({}, 65535, 4)
                          .last(distinct(60))
                          .bytes();
  const Bytes window(logical.end() - 65535, logical.end());
  const auto expected = referenceDecode(block, window);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(d.decode(block, ring.data(), kMaxBlock), static_cast<int>(expected->size()));
  EXPECT_TRUE(std::equal(expected->begin(), expected->end(), ring.begin()));
}

// ---- Robustness ---------------------------------------------------------------------------

// Every truncation and many random mutations of valid blocks, decoded by every variant into
// exact, too small and generous capacities: each call either decodes within its capacity or
// fails, never writes into the history, and (under the sanitizers) never touches memory
// outside the buffers.
TEST(DecodeRobustness, MutatedAndTruncatedBlocks) {
  Rng rng(99);
  std::vector<Sample> samples = {{kSixteenX, repeat('x', 16)}};
  for (size_t target : {size_t{20}, size_t{90}, size_t{400}}) samples.push_back(randomBlock(rng, {}, target));
  Bytes dict(300);
  for (auto& b : dict) b = rng.byte();

  auto tryAll = [&](const Bytes& block, size_t n) {
    for (size_t capacity : {size_t{0}, n > 0 ? n - 1 : 0, n, n + 1, n + 64, n + 500}) {
      EXPECT_LE(decodeInto(block, capacity).first, static_cast<int>(capacity));
      EXPECT_LE(decodeWithPrefix(block, dict, capacity).first, static_cast<int>(capacity));
      EXPECT_LE(decodeWithExternal(block, dict, capacity).first, static_cast<int>(capacity));
      EXPECT_LE(decodePartial(block, capacity, capacity + 3), static_cast<int>(capacity));
    }
  };
  for (const Sample& s : samples) {
    for (size_t cut = 0; cut < s.block.size(); cut++) {
      tryAll(Bytes(s.block.begin(), s.block.begin() + cut), s.decoded.size());
    }
    for (int i = 0; i < 300; i++) {
      Bytes mutated = s.block;
      const int changes = 1 + static_cast<int>(rng.below(4));
      for (int c = 0; c < changes; c++) {
        const size_t at = rng.below(mutated.size());
        mutated[at] = rng.below(3) == 0 ? 0xFF : rng.byte();
      }
      tryAll(mutated, s.decoded.size());
    }
  }
}

}  // namespace
