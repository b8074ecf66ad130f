// decompress_test.cc - the resumable frame decoder: the same bytes however input and
// output room are cut, the hints it gives, the rules it enforces (each with its named error),
// and the frames it steps over or stops after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codec/frame/decompress_context.h"
#include "codec/frame/frame_testing.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;
using namespace kwo::test::frame;

// One compressed frame with the input it must give back. The dictionary pointer refers to the
// static bytes of dictionaryBytes(), so copies of a Sample may share it; null means the frame was
// made without one. blockSize is there so that feedings() can pick room of exactly one block and
// of one byte more.
struct Sample {
  std::string name;
  Bytes input;
  Bytes frame;
  const Bytes* dictionary = nullptr;
  size_t blockSize = 65536;
};

const Bytes& dictionaryBytes() {
  static const Bytes d = makeData(DataKind::Text, 50000, 41);
  return d;
}

// Joins four kinds of data and cuts the result to size. The opening 8000 bytes are a stretch of
// the dictionary, so a frame made with it has something to refer to from its first block. The text
// part alone is size bytes long, so the final resize cuts and never pads. For 150000 the parts
// before the text already reach 8000 + 75000 + 70000 = 153000, so that sample ends inside the
// random bytes and holds no separate text.
Bytes sampleInput(size_t size, uint64_t seed) {
  Bytes in(dictionaryBytes().begin() + 1000, dictionaryBytes().begin() + 9000);
  const Bytes repetitive = makeData(DataKind::Repetitive, size / 2, seed);
  in.insert(in.end(), repetitive.begin(), repetitive.end());
  const Bytes random = makeData(DataKind::Random, 70000, seed + 1);  // gives stored blocks
  in.insert(in.end(), random.begin(), random.end());
  const Bytes text = makeData(DataKind::Text, size, seed + 2);
  in.insert(in.end(), text.begin(), text.end());
  in.resize(size);
  return in;
}

// Compresses sampleInput(size, size), the size doubling as the seed, with the updates cut as the
// plan says. A compression error is reported by a non-fatal EXPECT, since a gtest ASSERT needs a
// function returning void; the round-trip test then checks that the frame is not empty.
Sample makeSample(std::string name, size_t size, KWOF_Preferences prefs, Plan updates, bool flushAfterUpdates,
                  bool withDictionary) {
  Sample s;
  s.name = std::move(name);
  s.input = sampleInput(size, size);
  CompressSetup setup;
  setup.prefs = prefs;
  setup.updates = std::move(updates);
  setup.flushAfterEachUpdate = flushAfterUpdates;
  KWOF_Dictionary* dict = nullptr;
  if (withDictionary) {
    // The dictionary object is needed just while compressing, and setup holds a plain pointer to
    // it, so it is freed after compressStreaming returns. The sample keeps the raw bytes instead,
    // because that is the form the decoding calls take.
    dict = KWOF_createDictionary(dictionaryBytes().data(), dictionaryBytes().size());
    setup.dictionary = dict;
    s.dictionary = &dictionaryBytes();
  }
  const Encoded e = compressStreaming(s.input, setup);
  KWOF_freeDictionary(dict);
  EXPECT_EQ(e.error, 0u) << s.name;
  s.frame = e.frame;
  s.blockSize = KWOF_blockSizeOf(prefs.info.blockSizeCode);
  return s;
}

// The frames are built once, on first use, and shared by the tests. Tests pick them by position: 0
// for linked 64K blocks, 1 and 2 for frames without a dictionary, 3 and 5 for those with one, and
// back() for the last. A new sample put anywhere but between 3 and 5 without care for these
// numbers changes what those tests check.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    KWOF_Preferences linked{};
    linked.info.contentChecksumFlag = 1;
    linked.info.blockChecksumFlag = 1;
    v.push_back(makeSample("linked 64K, both checksums", 400000, linked, fixed({65536}), false, false));
    KWOF_Preferences flushed = linked;
    flushed.info.blockChecksumFlag = 0;
    // The declared content size has to equal the size passed to makeSample on the next line,
    // because a decoder rejects a frame whose output does not match it.
    flushed.info.contentSize = 300000;
    v.push_back(makeSample("linked, short flushed blocks", 300000, flushed, randomUpTo(20000, 3), true, false));
    KWOF_Preferences independent{};
    independent.info.blockMode = 1;
    independent.info.blockSizeCode = 5;
    independent.compressionLevel = 9;
    independent.info.contentChecksumFlag = 1;
    v.push_back(makeSample("independent 256K, level 9", 600000, independent, fixed({100000}), false, false));
    KWOF_Preferences withDict = linked;
    v.push_back(makeSample("linked with dictionary", 200000, withDict, fixed({30000}), true, true));
    KWOF_Preferences bigLinked{};
    bigLinked.info.blockSizeCode = 6;
    bigLinked.info.contentChecksumFlag = 1;
    v.push_back(makeSample("linked 1 MB blocks", 2200000, bigLinked, fixed({700000}), false, false));
    KWOF_Preferences independentDict{};
    independentDict.info.blockMode = 1;
    v.push_back(makeSample("independent with dictionary", 150000, independentDict, fixed({65536}), false, true));
    return v;
  }();
  return all;
}

