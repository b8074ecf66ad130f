// parallel_frame_test.cc - whole frames through the worker pool against the frame codec.
//
// The contract is that the worker count changes nothing: a frame compressed with any number of
// workers is the frame KWOF_encodeWholeFrame writes, and a frame decoded with any number of
// workers gives the same bytes, or the same error, as the frame decompressor given the whole
// frame and the same room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/parallel/allocation.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_parallel.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;

const unsigned kWorkerCounts[] = {1, 2, 3, 7};

struct Setting {
  const char* name;
  int level;
  uint32_t blockSizeCode;
  uint32_t blockMode;
  uint32_t blockChecksum;
  uint32_t contentChecksum;
  bool contentSize;
  bool dictionary;
  bool favorDecodeSpeed;
};

const Setting kSettings[] = {
    {"fast", 1, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, false, false, false},
    {"fast5", -5, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, false, false, false},
    {"hc3", 3, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, false, false, false},
    {"hc9BlockChecksums", 9, 5, KWOF_BLOCK_INDEPENDENT, 1, 1, false, false, false},
    {"hc11DecSpeed", 11, 4, KWOF_BLOCK_INDEPENDENT, 0, 0, false, false, true},
    {"contentSizeNoChecksum", 1, 4, KWOF_BLOCK_INDEPENDENT, 0, 0, true, false, false},
    {"dictionaryFast", 1, 4, KWOF_BLOCK_INDEPENDENT, 1, 1, true, true, false},
    {"dictionaryHc", 4, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, false, true, false},
    {"linkedFast", 1, 4, KWOF_BLOCK_LINKED, 0, 1, false, false, false},
    {"linkedHcDictionary", 5, 4, KWOF_BLOCK_LINKED, 1, 1, true, true, false},
    {"defaultCode", 1, 0, KWOF_BLOCK_INDEPENDENT, 0, 1, false, false, false},
    {"bigBlocks", 1, 7, KWOF_BLOCK_INDEPENDENT, 1, 1, true, false, false},
};

KWOF_Preferences preferencesOf(const Setting& s) {
  KWOF_Preferences p{};
  p.compressionLevel = s.level;
  p.info.blockSizeCode = s.blockSizeCode;
  p.info.blockMode = s.blockMode;
  p.info.blockChecksumFlag = s.blockChecksum;
  p.info.contentChecksumFlag = s.contentChecksum;
  p.info.contentSize = s.contentSize ? 1 : 0;
  p.favorDecodeSpeed = s.favorDecodeSpeed ? 1 : 0;
  return p;
}

// Inputs: empty, one byte, exactly one block, one block + 1, several blocks of mixed content
// (one incompressible block, so stored blocks appear).
Bytes inputOf(size_t size, uint64_t seed) {
  Bytes b = makeData(DataKind::Text, size, seed);
  if (size > 3 * 65536) {
    const Bytes noise = makeData(DataKind::Random, 65536, seed + 1);
    std::memcpy(b.data() + 65536, noise.data(), noise.size());
  }
  return b;
}

const Bytes& dictionaryBytes() {
  static const Bytes d = makeData(DataKind::Text, 70000, 99);
  return d;
}

Bytes codecFrame(const Bytes& input, const KWOF_Preferences& p, const KWOF_Dictionary* dictionary) {
  KWOF_CompressionContext* c = nullptr;
  EXPECT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  Bytes out(KWOF_frameBound(input.size(), &p));
  const size_t r = KWOF_encodeWholeFrame(c, out.data(), out.size(), input.data(), input.size(), dictionary, &p);
  KWOF_freeCompressionContext(c);
  EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
  out.resize(KWOF_isError(r) ? 0 : r);
  return out;
}

// The frame decompressor's answer for a whole frame and `room` bytes of destination.
size_t codecDecode(const Bytes& frame, size_t room, const Bytes* dictionary, Bytes* output) {
  KWOF_DecompressionContext* d = nullptr;
  EXPECT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  output->assign(room, 0);
  size_t produced = room;
  size_t consumed = frame.size();
  const size_t r = KWOF_decodeChunkUsingDict(d, output->data(), &produced, frame.data(), &consumed,
                                             dictionary ? dictionary->data() : nullptr, dictionary ? dictionary->size() : 0,
                                             nullptr);
  KWOF_freeDecompressionContext(d);
  output->resize(produced);
  return r;
}

