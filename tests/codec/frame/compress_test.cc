// compress_test.cc - frame compression: every frame it makes decodes back, over the settings
// that change what it does (level class, block mode, checksums, content size, dictionary,
// holding back or flushing, stable input, update sizes); the layout of what it writes; and its
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/frame/frame_testing.h"
#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;
using kwo::test::Rng;
using namespace kwo::test::frame;

// Input with local repeats, far repeats and some noise, plus a stretch that repeats the
// dictionary, so every maker finds matches within blocks, across blocks and into the dictionary.
Bytes mixedInput(size_t size, const Bytes& dictionary, uint64_t seed) {
  Bytes in = makeData(DataKind::Repetitive, size / 2, seed);
  const Bytes text = makeData(DataKind::Text, size / 4, seed + 1);
  in.insert(in.end(), text.begin(), text.end());
  in.insert(in.end(), dictionary.begin(), dictionary.begin() + std::min(dictionary.size(), size / 8));
  const Bytes noise = makeData(DataKind::Random, size / 16, seed + 2);
  in.insert(in.end(), noise.begin(), noise.end());
  // Repeat a piece from more than a block back, so linked blocks have something to link to.
  const size_t back = std::min<size_t>(in.size(), 70000);
  const Bytes tail(in.end() - static_cast<std::ptrdiff_t>(back), in.end() - static_cast<std::ptrdiff_t>(back) + 3000);
  in.insert(in.end(), tail.begin(), tail.end());
  in.resize(size, 'z');
  return in;
}

const Bytes& sharedDictionary() {
  static const Bytes d = makeData(DataKind::Text, 100000, 77);  // longer than 64 KB: the tail counts
  return d;
}

struct Dict {
  KWOF_Dictionary* d = KWOF_createDictionary(sharedDictionary().data(), sharedDictionary().size());
  ~Dict() { KWOF_freeDictionary(d); }
};

enum class Feeding { HeldBack, FlushEachUpdate, FlushAfterEachUpdate };

struct MatrixCase {
  int level;
  uint32_t blockMode;
  bool dictionary;
  Feeding feeding;
  bool stableSource;
};

std::string describe(const MatrixCase& c, size_t variant) {
  static const char* const feedings[] = {"held-back", "flush-each-update", "flush-after-update"};
  return "level " + std::to_string(c.level) + (c.blockMode ? " independent" : " linked") +
         (c.dictionary ? " dict" : "") + " " + feedings[static_cast<int>(c.feeding)] +
         (c.stableSource ? " stable" : "") + " variant " + std::to_string(variant);
}

// The update plans: one byte at a time for a while, odd sizes, exactly one block, several
// blocks at once, random.
std::vector<Plan> updatePlans() {
  std::vector<size_t> bytewise(3000, 1);
  bytewise.push_back(40000);
  return {fixed(bytewise), fixed({1000, 7, 5, 33333}), fixed({65536}), fixed({3 * 65536 + 17}), randomUpTo(90000, 5)};
}

TEST(FrameCompression, EveryFrameDecodesBack) {
  Dict dict;
  ASSERT_NE(dict.d, nullptr);
  const std::vector<Plan> plans = updatePlans();
  size_t variant = 0;
  for (int level : {-4, 1, 4, 9, 11}) {
    for (uint32_t mode : {0u, 1u}) {
      for (bool useDict : {false, true}) {
        for (Feeding feeding : {Feeding::HeldBack, Feeding::FlushEachUpdate, Feeding::FlushAfterEachUpdate}) {
          for (bool stable : {false, true}) {
            const MatrixCase mc{level, mode, useDict, feeding, stable};
            // Checksums, content size and the update plan rotate with the case number so
            // that each appears with every level and mode without a full product.
            const size_t v = variant++;
            CompressSetup setup;
            setup.prefs.compressionLevel = level;
            setup.prefs.info.blockMode = mode;
            setup.prefs.info.blockChecksumFlag = v % 2;
            setup.prefs.info.contentChecksumFlag = (v / 2) % 2;
            setup.prefs.flushEachUpdate = feeding == Feeding::FlushEachUpdate;
            setup.flushAfterEachUpdate = feeding == Feeding::FlushAfterEachUpdate;
            setup.stableSource = stable;
            setup.dictionary = useDict ? dict.d : nullptr;
            setup.updates = plans[v % plans.size()];
            const size_t size = level >= 10 ? 150000 : 300000;
            const Bytes input = mixedInput(size, sharedDictionary(), v);
            if ((v / 4) % 2) setup.prefs.info.contentSize = input.size();

            const Encoded e = compressStreaming(input, setup);
            ASSERT_EQ(e.error, 0u) << describe(mc, v) << ": " << e.failedStep << " " << KWOF_errorName(e.error);
            const FrameView view = walkFrame(e.frame);
            ASSERT_TRUE(view.ok) << describe(mc, v);
            if (feeding == Feeding::HeldBack) {
              EXPECT_LT(e.frame.size(), input.size()) << describe(mc, v);
            }
            const Decoded d = decodeAtOnce(e.frame, useDict ? &sharedDictionary() : nullptr);
            ASSERT_EQ(d.lastResult, 0u) << describe(mc, v) << ": " << KWOF_errorName(d.lastResult);
            ASSERT_TRUE(d.output == input) << describe(mc, v);
          }
        }
      }
    }
  }
}

