// The fast compressor's output bytes, its limits and its state handling.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::concat;
using kwo::test::DataKind;

// Returns the block as its own vector. A negative capacity asks for the worst-case bound, while 0
// is passed on as a real limit. A call that fails returns 0 and so gives an empty vector, which no
// success can do, since even empty input encodes to one byte.
Bytes compress(const Bytes& in, int capacity = -1, int acceleration = 1) {
  const int bound = KWO_maxCompressedSize(static_cast<int>(in.size()));
  if (capacity < 0) capacity = bound;
  // At least one element, so that data() points at real storage even when the capacity handed to
  // the encoder is 0.
  Bytes out(static_cast<size_t>(std::max(capacity, 1)));
  const int n = KWO_encodeFast(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(in.size()), capacity, acceleration);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes repeat(const std::string& s, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; i++) out.insert(out.end(), s.begin(), s.end());
  return out;
}

struct Vector {
  const char* name;
  Bytes input;
  Bytes expected;
};

// A token holds the literal count in its high four bits and the match length minus 4 in its low
// four. A count of 15 or more puts 15 there and adds bytes until one is below 255: 270 = 15 + 255
// + 0, hence F0 FF 00. Sixteen equal bytes make 1 literal, a match of 16 - 1 - 5 = 10 stored as 6,
// and 5 last literals, hence 0x16. For "abc" eight times the match is 24 - 3 - 5 = 16, stored as
// 12, hence 0x3C with offset 3.
TEST(FastEncoder, ProducesTheExactBlockBytes) {
  const Bytes d12 = kwo::test::makeDistinct(12, 1);
  const Bytes d13 = kwo::test::makeDistinct(13, 2);
  const Bytes d15 = kwo::test::makeDistinct(15, 3);
  const Bytes d270 = kwo::test::makeDistinct(270, 4);
  const std::vector<Vector> vectors = {
      {"empty", {}, {0x00}},
      {"12 distinct bytes", d12, concat({{0xC0}, d12})},
      {"13 distinct bytes", d13, concat({{0xD0}, d13})},
      {"15-literal last run", d15, concat({{0xF0, 0x00}, d15})},
      {"270-literal last run", d270, concat({{0xF0, 0xFF, 0x00}, d270})},
      {"16 equal bytes", Bytes(16, 'x'), {0x16, 'x', 0x01, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'}},
      {"abc eight times", repeat("abc", 8), {0x3C, 'a', 'b', 'c', 0x03, 0x00, 0x50, 'b', 'c', 'a', 'b', 'c'}},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(compress(v.input), v.expected) << v.name;
  }
}

// The vectors above are too short for two strings to share a slot, so a hash that used fewer
// slots would still give their bytes. Generated text has enough distinct strings to collide:
// 2000 bytes hold the 16-bit table's 4-byte hash, 70000 bytes the 32-bit table's 5-byte hash.
// Repetitive data has long stretches without a match, where the probe step grows, and an
// acceleration above 1 makes the search skip sooner. The size and a digest pin the bytes.
TEST(FastEncoder, GeneratedDataGivesPinnedBytes) {
  // The expected size and digest belong to one kind, size and acceleration with seed 1. They
  // depend on the bytes makeData generates as well as on the encoder, so a change to either calls
  // for new numbers.
  struct Pinned {
    DataKind kind;
    size_t size;
    int acceleration;
    size_t compressedSize;
    uint64_t digest;
  };
  const Pinned pinned[] = {
      {DataKind::Text, 2000, 1, 1296, 0xF8EE63EFCFC48D0DULL},
      {DataKind::Text, 70000, 1, 33841, 0xA0C15A92013B66F2ULL},
      {DataKind::Repetitive, 20000, 1, 8184, 0xEC93431FB28AA956ULL},
      {DataKind::Text, 70000, 3, 34375, 0xA3DE9E1B61586DC9ULL},
  };
  for (const Pinned& p : pinned) {
    const Bytes out = compress(kwo::test::makeData(p.kind, p.size, 1), -1, p.acceleration);
    const std::string where = std::string(kwo::test::kindName(p.kind)) + " " + std::to_string(p.size) +
                              " acceleration " + std::to_string(p.acceleration);
    // The size is checked apart from the digest because a size difference shows how far the
    // compression moved, while a digest only says that something changed.
    EXPECT_EQ(out.size(), p.compressedSize) << where;
    EXPECT_EQ(kwo::test::digestOf(out), p.digest) << where;
  }
}

TEST(FastEncoder, LongMatchLengthsUseTheExtensionCode) {
  // One literal, then a match of 1000 - 1 - 5 bytes at offset 1: ML 15 plus 990 - 15 = 975
  // spread as 255, 255, 255, 210; then 5 last literals.
  const Bytes in(1000, 'z');
  // The match covers 994 bytes and is stored less the minimum length of 4, which gives the 990
  // used above. The literal count of 1 and the saturated match length share the token 0x1F, and
  // the two offset bytes come before the length extension.
  const Bytes expected = {0x1F, 'z', 0x01, 0x00, 255, 255, 255, 210, 0x50, 'z', 'z', 'z', 'z', 'z'};
  EXPECT_EQ(compress(in), expected);
}

// The offsets of a block's matches, read sequence by sequence (the block is the encoder's own,
// so it is taken to be well formed).
std::vector<unsigned> matchOffsets(const Bytes& block) {
  std::vector<unsigned> offsets;
  size_t at = 0;
  auto extended = [&](size_t base) {
    if (base == 15) {
      uint8_t b;
      do {
        b = block.at(at++);
        base += b;
      } while (b == 255);
    }
    return base;
  };
  while (at < block.size()) {
    const uint8_t token = block[at++];
    at += extended(token >> 4);
    if (at >= block.size()) break;  // the last sequence has literals only
    offsets.push_back(block.at(at) | unsigned(block.at(at + 1)) << 8);
    at += 2;
    extended(token & 15);
  }
  return offsets;
}

// The reach of a match ends at 65535 bytes, on both the paths that test a slot: the probe at
// the end of a match and the ordinary search. A 16-byte string opens the input (its first
// position is in the table from the start) and comes again `distance` bytes later, after a run
// of zeros that one match of offset 1 covers, so that no position in between is inserted into
// the table; with a gap of distinct bytes after the run, the search, not the match-end probe,
// reaches the second copy.
TEST(FastEncoder, AMatchReachesBack65535BytesAndNoFurther) {
  const Bytes head = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  const Bytes gap = {'q', 'r', 's', 't', 'u', 'v', 'w', 'x'};
  const Bytes tail = kwo::test::makeDistinct(40, 9);  // no zero, no letter run of the head
  struct Case {
    size_t distance;
    bool withGap;
    std::vector<unsigned> offsets;
  };
  const Case cases[] = {
      {65535, false, {1, 65535}},
      {65536, false, {1}},
      {65535, true, {1, 65535}},
      {65536, true, {1}},
  };
  for (const Case& c : cases) {
    const size_t zeros = c.distance - head.size() - (c.withGap ? gap.size() : 0);
    const Bytes in = concat({head, Bytes(zeros, 0), c.withGap ? gap : Bytes{}, head, tail});
    const Bytes block = compress(in);
    const std::string where = std::to_string(c.distance) + (c.withGap ? " after a gap" : " at a match end");
    EXPECT_EQ(matchOffsets(block), c.offsets) << where;
    Bytes back(in.size());
    EXPECT_EQ(KWO_decodeSafe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(back.data()),
                             static_cast<int>(block.size()), static_cast<int>(back.size())),
              static_cast<int>(in.size()))
        << where;
    EXPECT_EQ(back, in) << where;
  }
}

TEST(FastEncoder, EmptyInputInLimitedModeNeedsOneByte) {
  char dst[1] = {0x55};
  // Zero is the failure value here: the block for empty input is one zero token, and a capacity of
  // 0 has no room for it.
  EXPECT_EQ(KWO_encode("", dst, 0, 0), 0);
  EXPECT_EQ(KWO_encode("", dst, 0, 1), 1);
  // The byte started as 0x55, so reading 0 shows that the token was really written and not just
  // counted.
  EXPECT_EQ(dst[0], 0);
}

// The bound is n + n / 255 + 16: for 255 that is 255 + 1 + 16 = 272, and for the largest input
// 2113929216 + 8289918 + 16 = 2122219150, which still fits an int. Sizes outside the accepted
// range give 0.
TEST(FastEncoder, InputSizeLimits) {
  EXPECT_EQ(KWO_maxCompressedSize(0), 16);
  EXPECT_EQ(KWO_maxCompressedSize(255), 272);
  EXPECT_EQ(KWO_maxCompressedSize(KWO_MAX_INPUT_SIZE), 2122219150);
  EXPECT_EQ(KWO_maxCompressedSize(KWO_MAX_INPUT_SIZE + 1), 0);
  EXPECT_EQ(KWO_maxCompressedSize(-1), 0);

  char dst[64];
  // Only 16 bytes stand behind src, so the calls below must refuse the size before they read any
  // input.
  const char src[16] = {};
  EXPECT_EQ(KWO_encode(src, dst, -1, 64), 0);
  EXPECT_EQ(KWO_encode(src, dst, KWO_MAX_INPUT_SIZE + 1, 64), 0);
  EXPECT_EQ(KWO_encode(src, dst, INT32_MIN, 64), 0);
}

TEST(FastEncoder, AcceptsTheLargestInput) {
  // 2113929216 zero bytes read from untouched anonymous pages; the output is about 8 MB.
  const size_t n = KWO_MAX_INPUT_SIZE;
#ifdef _WIN32
  // Committed pages read as zeros until written, and nothing here writes them, so read-only
  // protection is enough.
  void* p = VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  ASSERT_NE(p, nullptr);
#else
  void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so this branch needs its own check.
  ASSERT_NE(p, MAP_FAILED);
#endif
  // 16 MiB is about twice what is needed: each extension byte of 255 stands for 255 input bytes,
  // and 2113929216 / 255 is about 8.3 million.
  const int capacity = 16 << 20;
  std::vector<char> out(static_cast<size_t>(capacity));
  const int size = KWO_encode(static_cast<const char*>(p), out.data(), static_cast<int>(n), capacity);
#ifdef _WIN32
  // The pages are released before the size is asserted, because a failing ASSERT returns from the
  // test at once and would leave them mapped. MEM_RELEASE requires a size of 0.
  VirtualFree(p, 0, MEM_RELEASE);
#else
  munmap(p, n);
#endif
  ASSERT_GT(size, 0);
  // One literal and matches of offset 1 to the end: mostly 255s.
  EXPECT_EQ(static_cast<uint8_t>(out[0]), 0x1F);
  EXPECT_LT(size, capacity);
}

// Values below 1 act as 1 and values above KWO_ACCEL_CEILING act as the ceiling, so each pair must
// give identical blocks.
TEST(FastEncoder, AccelerationIsClamped) {
  for (DataKind kind : {DataKind::Text, DataKind::Repetitive, DataKind::Random}) {
    const Bytes in = kwo::test::makeData(kind, 300000, 7);
    EXPECT_EQ(compress(in, -1, 0), compress(in, -1, 1)) << kwo::test::kindName(kind);
    EXPECT_EQ(compress(in, -1, -100), compress(in, -1, 1)) << kwo::test::kindName(kind);
    EXPECT_EQ(compress(in, -1, 1000000), compress(in, -1, KWO_ACCEL_CEILING)) << kwo::test::kindName(kind);
  }
  // Larger accelerations really do search less on compressible data.
  const Bytes text = kwo::test::makeData(DataKind::Text, 300000, 8);
  // The equalities above would also hold if the encoder ignored its acceleration; this comparison
  // rules that out.
  EXPECT_LT(compress(text, -1, 1).size(), compress(text, -1, 64).size());
}

TEST(FastEncoder, LimitedOutputIsExactOrNothing) {
  // For every input: the exact size reproduces the bytes, one byte less fails, and nothing is
  // written past the capacity.
  constexpr uint8_t kCanary = 0xA5;
  for (DataKind kind : kwo::test::allKinds()) {
    // The sizes sit on both sides of two switches: inputs under 13 bytes are stored without a
    // search, and 65547 bytes is the first size to use the 32-bit table.
    for (size_t size : {0, 1, 12, 13, 14, 40, 100, 1000, 4096, 65546, 65547, 200000}) {
      for (int acceleration : {1, 7}) {
        const Bytes in = kwo::test::makeData(kind, size, size * 31 + acceleration);
        const Bytes full = compress(in, -1, acceleration);
        // With at least one byte in the full block, the capacity one below it never becomes
        // negative. For empty input it becomes 0.
        ASSERT_FALSE(full.empty());
        for (int delta : {0, -1}) {
          const int capacity = static_cast<int>(full.size()) + delta;
          // The 64 spare bytes lie beyond the capacity told to the encoder, so an overrun lands in
          // the canaries instead of outside the vector.
          Bytes out(full.size() + 64, kCanary);
          const int n = KWO_encodeFast(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       static_cast<int>(in.size()), capacity, acceleration);
          const std::string where = std::string(kwo::test::kindName(kind)) + " size " + std::to_string(size) +
                                    " capacity " + std::to_string(capacity);
          if (delta == 0) {
            ASSERT_EQ(n, static_cast<int>(full.size())) << where;
            EXPECT_TRUE(std::equal(full.begin(), full.end(), out.begin())) << where;
          } else {
            EXPECT_EQ(n, 0) << where;
          }
          // The scan starts at the capacity and not at n, since a failed call may leave a partial
          // block below the capacity.
          for (size_t i = static_cast<size_t>(std::max(capacity, 0)); i < out.size(); i++) {
            ASSERT_EQ(out[i], kCanary) << where << ": byte " << i << " written past the capacity";
          }
        }
      }
    }
  }
}

TEST(FastEncoder, OneShotLeavesTheStateDescribingItsInput) {
  alignas(8) static KWO_Stream state;
  // Arbitrary contents show that the one-shot call sets up the state itself. The second call then
  // starts from what the first left, across the change of table mode.
  std::memset(&state, 0x5A, sizeof state);
  std::vector<char> out(KWO_maxCompressedSize(70000));
  const Bytes small = kwo::test::makeData(DataKind::Text, 65546, 1);
  const Bytes large = kwo::test::makeData(DataKind::Text, 65547, 1);

  ASSERT_GT(KWO_encodeFastWithState(&state, reinterpret_cast<const char*>(small.data()), out.data(), 65546,
                                    static_cast<int>(out.size()), 1),
            0);
  EXPECT_EQ(state.tableMode, static_cast<uint32_t>(KWO_TABLE_INDEX16));
  // The next index equals the input size because a one-shot call numbers its positions from 0.
  EXPECT_EQ(state.nextIndex, 65546u);
  EXPECT_EQ(state.historySize, 65546u);
  EXPECT_EQ(state.history, nullptr);
  EXPECT_EQ(state.attachedDictionary, nullptr);

  ASSERT_GT(KWO_encodeFastWithState(&state, reinterpret_cast<const char*>(large.data()), out.data(), 65547,
                                    static_cast<int>(out.size()), 1),
            0);
  EXPECT_EQ(state.tableMode, static_cast<uint32_t>(KWO_TABLE_INDEX32));
  EXPECT_EQ(state.nextIndex, 65547u);
  EXPECT_EQ(state.historySize, 65547u);
}

TEST(FastEncoder, QuickResetGivesTheOneShotBytes) {
  // A sequence mixing inputs that keep the 16-bit table (small, indices still below 65535),
  // that force it to be cleared, and that switch to and from 32-bit mode.
  const std::vector<size_t> sizes = {100,  4095, 4095, 3000, 20,    4096,  50000, 13,   1000,  65546,
                                     65547, 70000, 500, 200000, 4000, 4000, 4000,  4000, 4000, 4000,
                                     4000, 4000,  4000, 4000,  4000, 4000, 4000,  4000, 300000, 12};
  alignas(8) static KWO_Stream storage;
  // The quick-reset call reads the table mode and indices left by earlier calls, so the state must
  // be initialised once before the first of them.
  KWO_Stream* state = KWO_initStreamInPlace(&storage, sizeof storage);
  ASSERT_NE(state, nullptr);
  uint64_t seed = 1;
  for (int acceleration : {1, 3}) {
    for (size_t size : sizes) {
      for (DataKind kind : {DataKind::Text, DataKind::Repetitive, DataKind::Period}) {
        // The seed moves on with every call, so slots surviving from an earlier input describe
        // different data, and following one would show up as a different block.
        const Bytes in = kwo::test::makeData(kind, size, seed++);
        // The reference block comes from a call that is not given this state, so nothing the
        // sequence leaves behind can affect it.
        const Bytes expected = compress(in, -1, acceleration);
        Bytes out(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(size))));
        const int n = KWO_encodeFastWithStateQuickReset(state, reinterpret_cast<const char*>(in.data()),
                                                        reinterpret_cast<char*>(out.data()), static_cast<int>(size),
                                                        static_cast<int>(out.size()), acceleration);
        out.resize(static_cast<size_t>(std::max(n, 0)));
        ASSERT_EQ(out, expected) << kwo::test::kindName(kind) << " size " << size << " after "
                                 << state->nextIndex << " indices";
      }
    }
  }
}