TEST(ParallelFrame, CompressesTheFrameCodecsBytesAndDecodesThemForEveryWorkerCount) {
  KWOF_Dictionary* dict = KWOF_createDictionary(dictionaryBytes().data(), dictionaryBytes().size());
  ASSERT_NE(dict, nullptr);
  const size_t sizes[] = {0, 1, 65536, 65537, 6 * 65536 + 1234, 2 * 4194304 + 5};
  for (const Setting& s : kSettings) {
    for (size_t size : sizes) {
      // Level 11 and above only on small inputs: the optimal parser is slow.
      if (s.level > 9 && size > 65537) continue;
      // Many megabytes only where the blocks are that big, and with the fast compressor.
      if (size > 4194304 && (s.blockSizeCode != 7 || s.level >= 3)) continue;
      const Bytes input = inputOf(size, size + 7);
      const KWOF_Preferences p = preferencesOf(s);
      const KWOF_Dictionary* d = s.dictionary ? dict : nullptr;
      const Bytes expected = codecFrame(input, p, d);
      for (unsigned workers : kWorkerCounts) {
        SCOPED_TRACE(std::string(s.name) + " size " + std::to_string(size) + " workers " + std::to_string(workers));
        Bytes frame(KWOF_frameBound(input.size(), &p));
        const size_t r = KWOP_compressFrame(frame.data(), frame.size(), input.data(), input.size(), d, &p, workers);
        ASSERT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
        frame.resize(r);
        EXPECT_EQ(frame, expected);

        Bytes output(input.size() + 1);
        size_t frameSize = 0;
        const size_t n = KWOP_decompressFrame(output.data(), output.size(), expected.data(), expected.size(),
                                              s.dictionary ? dictionaryBytes().data() : nullptr,
                                              s.dictionary ? dictionaryBytes().size() : 0, &frameSize, workers);
        ASSERT_FALSE(KWOF_isError(n)) << KWOF_errorName(n);
        output.resize(n);
        EXPECT_EQ(output, input);
        EXPECT_EQ(frameSize, expected.size());
      }
    }
  }
  KWOF_freeDictionary(dict);
}

// Frames the codec streams in small steps (short blocks in the middle, as -B32 and flushes
// write them) decode the same with every worker count.
TEST(ParallelFrame, DecodesStreamedFramesWithShortBlocks) {
  const Bytes input = inputOf(300000, 5);
  for (uint32_t flush : {0u, 1u}) {
    KWOF_Preferences p{};
    p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
    p.info.blockChecksumFlag = 1;
    p.info.contentChecksumFlag = 1;
    p.flushEachUpdate = flush;
    KWOF_CompressionContext* c = nullptr;
    ASSERT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
    Bytes frame(KWOF_frameBound(input.size(), nullptr) + 4096);
    size_t at = KWOF_beginFrame(c, frame.data(), frame.size(), nullptr, &p);
    for (size_t done = 0; done < input.size(); done += 7777) {
      const size_t n = std::min<size_t>(7777, input.size() - done);
      at += KWOF_encodeChunk(c, frame.data() + at, frame.size() - at, input.data() + done, n, nullptr);
    }
    at += KWOF_endFrame(c, frame.data() + at, frame.size() - at, nullptr);
    KWOF_freeCompressionContext(c);
    frame.resize(at);
    for (unsigned workers : kWorkerCounts) {
      Bytes output(input.size());
      const size_t n = KWOP_decompressFrame(output.data(), output.size(), frame.data(), frame.size(), nullptr, 0,
                                            nullptr, workers);
      ASSERT_EQ(n, input.size()) << KWOF_errorName(n) << " flush " << flush << " workers " << workers;
      EXPECT_EQ(output, input);
    }
  }
}

