/*
 * Drives the streaming compressor and decoder under test and builds or takes apart frames by hand.
 * Plans say how input and room are cut; compressStreaming and decompressStreaming step through
 * them with cursors, passing each piece to the codec and gathering the output. Between calls they
 * overwrite buffers that were not promised to be stable, so a codec that still relies on them
 * gives wrong bytes. Both use the caller's context if given one and otherwise create and free
 * their own. header, append32, read32 and walkFrame work on the raw bytes without the codec's
 * frame functions.
 */
#include "codec/frame/frame_testing.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "kwo/vrn.h"

namespace kwo::test::frame {

// A failed creation is recorded as a test failure but does not stop the caller, since a gtest
// ASSERT cannot be used in a function that returns a value.
CompressionContextPtr newCompressionContext() {
  KWOF_CompressionContext* c = nullptr;
  EXPECT_EQ(KWOF_createCompressionContext(&c, KWOF_VERSION), 0u);
  return CompressionContextPtr(c);
}

DecompressionContextPtr newDecompressionContext() {
  KWOF_DecompressionContext* d = nullptr;
  EXPECT_EQ(KWOF_createDecompressionContext(&d, KWOF_VERSION), 0u);
  return DecompressionContextPtr(d);
}

// A plan is described either by its list of sizes or by a random limit and seed; the part not used
// is left empty or zero. The seed is fixed by the caller, so that a failing run can be repeated.
Plan fixed(std::vector<size_t> sizes) { return Plan{std::move(sizes), 0, 1}; }
Plan randomUpTo(size_t max, uint64_t seed) { return Plan{{}, max, seed}; }

// Returns the first error together with the step it came from. The frame then holds whatever had
// been gathered, so error has to be checked before the frame is used.
Encoded compressStreaming(const Bytes& input, const CompressSetup& setup, KWOF_CompressionContext* context) {
  Encoded result;
  KWOF_CompressionContext* c = context;
  if (c == nullptr && KWOF_createCompressionContext(&c, KWOF_VERSION) != 0) {
    result.error = ~size_t{0};
    result.failedStep = "create";
    return result;
  }
  KWOF_CompressOptions options{};
  options.stableSource = setup.stableSource ? 1 : 0;
  auto fail = [&](size_t r, const char* step) {
    result.error = r;
    result.failedStep = step;
  };

  Bytes out(KWOF_HEADER_MAX_BYTES);
  size_t r = KWOF_beginFrame(c, out.data(), out.size(), setup.dictionary, &setup.prefs);
  if (KWOF_isError(r)) {
    fail(r, "begin");
  } else {
    out.resize(r);
    PlanCursor cursor(setup.updates);
    Bytes scratch;
    size_t at = 0;
    while (at < input.size() && result.error == 0) {
      const size_t n = std::min(cursor.next(), input.size() - at);
      const uint8_t* piece = input.data() + at;
      // Without a stable source the codec sees a copy that is destroyed after the step. With one
      // it gets pointers into input, which stays unchanged throughout.
      if (!setup.stableSource) {
        scratch.assign(piece, piece + n);
        piece = scratch.data();
      }
      Bytes step(KWOF_chunkBound(n, &setup.prefs));
      r = KWOF_encodeChunk(c, step.data(), step.size(), piece, n, &options);
      if (KWOF_isError(r)) {
        fail(r, "update");
        break;
      }
      out.insert(out.end(), step.begin(), step.begin() + r);
      if (setup.flushAfterEachUpdate) {
        r = KWOF_flushFrame(c, step.data(), step.size(), &options);
        if (KWOF_isError(r)) {
          fail(r, "flush");
          break;
        }
        out.insert(out.end(), step.begin(), step.begin() + r);
      }
      // Whatever the codec may still refer to in this piece is gone now.
      if (!setup.stableSource) std::fill(scratch.begin(), scratch.end(), 0xA5);
      at += n;
    }
    if (result.error == 0) {
      // No new input is given here; the bound for 0 bytes has to cover what the codec still
      // buffers and the end of the frame.
      Bytes tail(KWOF_chunkBound(0, &setup.prefs));
      r = KWOF_endFrame(c, tail.data(), tail.size(), &options);
      if (KWOF_isError(r)) {
        fail(r, "end");
      } else {
        out.insert(out.end(), tail.begin(), tail.begin() + r);
      }
    }
  }
  result.frame = std::move(out);
  if (context == nullptr) KWOF_freeCompressionContext(c);
  return result;
}

// Stops at an error, at a finished frame, when the input is used up and a call moves nothing, or
// when calls stop making progress. An error ends the loop before the position moves, so consumed
// leaves out the failing call.
Decoded decompressStreaming(const Bytes& frame, const DecodeSetup& setup, KWOF_DecompressionContext* context) {
  Decoded result;
  KWOF_DecompressionContext* d = context;
  if (d == nullptr) KWOF_createDecompressionContext(&d, KWOF_VERSION);
  KWOF_DecompressOptions options{};
  options.stableDestination = setup.stableDestination ? 1 : 0;
  PlanCursor inputCursor(setup.inputPieces);
  PlanCursor roomCursor(setup.destinationSizes);
  const void* dict = setup.dictionary != nullptr ? setup.dictionary->data() : nullptr;
  const size_t dictSize = setup.dictionary != nullptr ? setup.dictionary->size() : 0;

  // With stableDestination the output grows in place in one big buffer, which must then not
  // move: reserve generously up front.
  Bytes stable;
  if (setup.stableDestination && !setup.scatteredDestinations) stable.resize(frame.size() * 300 + (size_t{8} << 20));
  // Scattered buffers stay alive until the function returns, as stableDestination promises the
  // decoder that earlier output remains readable.
  std::vector<std::unique_ptr<Bytes>> kept;
  size_t stableFill = 0;
  Bytes scratch;
  size_t at = 0;
  int idle = 0;
  for (;;) {
    const size_t offered = std::min(inputCursor.next(), frame.size() - at);
    const size_t roomWanted = roomCursor.next();
    size_t srcSize = offered;
    size_t dstSize;
    uint8_t* dst;
    if (setup.stableDestination && setup.scatteredDestinations) {
      // The cap keeps a plan of SIZE_MAX from asking for an impossible allocation.
      dstSize = std::min(roomWanted, size_t{8} << 20);
      kept.emplace_back(std::make_unique<Bytes>(dstSize));
      dst = kept.back()->data();
    } else if (setup.stableDestination) {
      dstSize = std::min(roomWanted, stable.size() - stableFill);
      dst = stable.data() + stableFill;
    } else {
      dstSize = std::min(roomWanted, size_t{8} << 20);
      if (scratch.size() < dstSize) scratch.resize(dstSize, 0x5A);
      dst = scratch.data();
    }
    const size_t r =
        KWOF_decodeChunkUsingDict(d, dst, &dstSize, frame.data() + at, &srcSize, dict, dictSize, &options);
    result.calls++;
    result.lastResult = r;
    if (KWOF_isError(r)) break;
    if (setup.stableDestination && setup.scatteredDestinations) {
      result.output.insert(result.output.end(), dst, dst + dstSize);
    } else if (setup.stableDestination) {
      stableFill += dstSize;
    } else {
      result.output.insert(result.output.end(), dst, dst + dstSize);
      std::fill(dst, dst + dstSize, 0xC3);  // the caller reuses its room
    }
    at += srcSize;
    if (r == 0) break;
    idle = (srcSize == 0 && dstSize == 0) ? idle + 1 : 0;
    // Used-up input alone is no reason to stop, because a small destination may still be draining
    // a buffered block. Before the input ends, the 65th idle call in a row counts as a stall.
    if (at == frame.size() && idle > 0) break;  // input exhausted
    if (idle > 64) {
      result.stalled = true;
      break;
    }
  }
  if (setup.stableDestination && !setup.scatteredDestinations) {
    result.output.assign(stable.begin(), stable.begin() + stableFill);
  }
  result.consumed = at;
  if (context == nullptr) KWOF_freeDecompressionContext(d);
  return result;
}

Decoded decodeAtOnce(const Bytes& frame, const Bytes* dictionary) {
  DecodeSetup setup;
  setup.dictionary = dictionary;
  setup.destinationSizes = fixed({size_t{8} << 20});
  return decompressStreaming(frame, setup);
}

// Writes the low byte first on any host, so 0x01020304 becomes 04 03 02 01.
void append32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t read32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The check byte is the second-lowest byte of the hash over everything after the magic. A check of
// 0 or more replaces it, which makes a wrong one possible. Field values are not validated, and the
// sizes are written just when their flag bits are set.
Bytes header(uint8_t flags, uint8_t blockByte, uint64_t contentSize, uint32_t dictionaryId, int check) {
  Bytes h;
  append32(h, KWOF_FRAME_MAGIC);
  h.push_back(flags);
  h.push_back(blockByte);
  if (flags & 0x08) {
    append32(h, static_cast<uint32_t>(contentSize));
    append32(h, static_cast<uint32_t>(contentSize >> 32));
  }
  if (flags & 0x01) append32(h, dictionaryId);
  const uint32_t hash = VRN32_hash(h.data() + 4, h.size() - 4, 0);
  h.push_back(check >= 0 ? static_cast<uint8_t>(check) : static_cast<uint8_t>(hash >> 8));
  return h;
}

// Walks from word to word without decoding. A block that runs past the end stops the loop with ok
// not set here; ok needs an end mark with exactly the announced trailer behind it.
FrameView walkFrame(const Bytes& frame) {
  FrameView view;
  if (frame.size() < 7) return view;
  const uint8_t flags = frame[4];
  view.headerSize = 7 + ((flags & 0x08) ? 8 : 0) + ((flags & 0x01) ? 4 : 0);
  const bool blockSums = (flags & 0x10) != 0;
  size_t at = view.headerSize;
  while (at + 4 <= frame.size()) {
    const uint32_t word = read32(frame.data() + at);
    if (word == 0) {
      view.endMarkOffset = at;
      const size_t trailer = (flags & 0x04) ? 4 : 0;
      view.ok = at + 4 + trailer == frame.size();
      return view;
    }
    const size_t n = word & 0x7FFFFFFF;
    view.blocks.push_back({(word & 0x80000000U) != 0, n, at});
    at += 4 + n + (blockSums ? 4 : 0);
  }
  return view;
}

}  // namespace kwo::test::frame