struct Feeding {
  std::string name;
  DecodeSetup setup;
};

// Twelve ways to cut input and room, meant to reach the different paths through the decoder. Room
// of one block or more can take a whole block directly, while smaller room makes a block pass
// through the context's buffer, so sizes around blockSize matter. The stable entries promise that
// earlier output stays where it was written; with scattered also set, each call gets a buffer of
// its own instead of the next part of one large one.
std::vector<Feeding> feedings(size_t blockSize) {
  auto make = [](std::string name, Plan in, Plan out, bool stable, bool scattered = false) {
    Feeding f{std::move(name), {}};
    f.setup.inputPieces = std::move(in);
    f.setup.destinationSizes = std::move(out);
    f.setup.stableDestination = stable;
    f.setup.scatteredDestinations = scattered;
    return f;
  };
  // SIZE_MAX stands for no limit: decompressStreaming cuts it to the input that is left, or to the
  // room it is ready to provide.
  const Plan all = fixed({SIZE_MAX});
  return {
      make("one input byte per call", fixed({1}), all, false),
      make("random input pieces", randomUpTo(5000, 7), fixed({blockSize * 3}), false),
      make("one-byte destinations", all, fixed({1}), false),
      make("1000-byte destinations", randomUpTo(30000, 8), fixed({1000}), false),
      make("block-sized destinations", randomUpTo(9000, 9), fixed({blockSize}), false),
      make("block plus one", all, fixed({blockSize + 1}), false),
      make("random pieces and room", randomUpTo(3000, 10), randomUpTo(3000, 11), false),
      make("random pieces and room, stable", randomUpTo(3000, 12), randomUpTo(3000, 13), true),
      make("1000-byte destinations, stable", all, fixed({1000}), true),
      make("separate stable destinations", randomUpTo(40000, 15), randomUpTo(70000, 16), true, true),
      make("separate small stable destinations", all, fixed({1000, 3, 20000}), true, true),
      make("room mixing small and whole blocks", randomUpTo(100000, 14), fixed({1, blockSize, 7, 2 * blockSize, 500}), false),
  };
}

// Runs six samples through twelve feedings, 72 decodings in total. A last result of 0 means that
// the frame was finished, and the consumed count shows that its end mark and checksum were read
// too, not just the blocks. The feeding is copied in the loop because the sample's dictionary is
// written into it.
TEST(FrameDecompression, SameBytesHoweverInputAndRoomAreCut) {
  for (const Sample& s : samples()) {
    ASSERT_FALSE(s.frame.empty()) << s.name;
    for (Feeding f : feedings(s.blockSize)) {
      f.setup.dictionary = s.dictionary;
      const Decoded d = decompressStreaming(s.frame, f.setup);
      ASSERT_EQ(d.lastResult, 0u) << s.name << " / " << f.name << ": " << KWOF_errorName(d.lastResult);
      EXPECT_FALSE(d.stalled) << s.name << " / " << f.name;
      EXPECT_EQ(d.consumed, s.frame.size()) << s.name << " / " << f.name;
      ASSERT_TRUE(d.output == s.input) << s.name << " / " << f.name;
    }
  }
}

TEST(FrameDecompression, HintsAtTheStartOfAFrame) {
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  size_t dstSize = 0, srcSize = 0;
  // With no input at all the hint is 7, the length of the shortest header: four magic bytes, the
  // flag byte, the block-size byte and the check byte.
  EXPECT_EQ(KWOF_decodeChunk(d, nullptr, &dstSize, nullptr, &srcSize, nullptr), 7u);

  // A 15-byte header in two pieces: after 5 bytes the hint is for a 7-byte header and a word.
  Bytes frame = header(0x4C, 0x40, 3);
  append32(frame, 3 | KWOF_STORED_BLOCK_BIT);
  frame.insert(frame.end(), {'a', 'b', 'c'});
  append32(frame, 0);
  append32(frame, VRN32_hash("abc", 3, 0));
  Bytes out(16);
  srcSize = 5;
  dstSize = out.size();
  // The hint is 7 - 5 = 2 bytes to finish a short header plus 4 for a block word, so 6. The fifth
  // byte is the flag byte that announces an 8-byte content size, yet the hint does not count those
  // bytes.
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data(), &srcSize, nullptr), 6u);
  EXPECT_EQ(srcSize, 5u);
  srcSize = frame.size() - 5;
  dstSize = out.size();
  // The second call starts at the sixth byte, so it succeeds just if the context kept the first
  // five. The 25 bytes given here are 10 of header, 4 of block word, 3 of data, 4 of end mark and
  // 4 of content checksum.
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data() + 5, &srcSize, nullptr), 0u);
  EXPECT_EQ(srcSize, frame.size() - 5);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + dstSize), (Bytes{'a', 'b', 'c'}));
  KWOF_freeDecompressionContext(d);
}

