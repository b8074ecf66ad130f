// source_test.cc - a compression context that reads its own source (KWOF_encodeSource and
// KWOF_takeBlock), and the legacy writer that does the same (kwo/kwo_legacy.h).
//
// What the caller sees must not depend on who reads: the frame made of the header, every block
// taken and the end is the frame one worker makes from KWOF_encodeChunk calls of one step each,
// for every worker count, block mode and checksum; a reader that fails at block k gives the
// blocks before it, byte for byte as one worker gives them, then ERROR_GENERIC; and a context
// with a source still queued takes no other input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_hc.h"
#include "kwo/kwo_legacy.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;

constexpr size_t kBlock = 65536;  // block size code 4

// A source in memory, read at any place; the read that covers byte `failAt` (when set) fails,
// and so does a read past the end of what `cutAt` leaves (a file cut while it is read).
struct MemorySource {
  const Bytes* bytes;
  uint64_t failAt = ~uint64_t{0};
  uint64_t cutAt = ~uint64_t{0};
};

long long readMemory(void* source, void* dst, size_t size, uint64_t offset) {
  const MemorySource& s = *static_cast<const MemorySource*>(source);
  if (s.failAt >= offset && s.failAt < offset + size) return -1;
  const uint64_t end = std::min<uint64_t>(s.bytes->size(), s.cutAt);
  if (offset >= end) return 0;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end - offset));
  std::memcpy(dst, s.bytes->data() + offset, n);
  return static_cast<long long>(n);
}

KWOF_Preferences prefsOf(bool linked, bool flush, bool contentChecksum, bool blockChecksum, int level) {
  KWOF_Preferences p{};
  p.info.blockSizeCode = 4;
  p.info.blockMode = linked ? KWOF_BLOCK_LINKED : KWOF_BLOCK_INDEPENDENT;
  p.info.contentChecksumFlag = contentChecksum ? 1 : 0;
  p.info.blockChecksumFlag = blockChecksum ? 1 : 0;
  p.compressionLevel = level;
  p.flushEachUpdate = flush ? 1 : 0;
  return p;
}

struct Context {
  KWOF_CompressionContext* c = nullptr;
  explicit Context(unsigned workers) {
    EXPECT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
    EXPECT_EQ(KWOF_setCompressionWorkers(c, workers), 0u);
  }
  ~Context() { KWOF_freeCompressionContext(c); }
};

void append(Bytes& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// One worker, chunks of `step` bytes, then `appended` as one more chunk: the frame the caller
// would make reading the source itself. With `upTo`, only the first upTo bytes of input, and no
// end (the output before a failure).
Bytes chunkedFrame(const Bytes& input, const KWOF_Preferences& p, size_t step, size_t upTo = SIZE_MAX,
                   const Bytes& appended = Bytes{}) {
  Context ctx(1);
  std::vector<uint8_t> out(KWOF_frameBound(kBlock + step + appended.size(), &p));
  Bytes frame;
  size_t r = KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &p);
  EXPECT_FALSE(KWOF_isError(r));
  append(frame, out.data(), r);
  const size_t end = std::min(upTo, input.size());
  for (size_t at = 0; at < end; at += step) {
    r = KWOF_encodeChunk(ctx.c, out.data(), out.size(), input.data() + at, std::min(step, end - at), nullptr);
    EXPECT_FALSE(KWOF_isError(r));
    append(frame, out.data(), r);
  }
  if (upTo != SIZE_MAX) return frame;
  if (!appended.empty()) {
    r = KWOF_encodeChunk(ctx.c, out.data(), out.size(), appended.data(), appended.size(), nullptr);
    EXPECT_FALSE(KWOF_isError(r));
    append(frame, out.data(), r);
  }
  r = KWOF_endFrame(ctx.c, out.data(), out.size(), nullptr);
  EXPECT_FALSE(KWOF_isError(r));
  append(frame, out.data(), r);
  return frame;
}

