// Fuzz target: whole-frame decoding by worker threads, against the frame decompressor.
//
// The first byte chooses whether a dictionary is given, whether the header's check byte is
// repaired (so mutated header fields reach the blocks), how much room the second decoding
// gets and whether a decoding runs out of memory at a chosen allocation; the next two seed the other choices; the rest is the input. The input is decoded with
// the parallel decoder with ample room at one to four workers, then with a chosen room (none,
// a little, all but one byte, exactly enough, ...) at one worker and at two to four, each
// worker count through a decompression context kept for the process with that many workers
// (KWOP_decompressFrame, which makes one per call, in the allocation-failure case); and the rest
// of the frame after its header read by the context itself (KWOF_decodeSource) at one worker
// and at two to four, which must hand out the same bytes, error and end. For each
// room, every worker count must give the same result, the same frame length and the same
// bytes, and that result must be what the frame decompressor reports when it is given the
// whole input and the same room:
//   - the frame ends: the same decoded bytes, and the frame length is what it consumed;
//   - an error: the same error;
//   - it stops for want of room (the room is full and input or output remains): too small;
//   - it stops for want of input: not a frame when the magic is wrong, header incomplete
//     when the header is cut, else generic;
//   - a frame both cut and too big for the room may be reported either way.
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/frame/results.h"
#include "codec/parallel/allocation.h"
#include "codec/parallel/parallel_frame.h"
#include "contexts.h"
#include "frame_support.h"
#include "fuzz_support.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_parallel.h"