TEST(FastEncoder, QuickResetKeepsASmallTableAndMovesPastALargeOne) {
  alignas(8) static KWO_Stream state;
  // An all-zero state is a valid starting point: a cleared table with indices from 0.
  std::memset(&state, 0, sizeof state);
  const Bytes a = kwo::test::makeData(DataKind::Text, 4000, 1);
  std::vector<char> out(KWO_maxCompressedSize(300000));
  auto run = [&](const Bytes& in) {
    return KWO_encodeFastWithStateQuickReset(&state, reinterpret_cast<const char*>(in.data()), out.data(),
                                             static_cast<int>(in.size()), static_cast<int>(out.size()), 1);
  };
  ASSERT_GT(run(a), 0);
  ASSERT_GT(run(a), 0);
  EXPECT_EQ(state.nextIndex, 8000u) << "the 16-bit table is kept, indices go on";
  ASSERT_GT(run(kwo::test::makeData(DataKind::Text, 4095, 4)), 0);
  EXPECT_EQ(state.nextIndex, 12095u) << "4095 bytes still keep it";
  ASSERT_GT(run(kwo::test::makeData(DataKind::Text, 4096, 5)), 0);
  // The indices would have reached only 12095 + 4096 = 16191, well inside 16 bits, so it is the
  // input size that causes the clearing here.
  EXPECT_EQ(state.nextIndex, 4096u) << "4096 bytes clear it";
  ASSERT_GT(run(kwo::test::makeData(DataKind::Text, 5000, 2)), 0);
  EXPECT_EQ(state.nextIndex, 5000u) << "an input above 4095 bytes clears the table";

  const Bytes big = kwo::test::makeData(DataKind::Text, 100000, 3);
  ASSERT_GT(run(big), 0);
  EXPECT_EQ(state.nextIndex, 100000u) << "a 16-bit table is cleared for 32-bit mode";
  ASSERT_GT(run(big), 0);
  EXPECT_EQ(state.nextIndex, 100000u) << "a 32-bit table is cleared again";

  // A clear table whose indices do not start at 0 (a dictionary too short to load) moves one
  // window on instead.
  EXPECT_EQ(KWO_loadDictionary(&state, "abc", 3), 0);
  ASSERT_EQ(state.nextIndex, 65536u);
  ASSERT_GT(run(big), 0);
  // The start of 65536, a gap of one window, then the input. The gap puts older positions farther
  // back than a match offset, at most 65535, can reach.
  EXPECT_EQ(state.nextIndex, 65536u + 65536u + 100000u);
}