// The same frame with the context reading the source through `read` (`size` bytes, or
// KWOF_SOURCE_SIZE_UNKNOWN): header, every block taken, `appended` more bytes as a chunk, the
// end. *failure: the error a take gave (0: none), the frame then holding what came before it.
Bytes sourceFrame(KWOF_ReadAt read, void* source, uint64_t size, const KWOF_Preferences& p, unsigned workers,
                  size_t step, const Bytes& appended, size_t* failure) {
  Context ctx(workers);
  // Room for a step, or for the appended bytes after a held-back block.
  std::vector<uint8_t> out(KWOF_frameBound(kBlock + std::max(step, appended.size()), &p));
  Bytes frame;
  *failure = 0;
  size_t r = KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &p);
  EXPECT_FALSE(KWOF_isError(r));
  append(frame, out.data(), r);
  EXPECT_EQ(KWOF_encodeSource(ctx.c, read, source, 0, size, step), 0u);
  for (;;) {
    const void* block = nullptr;
    r = KWOF_takeBlock(ctx.c, &block);
    if (KWOF_isError(r)) {
      *failure = r;
      EXPECT_EQ(block, nullptr);
      // The failure stays until the next frame, and the frame takes nothing else meanwhile.
      EXPECT_EQ(KWOF_takeBlock(ctx.c, &block), r);
      EXPECT_TRUE(KWOF_isError(KWOF_endFrame(ctx.c, out.data(), out.size(), nullptr)));
      return frame;
    }
    if (r == 0) break;
    append(frame, block, r);
  }
  if (!appended.empty()) {
    r = KWOF_encodeChunk(ctx.c, out.data(), out.size(), appended.data(), appended.size(), nullptr);
    EXPECT_FALSE(KWOF_isError(r));
    append(frame, out.data(), r);
  }
  r = KWOF_endFrame(ctx.c, out.data(), out.size(), nullptr);
  EXPECT_FALSE(KWOF_isError(r)) << KWOF_errorName(r);
  append(frame, out.data(), r);
  return frame;
}

struct Case {
  const char* name;
  size_t size;
  size_t step;  // 0: the block size
  bool linked;
  bool flush;
  bool contentChecksum;
  bool blockChecksum;
  int level;
};

const Case kCases[] = {
    {"one block", kBlock, 0, false, true, true, false, 1},
    {"blocks and a short one", 5 * kBlock + 1234, 0, false, true, true, true, 1},
    {"steps below the block size", 3 * kBlock + 7, 40000, false, true, true, false, 1},
    {"not flushed: the short block held back", 6 * kBlock + 999, 0, false, false, true, false, 1},
    {"linked", 5 * kBlock + 3, 0, true, true, true, true, 1},
    {"linked, not flushed", 4 * kBlock + 5, 0, true, false, true, false, 1},
    {"high compression", 4 * kBlock + 100, 0, false, true, true, false, 9},
    {"no checksum, many blocks", 40 * kBlock, 0, false, true, false, false, 1},
    {"shorter than a block", 1000, 0, false, true, true, false, 1},
};

TEST(EncodeSource, FramesAreThoseOfOneWorkerReadingInSteps) {
  for (const Case& k : kCases) {
    const KWOF_Preferences p = prefsOf(k.linked, k.flush, k.contentChecksum, k.blockChecksum, k.level);
    const Bytes input = makeData(DataKind::Repetitive, k.size, k.size);
    const size_t step = k.step == 0 ? kBlock : k.step;
    const Bytes appended = makeData(DataKind::Text, 3000, 7);
    for (const bool withAppended : {false, true}) {
      // One worker, the source in steps, then the appended bytes as one more chunk.
      const Bytes expected = chunkedFrame(input, p, step, SIZE_MAX, withAppended ? appended : Bytes{});
      for (const unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::string(k.name) + ", workers " + std::to_string(workers) +
                     (withAppended ? ", bytes appended" : ""));
        MemorySource source{&input};
        size_t failure = 0;
        const Bytes got = sourceFrame(&readMemory, &source, input.size(), p, workers, k.step,
                                      withAppended ? appended : Bytes{}, &failure);
        EXPECT_EQ(failure, 0u);
        EXPECT_TRUE(got == expected);
      }
    }
  }
}