// A frame compressed with a dictionary really uses it: without the dictionary it fails or
// decodes to something else, and it is smaller than the frame without one.
TEST(FrameCompression, DictionaryIsUsedForEveryMaker) {
  Dict dict;
  const Bytes& text = sharedDictionary();
  const Bytes input(text.end() - 30000, text.end());  // all of it lies in the dictionary's tail
  for (int level : {1, 9}) {
    for (uint32_t mode : {0u, 1u}) {
      CompressSetup setup;
      setup.prefs.compressionLevel = level;
      setup.prefs.info.blockMode = mode;
      setup.updates = fixed({10000});
      const Encoded plain = compressStreaming(input, setup);
      setup.dictionary = dict.d;
      const Encoded withDict = compressStreaming(input, setup);
      ASSERT_EQ(withDict.error, 0u);
      EXPECT_LT(withDict.frame.size() * 4, plain.frame.size()) << level << " " << mode;
      EXPECT_EQ(decodeAtOnce(withDict.frame, &text).output, input);
      const Decoded blind = decodeAtOnce(withDict.frame);
      EXPECT_TRUE(KWOF_isError(blind.lastResult) || blind.output != input);
    }
  }
}

// Incompressible input is stored: each block is the input plus its size word (and checksum).
TEST(FrameCompression, IncompressibleBlocksAreStored) {
  const Bytes input = makeData(DataKind::Random, 3 * 65536 + 100, 3);
  for (uint32_t blockSum : {0u, 1u}) {
    for (int level : {1, 9}) {
      CompressSetup setup;
      setup.prefs.compressionLevel = level;
      setup.prefs.info.blockMode = 1;
      setup.prefs.info.blockChecksumFlag = blockSum;
      const Encoded e = compressStreaming(input, setup);
      const FrameView view = walkFrame(e.frame);
      ASSERT_TRUE(view.ok);
      ASSERT_EQ(view.blocks.size(), 4u);
      for (const BlockView& b : view.blocks) EXPECT_TRUE(b.stored);
      EXPECT_EQ(view.blocks[0].dataSize, 65536u);
      EXPECT_EQ(view.blocks[3].dataSize, 100u);
      EXPECT_EQ(e.frame.size(), 7 + input.size() + 4 * (4 + 4 * blockSum) + 4);
      if (blockSum) {
        const BlockView& b = view.blocks[1];
        EXPECT_EQ(read32(e.frame.data() + b.offset + 4 + b.dataSize), VRN32_hash(e.frame.data() + b.offset + 4, b.dataSize, 0));
      }
      EXPECT_EQ(decodeAtOnce(e.frame).output, input);
    }
  }
  // A block that compresses to exactly its own size saves nothing and is stored as well: 8
  // distinct bytes, their first 4 again, 8 more make one 4-byte match that costs what it saves.
  const Bytes even = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'a', 'b', 'c', 'd',
                      'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'};
  Bytes block(64);
  ASSERT_EQ(KWO_encode(reinterpret_cast<const char*>(even.data()), reinterpret_cast<char*>(block.data()), 20, 64), 20);
  KWOF_Preferences p{};
  p.info.blockMode = 1;
  Bytes frame(KWOF_frameBound(even.size(), &p));
  const size_t n = KWOF_encodeFrameStandalone(frame.data(), frame.size(), even.data(), even.size(), &p);
  ASSERT_FALSE(KWOF_isError(n));
  frame.resize(n);
  const FrameView view = walkFrame(frame);
  ASSERT_TRUE(view.ok);
  ASSERT_EQ(view.blocks.size(), 1u);
  EXPECT_TRUE(view.blocks[0].stored);
  EXPECT_EQ(view.blocks[0].dataSize, 20u);
}