// Through a 1000-byte destination each 64 KB block passes through the context's buffer, and
// every call that leaves part of a block asks for 4 more bytes.
TEST(FrameDecompression, SmallDestinationsHandOutBufferedBlocks) {
  const Sample& s = samples()[0];
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  Bytes output, room(1000);
  size_t at = 0, partCalls = 0;
  for (;;) {
    // Both sizes go in as what is offered and come back as what was used, so they are set afresh
    // for each call and the input position moves by the returned srcSize.
    size_t srcSize = s.frame.size() - at, dstSize = room.size();
    const size_t r = KWOF_decodeChunk(d, room.data(), &dstSize, s.frame.data() + at, &srcSize, nullptr);
    ASSERT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
    output.insert(output.end(), room.begin(), room.begin() + dstSize);
    at += srcSize;
    // The stage is read from the context itself to tell calls that stopped within a buffered block
    // from the others. Such a call must have filled its 1000 bytes, as more output was waiting.
    // The hint covers just the next block word, since the input of the current block is already
    // taken.
    if (d->stage == KWOF_STAGE_flushDecoded) {
      partCalls++;
      EXPECT_EQ(r, 4u);
      EXPECT_EQ(dstSize, 1000u);
    }
    if (r == 0) break;
  }
  // 400000 bytes through room for 1000 need at least 400 calls. The bound of 300 leaves slack for
  // calls that end in another stage.
  EXPECT_GT(partCalls, 300u);
  EXPECT_EQ(output, s.input);
  KWOF_freeDecompressionContext(d);
}

TEST(FrameDecompression, StopsAfterTheFirstOfTwoFrames) {
  const Sample& a = samples()[2];
  const Sample& b = samples()[1];
  Bytes both = a.frame;
  both.insert(both.end(), b.frame.begin(), b.frame.end());
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  // The room of 2 MiB would hold both outputs, 600000 + 300000 bytes, and the input has both
  // frames. Stopping after the first is therefore the decoder's own doing and not a lack of room
  // or input.
  Bytes out(2 << 20);
  size_t srcSize = both.size(), dstSize = out.size();
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, both.data(), &srcSize, nullptr), 0u);
  EXPECT_EQ(srcSize, a.frame.size());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + dstSize), a.input);
  // The same context then decodes the second frame.
  const Decoded second = decompressStreaming(Bytes(both.begin() + srcSize, both.end()), DecodeSetup{}, d);
  EXPECT_EQ(second.lastResult, 0u);
  EXPECT_EQ(second.output, b.input);
  KWOF_freeDecompressionContext(d);
}

// Builds a skippable frame: magic, 32-bit length, then that many bytes of filler. There is no end
// mark or checksum, so its whole length is 8 + size.
Bytes skippable(uint32_t magic, size_t size) {
  Bytes f;
  append32(f, magic);
  append32(f, static_cast<uint32_t>(size));
  for (size_t i = 0; i < size; i++) f.push_back(static_cast<uint8_t>(i * 31));
  return f;
}