TEST(EncodeSource, AFailedReadIsTheFirstErrorInStreamOrderAfterTheBlocksBeforeIt) {
  struct FailCase {
    const char* name;
    uint64_t failAt;
    uint64_t cutAt;
  };
  const size_t size = 12 * kBlock + 77;
  const FailCase fails[] = {
      {"the first block", 10, ~uint64_t{0}},
      {"block 5", 5 * kBlock + 3, ~uint64_t{0}},
      {"the last block", 12 * kBlock + 1, ~uint64_t{0}},
      {"the file cut in block 7", ~uint64_t{0}, 7 * kBlock + 100},
  };
  const Bytes input = makeData(DataKind::Text, size, 3);
  for (const bool linked : {false, true}) {
    const KWOF_Preferences p = prefsOf(linked, true, true, true, 1);
    for (const FailCase& f : fails) {
      const uint64_t bad = std::min(f.failAt, f.cutAt);
      const size_t before = static_cast<size_t>(bad / kBlock * kBlock);
      const Bytes expected = chunkedFrame(input, p, kBlock, before);
      for (const unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::string(f.name) + (linked ? ", linked" : "") + ", workers " + std::to_string(workers));
        MemorySource source{&input, f.failAt, f.cutAt};
        size_t failure = 0;
        const Bytes got = sourceFrame(&readMemory, &source, size, p, workers, 0, Bytes{}, &failure);
        EXPECT_EQ(KWOF_errorCode(failure), KWOF_ERROR_GENERIC);
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
      }
    }
  }
}

TEST(EncodeSource, AQueuedSourceTakesNoOtherInputUntilItIsTaken) {
  const Bytes input = makeData(DataKind::Text, 4 * kBlock, 5);
  MemorySource source{&input};
  const KWOF_Preferences p = prefsOf(false, true, true, false, 1);
  for (const unsigned workers : {1u, 4u}) {
    SCOPED_TRACE(workers);
    Context ctx(workers);
    std::vector<uint8_t> out(KWOF_frameBound(input.size(), &p));
    const void* block = nullptr;
    // No frame begun; no reader; nothing queued.
    EXPECT_EQ(KWOF_errorCode(KWOF_encodeSource(ctx.c, &readMemory, &source, 0, input.size(), 0)), KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_takeBlock(ctx.c, &block), 0u);
    EXPECT_EQ(KWOF_errorCode(KWOF_takeBlock(nullptr, &block)), KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_errorCode(KWOF_takeBlock(ctx.c, nullptr)), KWOF_ERROR_GENERIC);
    ASSERT_FALSE(KWOF_isError(KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &p)));
    EXPECT_EQ(KWOF_errorCode(KWOF_encodeSource(ctx.c, nullptr, &source, 0, input.size(), 0)), KWOF_ERROR_GENERIC);
    ASSERT_EQ(KWOF_encodeSource(ctx.c, &readMemory, &source, 0, input.size(), 0), 0u);
    EXPECT_EQ(KWOF_errorCode(KWOF_encodeSource(ctx.c, &readMemory, &source, 0, input.size(), 0)), KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_errorCode(KWOF_encodeChunk(ctx.c, out.data(), out.size(), input.data(), 10, nullptr)),
              KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_errorCode(KWOF_flushFrame(ctx.c, out.data(), out.size(), nullptr)), KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_errorCode(KWOF_endFrame(ctx.c, out.data(), out.size(), nullptr)), KWOF_ERROR_GENERIC);
    EXPECT_EQ(KWOF_errorCode(KWOF_setCompressionWorkers(ctx.c, workers + 1)), KWOF_ERROR_GENERIC);
    // One block taken, then the frame begun again: the rest is dropped, and the new frame works.
    EXPECT_GT(KWOF_takeBlock(ctx.c, &block), 0u);
    ASSERT_FALSE(KWOF_isError(KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &p)));
    EXPECT_EQ(KWOF_takeBlock(ctx.c, &block), 0u);
    EXPECT_FALSE(KWOF_isError(KWOF_encodeChunk(ctx.c, out.data(), out.size(), input.data(), 10, nullptr)));
    EXPECT_FALSE(KWOF_isError(KWOF_endFrame(ctx.c, out.data(), out.size(), nullptr)));
    // A held-back input refuses a source (updates not flushed).
    KWOF_Preferences held = p;
    held.flushEachUpdate = 0;
    ASSERT_FALSE(KWOF_isError(KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &held)));
    EXPECT_EQ(KWOF_encodeChunk(ctx.c, out.data(), out.size(), input.data(), 10, nullptr), 0u);
    EXPECT_EQ(KWOF_errorCode(KWOF_encodeSource(ctx.c, &readMemory, &source, 0, input.size(), 0)), KWOF_ERROR_GENERIC);
    // A source freed with its blocks in flight is waited for.
    ASSERT_FALSE(KWOF_isError(KWOF_beginFrame(ctx.c, out.data(), out.size(), nullptr, &p)));
    ASSERT_EQ(KWOF_encodeSource(ctx.c, &readMemory, &source, 0, input.size(), 0), 0u);
    EXPECT_GT(KWOF_takeBlock(ctx.c, &block), 0u);
  }
}