// A block of a frame with independent blocks is the same bytes whatever came before it: after
// an incompressible (stored) block too, whose failed compression makes the next reset a full one.
// Workers rely on it: each makes its blocks with a context that saw other blocks.
TEST(ParallelFrame, AnIndependentBlockDoesNotDependOnTheBlocksBeforeIt) {
  const Bytes noise = makeData(DataKind::Random, 65536, 1);
  const Bytes pattern = makeData(DataKind::Period, 65536, 2);
  Bytes both = noise;
  both.insert(both.end(), pattern.begin(), pattern.end());
  for (int level : {1, 9, 10, 12}) {
    for (uint32_t favor : {0u, 1u}) {
      KWOF_Preferences p{};
      p.compressionLevel = level;
      p.favorDecodeSpeed = favor;
      p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
      const Bytes alone = codecFrame(pattern, p, nullptr);
      const Bytes after = codecFrame(both, p, nullptr);
      // alone: header, the block, end mark; after: header, the stored block (4 + 65536), the block.
      const Bytes block(alone.begin() + 7, alone.end() - 4);
      ASSERT_GT(after.size(), 7 + 4 + 65536 + block.size());
      const Bytes second(after.begin() + 7 + 4 + 65536, after.begin() + 7 + 4 + 65536 + static_cast<long>(block.size()));
      EXPECT_EQ(second, block) << "level " << level << " favor " << favor;
    }
  }
}

// ---- Damaged frames ---------------------------------------------------------------------

struct Block {
  size_t offset;  // of the size word
  size_t size;
  bool stored;
};

std::vector<Block> blocksOf(const Bytes& frame, size_t headerSize, bool checksummed) {
  std::vector<Block> blocks;
  size_t pos = headerSize;
  for (;;) {
    uint32_t word;
    std::memcpy(&word, frame.data() + pos, 4);
    if (word == 0) break;
    blocks.push_back({pos, word & 0x7FFFFFFFu, (word & 0x80000000u) != 0});
    pos += 4 + (word & 0x7FFFFFFFu) + (checksummed ? 4 : 0);
  }
  return blocks;
}

struct Damage {
  const char* name;
  uint32_t blockChecksum;
  bool contentSize;  // the header states the content size
  void (*apply)(Bytes& frame, const std::vector<Block>& blocks);
  size_t roomLess;  // room given: the input size minus this
};

// The third block is compressed, the second stored (incompressible).
const Damage kDamages[] = {
    {"compressedBlockChecksum", 1, false, [](Bytes& f, const std::vector<Block>& b) { f[b[2].offset + 10] ^= 1; }, 0},
    {"storedBlockChecksum", 1, false, [](Bytes& f, const std::vector<Block>& b) { f[b[1].offset + 10] ^= 1; }, 0},
    {"undecodableBlockWithRoom", 0, false,
     [](Bytes& f, const std::vector<Block>& b) { std::memset(f.data() + b[2].offset + 4, 0xFF, b[2].size); }, 0},
    {"undecodableBlockWithoutRoom", 0, false,
     [](Bytes& f, const std::vector<Block>& b) { std::memset(f.data() + b[2].offset + 4, 0xFF, b[2].size); },
     4 * 65536},
    {"oversizedWord", 0, false, [](Bytes& f, const std::vector<Block>& b) { f[b[3].offset + 2] = 0x01; }, 0},
    {"contentChecksum", 0, false, [](Bytes& f, const std::vector<Block>&) { f[f.size() - 1] ^= 0x40; }, 0},
    {"storedBlockDoesNotFit", 0, false, [](Bytes&, const std::vector<Block>&) {}, 5 * 65536 + 10},
    {"blockMissingUnderContentSize", 0, true,
     [](Bytes& f, const std::vector<Block>& b) { f.erase(f.begin() + b[3].offset, f.begin() + b[4].offset); }, 0},
};

