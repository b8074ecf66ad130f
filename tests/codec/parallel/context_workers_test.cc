// context_workers_test.cc - frame contexts given worker threads, against the same contexts with one.
//
// The worker count of a context changes nothing a caller can see: the frames are the bytes one
// worker writes, for a caller that streams its input in steps into buffers of KWOF_chunkBound
// as much as for a whole buffer at once; decoding gives the same bytes, amounts and hints; and a
// damaged frame gives the same error, and leaves the decoder at the same stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "kwo/kwo_frame.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;

constexpr size_t kSmall = 65536;

// Text with one incompressible 64 KB stretch past the third block, so stored blocks appear.
Bytes inputOf(size_t size, uint64_t seed) {
  Bytes b = makeData(DataKind::Text, size, seed);
  if (size > 3 * kSmall) {
    const Bytes noise = makeData(DataKind::Random, kSmall, seed + 1);
    std::memcpy(b.data() + 2 * kSmall, noise.data(), noise.size());
  }
  return b;
}

// How the caller feeds the context: the whole input in one KWOF_encodeWholeFrame, or in steps
// of `step` bytes, each step compressed into a fresh buffer of KWOF_chunkBound(step) and
// appended ("read a step, compress it, write what came back").
Bytes streamFrame(const Bytes& input, const KWOF_Preferences& p, unsigned workers, size_t step) {
  KWOF_CompressionContext* c = nullptr;
  EXPECT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  EXPECT_EQ(KWOF_setCompressionWorkers(c, workers), 0u);
  Bytes frame;
  if (step == 0) {
    frame.resize(KWOF_frameBound(input.size(), &p));
    const size_t r = KWOF_encodeWholeFrame(c, frame.data(), frame.size(), input.data(), input.size(), nullptr, &p);
    EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
    frame.resize(KWOF_isError(r) ? 0 : r);
  } else {
    Bytes out(KWOF_HEADER_MAX_BYTES);
    size_t r = KWOF_beginFrame(c, out.data(), out.size(), nullptr, &p);
    EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
    frame.assign(out.begin(), out.begin() + static_cast<long>(r));
    for (size_t done = 0; done < input.size(); done += step) {
      const size_t n = std::min(step, input.size() - done);
      out.assign(KWOF_chunkBound(n, &p), 0);
      r = KWOF_encodeChunk(c, out.data(), out.size(), input.data() + done, n, nullptr);
      EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
      if (KWOF_isError(r)) break;
      frame.insert(frame.end(), out.begin(), out.begin() + static_cast<long>(r));
    }
    out.assign(KWOF_chunkBound(0, &p), 0);
    r = KWOF_endFrame(c, out.data(), out.size(), nullptr);
    EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
    if (!KWOF_isError(r)) frame.insert(frame.end(), out.begin(), out.begin() + static_cast<long>(r));
  }
  KWOF_freeCompressionContext(c);
  return frame;
}

// What a decompression context with `workers` makes of the frame fed in pieces of `piece`
// bytes into destinations of `room` bytes (0: all at once, with room for all): the output, the
// last result, the stage it is left in, and each call's amounts.
struct Decoded {
  Bytes output;
  size_t result = 0;
  size_t stage = 0;
  std::vector<size_t> amounts;
};

Decoded decodeFrame(const Bytes& frame, size_t contentSize, unsigned workers, size_t piece, size_t room) {
  KWOF_DecompressionContext* d = nullptr;
  EXPECT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  EXPECT_EQ(KWOF_setDecompressionWorkers(d, workers), 0u);
  Decoded out;
  if (piece == 0) piece = frame.size();
  if (room == 0) room = contentSize + 1;
  Bytes dst(room);
  size_t pos = 0;
  for (int calls = 0; calls < 100000; ++calls) {
    size_t dstSize = dst.size();
    size_t srcSize = std::min(piece, frame.size() - pos);
    out.result = KWOF_decodeChunk(d, dst.data(), &dstSize, frame.data() + pos, &srcSize, nullptr);
    out.amounts.push_back(dstSize);
    out.amounts.push_back(srcSize);
    if (KWOF_isError(out.result)) break;
    out.output.insert(out.output.end(), dst.begin(), dst.begin() + static_cast<long>(dstSize));
    pos += srcSize;
    if (out.result == 0 || (dstSize == 0 && srcSize == 0 && pos == frame.size())) break;
  }
  out.stage = KWOF_freeDecompressionContext(d);
  return out;
}