namespace {

using kwo::fuzz::check;
using kwo::fuzz::Rng;
using kwo::frame::errorResult;
using kwo::fuzz::Room;

struct Input {
  const uint8_t* bytes;
  size_t size;
  const uint8_t* dict;
  size_t dictSize;
};

struct Expected {
  size_t result;            // decoded size or error
  size_t frameSize = 0;     // on success
  const uint8_t* output = nullptr;  // on success: `result` bytes
  bool wantsRoom = false;   // stopped with the room full
  bool cut = false;         // stopped for want of input
};

// What a decoder that knows it has all the input says when the frame decompressor stops for
// want of more: not a frame once the magic is there and wrong, else a header or a body cut short.
KWOF_ErrorCode cutShort(const Input& in) {
  if (in.size < KWOF_HEADER_PROBE_BYTES) return KWOF_ERROR_frameHeader_incomplete;
  uint32_t magic;
  std::memcpy(&magic, in.bytes, 4);
  if (KWOF_IS_SKIPPABLE_MAGIC(magic)) return in.size < 8 ? KWOF_ERROR_frameHeader_incomplete : KWOF_ERROR_GENERIC;
  if (magic != KWOF_FRAME_MAGIC) return KWOF_ERROR_frameType_unknown;
  const uint8_t flags = in.bytes[4];
  const size_t header = 7 + ((flags & 0x08) ? 8 : 0) + ((flags & 0x01) ? 4 : 0);
  return in.size < header ? KWOF_ERROR_frameHeader_incomplete : KWOF_ERROR_GENERIC;
}

// The frame decompressor given the whole input and `room` bytes of destination at dst, called
// until the frame ends, it fails or it cannot move.
Expected reference(const Input& in, uint8_t* dst, size_t room) {
  KWOF_DecompressionContext* d = nullptr;
  check(KWOF_createDecompressionContext(&d, KWOF_VERSION) == 0);
  size_t produced = 0, consumed = 0;
  size_t r;
  for (;;) {
    size_t dstSize = room - produced, srcSize = in.size - consumed;
    r = KWOF_decodeChunkUsingDict(d, dst + produced, &dstSize, in.bytes + consumed, &srcSize, in.dict, in.dictSize,
                                  nullptr);
    if (KWOF_isError(r)) break;
    check(dstSize <= room - produced && srcSize <= in.size - consumed);
    produced += dstSize;
    consumed += srcSize;
    if (r == 0 || (dstSize == 0 && srcSize == 0)) break;
  }
  Expected e{r};
  if (r == 0) {
    e.result = produced;
    e.frameSize = consumed;
    e.output = dst;
  } else if (!KWOF_isError(r)) {
    // Stopped. For want of room when the room is full and input is left, or the decoder
    // still holds output.
    bool wantsRoom = false;
    if (produced == room) {
      uint8_t probe[1];
      size_t more = sizeof probe, none = 0;
      const size_t again = KWOF_decodeChunkUsingDict(d, probe, &more, nullptr, &none, nullptr, 0, nullptr);
      if (KWOF_isError(again)) {
        e.result = again;
      }
      wantsRoom = consumed < in.size || more != 0;
    }
    if (!KWOF_isError(e.result)) {
      e.wantsRoom = wantsRoom;
      e.cut = !wantsRoom;
      e.result = errorResult(wantsRoom ? KWOF_ERROR_dstMaxSize_tooSmall : cutShort(in));
    }
  }
  KWOF_freeDecompressionContext(d);
  return e;
}

// Decodes into out (room bytes) with each worker count and checks every one against the
// reference e. A frame that is cut short and also does not fit may be reported either way:
// which comes first depends on where the cut is, and the frame decompressor stops at the
// room before it sees the cut.
void checkRoom(const Input& in, uint8_t* out, size_t room, const Expected& e, const Expected& ample,
               const unsigned* workers, size_t counts) {
  size_t first = 0;
  for (size_t i = 0; i < counts; i++) {
    size_t frameSize = 12345;
    const size_t r = kwo::parallel::decompressFrame(kwo::fuzz::decompressionContextOf(workers[i]), room == 0 ? nullptr : out, room,
                                                    in.bytes, in.size, in.dict, in.dictSize, &frameSize);
    check(r == e.result || (e.wantsRoom && ample.cut && r == ample.result));
    if (i == 0) first = r;
    check(r == first);
    if (KWOF_isError(r)) {
      check(frameSize == 0);
    } else {
      check(frameSize == e.frameSize);
      check(r == 0 || std::memcmp(out, e.output, r) == 0);
      std::memset(out, 0xEE, r);  // so the next count cannot pass on what this one wrote
    }
  }
}

// The rest of a frame read by the context itself (KWOF_decodeSource), after its header fed
// with KWOF_decodeChunk: its output, error and end, as one string of what a caller sees.
struct SourceOutcome {
  std::vector<uint8_t> out;
  size_t error = 0;
  size_t endResult = 0;
  uint64_t end = 0;
  bool started = false;
};

long long readInput(void* source, void* dst, size_t size, uint64_t offset) {
  const Input& in = *static_cast<const Input*>(source);
  if (offset >= in.size) return 0;
  const size_t n = size < in.size - offset ? size : static_cast<size_t>(in.size - offset);
  std::memcpy(dst, in.bytes + offset, n);
  return static_cast<long long>(n);
}

SourceOutcome fromSource(const Input& in, KWOF_DecompressionContext* d, unsigned mode, bool holdSome) {
  SourceOutcome o;
  KWOF_resetDecompression(d);
  if (in.size < KWOF_HEADER_PROBE_BYTES) return o;
  size_t header = KWOF_headerSize(in.bytes, in.size);
  if (KWOF_isError(header) || header > in.size) return o;
  size_t written = 0;
  const size_t hint = KWOF_decodeChunkUsingDict(d, nullptr, &written, in.bytes, &header, in.dict, in.dictSize, nullptr);
  if (KWOF_isError(hint) || hint == 0 || KWOF_isError(KWOF_decodeSource(d, &readInput, const_cast<Input*>(&in), header, mode))) {
    KWOF_resetDecompression(d);  // the run's contexts are shared: none is left inside a frame
    return o;
  }
  o.started = true;
  unsigned held = 0;
  for (;;) {
    const void* bytes = nullptr;
    size_t size = 0;
    const size_t r = KWOF_takeDecoded(d, &bytes, &size);
    if (KWOF_errorCode(r) == KWOF_ERROR_dstMaxSize_tooSmall && held != 0) {
      check(KWOF_releaseDecoded(d) == 1);
      --held;
      continue;
    }
    if (KWOF_isError(r)) {
      o.error = r;
      break;
    }
    if (size == 0) break;
    check((bytes == nullptr) == ((mode & KWOF_SOURCE_HASH_ONLY) != 0));
    if (bytes != nullptr) o.out.insert(o.out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    if (holdSome && KWOF_holdDecoded(d) == 1) ++held;
  }
  while (held != 0 && KWOF_releaseDecoded(d) == 1) --held;
  check(held == 0);
  if (o.error == 0) o.endResult = KWOF_sourceFrameEnd(d, &o.end);
  KWOF_resetDecompression(d);
  return o;
}

// Every worker count reads and decodes the rest of the frame as one worker does, whether the
// workers read it at its places or a thread of the context reads it on, as from a pipe.
void checkSource(const Input& in, Rng& rng) {
  const unsigned hashOnly = rng.next() % 3 == 0 ? KWOF_SOURCE_HASH_ONLY : 0u;
  const bool holdSome = rng.next() % 2 == 0;
  const unsigned readOn = rng.next() % 2 == 0 ? KWOF_SOURCE_READ_ON : 0u;
  const SourceOutcome one = fromSource(in, kwo::fuzz::decompressionContextOf(1), hashOnly, false);
  const unsigned workers = static_cast<unsigned>(2 + rng.next() % 3);
  const SourceOutcome more = fromSource(in, kwo::fuzz::decompressionContextOf(workers), hashOnly | readOn, holdSome);
  check(one.started == more.started);
  check(one.error == more.error);
  check(one.out == more.out);
  check((one.endResult != 0) == (more.endResult != 0));
  check(one.end == more.end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool useDict = data[0] & 1;
  Rng rng{static_cast<uint64_t>(data[1] | data[2] << 8)};
  std::vector<uint8_t> bytes(data + 3, data + size);
  if (data[0] & 2) kwo::fuzz::repairHeaderCheck(bytes);
  const std::vector<uint8_t>& dict = kwo::fuzz::wordDictionary();
  const Input in{bytes.data(), bytes.size(), useDict ? dict.data() : nullptr, useDict ? dict.size() : 0};

  // Ample room: the most the frame decompressor writes into one buffer here, 8 MB.
  const size_t ample = size_t{1} << 23;
  // One pair of buffers for the process: fresh ones of 8 MB for every input cost most of a run.
  static Room ampleReference(ample), ampleOut(ample);
  const Expected full = reference(in, ampleReference.data(), ample);
  static const unsigned kAll[] = {1, 2, 3, 4};
  checkRoom(in, ampleOut.data(), ample, full, full, kAll, 4);

  // Memory that runs out at a chosen allocation, on the caller's thread or in a worker: the
  // call fails with ERROR_allocation_failed, or gives what it gave before; it leaks nothing.
  if (data[0] & 0x20) {
    const unsigned workers = static_cast<unsigned>(1 + rng.next() % 4);
    // Header, threads, two slots a worker: about 3 w + 1 allocations in all.
    kwo::parallel::failAllocationsAfter(static_cast<long>(rng.next() % (3 * workers + 2)));
    size_t frameSize = 0;
    const size_t r =
        KWOP_decompressFrame(ampleOut.data(), ample, in.bytes, in.size, in.dict, in.dictSize, &frameSize, workers);
    kwo::parallel::failAllocationsAfter(-1);
    if (KWOF_errorCode(r) != KWOF_ERROR_allocation_failed) {
      check(r == full.result);
      check(frameSize == (KWOF_isError(r) ? 0 : full.frameSize));
      if (!KWOF_isError(r)) {
        check(r == 0 || std::memcmp(ampleOut.data(), full.output, r) == 0);
        std::memset(ampleOut.data(), 0xEE, r);
      }
    }
  }

  // A chosen room, around the size the frame decodes to where that is known, each buffer of
  // exactly that size.
  const size_t decoded = KWOF_isError(full.result) ? 65536 : full.result;
  size_t room;
  switch ((data[0] >> 2) & 7) {
    case 0: room = 0; break;
    case 1: room = decoded > 0 ? decoded - 1 : 0; break;
    case 2: room = decoded; break;
    case 3: room = decoded + 1; break;
    case 4: room = rng.next() % (decoded + 1); break;
    case 5: room = 65535 + rng.next() % 3; break;  // about one small block
    default: return 0;
  }
  checkSource(in, rng);

  const unsigned some[] = {1, static_cast<unsigned>(2 + rng.next() % 3)};
  Room referenceRoom(room), out(room);
  const Expected e = reference(in, referenceRoom.data(), room);
  checkRoom(in, out.data(), room, e, full, some, 2);
  return 0;
}