TEST(FrameDecompression, SkippableFramesAreSteppedOver) {
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  const Bytes s100 = skippable(KWOF_SKIPPABLE_MAGIC, 100);
  Bytes out(64);
  size_t srcSize = s100.size(), dstSize = out.size();
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, s100.data(), &srcSize, nullptr), 0u);
  // 8 bytes of magic and length plus 100 of payload are consumed and nothing is written. The
  // payload length is reported through contentSize, with frameType 1 marking the frame as
  // skippable.
  EXPECT_EQ(srcSize, 108u);
  EXPECT_EQ(dstSize, 0u);
  EXPECT_EQ(d->info.frameType, 1u);
  EXPECT_EQ(d->info.contentSize, 100u);
  KWOF_freeDecompressionContext(d);

  // Any of the sixteen magics, empty or not, whole or a byte at a time, before a real frame.
  const Sample& real = samples().back();
  // The first, the last and a middle magic of the range. With three payload sizes and three ways
  // of cutting the input this makes 27 streams; 70000 is there so that the payload is larger than
  // a 64 KB block.
  for (uint32_t magic : {0x184D2A50u, 0x184D2A5Fu, 0x184D2A57u}) {
    for (size_t size : {size_t{0}, size_t{3}, size_t{70000}}) {
      Bytes stream = skippable(magic, size);
      stream.insert(stream.end(), real.frame.begin(), real.frame.end());
      for (Plan pieces : {fixed({SIZE_MAX}), fixed({1}), randomUpTo(13, 2)}) {
        KWOF_DecompressionContext* ctx;
        ASSERT_EQ(KWOF_createDecompressionContext(&ctx, KWOF_VERSION), 0u);
        DecodeSetup setup;
        setup.inputPieces = pieces;
        // The skippable frame ends with result 0 like a real one, so the helper returns there even
        // when the rest of the stream was offered. The same context must then go on with the real
        // frame, whose dictionary is first supplied at that point.
        const Decoded skip = decompressStreaming(stream, setup, ctx);
        ASSERT_EQ(skip.lastResult, 0u) << magic << " " << size;
        EXPECT_EQ(skip.consumed, 8 + size);
        EXPECT_TRUE(skip.output.empty());
        setup.dictionary = real.dictionary;
        const Decoded rest = decompressStreaming(Bytes(stream.begin() + 8 + size, stream.end()), setup, ctx);
        EXPECT_EQ(rest.lastResult, 0u);
        EXPECT_TRUE(rest.output == real.input);
        KWOF_freeDecompressionContext(ctx);
      }
    }
  }
}

// Frames made by hand, each breaking one rule (or, where the order matters, several).
struct BadFrame {
  std::string rule;
  Bytes frame;
  KWOF_ErrorCode error;
};

// Appends finished blocks to a header and, unless told otherwise, the zero word that ends the
// block list. It adds no content checksum: a frame whose flags have 0x04 needs the caller to
// append one if decoding is to get that far.
Bytes withBlocks(Bytes h, std::initializer_list<Bytes> blocks, bool endMark = true) {
  for (const Bytes& b : blocks) h.insert(h.end(), b.begin(), b.end());
  if (endMark) append32(h, 0);
  return h;
}

// Sets the high bit of the length word to mark the data as uncompressed. An empty block thus has a
// word of just that bit, which differs from the zero end mark. The checksum covers the data
// without the word, and a non-zero wrongBy makes it fail.
Bytes storedBlock(const Bytes& data, bool checksum = false, uint32_t wrongBy = 0) {
  Bytes b;
  append32(b, static_cast<uint32_t>(data.size()) | KWOF_STORED_BLOCK_BIT);
  b.insert(b.end(), data.begin(), data.end());
  if (checksum) append32(b, VRN32_hash(data.data(), data.size(), 0) + wrongBy);
  return b;
}

