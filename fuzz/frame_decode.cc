// Fuzz target: the resumable frame decoder on arbitrary bytes.
//
// The first byte chooses whether a dictionary is given, whether the destinations are
// promised stable and whether the first header's check byte is repaired; the next two seed the cutting of input pieces and destination room; the rest
// is the stream (frames, skippable frames, garbage). The stream is decoded twice: all at once
// into ample room, and in random pieces into random small destinations, each an exactly sized
// buffer (so the address sanitizer sees any access outside it) that is overwritten after the
// call unless promised stable. Both must reach the same outcome, and decoded frames must be the
// same bytes; neither may hang. The helpers that tell streams apart and walk a frame without
// decoding it must agree with the decoder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_support.h"
#include "fuzz_support.h"
#include "kwo/kwo_frame.h"

namespace {

using kwo::fuzz::check;
using kwo::fuzz::Rng;
using kwo::fuzz::Room;
using kwo::fuzz::wordDictionary;

enum class Outcome { Complete, Error, Incomplete };

struct Result {
  Outcome outcome = Outcome::Incomplete;
  std::vector<uint8_t> output;
  bool outOfRoom = false;  // the stable destination filled up: the run was cut short
};

// Decodes up to four frames in sequence. A stable destination is one buffer of stableSize
// bytes that the output fills from its start.
Result decode(const uint8_t* src, size_t size, bool useDict, bool piecewise, bool stable, size_t stableSize,
              uint64_t seed) {
  Result result;
  KWOF_DecompressionContext* d = nullptr;
  check(KWOF_createDecompressionContext(&d, KWOF_VERSION) == 0);
  KWOF_DecompressOptions options{};
  options.stableDestination = stable ? 1 : 0;
  const void* dict = useDict ? wordDictionary().data() : nullptr;
  const size_t dictSize = useDict ? wordDictionary().size() : 0;
  Rng rng{seed};
  Room stableRoom(stable ? stableSize : 0);
  size_t stableFill = 0;
  size_t at = 0;
  int frames = 0;
  int idle = 0;
  for (;;) {
    size_t srcSize = piecewise ? std::min(rng.upTo(600), size - at) : size - at;
    size_t room = piecewise ? (rng.next() % 4 == 0 ? rng.upTo(300000) : rng.upTo(2000)) : (size_t{1} << 23);
    // Small rooms get buffers of exactly their size; the ample room is one buffer kept for
    // the process, since zeroing megabytes per call would dominate the run.
    static Room ample(size_t{1} << 23);
    std::unique_ptr<Room> scratch;
    uint8_t* dst;
    if (stable) {
      room = std::min(room, stableRoom.size() - stableFill);
      dst = stableRoom.data() + stableFill;
    } else if (!piecewise) {
      dst = ample.data();
    } else {
      scratch = std::make_unique<Room>(room);
      dst = scratch->data();
    }
    size_t dstSize = room;
    const size_t r = KWOF_decodeChunkUsingDict(d, dst, &dstSize, src + at, &srcSize, dict, dictSize, &options);
    if (KWOF_isError(r)) {
      check(dstSize == 0 && srcSize == 0);
      result.outcome = Outcome::Error;
      break;
    }
    check(dstSize <= room && srcSize <= size - at);
    if (stable) {
      stableFill += dstSize;
    } else {
      result.output.insert(result.output.end(), dst, dst + dstSize);
      std::memset(dst, 0xEE, dstSize);
    }
    at += srcSize;
    if (r == 0) {
      if (++frames == 4 || at == size) {
        result.outcome = Outcome::Complete;
        break;
      }
      continue;
    }
    idle = (srcSize == 0 && dstSize == 0) ? idle + 1 : 0;
    if (at == size && idle > 0) break;
    check(idle < 1000);  // with input and room, the decoder always moves
    if (stable && stableFill == stableRoom.size()) {
      result.outOfRoom = true;
      break;
    }
  }
  if (stable) result.output.assign(stableRoom.data(), stableRoom.data() + stableFill);
  KWOF_freeDecompressionContext(d);
  return result;
}

// The input bytes the first frame (or skippable frame) takes when it decodes to its end; 0 when
// it does not.
size_t firstStreamBytes(const uint8_t* src, size_t size, bool useDict) {
  KWOF_DecompressionContext* d = nullptr;
  check(KWOF_createDecompressionContext(&d, KWOF_VERSION) == 0);
  static Room ample(size_t{1} << 23);
  size_t at = 0;
  size_t ended = 0;
  for (int calls = 0; calls < 10000; ++calls) {
    size_t srcSize = size - at;
    size_t dstSize = ample.size();
    const size_t r = KWOF_decodeChunkUsingDict(d, ample.data(), &dstSize, src + at, &srcSize,
                                               useDict ? wordDictionary().data() : nullptr,
                                               useDict ? wordDictionary().size() : 0, nullptr);
    if (KWOF_isError(r)) break;
    at += srcSize;
    if (r == 0) {
      ended = at;
      break;
    }
    if (srcSize == 0 && dstSize == 0) break;
  }
  KWOF_freeDecompressionContext(d);
  return ended;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool useDict = data[0] & 1;
  const bool stable = data[0] & 2;
  const uint64_t seed = data[1] | data[2] << 8;
  std::vector<uint8_t> bytes(data + 3, data + size);
  const size_t n = bytes.size();
  // Optionally repair the first header's check byte, so that mutated header fields reach the
  // block parsing instead of stopping at the check.
  if (data[0] & 4) kwo::fuzz::repairHeaderCheck(bytes);
  const uint8_t* stream = bytes.data();
  const Result whole = decode(stream, n, useDict, false, false, 0, seed);
  // A stable destination only needs the room the whole decoding used, and a margin past it
  // shows a piecewise run that decodes more than that.
  const Result pieces = decode(stream, n, useDict, true, stable, whole.output.size() + 65536, seed);
  if (!pieces.outOfRoom) check((whole.outcome == Outcome::Error) == (pieces.outcome == Outcome::Error));
  if (whole.outcome == Outcome::Complete && pieces.outcome == Outcome::Complete) check(whole.output == pieces.output);

  // The header helpers on the same bytes never read past what they are given.
  const size_t h = KWOF_headerSize(stream, n);
  if (!KWOF_isError(h)) check(h == 8 || (h >= 7 && h <= 19));
  KWOF_DecompressionContext* d = nullptr;
  check(KWOF_createDecompressionContext(&d, KWOF_VERSION) == 0);
  KWOF_FrameInfo info{};
  size_t consumed = n;
  const size_t r = KWOF_readFrameInfo(d, &info, stream, &consumed);
  check(consumed <= n && (!KWOF_isError(r) || consumed == 0));
  KWOF_freeDecompressionContext(d);

  // The stream kind agrees with the header helpers, and a frame that decodes to its end is
  // walked by its block spans to exactly where the decoder ended it (what listing relies on);
  // a skippable frame's size says the same.
  const KWOF_StreamKind kind = n >= KWOF_MAGIC_BYTES ? KWOF_streamKind(stream) : KWOF_STREAM_UNKNOWN;
  if (n >= KWOF_HEADER_PROBE_BYTES)
    check(KWOF_isError(h) == (kind != KWOF_STREAM_FRAME && kind != KWOF_STREAM_SKIPPABLE));
  const size_t ended = firstStreamBytes(stream, n, useDict);
  if (ended != 0 && kind == KWOF_STREAM_FRAME) {
    check(!KWOF_isError(r));
    size_t walked = consumed;
    unsigned endMark = 0;
    while (endMark == 0 && walked + KWOF_BLOCK_WORD_BYTES <= ended) walked += KWOF_blockSpan(&info, stream + walked, &endMark);
    check(endMark == 1 && walked == ended);
  } else if (ended != 0 && kind == KWOF_STREAM_SKIPPABLE) {
    uint32_t skipped = 0;
    check(KWOF_skippableSize(stream, &skipped) == 0 && KWOF_SKIPPABLE_HEADER_BYTES + size_t{skipped} == ended);
  }
  return 0;
}