TEST(FrameCompression, UpdatesBelowOneBlockWriteNothingUntilCompleted) {
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  const Bytes input = makeData(DataKind::Text, 70000, 1);
  Bytes out(KWOF_frameBound(input.size(), nullptr) * 2);
  size_t at = KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, nullptr);
  ASSERT_EQ(at, 7u);
  EXPECT_EQ(KWOF_encodeChunk(c.get(), out.data() + at, out.size() - at, input.data(), 40000, nullptr), 0u);
  EXPECT_EQ(KWOF_encodeChunk(c.get(), out.data() + at, out.size() - at, input.data() + 40000, 25535, nullptr), 0u);
  // The next byte completes the block: it is written now, and the 1 byte after it is held.
  size_t r = KWOF_encodeChunk(c.get(), out.data() + at, out.size() - at, input.data() + 65535, 2, nullptr);
  ASSERT_FALSE(KWOF_isError(r));
  EXPECT_GT(r, 4u);
  at += r;
  r = KWOF_encodeChunk(c.get(), out.data() + at, out.size() - at, input.data() + 65537, input.size() - 65537, nullptr);
  EXPECT_EQ(r, 0u);
  r = KWOF_endFrame(c.get(), out.data() + at, out.size() - at, nullptr);
  ASSERT_FALSE(KWOF_isError(r));
  at += r;
  out.resize(at);
  EXPECT_EQ(walkFrame(out).blocks.size(), 2u);
  EXPECT_EQ(decodeAtOnce(out).output, input);
}

TEST(FrameCompression, WholeFrameFitsTheBlockSizeAndLinksOnlyWhenNeeded) {
  const struct {
    size_t size;
    uint32_t requestedCode;
    uint32_t requestedMode;
    uint8_t blockByte;
    bool independent;
  } cases[] = {
      {100, 7, 0, 0x40, true},         // fits 64 KB: code 4, independent whatever was asked
      {65536, 6, 0, 0x40, true},
      {65537, 6, 0, 0x50, true},       // 256 KB
      {300000, 6, 0, 0x60, true},      // 1 MB
      {300000, 4, 0, 0x40, false},     // stays at the requested 64 KB: several linked blocks
      {300000, 0, 0, 0x40, false},     // 0 means 64 KB and stays
      {5000000, 7, 0, 0x70, false},    // more than the largest block
  };
  for (const auto& c : cases) {
    const Bytes input = makeData(DataKind::Text, c.size, 9);
    KWOF_Preferences p{};
    p.info.blockSizeCode = c.requestedCode;
    p.info.blockMode = c.requestedMode;
    Bytes out(KWOF_frameBound(c.size, &p));
    const size_t n = KWOF_encodeFrameStandalone(out.data(), out.size(), input.data(), input.size(), &p);
    ASSERT_FALSE(KWOF_isError(n)) << c.size << " " << KWOF_errorName(n);
    out.resize(n);
    EXPECT_EQ(out[5], c.blockByte) << c.size;
    EXPECT_EQ((out[4] & 0x20) != 0, c.independent) << c.size;
    EXPECT_EQ(decodeAtOnce(out).output, input);
  }
}

TEST(FrameCompression, WholeFrameStoresTheRealContentSize) {
  const Bytes input = makeData(DataKind::Text, 5000, 2);
  KWOF_Preferences p{};
  p.info.contentSize = 1;  // any nonzero value asks for the field
  Bytes out(KWOF_frameBound(input.size(), &p));
  const size_t n = KWOF_encodeFrameStandalone(out.data(), out.size(), input.data(), input.size(), &p);
  ASSERT_EQ(n, walkFrame(Bytes(out.begin(), out.begin() + n)).endMarkOffset + 4);
  EXPECT_EQ(out[4] & 0x08, 0x08);
  uint64_t stored = 0;
  std::memcpy(&stored, out.data() + 6, 8);
  EXPECT_EQ(stored, 5000u);
  out.resize(n);
  EXPECT_EQ(decodeAtOnce(out).output, input);
}

