// stream_kind_test.cc - telling a source's streams apart and stepping over what is not decoded:
// the kind of every magic number (and of its neighbours), a skippable frame's size, and how far
// each block size word of a real frame reaches, which must land exactly on the frame's end.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/frame/frame_testing.h"
#include "kwo/kwo_frame.h"

namespace {

using kwo::test::Bytes;

// Low byte first whatever the host's byte order: 0x184D2204 becomes 04 22 4D 18. The tables can
// then give magic numbers and size words as plain integers.
Bytes le32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}

TEST(StreamKind, EveryMagicNumberAndItsNeighbours) {
  struct Case {
    uint32_t magic;
    KWOF_StreamKind kind;
  };
  // The skippable kind covers sixteen values, 0x184D2A50 to 0x184D2A5F, so both ends are tested
  // along with the values just outside, 4F and 60. 0x02214C18 and 0x04224D18 are the legacy and
  // frame magic numbers with their bytes reversed, which a load in the wrong byte order would
  // accept.
  const Case cases[] = {
      {0x184D2204U, KWOF_STREAM_FRAME},     {0x184D2205U, KWOF_STREAM_UNKNOWN},
      {0x184D2203U, KWOF_STREAM_UNKNOWN},   {0x184D2A50U, KWOF_STREAM_SKIPPABLE},
      {0x184D2A5FU, KWOF_STREAM_SKIPPABLE}, {0x184D2A60U, KWOF_STREAM_UNKNOWN},
      {0x184D2A4FU, KWOF_STREAM_UNKNOWN},   {0x184C2102U, KWOF_STREAM_LEGACY},
      {0x184C2103U, KWOF_STREAM_UNKNOWN},   {0x02214C18U, KWOF_STREAM_UNKNOWN},
      {0x04224D18U, KWOF_STREAM_UNKNOWN},   {0x00000000U, KWOF_STREAM_UNKNOWN},
  };
  for (const Case& c : cases) {
    const Bytes magic = le32(c.magic);
    EXPECT_EQ(KWOF_streamKind(magic.data()), c.kind) << std::hex << c.magic;
  }
  // A null pointer has to be answered with the unknown kind, as this function returns a kind and
  // not an error code.
  EXPECT_EQ(KWOF_streamKind(nullptr), KWOF_STREAM_UNKNOWN);
}

TEST(StreamKind, SkippableSize) {
  struct Case {
    uint32_t magic;
    uint32_t field;
    KWOF_ErrorCode error;
    uint32_t size; /* as the call leaves it, from 7 */
  };
  // The last two rows carry magic numbers that are recognised but not skippable. They must give an
  // error and leave the caller's size at 7, not store the 8 that follows.
  const Case cases[] = {
      {0x184D2A50U, 0, KWOF_OK_NoError, 0},
      {0x184D2A5AU, 1, KWOF_OK_NoError, 1},
      {0x184D2A5FU, 0xFFFFFFFFU, KWOF_OK_NoError, 0xFFFFFFFFU}, /* also where size_t has 32 bits */
      {0x184D2A50U, 0x01020304U, KWOF_OK_NoError, 0x01020304U},
      {0x184D2204U, 8, KWOF_ERROR_frameType_unknown, 7},
      {0x184C2102U, 8, KWOF_ERROR_frameType_unknown, 7},
  };
  for (const Case& c : cases) {
    Bytes header = le32(c.magic);
    const Bytes field = le32(c.field);
    header.insert(header.end(), field.begin(), field.end());
    ASSERT_EQ(header.size(), static_cast<size_t>(KWOF_SKIPPABLE_HEADER_BYTES));
    // Starting from 7, a value no row has in its field, tells a size that was written, even 0,
    // from one left alone.
    uint32_t size = 7;
    EXPECT_EQ(KWOF_errorCode(KWOF_skippableSize(header.data(), &size)), c.error) << std::hex << c.magic;
    EXPECT_EQ(size, c.size) << std::hex << c.magic;
  }
  uint32_t size = 0;
  // Only the four magic bytes are present here, so the null size must be refused before the field
  // behind them is read.
  const Bytes header = le32(0x184D2A50U);
  EXPECT_EQ(KWOF_errorCode(KWOF_skippableSize(nullptr, &size)), KWOF_ERROR_srcPtr_wrong);
  EXPECT_EQ(KWOF_errorCode(KWOF_skippableSize(header.data(), nullptr)), KWOF_ERROR_srcPtr_wrong);
}