// ---- The legacy writer --------------------------------------------------------------------

// A source read in order; the read that would reach byte `failAt` fails.
struct OrderedSource {
  const Bytes* bytes;
  size_t at = 0;
  size_t failAt = SIZE_MAX;
};

long long readOrdered(void* source, void* dst, size_t size) {
  OrderedSource& s = *static_cast<OrderedSource*>(source);
  if (s.failAt < s.at + size) return -1;
  const size_t n = std::min(size, s.bytes->size() - s.at);
  if (n != 0) std::memcpy(dst, s.bytes->data() + s.at, n);
  s.at += n;
  return static_cast<long long>(n);
}

// The stream as the container describes it, made block by block here.
Bytes legacyStream(const Bytes& input, int level, size_t upTo) {
  Bytes out = {0x02, 0x21, 0x4C, 0x18};
  std::vector<char> block(KWOL_MAX_BLOCK);
  const size_t end = std::min(upTo, input.size());
  for (size_t at = 0; at < end; at += KWOL_BLOCK_BYTES) {
    const int n = static_cast<int>(std::min<size_t>(KWOL_BLOCK_BYTES, end - at));
    const char* src = reinterpret_cast<const char*>(input.data() + at);
    const int made = level < KWOHC_LEVEL_MIN ? KWO_encodeFast(src, block.data(), n, KWOL_MAX_BLOCK, 1)
                                             : KWOHC_encode(src, block.data(), n, KWOL_MAX_BLOCK, level);
    EXPECT_GT(made, 0);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<unsigned>(made) >> (8 * i)));
    out.insert(out.end(), block.data(), block.data() + made);
  }
  return out;
}

// A source that can only be read in order (a pipe), in memory: every read must ask for the
// bytes right after the last and none may overlap another (both noted, for the test to check);
// the read that covers byte `failAt` fails, and a read past the end comes back short.
struct PipeSource {
  const Bytes* bytes;
  uint64_t failAt = ~uint64_t{0};
  uint64_t next = 0;
  std::atomic<int> reading{0};
  std::atomic<bool> outOfOrder{false};
  std::atomic<bool> overlapped{false};
};

long long readPipe(void* source, void* dst, size_t size, uint64_t offset) {
  PipeSource& s = *static_cast<PipeSource*>(source);
  if (s.reading.fetch_add(1) != 0) s.overlapped = true;
  long long got = -1;
  if (offset != s.next) {
    s.outOfOrder = true;
  } else if (!(s.failAt >= offset && s.failAt < offset + size)) {
    const size_t n = offset >= s.bytes->size() ? 0 : std::min<size_t>(size, s.bytes->size() - offset);
    if (n != 0) std::memcpy(dst, s.bytes->data() + offset, n);
    s.next += n;
    got = static_cast<long long>(n);
  }
  s.reading.fetch_sub(1);
  return got;
}