TEST(FastEncoder, InitStreamInPlaceChecksItsMemory) {
  // The 8 extra bytes keep the misaligned attempt inside the array and leave a byte after the
  // record to check for overwriting.
  alignas(8) static unsigned char memory[sizeof(KWO_Stream) + 8];
  std::memset(memory, 0xFF, sizeof memory);
  EXPECT_EQ(KWO_streamStateSize(), 16416);
  EXPECT_EQ(KWO_initStreamInPlace(nullptr, sizeof memory), nullptr);
  EXPECT_EQ(KWO_initStreamInPlace(memory, 16415), nullptr);
  // The size given is sufficient, so only the address, 4 bytes off an 8-byte boundary, can be the
  // reason for the null result.
  EXPECT_EQ(KWO_initStreamInPlace(memory + 4, sizeof(KWO_Stream)), nullptr);
  KWO_Stream* s = KWO_initStreamInPlace(memory, 16416);
  ASSERT_EQ(static_cast<void*>(s), static_cast<void*>(memory));
  for (size_t i = 0; i < 16416; i++) ASSERT_EQ(memory[i], 0) << i;
  EXPECT_EQ(memory[16416], 0xFF) << "only the record is zeroed";
}

// The library reports the header's version, and the header's number and text agree.
TEST(Version, NumberAndText) {
  EXPECT_EQ(KWO_libraryVersion(), KWO_VERSION_NUMBER);
  EXPECT_STREQ(KWO_libraryVersionText(), KWO_VERSION_STRING);
  // Minor and release get two decimal digits each, so the number orders versions correctly only
  // while both stay below 100.
  EXPECT_EQ(KWO_VERSION_NUMBER, KWO_VERSION_MAJOR * 10000 + KWO_VERSION_MINOR * 100 + KWO_VERSION_RELEASE);
  EXPECT_EQ(std::string(KWO_VERSION_STRING), std::to_string(KWO_VERSION_MAJOR) + "." +
                                                 std::to_string(KWO_VERSION_MINOR) + "." +
                                                 std::to_string(KWO_VERSION_RELEASE));
}