// The data is already in compressed form, and both the word and the checksum refer to these bytes,
// not to what they decode to. It must not be empty, as a word of zero would read as the end mark.
Bytes compressedBlock(const Bytes& data, bool checksum = false, uint32_t wrongBy = 0) {
  Bytes b;
  append32(b, static_cast<uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  if (checksum) append32(b, VRN32_hash(data.data(), data.size(), 0) + wrongBy);
  return b;
}

// Seven bytes follow the magic, enough for a shortest header, so the decoder cannot answer that
// input is missing and has to judge the magic.
Bytes magicOnly(uint32_t magic) {
  Bytes b;
  append32(b, magic);
  b.insert(b.end(), {0x64, 0x40, 0xA7, 0, 0, 0, 0});
  return b;
}

// The header rows that break two rules fix the order of the checks. Flags 0x22 have the reserved
// bit and version 00, and the reserved bit wins. With 0x00 and 0x30 the version wins over the size
// code. 0xB0 has bit 7 and code 3, and bit 7 wins; 0x31 has code 3 and a low bit, and the code
// wins. header() gives all these a matching check byte, so that the checksum does not hide the
// rule.
std::vector<BadFrame> badFrames() {
  const Bytes abc = {'a', 'b', 'c'};
  // A valid block: 16 x as one literal, a 10-byte match at offset 1, five literals.
  const Bytes sixteenX = {0x16, 'x', 0x01, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'};
  // One byte more than the 65536 that block-size byte 0x40 allows.
  Bytes bigStored(65537, 'q');
  // A content size of 10 is tested on both sides. Too little is found at the end mark, with 0 or 9
  // bytes decoded. Too much is 6 stored bytes followed by a block of 16, together 22.
  return {
      {"unknown magic", magicOnly(0x184D2203), KWOF_ERROR_frameType_unknown},
      {"just above the skippable range", magicOnly(0x184D2A60), KWOF_ERROR_frameType_unknown},
      {"just below the skippable range", magicOnly(0x184D2A4F), KWOF_ERROR_frameType_unknown},
      {"reserved flag bit", withBlocks(header(0x62, 0x40), {}), KWOF_ERROR_reservedFlag_set},
      {"reserved flag before version", withBlocks(header(0x22, 0x40), {}), KWOF_ERROR_reservedFlag_set},
      {"version 00", withBlocks(header(0x20, 0x40), {}), KWOF_ERROR_headerVersion_wrong},
      {"version 10", withBlocks(header(0xA0, 0x40), {}), KWOF_ERROR_headerVersion_wrong},
      {"version 11", withBlocks(header(0xE4, 0x40), {}), KWOF_ERROR_headerVersion_wrong},
      {"version before block-size byte", withBlocks(header(0x00, 0x30), {}), KWOF_ERROR_headerVersion_wrong},
      {"block-size byte bit 7", withBlocks(header(0x60, 0xC0), {}), KWOF_ERROR_reservedFlag_set},
      {"bit 7 before the code", withBlocks(header(0x60, 0xB0), {}), KWOF_ERROR_reservedFlag_set},
      {"block size code 3", withBlocks(header(0x60, 0x30), {}), KWOF_ERROR_maxBlockSize_invalid},
      {"block size code 0", withBlocks(header(0x60, 0x00), {}), KWOF_ERROR_maxBlockSize_invalid},
      {"code before the low bits", withBlocks(header(0x60, 0x31), {}), KWOF_ERROR_maxBlockSize_invalid},
      {"block-size byte low bits", withBlocks(header(0x60, 0x48), {}), KWOF_ERROR_reservedFlag_set},
      {"header check byte", withBlocks(header(0x64, 0x70, 0, 0, 0xB8), {}), KWOF_ERROR_headerChecksum_invalid},
      {"check byte of a long header",
       withBlocks(header(0x69, 0x40, 5, 9, header(0x69, 0x40, 5, 9).back() ^ 1), {}),
       KWOF_ERROR_headerChecksum_invalid},
      {"block larger than the block size", withBlocks(header(0x60, 0x40), {storedBlock(bigStored)}),
       KWOF_ERROR_maxBlockSize_invalid},
      {"compressed block word above the block size",
       withBlocks(header(0x60, 0x40), {compressedBlock(Bytes(65537, 0))}), KWOF_ERROR_maxBlockSize_invalid},
      {"stored block checksum", withBlocks(header(0x70, 0x40), {storedBlock(abc, true, 1)}),
       KWOF_ERROR_blockChecksum_invalid},
      {"compressed block checksum", withBlocks(header(0x70, 0x40), {compressedBlock(sixteenX, true, 1)}),
       KWOF_ERROR_blockChecksum_invalid},
      {"empty frame with a content size", withBlocks(header(0x68, 0x40, 10), {}), KWOF_ERROR_frameSize_wrong},
      {"one byte short of the content size", withBlocks(header(0x68, 0x40, 10), {storedBlock(Bytes(9, 'k'))}),
       KWOF_ERROR_frameSize_wrong},
      {"one byte beyond the content size",
       withBlocks(header(0x68, 0x40, 10), {storedBlock(Bytes(6, 'k')), compressedBlock(sixteenX)}),
       KWOF_ERROR_frameSize_wrong},
      {"content checksum", [&] {
         // The checksum has to come after the end mark, so this frame is built in steps. Flipping
         // a single bit of the right value gives a checksum that is certain to differ.
         Bytes f = withBlocks(header(0x64, 0x40), {storedBlock(abc)});
         append32(f, VRN32_hash(abc.data(), 3, 0) ^ 0x100);
         return f;
       }(),
       KWOF_ERROR_contentChecksum_invalid},
  };
}

TEST(FrameDecompression, EveryRuleHasItsError) {
  for (const BadFrame& bad : badFrames()) {
    // The whole frame at once and one byte per call must give the same error: header fields, block
    // words and checksums that arrive in parts go through the context's own storage, yet the rules
    // and their order stay the same.
    for (Plan pieces : {fixed({SIZE_MAX}), fixed({1})}) {
      DecodeSetup setup;
      setup.inputPieces = pieces;
      const Decoded d = decompressStreaming(bad.frame, setup);
      EXPECT_EQ(KWOF_errorCode(d.lastResult), bad.error)
          << bad.rule << " (" << pieces.sizes[0] << "-byte pieces): " << KWOF_errorName(d.lastResult);
    }
  }
}

TEST(FrameDecompression, AcceptedEdges) {
  // The literal, the match and the closing literals add up to 1 + 10 + 5 = 16 bytes, the output
  // expected below. A match at offset 1 repeats the byte just written.
  const Bytes sixteenX = {0x16, 'x', 0x01, 0x00, 0x50, 'x', 'x', 'x', 'x', 'x'};
  Bytes fullBlock = makeData(DataKind::Random, 65536, 5);
  // Each case sits right at the edge of a rule tested above: an empty block, a block of exactly
  // 65536 bytes, the largest size code. The dictionary identifier 1234 is given without a
  // dictionary, and the frame still decodes.
  const struct {
    std::string what;
    Bytes frame;
    Bytes output;
  } cases[] = {
      {"code 7 header", withBlocks(header(0x64, 0x70), {}, true), {}},
      {"empty stored block", withBlocks(header(0x60, 0x40), {storedBlock({})}), {}},
      {"stored block of exactly the block size", withBlocks(header(0x60, 0x40), {storedBlock(fullBlock)}), fullBlock},
      {"compressed block with checksum", withBlocks(header(0x70, 0x40), {compressedBlock(sixteenX, true)}), Bytes(16, 'x')},
      {"dictionary identifier only reported", withBlocks(header(0x61, 0x40, 0, 1234), {storedBlock({'z'})}), {'z'}},
  };
  for (const auto& c : cases) {
    Bytes frame = c.frame;
    // Byte 4 holds the flags, and 0x04 announces a content checksum. Here just the first case sets
    // it, so the value appended is the hash of zero bytes.
    if (frame[4] & 0x04) append32(frame, VRN32_hash(c.output.data(), c.output.size(), 0));
    for (Plan pieces : {fixed({SIZE_MAX}), fixed({1})}) {
      DecodeSetup setup;
      setup.inputPieces = pieces;
      const Decoded d = decompressStreaming(frame, setup);
      EXPECT_EQ(d.lastResult, 0u) << c.what << ": " << KWOF_errorName(d.lastResult);
      EXPECT_EQ(d.output, c.output) << c.what;
      EXPECT_EQ(d.consumed, frame.size()) << c.what;
    }
  }
}

// A block that cannot decode: five literals announced, two present.
TEST(FrameDecompression, DamagedBlockErrorDependsOnWhereItWasDecoded) {
  const Bytes frame = withBlocks(header(0x60, 0x40), {compressedBlock({0x50, 'a', 'b'})});
  // What counts is whether the room holds a full 64 KB block, not how much this block would give:
  // 65536 bytes are enough for decoding straight into the caller's memory, 65535 are not, and the
  // block then goes through the context's buffer. The two paths report different errors.
  const struct {
    size_t room;
    KWOF_ErrorCode error;
  } cases[] = {{65536, KWOF_ERROR_GENERIC}, {1 << 20, KWOF_ERROR_GENERIC}, {65535, KWOF_ERROR_decompressionFailed},
               {100, KWOF_ERROR_decompressionFailed}};
  for (const auto& c : cases) {
    KWOF_DecompressionContext* d;
    ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
    Bytes out(c.room);
    size_t srcSize = frame.size(), dstSize = out.size();
    const size_t r = KWOF_decodeChunk(d, out.data(), &dstSize, frame.data(), &srcSize, nullptr);
    EXPECT_EQ(KWOF_errorCode(r), c.error) << c.room;
    // After an error both counts are zero, even though the header in the same call was read
    // without fault. A caller cannot learn from them where the damage lies.
    EXPECT_EQ(srcSize, 0u);
    EXPECT_EQ(dstSize, 0u);
    // The context can be reset and used for a good frame.
    KWOF_resetDecompression(d);
    // The good frame has 256 KB blocks where the damaged one had 64 KB, so the context must also
    // adapt to a larger block size after the reset. It needs no dictionary, so the default setup
    // is enough.
    const Decoded good = decompressStreaming(samples()[2].frame, DecodeSetup{}, d);
    EXPECT_EQ(good.lastResult, 0u);
    KWOF_freeDecompressionContext(d);
  }
}

TEST(FrameDecompression, StoredChecksumSplitAcrossCalls) {
  const Bytes data(100, 'm');
  const Bytes frame = withBlocks(header(0x70, 0x40), {storedBlock(data, true)});
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  Bytes out(1000);
  const size_t cut = 7 + 4 + 100 + 2;  // two bytes into the checksum
  size_t srcSize = cut, dstSize = out.size();
  // The hint is 1 although two checksum bytes and the end mark are still due, so it must not be
  // taken as an exact count of what is missing. The 100 data bytes have already been handed out,
  // before their checksum could be compared; a caller has them in hand even if the next call
  // fails.
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data(), &srcSize, nullptr), 1u);
  EXPECT_EQ(srcSize, cut);
  EXPECT_EQ(dstSize, 100u);
  srcSize = frame.size() - cut;
  dstSize = out.size();
  EXPECT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data() + cut, &srcSize, nullptr), 0u);
  KWOF_freeDecompressionContext(d);
}

