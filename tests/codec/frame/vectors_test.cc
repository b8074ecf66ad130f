// vectors_test.cc - the fixed facts of the frame codec: result encoding and error names,
// block sizes, bounds, and the exact bytes of small frames and headers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/frame/frame_testing.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace {

using kwo::test::Bytes;
using namespace kwo::test::frame;

// Builds an error result the way the codec returns it: the code subtracted from zero, wrapping to
// the top of size_t, so code 19 is SIZE_MAX - 18.
size_t encoded(unsigned code) { return static_cast<size_t>(0) - code; }

TEST(FrameResults, ErrorRangeIsCodesOneToNineteen) {
  EXPECT_EQ(KWOF_isError(encoded(19)), 1u);
  EXPECT_EQ(KWOF_isError(encoded(1)), 1u);
  EXPECT_EQ(KWOF_isError(encoded(20)), 0u);  // ERROR_maxCode is never an error result
  EXPECT_EQ(KWOF_isError(0), 0u);
  // An ordinary large size, the bound of a 4 MiB frame checked in KnownValues, must not be
  // mistaken for an error.
  EXPECT_EQ(KWOF_isError(4194583), 0u);
  EXPECT_EQ(KWOF_errorCode(encoded(11)), KWOF_ERROR_dstMaxSize_tooSmall);
  EXPECT_EQ(KWOF_errorCode(12345), KWOF_OK_NoError);
  EXPECT_EQ(KWOF_errorCode(encoded(20)), KWOF_OK_NoError);
}

TEST(FrameResults, EveryCodeHasItsName) {
  // Indexed by code; slot 0 only keeps the positions aligned, and the loop starts at 1.
  const char* const names[] = {
      nullptr,
      "ERROR_GENERIC",
      "ERROR_maxBlockSize_invalid",
      "ERROR_blockMode_invalid",
      "ERROR_contentChecksumFlag_invalid",
      "ERROR_compressionLevel_invalid",
      "ERROR_headerVersion_wrong",
      "ERROR_blockChecksum_invalid",
      "ERROR_reservedFlag_set",
      "ERROR_allocation_failed",
      "ERROR_srcSize_tooLarge",
      "ERROR_dstMaxSize_tooSmall",
      "ERROR_frameHeader_incomplete",
      "ERROR_frameType_unknown",
      "ERROR_frameSize_wrong",
      "ERROR_srcPtr_wrong",
      "ERROR_decompressionFailed",
      "ERROR_headerChecksum_invalid",
      "ERROR_contentChecksum_invalid",
      "ERROR_frameDecoding_alreadyStarted",
  };
  for (unsigned code = 1; code <= 19; code++) {
    EXPECT_STREQ(KWOF_errorName(encoded(code)), names[code]) << code;
    EXPECT_EQ(static_cast<unsigned>(KWOF_errorCode(encoded(code))), code);
  }
  // Success, a code past the range and a plain size all get the same fallback text, never a null
  // pointer.
  EXPECT_STREQ(KWOF_errorName(0), "Unspecified error code");
  EXPECT_STREQ(KWOF_errorName(encoded(20)), "Unspecified error code");
  EXPECT_STREQ(KWOF_errorName(7), "Unspecified error code");
}

TEST(FrameResults, VersionAndLevel) {
  EXPECT_EQ(KWOF_versionNumber(), 100u);
  EXPECT_EQ(KWOF_maxLevel(), 12);
}

TEST(FrameFormat, BlockSizeOfEachCode) {
  // Code 0 selects the default, the same size as code 4. From 4 on each step multiplies by four:
  // 65536, 262144, 1048576, 4194304.
  const struct {
    uint32_t code;
    size_t size;
  } cases[] = {{0, 65536}, {4, 65536}, {5, 262144}, {6, 1048576}, {7, 4194304}};
  for (const auto& c : cases) EXPECT_EQ(KWOF_blockSizeOf(c.code), c.size) << c.code;
  // These sit right beside the valid codes, plus the largest value, to catch a range check that is
  // off by one or a shift by an unchecked code.
  for (uint32_t bad : {1u, 2u, 3u, 8u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KWOF_errorCode(KWOF_blockSizeOf(bad)), KWOF_ERROR_maxBlockSize_invalid) << bad;
  }
}

KWOF_Preferences prefsWith(uint32_t code, bool blockSum, bool contentSum, bool flush) {
  KWOF_Preferences p{};
  p.info.blockSizeCode = code;
  p.info.blockChecksumFlag = blockSum;
  p.info.contentChecksumFlag = contentSum;
  p.flushEachUpdate = flush;
  return p;
}