TEST(FrameCompression, WholeFrameMatchesStandaloneForEveryLevelClass) {
  const Bytes input = makeData(DataKind::Repetitive, 200000, 4);
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  for (int level : {-3, 0, 1, 2, 3, 9, 10, 12}) {
    KWOF_Preferences p{};
    p.compressionLevel = level;
    p.info.contentChecksumFlag = 1;
    Bytes a(KWOF_frameBound(input.size(), &p)), b(a.size());
    const size_t na = KWOF_encodeWholeFrame(c.get(), a.data(), a.size(), input.data(), input.size(), nullptr, &p);
    const size_t nb = KWOF_encodeFrameStandalone(b.data(), b.size(), input.data(), input.size(), &p);
    ASSERT_FALSE(KWOF_isError(na)) << level;
    ASSERT_EQ(na, nb) << level;
    a.resize(na);
    b.resize(nb);
    EXPECT_EQ(a, b) << level;
    EXPECT_EQ(decodeAtOnce(a).output, input) << level;
  }
}

// The block of a one-block frame is exactly what the block compressor makes of the input with
// one byte less room than the input: the level's acceleration, straight into the frame.
TEST(FrameCompression, FastLevelsUseTheirAcceleration) {
  const Bytes input = makeData(DataKind::Repetitive, 60000, 8);
  const struct {
    int level;
    int acceleration;
  } cases[] = {{-1, 2}, {-5, 6}, {0, 1}, {1, 1}, {2, 1}};
  for (const auto& c : cases) {
    KWOF_Preferences p{};
    p.compressionLevel = c.level;
    Bytes frame(KWOF_frameBound(input.size(), &p));
    const size_t n = KWOF_encodeFrameStandalone(frame.data(), frame.size(), input.data(), input.size(), &p);
    ASSERT_FALSE(KWOF_isError(n));
    Bytes block(input.size());
    const int packed = KWO_encodeFast(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(block.data()),
                                      static_cast<int>(input.size()), static_cast<int>(input.size()) - 1, c.acceleration);
    ASSERT_GT(packed, 0);
    ASSERT_EQ(read32(frame.data() + 7), static_cast<uint32_t>(packed)) << c.level;
    EXPECT_EQ(0, std::memcmp(frame.data() + 11, block.data(), packed)) << c.level;
  }
}

// One context serves frames of any level one after another, fast and high-compression in turn:
// a whole frame is the one a fresh context makes, and so is a streamed one at the
// high-compression levels. (The fast maker keeps its table from frame to frame: the old slots
// can never match again, but a fresh table's empty slots all name the first input byte, so a
// streamed fast frame may differ from a fresh context's; it must decode back.)
TEST(FrameCompression, OneContextServesEveryLevelInTurn) {
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  const Bytes input = makeData(DataKind::Text, 100000, 6);
  Bytes out(KWOF_frameBound(input.size(), nullptr) * 2), fresh(out.size());
  for (int level : {1, 9, 1, 9, -2, 12, 3}) {
    KWOF_Preferences p{};
    p.compressionLevel = level;
    const size_t n = KWOF_encodeWholeFrame(c.get(), out.data(), out.size(), input.data(), input.size(), nullptr, &p);
    const size_t m = KWOF_encodeFrameStandalone(fresh.data(), fresh.size(), input.data(), input.size(), &p);
    ASSERT_FALSE(KWOF_isError(n)) << level;
    ASSERT_EQ(n, m) << level;
    EXPECT_EQ(std::memcmp(out.data(), fresh.data(), n), 0) << level;
    EXPECT_EQ(decodeAtOnce(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n))).output, input) << level;

    CompressSetup setup;
    setup.prefs = p;
    setup.updates = fixed({30000});
    const Encoded reused = compressStreaming(input, setup, c.get());
    ASSERT_EQ(reused.error, 0u) << level;
    EXPECT_EQ(decodeAtOnce(reused.frame).output, input) << level;
    if (level >= 3) {
      EXPECT_EQ(reused.frame, compressStreaming(input, setup).frame) << level;
    }
  }
}