TEST(FrameDecompression, HeaderSize) {
  const Bytes h = header(0x69, 0x40, 5, 9);
  const Bytes skip = skippable(KWOF_SKIPPABLE_MAGIC + 3, 0);
  const Bytes unknown = magicOnly(0x12345678);
  EXPECT_EQ(KWOF_errorCode(KWOF_headerSize(nullptr, 10)), KWOF_ERROR_srcPtr_wrong);
  EXPECT_EQ(KWOF_errorCode(KWOF_headerSize(h.data(), 4)), KWOF_ERROR_frameHeader_incomplete);
  // Five bytes reach as far as the flag byte, which is all that the length depends on: 7 + 8 for
  // the content size + 4 for the dictionary identifier = 19. A skippable frame has 8 bytes before
  // its payload.
  EXPECT_EQ(KWOF_headerSize(h.data(), 5), 19u);
  EXPECT_EQ(KWOF_headerSize(skip.data(), 5), 8u);
  EXPECT_EQ(KWOF_errorCode(KWOF_headerSize(unknown.data(), 7)), KWOF_ERROR_frameType_unknown);
  // Only the magic and the length flags are looked at.
  const Bytes badVersion = header(0x09, 0x00);
  EXPECT_EQ(KWOF_headerSize(badVersion.data(), 5), 19u);
}