TEST(ParallelFrame, ReportsTheFrameDecodersErrorForADamagedBlockWhateverTheWorkers) {
  const Bytes input = inputOf(6 * 65536 + 1234, 3);
  for (const Damage& damage : kDamages) {
    KWOF_Preferences p{};
    p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
    p.info.contentChecksumFlag = 1;
    p.info.blockChecksumFlag = damage.blockChecksum;
    p.info.contentSize = damage.contentSize ? 1 : 0;
    Bytes frame = codecFrame(input, p, nullptr);
    const std::vector<Block> blocks = blocksOf(frame, damage.contentSize ? 15 : 7, damage.blockChecksum != 0);
    ASSERT_GE(blocks.size(), 5u);
    ASSERT_TRUE(blocks[1].stored);
    ASSERT_FALSE(blocks[2].stored);
    damage.apply(frame, blocks);
    const size_t room = input.size() - damage.roomLess;
    Bytes reference;
    const size_t expected = codecDecode(frame, room, nullptr, &reference);
    ASSERT_TRUE(KWOF_isError(expected) || damage.roomLess != 0) << damage.name;
    for (unsigned workers : {1u, 6u}) {
      SCOPED_TRACE(std::string(damage.name) + " workers " + std::to_string(workers));
      Bytes output(room);
      const size_t r = KWOP_decompressFrame(output.data(), output.size(), frame.data(), frame.size(), nullptr, 0,
                                            nullptr, workers);
      ASSERT_TRUE(KWOF_isError(r));
      if (KWOF_isError(expected)) {
        EXPECT_STREQ(KWOF_errorName(r), KWOF_errorName(expected));
      } else {
        EXPECT_EQ(KWOF_errorCode(r), KWOF_ERROR_dstMaxSize_tooSmall);
      }
    }
  }
}

// A frame cut anywhere is cut short; also inside a block's checksum, or right before it, where
// the rest of the frame lies in memory behind the source and nothing of it may be read.
TEST(ParallelFrame, ReportsAFrameCutShortOrAnInputThatIsNotAFrame) {
  KWOF_Preferences p{};
  p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  p.info.contentChecksumFlag = 1;
  p.info.blockChecksumFlag = 1;
  const Bytes input = inputOf(4 * 65536, 4);
  const Bytes frame = codecFrame(input, p, nullptr);
  struct Cut {
    size_t keep;
    KWOF_ErrorCode error;
  };
  std::vector<Cut> cuts = {{0, KWOF_ERROR_frameHeader_incomplete}, {6, KWOF_ERROR_frameHeader_incomplete},
                           {7, KWOF_ERROR_GENERIC},                {9, KWOF_ERROR_GENERIC},
                           {frame.size() / 2, KWOF_ERROR_GENERIC}, {frame.size() - 1, KWOF_ERROR_GENERIC}};
  const std::vector<Block> blocks = blocksOf(frame, 7, true);
  ASSERT_EQ(blocks.size(), 4u);
  ASSERT_TRUE(blocks[1].stored);
  for (const Block& b : blocks) {
    for (size_t into : {size_t{0}, size_t{2}, size_t{3}}) {
      cuts.push_back({b.offset + 4 + b.size + into, KWOF_ERROR_GENERIC});
    }
  }
  for (const Cut& cut : cuts) {
    for (unsigned workers : {1u, 3u}) {
      Bytes output(input.size());
      const size_t r =
          KWOP_decompressFrame(output.data(), output.size(), frame.data(), cut.keep, nullptr, 0, nullptr, workers);
      EXPECT_EQ(KWOF_errorCode(r), cut.error) << "keep " << cut.keep << " workers " << workers;
    }
  }
  const Bytes text = makeData(DataKind::Text, 100, 1);
  Bytes output(100);
  EXPECT_EQ(KWOF_errorCode(KWOP_decompressFrame(output.data(), 100, text.data(), text.size(), nullptr, 0, nullptr, 2)),
            KWOF_ERROR_frameType_unknown);
}