TEST(FrameCompression, ContentSizeMismatchCompletesTheFrameThenFails) {
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  KWOF_Preferences p{};
  p.info.contentSize = 10;
  Bytes out(200);
  size_t at = KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, &p);
  ASSERT_EQ(at, 15u);
  ASSERT_EQ(KWOF_encodeChunk(c.get(), out.data() + at, out.size() - at, "123456789", 9, nullptr), 0u);
  const size_t r = KWOF_endFrame(c.get(), out.data() + at, out.size() - at, nullptr);
  EXPECT_EQ(KWOF_errorCode(r), KWOF_ERROR_frameSize_wrong);
  // The frame was finished all the same (block and end mark), and the context is free again.
  EXPECT_EQ(read32(out.data() + at), 9u | KWOF_STORED_BLOCK_BIT);
  EXPECT_EQ(read32(out.data() + at + 4 + 9), 0u);
  EXPECT_EQ(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, nullptr), 7u);
}

TEST(FrameCompression, Refusals) {
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  Bytes out(1 << 20);
  const Bytes input = makeData(DataKind::Text, 1000, 1);
  auto code = [](size_t r) { return KWOF_errorCode(r); };

  // No frame begun: no chunk, flush or end, and no stray end mark.
  out[0] = 0x55;
  EXPECT_EQ(code(KWOF_flushFrame(c.get(), out.data(), out.size(), nullptr)), KWOF_ERROR_GENERIC);
  EXPECT_EQ(code(KWOF_encodeChunk(c.get(), out.data(), out.size(), input.data(), 10, nullptr)), KWOF_ERROR_GENERIC);
  EXPECT_EQ(code(KWOF_endFrame(c.get(), out.data(), out.size(), nullptr)), KWOF_ERROR_GENERIC);
  EXPECT_EQ(out[0], 0x55);

  // Header room and header fields.
  EXPECT_EQ(code(KWOF_beginFrame(c.get(), out.data(), 18, nullptr, nullptr)), KWOF_ERROR_dstMaxSize_tooSmall);
  EXPECT_EQ(KWOF_beginFrame(c.get(), out.data(), 19, nullptr, nullptr), 7u);
  for (uint32_t badCode : {1u, 3u, 8u}) {
    KWOF_Preferences p{};
    p.info.blockSizeCode = badCode;
    EXPECT_EQ(code(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, &p)), KWOF_ERROR_maxBlockSize_invalid) << badCode;
  }
  KWOF_Preferences badMode{};
  badMode.info.blockMode = 2;
  EXPECT_EQ(code(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, &badMode)), KWOF_ERROR_blockMode_invalid);

  // Update room: the bound for what is held back plus the input.
  KWOF_Preferences p{};
  p.info.blockChecksumFlag = 1;
  ASSERT_EQ(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, &p), 7u);
  // 1000 bytes of a 64 KB block are only held back: the bound is the end mark's 4 bytes.
  EXPECT_EQ(code(KWOF_encodeChunk(c.get(), out.data(), 3, input.data(), 1000, nullptr)), KWOF_ERROR_dstMaxSize_tooSmall);
  ASSERT_EQ(KWOF_encodeChunk(c.get(), out.data(), 4, input.data(), 1000, nullptr), 0u);
  // A whole block more needs room for it stored, with its size word and checksum.
  const Bytes block = makeData(DataKind::Random, 65536, 2);
  EXPECT_EQ(code(KWOF_encodeChunk(c.get(), out.data(), 65536 + 8 + 4 - 1, block.data(), block.size(), nullptr)),
            KWOF_ERROR_dstMaxSize_tooSmall);
  const size_t written = KWOF_encodeChunk(c.get(), out.data(), 65536 + 8 + 4, block.data(), block.size(), nullptr);
  ASSERT_FALSE(KWOF_isError(written));
  EXPECT_LE(written, 65536u + 8);  // one block; the last 1000 bytes are held back again
  // Flush room: held-back bytes + 8.
  EXPECT_EQ(code(KWOF_flushFrame(c.get(), out.data(), 1007, nullptr)), KWOF_ERROR_dstMaxSize_tooSmall);
  // End room: after the flushed block, 4 bytes for the end mark.
  KWOF_Preferences q{};
  q.info.contentChecksumFlag = 1;
  ASSERT_EQ(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, &q), 7u);
  ASSERT_EQ(KWOF_encodeChunk(c.get(), out.data(), out.size(), input.data(), 10, nullptr), 0u);
  const size_t flushedSize = 4 + 10;  // 10 bytes are stored
  EXPECT_EQ(code(KWOF_endFrame(c.get(), out.data(), flushedSize + 8 - 1, nullptr)), KWOF_ERROR_dstMaxSize_tooSmall);
  // The refusal wrote nothing and kept the held-back bytes: ending again with room writes them.
  EXPECT_EQ(KWOF_endFrame(c.get(), out.data(), out.size(), nullptr), flushedSize + 8);
  EXPECT_EQ(std::memcmp(out.data() + 4, input.data(), 10), 0);
  EXPECT_EQ(code(KWOF_encodeChunk(c.get(), out.data(), out.size(), input.data(), 10, nullptr)), KWOF_ERROR_GENERIC);

  // A whole frame needs the whole-frame bound.
  const size_t bound = KWOF_frameBound(input.size(), nullptr);
  EXPECT_EQ(code(KWOF_encodeWholeFrame(c.get(), out.data(), bound - 1, input.data(), input.size(), nullptr, nullptr)),
            KWOF_ERROR_dstMaxSize_tooSmall);
  EXPECT_FALSE(KWOF_isError(KWOF_encodeWholeFrame(c.get(), out.data(), bound, input.data(), input.size(), nullptr, nullptr)));
}