// ---- Fill-to-capacity --------------------------------------------------------------------

struct FitResult {
  Bytes block;
  int consumed;
};

// The count passed by address goes both ways: it enters as the input size and comes back as the
// number of input bytes the block covers. The 64 bytes after the target are filled with 0xEE and
// checked here, so every test using this helper also tests for overruns.
FitResult fit(const Bytes& in, int target) {
  Bytes out(static_cast<size_t>(std::max(target, 1)) + 64, 0xEE);
  int consumed = static_cast<int>(in.size());
  const int n = KWO_encodeToFit(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                &consumed, target);
  for (size_t i = static_cast<size_t>(std::max(target, 0)); i < out.size(); i++) {
    EXPECT_EQ(out[i], 0xEE) << "byte " << i << " written past the target " << target;
  }
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return {out, consumed};
}

// Distinct bytes offer no match, so the block is one literal run. Target 50 leaves 48 literals
// after a two-byte header, with 48 = 15 + 0x21. Target 16 still gives 14 literals and leaves a
// byte unused, since a 15th literal would also need an extension byte, 17 in all. Target 1 has
// room only for an empty token.
TEST(EncodeToFit, CutsLiteralRunsToTheTarget) {
  const Bytes in = kwo::test::makeDistinct(100, 9);
  const Bytes first48(in.begin(), in.begin() + 48);
  const Bytes first14(in.begin(), in.begin() + 14);
  struct Case {
    int target;
    Bytes block;
    int consumed;
  };
  const std::vector<Case> cases = {
      {50, concat({{0xF0, 0x21}, first48}), 48},
      {16, concat({{0xE0}, first14}), 14},
      {15, concat({{0xE0}, first14}), 14},
      {1, {0x00}, 0},
  };
  for (const auto& c : cases) {
    const FitResult r = fit(in, c.target);
    EXPECT_EQ(r.block, c.block) << "target " << c.target;
    EXPECT_EQ(r.consumed, c.consumed) << "target " << c.target;
  }
}

// At the worst-case bound nothing has to be cut, so the result must match the ordinary encoder
// byte for byte and cover the whole input.
TEST(EncodeToFit, AnAmpleTargetGivesTheOrdinaryBlock) {
  for (DataKind kind : kwo::test::allKinds()) {
    const Bytes in = kwo::test::makeData(kind, 100000, 3);
    const FitResult r = fit(in, KWO_maxCompressedSize(100000));
    EXPECT_EQ(r.block, compress(in)) << kwo::test::kindName(kind);
    EXPECT_EQ(r.consumed, 100000);
  }
}

TEST(EncodeToFit, SizeChecks) {
  char dst[4];
  int size = 0;
  EXPECT_EQ(KWO_encodeToFit("", dst, &size, 1), 1);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(size, 0);
  // The call may write to size, so it is set again before each case.
  size = 0;
  EXPECT_EQ(KWO_encodeToFit("", dst, &size, 0), 0);
  size = 10;
  EXPECT_EQ(KWO_encodeToFit("abcdefghij", dst, &size, 0), 0);
  size = -1;
  // A negative input size is refused even though the target has room for a short block.
  EXPECT_EQ(KWO_encodeToFit("abcdefghij", dst, &size, 4), 0);
}

}  // namespace