TEST(FrameDecompression, ReadFrameInfo) {
  const Bytes h = header(0x64, 0x40);
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  KWOF_FrameInfo info{};
  size_t size = 6;
  // One byte short of the header: nothing is consumed and the context is left as it was, so the
  // same call with the full header succeeds next.
  EXPECT_EQ(KWOF_errorCode(KWOF_readFrameInfo(d, &info, h.data(), &size)), KWOF_ERROR_frameHeader_incomplete);
  EXPECT_EQ(size, 0u);
  size = h.size();
  EXPECT_EQ(KWOF_readFrameInfo(d, &info, h.data(), &size), 4u);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(info.blockSizeCode, 4u);
  EXPECT_EQ(info.contentChecksumFlag, 1u);
  EXPECT_EQ(info.blockMode, 1u);
  size = h.size();
  // Once the header is read, asking again returns the stored fields and consumes nothing. A caller
  // must advance by the returned size, which is 7 the first time and 0 now, and not by the
  // header's length.
  EXPECT_EQ(KWOF_readFrameInfo(d, &info, h.data(), &size), 4u);
  EXPECT_EQ(size, 0u);
  KWOF_freeDecompressionContext(d);

  // Fields of a long header.
  const Bytes longHeader = header(0x59, 0x70, 0x1122334455ULL, 0xCAFE);
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  size = longHeader.size();
  EXPECT_EQ(KWOF_readFrameInfo(d, &info, longHeader.data(), &size), 4u);
  EXPECT_EQ(size, 19u);
  EXPECT_EQ(info.blockSizeCode, 7u);
  EXPECT_EQ(info.blockMode, 0u);
  EXPECT_EQ(info.blockChecksumFlag, 1u);
  EXPECT_EQ(info.contentChecksumFlag, 0u);
  EXPECT_EQ(info.contentSize, 0x1122334455ULL);
  EXPECT_EQ(info.dictionaryId, 0xCAFEu);
  EXPECT_EQ(info.frameType, 0u);
  KWOF_freeDecompressionContext(d);

  // A decoding call that stopped inside a header.
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  // Three bytes do not even complete the magic, but they are held in the context. Reading the
  // header from the start would then mix with them, so the call is refused.
  size_t srcSize = 3, dstSize = 0;
  KWOF_decodeChunk(d, nullptr, &dstSize, h.data(), &srcSize, nullptr);
  size = h.size();
  EXPECT_EQ(KWOF_errorCode(KWOF_readFrameInfo(d, &info, h.data(), &size)), KWOF_ERROR_frameDecoding_alreadyStarted);
  EXPECT_EQ(size, 0u);
  KWOF_freeDecompressionContext(d);

  // A skippable frame: its magic is consumed, the context waits for the size.
  const Bytes skip = skippable(KWOF_SKIPPABLE_MAGIC, 20);
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  size = skip.size();
  EXPECT_EQ(KWOF_readFrameInfo(d, &info, skip.data(), &size), 4u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(info.frameType, 1u);
  EXPECT_EQ(d->stage, static_cast<uint32_t>(KWOF_STAGE_awaitSkipSize));
  // The size then arrives one byte per call, and the frame behind is decoded whole.
  Bytes rest(skip.begin() + 4, skip.end());
  const Bytes small = withBlocks(header(0x60, 0x40), {storedBlock(Bytes(50, 's'))});
  rest.insert(rest.end(), small.begin(), small.end());
  DecodeSetup byteByByte;
  byteByByte.inputPieces = fixed({1});
  const Decoded skipped = decompressStreaming(rest, byteByByte, d);
  EXPECT_EQ(skipped.lastResult, 0u);
  // The magic was consumed by the earlier call, so what remains of the skippable frame is its
  // 4-byte size and 20 bytes of payload. The small frame starts at offset 24.
  EXPECT_EQ(skipped.consumed, 4u + 20);
  EXPECT_EQ(d->info.contentSize, 20u);
  const Decoded after = decompressStreaming(Bytes(rest.begin() + 24, rest.end()), byteByByte, d);
  EXPECT_EQ(after.lastResult, 0u);
  EXPECT_EQ(after.output, Bytes(50, 's'));
  KWOF_freeDecompressionContext(d);
}

TEST(FrameDecompression, FreeReportsTheStage) {
  EXPECT_EQ(KWOF_freeDecompressionContext(nullptr), 0u);
  const Bytes frame = withBlocks(header(0x60, 0x40), {storedBlock(Bytes(50, 's'))});
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  Bytes out(100);
  size_t srcSize = frame.size(), dstSize = out.size();
  ASSERT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data(), &srcSize, nullptr), 0u);
  EXPECT_EQ(KWOF_freeDecompressionContext(d), 0u);

  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  srcSize = 7 + 4 + 20;
  dstSize = out.size();
  // The input stops after 20 of the 50 stored bytes. The hint is the 30 that are left plus 4 for
  // the next word. Freeing in this state returns the number of the stage, whereas a finished frame
  // gives 0.
  ASSERT_EQ(KWOF_decodeChunk(d, out.data(), &dstSize, frame.data(), &srcSize, nullptr), 30u + 4);
  EXPECT_EQ(KWOF_freeDecompressionContext(d), static_cast<size_t>(KWOF_STAGE_copyStoredBlock));
}