// The bytes of a frame do not depend on how much spare room the caller's buffer has (with
// worst-case room the fast independent maker runs without output tests).
TEST(FrameCompression, SpareRoomDoesNotChangeTheBytes) {
  for (DataKind kind : {DataKind::Text, DataKind::Random, DataKind::Zeros, DataKind::Repetitive}) {
    for (size_t size : {size_t{1}, size_t{12}, size_t{13}, size_t{5000}, size_t{65536}, size_t{250000}}) {
      const Bytes input = makeData(kind, size, size);
      for (int level : {-2, 1, 9}) {
        KWOF_Preferences p{};
        p.compressionLevel = level;
        p.info.blockMode = 1;
        p.info.blockChecksumFlag = 1;
        const size_t bound = KWOF_frameBound(size, &p);
        Bytes tight(bound), roomy(bound * 2 + 100000);
        const size_t a = KWOF_encodeFrameStandalone(tight.data(), tight.size(), input.data(), size, &p);
        const size_t b = KWOF_encodeFrameStandalone(roomy.data(), roomy.size(), input.data(), size, &p);
        ASSERT_FALSE(KWOF_isError(a));
        ASSERT_EQ(a, b) << kwo::test::kindName(kind) << " " << size << " " << level;
        EXPECT_EQ(0, std::memcmp(tight.data(), roomy.data(), a)) << kwo::test::kindName(kind) << " " << size;
        // Streamed in pieces into roomy buffers: the same bytes again.
        CompressSetup setup;
        setup.prefs = p;
        setup.updates = fixed({70000});
        const Encoded e = compressStreaming(input, setup);
        ASSERT_EQ(e.error, 0u);
        EXPECT_EQ(decodeAtOnce(e.frame).output, input);
      }
    }
  }
}

// An abandoned frame does not stop the next one.
TEST(FrameCompression, BeginStartsOverAfterAnAbandonedFrame) {
  const CompressionContextPtr c = newCompressionContext();
  ASSERT_NE(c, nullptr);
  const Bytes input = makeData(DataKind::Text, 200000, 3);
  Bytes out(KWOF_frameBound(input.size(), nullptr));
  ASSERT_EQ(KWOF_beginFrame(c.get(), out.data(), out.size(), nullptr, nullptr), 7u);
  ASSERT_FALSE(KWOF_isError(KWOF_encodeChunk(c.get(), out.data(), out.size(), input.data(), 100000, nullptr)));
  CompressSetup setup;
  setup.updates = fixed({30000});
  const Encoded e = compressStreaming(input, setup, c.get());
  ASSERT_EQ(e.error, 0u);
  EXPECT_EQ(decodeAtOnce(e.frame).output, input);
}

// Several contexts share one prepared dictionary; it is only read.
TEST(FrameCompression, SharedDictionaryServesSeveralContexts) {
  Dict dict;
  const Bytes input = mixedInput(100000, sharedDictionary(), 12);
  Bytes first;
  for (int round = 0; round < 3; round++) {
    CompressSetup setup;
    setup.prefs.compressionLevel = round == 2 ? 9 : 1;
    setup.dictionary = dict.d;
    const Encoded e = compressStreaming(input, setup);
    ASSERT_EQ(e.error, 0u);
    if (round == 0) first = e.frame;
    if (round == 1) {
      EXPECT_EQ(e.frame, first) << "same dictionary, same settings, same bytes";
    }
    EXPECT_EQ(decodeAtOnce(e.frame, &sharedDictionary()).output, input);
  }
}

}  // namespace