struct Setting {
  const char* name;
  int level;
  uint32_t blockSizeCode;
  uint32_t blockMode;
  uint32_t blockChecksum;
  uint32_t contentChecksum;
  bool contentSize;
  bool flushEach;
};

const Setting kSettings[] = {
    {"fast", 1, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, false, false},
    {"fastAccelerated", -4, 5, KWOF_BLOCK_INDEPENDENT, 1, 0, false, false},
    {"hc3", 3, 4, KWOF_BLOCK_INDEPENDENT, 0, 1, true, false},
    {"hc9Checksums", 9, 4, KWOF_BLOCK_INDEPENDENT, 1, 1, false, false},
    {"fastFlushEach", 1, 4, KWOF_BLOCK_INDEPENDENT, 1, 1, false, true},
    {"linkedFast", 1, 4, KWOF_BLOCK_LINKED, 0, 1, false, false},
    {"linkedHc", 4, 4, KWOF_BLOCK_LINKED, 1, 1, true, false},
    {"bigBlocks", 1, 7, KWOF_BLOCK_INDEPENDENT, 0, 1, true, false},
};

TEST(ContextWorkers, FramesAndDecodingAreOneWorkersForEveryCountSizeAndStep) {
  for (const Setting& s : kSettings) {
    KWOF_Preferences p{};
    p.compressionLevel = s.level;
    p.info.blockSizeCode = s.blockSizeCode;
    p.info.blockMode = s.blockMode;
    p.info.blockChecksumFlag = s.blockChecksum;
    p.info.contentChecksumFlag = s.contentChecksum;
    p.flushEachUpdate = s.flushEach ? 1 : 0;
    const size_t bs = KWOF_blockSizeOf(s.blockSizeCode);
    const size_t many = s.blockSizeCode == 7 ? 2 * bs + 5 : 9 * bs + 1234;
    for (size_t size : {size_t{0}, size_t{1}, bs, bs + 1, many}) {
      const Bytes input = inputOf(size, size + 3);
      p.info.contentSize = s.contentSize ? size : 0;
      // The whole input; steps of three blocks and a bit (so held-back input completes blocks);
      // steps of one block.
      for (size_t step : {size_t{0}, 3 * bs + 1000, bs}) {
        if (step != 0 && size == 0) continue;
        const Bytes expected = streamFrame(input, p, 1, step);
        for (unsigned workers : {2u, 5u, 8u}) {
          SCOPED_TRACE(std::string(s.name) + " size " + std::to_string(size) + " step " + std::to_string(step) +
                       " workers " + std::to_string(workers));
          EXPECT_EQ(streamFrame(input, p, workers, step), expected);
        }
      }
      // The whole frame, and the one written in steps (with short blocks inside it when every
      // update is flushed), decoded all at once and in pieces of two blocks and a bit into
      // destinations of three blocks.
      const size_t pieces[][3] = {{0, 0, 0}, {2 * bs + 77, 3 * bs, 0}, {0, 0, 3 * bs + 1000}};
      for (const auto& pr : pieces) {
        const Bytes frame = streamFrame(input, p, 1, size == 0 ? 0 : pr[2]);
        const Decoded one = decodeFrame(frame, size, 1, pr[0], pr[1]);
        ASSERT_EQ(one.result, 0u) << s.name << " " << KWOF_errorName(one.result);
        ASSERT_EQ(one.output, input) << s.name;
        for (unsigned workers : {2u, 5u, 8u}) {
          SCOPED_TRACE(std::string(s.name) + " decoding size " + std::to_string(size) + " piece " +
                       std::to_string(pr[0]) + " workers " + std::to_string(workers));
          const Decoded several = decodeFrame(frame, size, workers, pr[0], pr[1]);
          EXPECT_EQ(several.result, one.result);
          EXPECT_EQ(several.output, one.output);
          EXPECT_EQ(several.amounts, one.amounts);
        }
      }
    }
  }
}

