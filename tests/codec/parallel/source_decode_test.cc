// The rest of a frame read by the decompression context itself (KWOF_decodeSource): for every
// block kind, checksum and damage, and every worker count, the output, the error and where the
// frame ended are those of feeding KWOF_decodeChunk reads of at most 64 KB into 64 KB of room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/frame/frame_format.h"
#include "kwo/kwo_frame.h"
#include "support/test_data.h"

namespace {

using kwo::test::Bytes;
using kwo::test::DataKind;
using kwo::test::makeData;

constexpr size_t kPiece = 65536;

// A source in memory whose reads fail once they reach `failFrom`.
struct Memory {
  const Bytes* bytes;
  uint64_t failFrom;
  uint64_t next = 0;        // read on: where the next read must be
  bool outOfOrder = false;  // read on: a read was somewhere else
};

long long readMemory(void* source, void* dst, size_t size, uint64_t offset) {
  const Memory& m = *static_cast<const Memory*>(source);
  if (offset + size > m.failFrom) return -1;
  if (offset >= m.bytes->size()) return 0;
  const size_t n = std::min<size_t>(size, m.bytes->size() - static_cast<size_t>(offset));
  std::memcpy(dst, m.bytes->data() + offset, n);
  return static_cast<long long>(n);
}

// The same source read as a pipe is: each read where the last one ended, or it is noted.
long long readInOrder(void* source, void* dst, size_t size, uint64_t offset) {
  Memory& m = *static_cast<Memory*>(source);
  if (offset != m.next) m.outOfOrder = true;
  const long long got = readMemory(source, dst, size, m.next);
  if (got > 0) m.next += static_cast<uint64_t>(got);
  return got;
}

struct Outcome {
  Bytes out;
  size_t error = 0;
  size_t endResult = 0;
  uint64_t end = 0;
  uint64_t readTo = 0;      // read on: where the reads stopped
  bool outOfOrder = false;  // read on: a read was not where the last one ended
};

// The frame header fed to the context; its size, or 0 when it fails.
size_t feedHeader(KWOF_DecompressionContext* c, const Bytes& frame, size_t* hint) {
  size_t size = KWOF_headerSize(frame.data(), frame.size());
  size_t written = 0;
  *hint = KWOF_decodeChunk(c, nullptr, &written, frame.data(), &size, nullptr);
  return KWOF_isError(*hint) ? 0 : size;
}

// One worker, fed as a program reading its source in pieces of 64 KB does.
Outcome fedInPieces(const Bytes& frame, uint64_t failFrom) {
  Outcome o;
  KWOF_DecompressionContext* c = nullptr;
  EXPECT_EQ(KWOF_createDecompressionContext(&c, KWOF_VERSION), 0u);
  size_t hint = 0;
  uint64_t at = feedHeader(c, frame, &hint);
  Memory m{&frame, failFrom};
  Bytes in(kPiece), out(kPiece);
  while (hint != 0) {
    const long long got = readMemory(&m, in.data(), std::min(hint, kPiece), at);
    if (got < 0) {
      o.error = static_cast<size_t>(0) - KWOF_ERROR_GENERIC;
      break;
    }
    if (got == 0) break;
    at += static_cast<uint64_t>(got);
    size_t pos = 0;
    bool full = false;
    while (pos < static_cast<size_t>(got) || full) {
      size_t produced = kPiece, consumed = static_cast<size_t>(got) - pos;
      hint = KWOF_decodeChunk(c, out.data(), &produced, in.data() + pos, &consumed, nullptr);
      if (KWOF_isError(hint)) break;
      pos += consumed;
      full = produced == kPiece;
      o.out.insert(o.out.end(), out.begin(), out.begin() + static_cast<long>(produced));
      if (hint == 0) break;
    }
    if (KWOF_isError(hint)) {
      o.error = hint;
      break;
    }
    if (hint == 0) at -= static_cast<uint64_t>(got) - pos;
  }
  o.endResult = hint;
  o.end = at;
  KWOF_freeDecompressionContext(c);
  return o;
}

// Through KWOF_decodeSource; with `hold`, every piece that can be is held, two at most at once,
// and checked unchanged when released.
// With `greedy`, every piece that can be is held and given back only when a take asks for it.
// With `readOn`, the source is read as a pipe (KWOF_SOURCE_READ_ON): every read must be where the
// last one ended, and the reads must stop where the frame ends.
Outcome fromSource(const Bytes& frame, uint64_t failFrom, unsigned workers, bool hashOnly, bool hold,
                   bool greedy = false, unsigned* retriesOut = nullptr, bool readOn = false) {
  Outcome o;
  unsigned retries = 0;
  KWOF_DecompressionContext* c = nullptr;
  EXPECT_EQ(KWOF_createDecompressionContext(&c, KWOF_VERSION), 0u);
  EXPECT_EQ(KWOF_setDecompressionWorkers(c, workers), 0u);
  size_t hint = 0;
  const size_t headerSize = feedHeader(c, frame, &hint);
  Memory m{&frame, failFrom};
  m.next = headerSize;
  const unsigned mode = (hashOnly ? KWOF_SOURCE_HASH_ONLY : 0u) | (readOn ? KWOF_SOURCE_READ_ON : 0u);
  EXPECT_EQ(KWOF_decodeSource(c, readOn ? &readInOrder : &readMemory, &m, headerSize, mode), 0u);
  struct Held {
    const uint8_t* p;
    Bytes copy;
  };
  std::vector<Held> held;
  unsigned pieces = 0;
  for (;;) {
    const void* bytes = nullptr;
    size_t size = 0;
    const size_t r = KWOF_takeDecoded(c, &bytes, &size);
    if (KWOF_errorCode(r) == KWOF_ERROR_dstMaxSize_tooSmall && greedy && !held.empty()) {
      // Every slot waits for one held: give the oldest back and take again.
      EXPECT_EQ(std::memcmp(held[0].p, held[0].copy.data(), held[0].copy.size()), 0);
      EXPECT_EQ(KWOF_releaseDecoded(c), 1u);
      held.erase(held.begin());
      ++retries;
      continue;
    }
    if (KWOF_isError(r)) {
      o.error = r;
      break;
    }
    if (size == 0) break;
    if (hashOnly) {
      EXPECT_EQ(bytes, nullptr);
      o.out.resize(o.out.size() + size);
      continue;
    }
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    o.out.insert(o.out.end(), p, p + size);
    ++pieces;
    if (greedy) {
      if (KWOF_holdDecoded(c) == 1) held.push_back({p, Bytes(p, p + size)});
      continue;
    }
    if (hold && pieces % 3 == 0) {
      // Every piece held given back, then this one held and given back before the next take.
      for (const Held& h : held) {
        EXPECT_EQ(std::memcmp(h.p, h.copy.data(), h.copy.size()), 0);
        EXPECT_EQ(KWOF_releaseDecoded(c), 1u);
      }
      held.clear();
      if (KWOF_holdDecoded(c) == 1) {
        EXPECT_EQ(KWOF_releaseDecoded(c), 1u);
      }
      continue;
    }
    if (hold && KWOF_holdDecoded(c) == 1) {
      held.push_back({p, Bytes(p, p + size)});
      if (held.size() == 2) {
        EXPECT_EQ(std::memcmp(held[0].p, held[0].copy.data(), held[0].copy.size()), 0);
        EXPECT_EQ(KWOF_releaseDecoded(c), 1u);
        held.erase(held.begin());
      }
    }
  }
  for (const Held& h : held) {
    EXPECT_EQ(std::memcmp(h.p, h.copy.data(), h.copy.size()), 0);
    EXPECT_EQ(KWOF_releaseDecoded(c), 1u);
  }
  EXPECT_EQ(KWOF_releaseDecoded(c), 0u);
  if (retriesOut != nullptr) *retriesOut = retries;
  if (o.error == 0) o.endResult = KWOF_sourceFrameEnd(c, &o.end);
  KWOF_freeDecompressionContext(c);
  o.readTo = m.next;
  o.outOfOrder = m.outOfOrder;
  return o;
}

// Text with incompressible stretches, so both block kinds appear.
Bytes inputOf(size_t size, uint64_t seed) {
  Bytes b = makeData(DataKind::Text, size, seed);
  for (size_t at = kPiece; at + kPiece / 2 < size; at += 5 * kPiece) {
    const Bytes noise = makeData(DataKind::Random, kPiece, seed + at);
    std::memcpy(b.data() + at, noise.data(), std::min(noise.size(), size - at));
  }
  return b;
}

Bytes frameOf(const Bytes& input, uint32_t code, uint32_t mode, bool blockSums, bool contentSum, bool sized) {
  KWOF_Preferences p{};
  p.info.blockSizeCode = code;
  p.info.blockMode = mode;
  p.info.blockChecksumFlag = blockSums ? 1 : 0;
  p.info.contentChecksumFlag = contentSum ? 1 : 0;
  p.info.contentSize = sized ? input.size() : 0;
  p.compressionLevel = 1;
  Bytes f(KWOF_frameBound(input.size(), &p));
  const size_t n = KWOF_encodeFrameStandalone(f.data(), f.size(), input.data(), input.size(), &p);
  EXPECT_FALSE(KWOF_isError(n));
  f.resize(n);
  return f;
}

// The offsets of the block size words of a frame, end mark last.
std::vector<size_t> wordsOf(const Bytes& frame) {
  KWOF_FrameInfo info{};
  KWOF_DecompressionContext* c = nullptr;
  KWOF_createDecompressionContext(&c, KWOF_VERSION);
  size_t size = frame.size();
  KWOF_readFrameInfo(c, &info, frame.data(), &size);
  KWOF_freeDecompressionContext(c);
  std::vector<size_t> words;
  unsigned endMark = 0;
  for (size_t at = size; at + 4 <= frame.size() && !endMark; at += KWOF_blockSpan(&info, frame.data() + at, &endMark))
    words.push_back(at);
  return words;
}

enum class Damage { none, flipData, badWord, cutInBlock, cutAfterWord, failRead, flipContentSum, wrongSize };
const char* nameOf(Damage d) {
  static const char* const names[] = {"none", "flipData", "badWord", "cutInBlock", "cutAfterWord", "failRead",
                                      "flipContentSum", "wrongSize"};
  return names[static_cast<int>(d)];
}

// The frame damaged at block k; *failFrom the offset the reader fails from.
Bytes damaged(Bytes f, Damage d, size_t k, uint64_t* failFrom) {
  const std::vector<size_t> words = wordsOf(f);
  const size_t w = words[std::min(k, words.size() - 1)];
  const size_t next = words[std::min(k + 1, words.size() - 1)];
  *failFrom = ~uint64_t{0};
  switch (d) {
    case Damage::none: break;
    case Damage::flipData: f[(w + next) / 2] ^= 0x5A; break;
    case Damage::badWord: f[w + 2] = 0x7F; f[w + 3] = 0x7F; break;
    case Damage::cutInBlock: f.resize((w + next) / 2); break;
    case Damage::cutAfterWord: f.resize(w + 2); break;
    case Damage::failRead: *failFrom = (w + next) / 2; break;
    case Damage::flipContentSum: f.back() ^= 1; break;
    case Damage::wrongSize: {
      // The content size in the header one byte larger (its checksum made again): a frame
      // whose last block is good but whose end mark comes too soon.
      const size_t headerEnd = words[0];
      ++f[6];
      f[headerEnd - 1] = kwo::frame::headerCheckByte(f.data() + 4, headerEnd - 1 - 4);
      break;
    }
  }
  return f;
}

struct Shape {
  uint32_t code;
  uint32_t mode;
  bool blockSums;
  bool contentSum;
  bool sized;
};

TEST(DecodeSource, SameAsFedInPiecesForEveryShapeDamageAndWorkerCount) {
  const Bytes input = inputOf(3 * 1024 * 1024 + 12345, 21);
  const Shape shapes[] = {
      {KWOF_BLOCK_SIZE_64KB, KWOF_BLOCK_INDEPENDENT, false, false, false},
      {KWOF_BLOCK_SIZE_64KB, KWOF_BLOCK_INDEPENDENT, true, true, true},
      {KWOF_BLOCK_SIZE_256KB, KWOF_BLOCK_INDEPENDENT, true, false, false},
      {KWOF_BLOCK_SIZE_256KB, KWOF_BLOCK_INDEPENDENT, false, true, true},
      {KWOF_BLOCK_SIZE_1MB, KWOF_BLOCK_INDEPENDENT, true, true, false},
      {KWOF_BLOCK_SIZE_256KB, KWOF_BLOCK_LINKED, true, true, true},
  };
  const Damage damages[] = {Damage::none,         Damage::flipData, Damage::badWord,       Damage::cutInBlock,
                            Damage::cutAfterWord, Damage::failRead, Damage::flipContentSum, Damage::wrongSize};
  for (const Shape& s : shapes) {
    const Bytes frame = frameOf(input, s.code, s.mode, s.blockSums, s.contentSum, s.sized);
    for (Damage d : damages) {
      for (size_t k : {size_t{0}, size_t{1}, size_t{4}, size_t{999}}) {  // 999: the end mark
        if (d == Damage::none || d == Damage::flipContentSum || d == Damage::wrongSize) {
          if (k != 0) continue;
        }
        if (d == Damage::wrongSize && !s.sized) continue;
        uint64_t failFrom = 0;
        const Bytes f = damaged(frame, d, k, &failFrom);
        const Outcome want = fedInPieces(f, failFrom);
        if (d == Damage::none) {
          ASSERT_EQ(want.error, 0u);
          ASSERT_EQ(want.out, input);
          ASSERT_EQ(want.end, frame.size());
        } else if (d != Damage::flipData && (d != Damage::flipContentSum || s.contentSum)) {
          ASSERT_TRUE(want.error != 0 || want.endResult != 0) << nameOf(d) << " " << k;
        }
        for (unsigned workers : {1u, 4u}) {
          for (int mode = 0; mode < 8; ++mode) {
            const bool hashOnly = mode % 4 == 2;
            const bool readOn = mode >= 4;
            const Outcome got = fromSource(f, failFrom, workers, hashOnly, mode % 4 == 1, mode % 4 == 3, nullptr, readOn);
            const std::string where = std::string(nameOf(d)) + " block " + std::to_string(k) + " code " +
                                      std::to_string(s.code) + " mode " + std::to_string(s.mode) + " workers " +
                                      std::to_string(workers) + " take " + std::to_string(mode % 4) +
                                      (readOn ? " read on" : " at places");
            if (readOn) {
              EXPECT_FALSE(got.outOfOrder) << where;
              if (want.error == 0) {
                EXPECT_EQ(got.readTo, want.end) << where;
              }
            }
            EXPECT_EQ(got.error, want.error) << where << ": " << KWOF_errorName(got.error) << " against "
                                             << KWOF_errorName(want.error);
            if (hashOnly) {
              EXPECT_EQ(got.out.size(), want.out.size()) << where;
            } else {
              EXPECT_TRUE(got.out == want.out) << where << ": " << got.out.size() << " against " << want.out.size();
            }
            if (want.error == 0) {
              EXPECT_EQ(got.endResult != 0, want.endResult != 0) << where;
              EXPECT_EQ(got.end, want.end) << where;
            }
          }
        }
      }
    }
  }
}

TEST(DecodeSource, ATakeWaitingForHeldPiecesAsksForOneBackAndLosesNothing) {
  const Bytes input = inputOf(2 * 1024 * 1024, 5);
  const Bytes frame = frameOf(input, KWOF_BLOCK_SIZE_64KB, KWOF_BLOCK_INDEPENDENT, true, true, true);
  unsigned retries = 0;
  const Outcome got = fromSource(frame, ~uint64_t{0}, 2, false, false, true, &retries);
  EXPECT_EQ(got.error, 0u);
  EXPECT_TRUE(got.out == input);
  EXPECT_GT(retries, 0u);
}

TEST(DecodeSource, RefusedWithoutAFrameOrAReader) {
  KWOF_DecompressionContext* c = nullptr;
  ASSERT_EQ(KWOF_createDecompressionContext(&c, KWOF_VERSION), 0u);
  const Bytes frame = frameOf(inputOf(1000, 1), KWOF_BLOCK_SIZE_64KB, KWOF_BLOCK_INDEPENDENT, false, false, false);
  Memory m{&frame, ~uint64_t{0}};
  const size_t generic = static_cast<size_t>(0) - KWOF_ERROR_GENERIC;
  EXPECT_EQ(KWOF_decodeSource(c, &readMemory, &m, 0, 0), generic);  // no header fed
  const void* bytes = &m;
  size_t size = 7;
  EXPECT_EQ(KWOF_takeDecoded(c, &bytes, &size), generic);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(size, 0u);
  uint64_t end = 0;
  EXPECT_EQ(KWOF_sourceFrameEnd(c, &end), generic);
  size_t hint = 0;
  const size_t headerSize = feedHeader(c, frame, &hint);
  EXPECT_EQ(KWOF_decodeSource(c, nullptr, &m, headerSize, 0), generic);
  EXPECT_EQ(KWOF_decodeSource(nullptr, &readMemory, &m, headerSize, 0), generic);
  ASSERT_EQ(KWOF_decodeSource(c, &readMemory, &m, headerSize, 0), 0u);
  EXPECT_EQ(KWOF_sourceFrameEnd(c, &end), generic);  // not over yet
  EXPECT_EQ(KWOF_decodeSource(c, &readMemory, &m, headerSize, 0), generic);  // one at a time
  EXPECT_EQ(KWOF_takeDecoded(c, &bytes, &size), 0u);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(KWOF_holdDecoded(c), 0u);  // decoded on the caller's thread: not held
  EXPECT_EQ(KWOF_takeDecoded(c, &bytes, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(KWOF_sourceFrameEnd(c, &end), 0u);
  EXPECT_EQ(end, frame.size());
  KWOF_freeDecompressionContext(c);
}

}  // namespace