TEST(FrameBounds, KnownValues) {
  // The bounds add up from a 19-byte longest header, the data, 4 bytes per block and a 4-byte end
  // mark: 19 + 4 = 23, and for 4 MiB in 64 blocks 19 + 4194304 + 256 + 4 = 4194583. With both
  // checksums on, one block and the frame end take 4 bytes more each.
  EXPECT_EQ(KWOF_frameBound(0, nullptr), 23u);
  EXPECT_EQ(KWOF_frameBound(65536, nullptr), 65563u);
  EXPECT_EQ(KWOF_frameBound(4194304, nullptr), 4194583u);
  const KWOF_Preferences big = prefsWith(7, true, true, false);
  EXPECT_EQ(KWOF_frameBound(1048576, &big), 1048611u);

  // Up to 65535 bytes may be waiting from earlier calls. Ending the frame can release them all,
  // 65535 + 16; a chunk of 1 or of 65536 bytes completes just one block either way, hence 65536 +
  // 16 for both.
  EXPECT_EQ(KWOF_chunkBound(0, nullptr), 65551u);
  EXPECT_EQ(KWOF_chunkBound(1, nullptr), 65552u);
  EXPECT_EQ(KWOF_chunkBound(65536, nullptr), 65552u);
  const KWOF_Preferences flushing = prefsWith(4, false, false, true);
  // With a flush on each update nothing waits: 100000 bytes make two blocks, so 2 * 4 for their
  // size words and 4 for the end mark.
  EXPECT_EQ(KWOF_chunkBound(100000, &flushing), 100012u);
}

TEST(FrameFormat, EmptyWholeFrames) {
  KWOF_Preferences p{};
  p.info.contentChecksumFlag = 1;
  Bytes out(64);
  size_t n = KWOF_encodeFrameStandalone(out.data(), out.size(), nullptr, 0, &p);
  // Has to stop the test on a mismatch, since an error result used as a length would run far past
  // the buffer.
  ASSERT_EQ(n, 15u);
  // Seven header bytes, four zero bytes of end mark, then the content checksum: 0x02CC5D05, the
  // VRN32 of no input with seed 0, low byte first. Bit 0x20 of the flags is set although blockMode
  // is 0; beginFrame leaves it clear for the same setting.
  const Bytes withSum = {0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7, 0, 0, 0, 0, 0x05, 0x5D, 0xCC, 0x02};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), withSum);

  n = KWOF_encodeFrameStandalone(out.data(), out.size(), nullptr, 0, nullptr);
  ASSERT_EQ(n, 11u);
  const Bytes plain = {0x04, 0x22, 0x4D, 0x18, 0x60, 0x40, 0x82, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(out.begin(), out.begin() + n), plain);

  // Both decode to nothing and end the frame.
  for (const Bytes& frame : {withSum, plain}) {
    const Decoded d = decodeAtOnce(frame);
    EXPECT_EQ(d.lastResult, 0u);
    EXPECT_TRUE(d.output.empty());
    EXPECT_EQ(d.consumed, frame.size());
  }
}

TEST(FrameFormat, HeaderCheckByteOverTheFields) {
  // Literal bytes pin header() itself, because the next test uses it to work out its expected
  // values. Only the block byte differs between the two lines, and the check byte changes with it.
  EXPECT_EQ(header(0x64, 0x40), (Bytes{0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7}));
  EXPECT_EQ(header(0x64, 0x70), (Bytes{0x04, 0x22, 0x4D, 0x18, 0x64, 0x70, 0xB9}));
}

// Headers written by the compressor for every optional field: the flag byte says what
// follows, and the fields are little-endian.
TEST(FrameFormat, HeadersWithOptionalFields) {
  // The flags start at 0x40 and add 0x20 for blockMode, 0x10 for block sums, 0x08 for a content
  // size, 0x04 for a content sum and 0x01 for a dictionary id; the last row gives 0x40 + 0x10 +
  // 0x08 + 0x01 = 0x59 and 7 + 8 + 4 = 19 bytes. The block byte is the size code times 16, with
  // code 0 written as 4.
  const struct {
    uint32_t blockMode, blockSum, contentSum, code;
    uint64_t contentSize;
    uint32_t dictId;
    uint8_t flags, blockByte;
    size_t length;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0x40, 0x40, 7},
      {1, 1, 1, 5, 0, 0, 0x74, 0x50, 7},
      {0, 0, 0, 6, 0x0102030405060708ULL, 0, 0x48, 0x60, 15},
      {1, 0, 0, 7, 0, 0xA1B2C3D4, 0x61, 0x70, 11},
      {0, 1, 0, 4, 99, 7, 0x59, 0x40, 19},
  };
  for (const auto& c : cases) {
    KWOF_Preferences p{};
    p.info.blockMode = c.blockMode;
    p.info.blockChecksumFlag = c.blockSum;
    p.info.contentChecksumFlag = c.contentSum;
    p.info.blockSizeCode = c.code;
    p.info.contentSize = c.contentSize;
    p.info.dictionaryId = c.dictId;
    KWOF_CompressionContext* ctx;
    ASSERT_EQ(KWOF_createCompressionContext(&ctx, KWOF_VERSION), 0u);
    Bytes out(32);
    const size_t n = KWOF_beginFrame(ctx, out.data(), out.size(), nullptr, &p);
    // Freed before the next assertion, which would leave the test early and leak the context.
    KWOF_freeCompressionContext(ctx);
    ASSERT_EQ(n, c.length);
    out.resize(n);
    EXPECT_EQ(out, header(c.flags, c.blockByte, c.contentSize, c.dictId));
    // Five bytes, the magic and the flags, are enough to tell the header's full length.
    EXPECT_EQ(KWOF_headerSize(out.data(), 5), c.length);
  }
}

}  // namespace