// ---- Damaged frames ---------------------------------------------------------------------

struct Damage {
  const char* name;
  uint32_t blockChecksum;
  bool isError;  // false: the frame is cut, and the decoder waits for more
  void (*apply)(Bytes& frame, const std::vector<size_t>& blocks);  // blocks: offsets of size words
};

size_t wordAt(const Bytes& f, size_t at) {
  uint32_t w;
  std::memcpy(&w, f.data() + at, 4);
  return w;
}

// Blocks 0 and 1 are compressed, block 2 stored (noise), blocks 3 on compressed.
const Damage kDamages[] = {
    {"compressedBlockChecksum", 1, true, [](Bytes& f, const std::vector<size_t>& b) { f[b[3] + 9] ^= 1; }},
    {"storedBlockChecksum", 1, true, [](Bytes& f, const std::vector<size_t>& b) { f[b[2] + 9] ^= 1; }},
    {"undecodableBlock", 0, true,
     [](Bytes& f, const std::vector<size_t>& b) { std::memset(f.data() + b[3] + 4, 0xFF, wordAt(f, b[3])); }},
    {"oversizedWord", 0, true, [](Bytes& f, const std::vector<size_t>& b) { f[b[4] + 2] = 0x01; }},
    {"contentChecksum", 0, true, [](Bytes& f, const std::vector<size_t>&) { f[f.size() - 1] ^= 0x40; }},
    {"cutInsideABlock", 0, false, [](Bytes& f, const std::vector<size_t>& b) { f.resize(b[4] + 100); }},
};

TEST(ContextWorkers, ADamagedFrameGivesOneWorkersErrorAndStage) {
  const Bytes input = inputOf(8 * kSmall + 999, 11);
  for (const Damage& damage : kDamages) {
    KWOF_Preferences p{};
    p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
    p.info.contentChecksumFlag = 1;
    p.info.blockChecksumFlag = damage.blockChecksum;
    Bytes frame = streamFrame(input, p, 1, 0);
    std::vector<size_t> blocks;
    for (size_t pos = 7; wordAt(frame, pos) != 0;) {
      blocks.push_back(pos);
      pos += 4 + (wordAt(frame, pos) & 0x7FFFFFFF) + (damage.blockChecksum ? 4 : 0);
    }
    ASSERT_GE(blocks.size(), 6u);
    ASSERT_NE(wordAt(frame, blocks[2]) & 0x80000000u, 0u);
    ASSERT_EQ(wordAt(frame, blocks[3]) & 0x80000000u, 0u);
    damage.apply(frame, blocks);
    for (size_t room : {size_t{0}, input.size()}) {
      const Decoded one = decodeFrame(frame, input.size(), 1, 0, room);
      EXPECT_EQ(KWOF_isError(one.result) != 0, damage.isError) << damage.name;
      for (unsigned workers : {2u, 6u}) {
        SCOPED_TRACE(std::string(damage.name) + " room " + std::to_string(room) + " workers " + std::to_string(workers));
        const Decoded many = decodeFrame(frame, input.size(), workers, 0, room);
        EXPECT_STREQ(KWOF_errorName(many.result), KWOF_errorName(one.result));
        EXPECT_EQ(many.stage, one.stage);
        EXPECT_EQ(many.amounts, one.amounts);
        EXPECT_EQ(many.output, one.output);
      }
    }
  }
}

}  // namespace