// A frame's dictionary is taken before its first block; a later call's dictionary is ignored,
// and the next frame needs it again.
TEST(FrameDecompression, DictionaryBelongsToOneFrame) {
  const Sample& s = samples()[3];
  KWOF_DecompressionContext* d;
  ASSERT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  DecodeSetup setup;
  setup.dictionary = s.dictionary;
  setup.inputPieces = fixed({1000});
  EXPECT_EQ(decompressStreaming(s.frame, setup, d).output, s.input);
  setup.dictionary = nullptr;
  const Decoded without = decompressStreaming(s.frame, setup, d);
  // The sample begins with bytes copied from the dictionary, so decoding without it cannot give
  // the right result. Whether that shows as an error or as wrong bytes is left open.
  EXPECT_TRUE(KWOF_isError(without.lastResult) || without.output != s.input);
  KWOF_freeDecompressionContext(d);
}

// The header read first on its own: the dictionary given with the first block is still the
// frame's, for linked and for independent blocks.
TEST(FrameDecompression, DictionaryGivenAfterTheHeaderWasReadIsUsed) {
  for (const size_t sample : {size_t{3}, size_t{5}}) {
    const Sample& s = samples()[sample];
    SCOPED_TRACE(s.name);
    ASSERT_NE(s.dictionary, nullptr);
    const DecompressionContextPtr d = newDecompressionContext();
    KWOF_FrameInfo info{};
    // Goes in as the bytes available and comes back as the bytes consumed. The check for at least
    // 7 makes sure that the header was really taken, since the blocks passed on below start right
    // behind it.
    size_t headerSize = s.frame.size();
    ASSERT_FALSE(KWOF_isError(KWOF_readFrameInfo(d.get(), &info, s.frame.data(), &headerSize)));
    ASSERT_GE(headerSize, 7u);
    DecodeSetup setup;
    setup.dictionary = s.dictionary;
    const Bytes blocks(s.frame.begin() + static_cast<std::ptrdiff_t>(headerSize), s.frame.end());
    const Decoded decoded = decompressStreaming(blocks, setup, d.get());
    EXPECT_EQ(decoded.lastResult, 0u) << KWOF_errorName(decoded.lastResult);
    EXPECT_TRUE(decoded.output == s.input);
  }
}

}  // namespace