const Case kPipeCases[] = {
    {"empty", 0, 0, false, true, true, false, 1},
    {"one byte", 1, 0, false, true, true, true, 1},
    {"a block minus one", kBlock - 1, 0, false, true, true, false, 1},
    {"exactly one block", kBlock, 0, false, true, true, false, 1},
    {"exactly 9 blocks", 9 * kBlock, 0, false, true, true, true, 1},
    {"9 blocks and one byte", 9 * kBlock + 1, 0, false, true, true, false, 1},
    {"9 blocks and one byte, not flushed", 9 * kBlock + 1, 0, false, false, true, false, 1},
    {"exactly 6 blocks, not flushed", 6 * kBlock, 0, false, false, true, true, 1},
    {"steps below the block size", 5 * kBlock + 11, 40000, false, true, true, false, 1},
    {"linked, exactly 5 blocks", 5 * kBlock, 0, true, true, true, true, 1},
    {"linked, 5 blocks and one byte", 5 * kBlock + 1, 0, true, true, false, false, 1},
    {"linked, not flushed", 4 * kBlock + 9, 0, true, false, true, false, 1},
    {"no checksum, a block minus one", kBlock - 1, 0, false, true, false, false, 1},
    {"high compression, 3 blocks and a bit", 3 * kBlock + 5, 0, false, true, true, false, 9},
};

TEST(EncodeSource, ASourceOfUnknownSizeIsReadInOrderIntoTheFramesOfOneWorker) {
  for (const Case& k : kPipeCases) {
    const KWOF_Preferences p = prefsOf(k.linked, k.flush, k.contentChecksum, k.blockChecksum, k.level);
    const Bytes input = makeData(DataKind::Text, k.size, k.size + 1);
    const size_t step = k.step == 0 ? kBlock : k.step;
    // Bytes given as a chunk once the source is taken join a short last block held back.
    const Bytes appended = makeData(DataKind::Text, 3000, 7);
    for (const bool withAppended : {false, true}) {
      const Bytes& more = withAppended ? appended : Bytes{};
      const Bytes expected = chunkedFrame(input, p, step, SIZE_MAX, more);
      for (const unsigned workers : {1u, 2u, 4u}) {
        SCOPED_TRACE(std::string(k.name) + ", workers " + std::to_string(workers) +
                     (withAppended ? ", bytes appended" : ""));
        PipeSource source{&input};
        size_t failure = 0;
        const Bytes got = sourceFrame(&readPipe, &source, KWOF_SOURCE_SIZE_UNKNOWN, p, workers, k.step, more, &failure);
        EXPECT_EQ(failure, 0u) << KWOF_errorName(failure);
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        EXPECT_FALSE(source.outOfOrder);
        EXPECT_FALSE(source.overlapped);
        EXPECT_EQ(source.next, input.size());
      }
    }
  }
}

TEST(EncodeSource, AFailedReadOfASourceReadInOrderComesAfterTheBlocksBeforeIt) {
  const size_t size = 10 * kBlock + 300;
  const Bytes input = makeData(DataKind::Text, size, 9);
  for (const bool linked : {false, true}) {
    const KWOF_Preferences p = prefsOf(linked, true, true, true, 1);
    for (const size_t failBlock : {size_t{0}, size_t{4}, size_t{10}}) {
      const Bytes expected = chunkedFrame(input, p, kBlock, failBlock * kBlock);
      for (const unsigned workers : {1u, 3u, 8u}) {
        SCOPED_TRACE("block " + std::to_string(failBlock) + (linked ? ", linked" : "") + ", workers " +
                     std::to_string(workers));
        PipeSource source{&input, failBlock * kBlock + 5};
        size_t failure = 0;
        const Bytes got = sourceFrame(&readPipe, &source, KWOF_SOURCE_SIZE_UNKNOWN, p, workers, 0, Bytes{}, &failure);
        EXPECT_EQ(KWOF_errorCode(failure), KWOF_ERROR_GENERIC);
        EXPECT_TRUE(got == expected) << got.size() << " bytes against " << expected.size();
        EXPECT_FALSE(source.outOfOrder);
        EXPECT_FALSE(source.overlapped);
      }
    }
  }
}