TEST(StreamKind, BlockSpanOfEveryWordKind) {
  struct Case {
    uint32_t word;
    uint32_t blockChecksum;
    uint32_t contentChecksum;
    size_t span;
    unsigned endMark;
  };
  // A block spans 4 bytes for its word, the low 31 bits as data size, and 4 more with block
  // checksums: 0x80000000 | 100 with both flags gives 4 + 100 + 4 = 108. The content checksum
  // counts only after the end mark, where the block checksum flag adds nothing.
  const Case cases[] = {
      {0, 0, 0, 4, 1},
      {0, 1, 0, 4, 1},
      {0, 0, 1, 8, 1},
      {100, 0, 1, 104, 0},
      {100, 1, 0, 108, 0},
      {0x80000000U | 100, 0, 0, 104, 0},
      {0x80000000U | 100, 1, 1, 108, 0},
      {0x80000000U, 0, 0, 4, 0}, /* an empty stored block is a block, not the end mark */
      {0x7FFFFFFFU, 0, 0, 4 + size_t{0x7FFFFFFF}, 0}, /* not checked against the block size */
  };
  for (const Case& c : cases) {
    KWOF_FrameInfo info{};
    info.blockChecksumFlag = c.blockChecksum;
    info.contentChecksumFlag = c.contentChecksum;
    const Bytes word = le32(c.word);
    // Neither 0 nor 1, so the call must store the flag for ordinary blocks too.
    unsigned endMark = 7;
    EXPECT_EQ(KWOF_blockSpan(&info, word.data(), &endMark), c.span) << std::hex << c.word;
    EXPECT_EQ(endMark, c.endMark) << std::hex << c.word;
    // The end mark pointer is optional and leaving it out must not change the span; the info and
    // the word are required, as the calls after the loop check.
    EXPECT_EQ(KWOF_blockSpan(&info, word.data(), nullptr), c.span);
  }
  KWOF_FrameInfo info{};
  const Bytes word = le32(0);
  EXPECT_EQ(KWOF_errorCode(KWOF_blockSpan(nullptr, word.data(), nullptr)), KWOF_ERROR_srcPtr_wrong);
  EXPECT_EQ(KWOF_errorCode(KWOF_blockSpan(&info, nullptr, nullptr)), KWOF_ERROR_srcPtr_wrong);
}

/* Walking real frames by their spans lands exactly on their last byte. */
TEST(StreamKind, SpansWalkAFrameToItsEnd) {
  const Bytes input = kwo::test::makeData(kwo::test::DataKind::Text, 300000, 5);
  // Bit 0 switches block checksums and bit 1 the content checksum, so the four rounds cover each
  // combination.
  for (uint32_t flags = 0; flags < 4; ++flags) {
    KWOF_Preferences prefs{};
    prefs.info.blockSizeCode = KWOF_BLOCK_SIZE_64KB;
    prefs.info.blockMode = KWOF_BLOCK_INDEPENDENT;
    prefs.info.blockChecksumFlag = flags & 1;
    prefs.info.contentChecksumFlag = flags >> 1;
    Bytes frame(KWOF_frameBound(input.size(), &prefs));
    const size_t size = KWOF_encodeFrameStandalone(frame.data(), frame.size(), input.data(), input.size(), &prefs);
    ASSERT_FALSE(KWOF_isError(size));
    frame.resize(size);
    ASSERT_EQ(KWOF_streamKind(frame.data()), KWOF_STREAM_FRAME);

    KWOF_DecompressionContext* context = nullptr;
    ASSERT_EQ(KWOF_createDecompressionContext(&context, KWOF_VERSION), 0u);
    KWOF_FrameInfo info{};
    // Goes in as the number of bytes available and comes back as the header's length, which is
    // where the first block word lies.
    size_t consumed = frame.size();
    ASSERT_FALSE(KWOF_isError(KWOF_readFrameInfo(context, &info, frame.data(), &consumed)));
    KWOF_freeDecompressionContext(context);

    size_t at = consumed;
    unsigned blocks = 0;
    unsigned endMark = 0;
    while (endMark == 0) {
      // A span that overshoots must stop the walk here, before the next word is read past the
      // buffer.
      ASSERT_LE(at + KWOF_BLOCK_WORD_BYTES, frame.size());
      at += KWOF_blockSpan(&info, frame.data() + at, &endMark);
      blocks += endMark == 0 ? 1 : 0;
    }
    EXPECT_EQ(at, frame.size()) << flags;
    // Four full blocks take 262144 bytes and the fifth holds the remaining 37856; the end mark is
    // not counted.
    EXPECT_EQ(blocks, 5u) << flags; /* 300000 bytes in blocks of 64 KB */
  }
}

}  // namespace