// A frame cut inside its first compressed block is cut short, not short of room, however
// little room there is (the frame decompressor with no room stops after the block's size word
// but takes the rest of the block on its next call).
TEST(ParallelFrame, AFrameCutInsideItsFirstBlockIsCutShortWhateverTheRoom) {
  const Bytes input = inputOf(2 * 65536, 10);
  for (uint32_t mode : {KWOF_BLOCK_LINKED, KWOF_BLOCK_INDEPENDENT}) {
    KWOF_Preferences p{};
    p.info.blockMode = mode;
    const Bytes frame = codecFrame(input, p, nullptr);
    const size_t keep = 7 + 4 + 100;
    ASSERT_GT(frame.size(), keep + 1000);
    for (size_t room : {size_t{0}, size_t{1}, input.size()}) {
      for (unsigned workers : {1u, 3u}) {
        Bytes output(room);
        const size_t r = KWOP_decompressFrame(room != 0 ? output.data() : nullptr, room, frame.data(), keep, nullptr, 0,
                                              nullptr, workers);
        EXPECT_EQ(KWOF_errorCode(r), KWOF_ERROR_GENERIC)
            << KWOF_errorName(r) << " mode " << mode << " room " << room << " workers " << workers;
      }
    }
  }
}

// Concatenated frames, a skippable frame among them, decode one call after another.
TEST(ParallelFrame, FrameSizeLetsConcatenatedFramesDecodeInTurn) {
  const Bytes a = inputOf(200000, 8);
  const Bytes b = inputOf(70000, 9);
  KWOF_Preferences p{};
  p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  Bytes stream = codecFrame(a, p, nullptr);
  const uint8_t skippable[] = {0x5F, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'};
  stream.insert(stream.end(), skippable, skippable + sizeof skippable);
  const Bytes second = codecFrame(b, p, nullptr);
  stream.insert(stream.end(), second.begin(), second.end());

  Bytes joined;
  size_t pos = 0;
  while (pos < stream.size()) {
    Bytes output(300000);
    size_t frameSize = 0;
    const size_t n = KWOP_decompressFrame(output.data(), output.size(), stream.data() + pos, stream.size() - pos,
                                          nullptr, 0, &frameSize, 4);
    ASSERT_FALSE(KWOF_isError(n)) << KWOF_errorName(n);
    ASSERT_NE(frameSize, 0u);
    joined.insert(joined.end(), output.begin(), output.begin() + static_cast<long>(n));
    pos += frameSize;
  }
  Bytes expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(joined, expected);
}

// Every allocation of the engine may fail, in a worker or on the caller's thread: the result
// is then ERROR_allocation_failed, and once memory is there again the same call succeeds.
TEST(ParallelFrame, AWorkerThatCannotGetItsMemoryFailsTheCallCleanly) {
  const Bytes input = inputOf(8 * 65536, 6);
  KWOF_Preferences p{};
  p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  p.compressionLevel = 3;
  const Bytes expected = codecFrame(input, p, nullptr);
  bool sawFailure = false;
  bool sawSuccess = false;
  for (long allowed = 0; allowed < 40 && !sawSuccess; ++allowed) {
    kwo::parallel::failAllocationsAfter(allowed);
    Bytes frame(KWOF_frameBound(input.size(), &p));
    const size_t r = KWOP_compressFrame(frame.data(), frame.size(), input.data(), input.size(), nullptr, &p, 5);
    Bytes output(input.size());
    const size_t d = KWOP_decompressFrame(output.data(), output.size(), expected.data(), expected.size(), nullptr, 0,
                                          nullptr, 5);
    kwo::parallel::failAllocationsAfter(-1);
    if (KWOF_isError(r)) {
      EXPECT_EQ(KWOF_errorCode(r), KWOF_ERROR_allocation_failed);
      sawFailure = true;
    } else {
      frame.resize(r);
      EXPECT_EQ(frame, expected);
      sawSuccess = true;
    }
    if (KWOF_isError(d)) {
      EXPECT_EQ(KWOF_errorCode(d), KWOF_ERROR_allocation_failed);
    } else {
      EXPECT_EQ(output, input);
    }
  }
  EXPECT_TRUE(sawFailure);
  EXPECT_TRUE(sawSuccess);
}

}  // namespace