TEST(LegacyWriter, StreamsAreTheContainersBytesForEveryWorkerCount) {
  struct LegacyCase {
    const char* name;
    size_t size;
    int level;
    size_t failAt;
  };
  const size_t big = KWOL_BLOCK_BYTES;
  const LegacyCase cases[] = {
      {"empty", 0, 1, SIZE_MAX},
      {"one byte", 1, 1, SIZE_MAX},
      {"exactly one block", big, 1, SIZE_MAX},
      {"three blocks and a bit", 3 * big + 5, 1, SIZE_MAX},
      {"high compression, a block and a bit", big + 1000, 3, SIZE_MAX},
      {"a read failing in block 2", 4 * big, 1, 2 * big + 10},
      {"a read failing in the first block", 2 * big, 1, 10},
  };
  for (const unsigned workers : {1u, 2u, 4u}) {
    KWOL_Writer* writer = KWOL_createWriter(1, workers);
    ASSERT_NE(writer, nullptr);
    for (const LegacyCase& k : cases) {
      SCOPED_TRACE(std::string(k.name) + ", workers " + std::to_string(workers));
      if (k.level != 1) {
        KWOL_freeWriter(writer);
        writer = KWOL_createWriter(k.level, workers);
        ASSERT_NE(writer, nullptr);
      }
      const Bytes input = makeData(DataKind::Repetitive, k.size, k.size + 1);
      OrderedSource source{&input, 0, k.failAt};
      unsigned char magic[KWOL_WORD_BYTES];
      ASSERT_EQ(KWOL_beginStream(writer, magic, sizeof magic, &readOrdered, &source), KWOL_WORD_BYTES);
      Bytes got(magic, magic + sizeof magic);
      for (;;) {
        const void* block = nullptr;
        const size_t r = KWOL_takeBlock(writer, &block);
        ASSERT_FALSE(KWOF_isError(r));
        if (r == 0) break;
        append(got, block, r);
      }
      const void* none = nullptr;
      EXPECT_EQ(KWOL_takeBlock(writer, &none), 0u);
      // A failed read ends the source where the reads before it stopped.
      const size_t readable = k.failAt == SIZE_MAX ? SIZE_MAX : k.failAt / big * big;
      EXPECT_TRUE(got == legacyStream(input, k.level, readable)) << got.size();
      if (k.level != 1) {
        KWOL_freeWriter(writer);
        writer = KWOL_createWriter(1, workers);
        ASSERT_NE(writer, nullptr);
      }
    }
    KWOL_freeWriter(writer);
  }
}

TEST(LegacyWriter, WrongArgumentsAndBlockWords) {
  unsigned char magic[KWOL_WORD_BYTES];
  KWOL_Writer* writer = KWOL_createWriter(1, 1);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(KWOL_beginStream(writer, magic, 3, &readOrdered, nullptr), 0u);
  EXPECT_EQ(KWOL_beginStream(writer, magic, sizeof magic, nullptr, nullptr), 0u);
  EXPECT_EQ(KWOL_beginStream(nullptr, magic, sizeof magic, &readOrdered, nullptr), 0u);
  const void* block = nullptr;
  EXPECT_EQ(KWOL_takeBlock(writer, &block), 0u);  // no stream begun
  EXPECT_EQ(KWOL_takeBlock(nullptr, &block), 0u);
  KWOL_freeWriter(writer);
  KWOL_freeWriter(nullptr);

  struct Word {
    uint32_t value;
    int isBlock;
  };
  const Word words[] = {{0, 1}, {1, 1}, {KWOL_MAX_BLOCK, 1}, {KWOL_MAX_BLOCK + 1, 0}, {KWOL_MAGIC, 0}, {0x184D2204, 0}};
  for (const Word& w : words) {
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(w.value >> (8 * i));
    uint32_t size = 7;
    EXPECT_EQ(KWOL_readBlockWord(bytes, &size), w.isBlock) << w.value;
    EXPECT_EQ(size, w.value);
  }
}

}  // namespace
