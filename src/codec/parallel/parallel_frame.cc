// parallel_frame.cc - whole frames through the worker pool: the public operations of
// kwo_parallel.h.
//
// Compression mirrors KWOF_encodeWholeFrame step by step (content size, block size fitted to
// the input, every update flushed, one block made independent), so that its bytes are the
// frame codec's: the header comes from the frame codec itself, the blocks from the workers'
// contexts (frame_blocks.h), the end mark and the content checksum, computed on the caller's
// thread in stream order while the workers compress, from here.
//
// Decoding walks the frame on the caller's thread: the size words give every block's place
// without decoding anything, so blocks are handed out as fast as they are found; their output
// is taken back in order, checked against the room and copied to its place, and the content
// checksum runs over it there. The first failure in stream order is the result, whichever
// worker met it and whenever.
#include "kwo/kwo_parallel.h"

#include "codec/parallel/parallel_frame.h"

#include <cstring>

#include "codec/bytes.h"
#include "codec/frame/compress_context.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"
#include "codec/parallel/allocation.h"
#include "codec/parallel/block_scheduler.h"
#include "codec/parallel/engine.h"
#include "codec/parallel/frame_blocks.h"
#include "codec/parallel/stream_hasher.h"
#include "codec/system/processors.h"
#include "kwo/vrn.h"

namespace kwo::parallel {
namespace {

using frame::errorResult;
using frame::isErrorResult;

constexpr unsigned kSlotsPerWorker = 2;

// 0 workers: one per processor this process may run on.
unsigned resolveWorkers(unsigned workers) { return workers != 0 ? workers : system::usableProcessors(); }

// The blocks of n bytes: the most workers an input can keep busy.
unsigned blocksOf(size_t n, size_t blockSize) {
  const size_t blocks = n / blockSize + (n % blockSize != 0);
  return blocks > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(blocks);
}

size_t compressOnCaller(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const KWOF_Dictionary* dictionary,
                        const KWOF_Preferences* prefs) {
  if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
  KWOF_CompressionContext* context = nullptr;
  const size_t created = KWOF_createCompressionContext(&context, KWOF_VERSION);
  if (isErrorResult(created)) return created;
  const size_t r = KWOF_encodeWholeFrame(context, dst, dstCapacity, src, srcSize, dictionary, prefs);
  KWOF_freeCompressionContext(context);
  return r;
}

// Takes the oldest finished block back: appends it at out, or keeps the first error.
void collectBlock(BlockScheduler& scheduler, uint8_t*& out, size_t& error) {
  BlockSlot* s = scheduler.oldest();
  if (error == 0) {
    if (isErrorResult(s->result)) {
      error = s->result;
    } else {
      std::memcpy(out, s->outBuffer, s->outSize);
      out += s->outSize;
    }
  }
  scheduler.retire();
}

size_t compressWithWorkers(uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t srcSize,
                           const KWOF_Dictionary* dictionary, const KWOF_Preferences& p, Engine& engine) {
  // The header, and with it every check of the preferences, from the frame codec.
  if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
  KWOF_CompressionContext* headerContext = nullptr;
  const size_t created = KWOF_createCompressionContext(&headerContext, KWOF_VERSION);
  if (isErrorResult(created)) return created;
  const size_t header = KWOF_beginFrame(headerContext, dst, dstCapacity, dictionary, &p);
  KWOF_freeCompressionContext(headerContext);
  if (isErrorResult(header)) return header;

  const size_t blockSize = frame::blockSizeOfValidCode(p.info.blockSizeCode);
  BlockEncoders encoders(engine.workers(), p, dictionary);
  const bool contentChecksum = (p.info.contentChecksumFlag & 1) != 0;
  VRN32_State hash;
  VRN32_reset(&hash, 0);
  const EngineUse use(engine);  // whatever way this call ends, nothing of it is in flight after it
  WorkerPool& pool = engine.workerPool(blocksOf(srcSize, blockSize));
  BlockScheduler& scheduler = engine.scheduler();
  scheduler.bind(pool, &encodeSlot, &encoders);
  if (!scheduler.allocate(kSlotsPerWorker * pool.width(), 0, blockRoom(blockSize))) {
    return errorResult(KWOF_ERROR_allocation_failed);
  }
  StreamHasher& hasher = engine.hasher(contentChecksum ? &hash : nullptr, true);

  uint8_t* out = dst + header;
  size_t error = 0;
  for (size_t done = 0; done < srcSize && error == 0;) {
    BlockSlot* slot = scheduler.vacant();
    if (slot == nullptr) {
      collectBlock(scheduler, out, error);
      continue;
    }
    const size_t n = srcSize - done < blockSize ? srcSize - done : blockSize;
    slot->in = src + done;
    slot->inSize = n;
    scheduler.submit(slot);
    hasher.add(src + done, n);
    done += n;
  }
  while (scheduler.inFlight() != 0) collectBlock(scheduler, out, error);
  if (error != 0) return error;

  bytes::store32(out, 0);
  out += frame::kEndMarkBytes;
  if (contentChecksum) {
    hasher.waitAll();
    bytes::store32(out, VRN32_digest(&hash));
    out += frame::kChecksumBytes;
  }
  return static_cast<size_t>(out - dst);
}

// ---- Decoding ---------------------------------------------------------------------------

constexpr size_t kTruncatedBody = errorResult(KWOF_ERROR_GENERIC);

struct Output {
  uint8_t* dst;
  size_t capacity;
  size_t size = 0;
  VRN32_State* hash;  // null without a content checksum
  StreamHasher& hasher;
};

// Takes the oldest decoded block back into the output, or keeps the first error. A block that
// did not decode is reported as the frame decoder reports it: ERROR_GENERIC when it would have
// decoded straight into the destination (a whole block of room left), else
// ERROR_decompressionFailed.
void placeBlock(BlockScheduler& scheduler, Output& o, size_t blockSize, size_t& error) {
  BlockSlot* s = scheduler.oldest();
  if (error == 0) {
    const size_t room = o.capacity - o.size;
    const bool stored = (s->word & KWOF_STORED_BLOCK_BIT) != 0;
    if (s->result == errorResult(KWOF_ERROR_decompressionFailed)) {
      error = errorResult(room >= blockSize ? KWOF_ERROR_GENERIC : KWOF_ERROR_decompressionFailed);
    } else if (isErrorResult(s->result) && !stored) {
      error = s->result;
    } else if (s->outSize > room) {
      error = errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
    } else {
      if (s->outSize != 0) std::memcpy(o.dst + o.size, s->outBuffer, s->outSize);
      o.hasher.add(o.dst + o.size, s->outSize);
      o.size += s->outSize;
      if (isErrorResult(s->result)) error = s->result;
    }
  }
  scheduler.retire();
}

size_t decodeIndependent(uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t srcSize, const FrameHeader& h,
                         const void* dictionary, size_t dictSize, size_t* frameSize, Engine& engine) {
  BlockDecoding decoding{h.blockSize, h.info.blockChecksumFlag != 0, static_cast<const uint8_t*>(dictionary),
                         dictionary != nullptr ? dictSize : 0};
  VRN32_State hash;
  VRN32_reset(&hash, 0);
  const EngineUse use(engine);
  // The decoded blocks fill at most the room, and are at least as many as the stored ones.
  WorkerPool& pool = engine.workerPool(blocksOf(dstCapacity > srcSize ? dstCapacity : srcSize, h.blockSize));
  BlockScheduler& scheduler = engine.scheduler();
  scheduler.bind(pool, &decodeSlot, &decoding);
  if (!scheduler.allocate(kSlotsPerWorker * pool.width(), 0, h.blockSize)) {
    return errorResult(KWOF_ERROR_allocation_failed);
  }
  StreamHasher& hasher = engine.hasher(h.info.contentChecksumFlag != 0 ? &hash : nullptr, true);
  Output o{dst, dst != nullptr ? dstCapacity : 0, 0, h.info.contentChecksumFlag != 0 ? &hash : nullptr, hasher};
  const size_t checksumBytes = h.info.blockChecksumFlag ? frame::kChecksumBytes : 0;

  size_t error = 0;
  size_t stop = 0;  // a fault found while walking, reported once the blocks before it are in
  size_t pos = h.headerSize;
  for (;;) {
    if (srcSize - pos < frame::kBlockWordBytes) {
      stop = kTruncatedBody;
      break;
    }
    const uint32_t word = bytes::load32(src + pos);
    if (word == 0) break;
    const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
    if (n > h.blockSize) {
      stop = errorResult(KWOF_ERROR_maxBlockSize_invalid);
      break;
    }
    if (srcSize - pos - frame::kBlockWordBytes < n + checksumBytes) {
      stop = kTruncatedBody;
      break;
    }
    BlockSlot* slot;
    while ((slot = scheduler.vacant()) == nullptr && error == 0) placeBlock(scheduler, o, h.blockSize, error);
    if (error != 0) break;
    slot->word = word;
    slot->in = src + pos + frame::kBlockWordBytes;
    slot->inSize = n;
    scheduler.submit(slot);
    pos += frame::kBlockWordBytes + n + checksumBytes;
  }
  while (scheduler.inFlight() != 0) placeBlock(scheduler, o, h.blockSize, error);
  if (error != 0) return error;
  if (stop != 0) return stop;

  pos += frame::kBlockWordBytes;  // the end mark
  if (h.info.contentSize != 0 && h.info.contentSize != o.size) return errorResult(KWOF_ERROR_frameSize_wrong);
  if (o.hash != nullptr) {
    if (srcSize - pos < frame::kChecksumBytes) return kTruncatedBody;
    o.hasher.waitAll();
    if (bytes::load32(src + pos) != VRN32_digest(o.hash)) return errorResult(KWOF_ERROR_contentChecksum_invalid);
    pos += frame::kChecksumBytes;
  }
  if (frameSize != nullptr) *frameSize = pos;
  return o.size;
}

// A frame of linked blocks, on the caller's thread with the frame decompressor.
size_t decodeLinked(uint8_t* dst, size_t dstCapacity, const uint8_t* src, size_t srcSize, const void* dictionary,
                    size_t dictSize, size_t* frameSize) {
  if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
  KWOF_DecompressionContext* context = nullptr;
  const size_t created = KWOF_createDecompressionContext(&context, KWOF_VERSION);
  if (isErrorResult(created)) return created;
  KWOF_DecompressOptions stable{};
  stable.stableDestination = 1;
  const size_t room = dst != nullptr ? dstCapacity : 0;
  size_t produced = 0;
  size_t consumed = 0;
  size_t hint;
  // Until it cannot move: a call may stop early (at a block when the room is full) although
  // the next one would still take input.
  for (;;) {
    size_t dstSize = room - produced;
    size_t taken = srcSize - consumed;
    hint = KWOF_decodeChunkUsingDict(context, room != 0 ? dst + produced : nullptr, &dstSize, src + consumed, &taken,
                                     dictionary, dictSize, &stable);
    if (isErrorResult(hint)) break;
    produced += dstSize;
    consumed += taken;
    if (hint == 0 || (dstSize == 0 && taken == 0)) break;
  }
  if (!isErrorResult(hint) && hint != 0) {
    // Either the room ran out (the decoder still holds output) or the input did.
    uint8_t probe[1];
    size_t more = sizeof probe;
    size_t none = 0;
    const size_t again = KWOF_decodeChunkUsingDict(context, probe, &more, nullptr, &none, nullptr, 0, &stable);
    if (isErrorResult(again)) {
      hint = again;
    } else {
      hint = (more != 0 || consumed < srcSize) ? errorResult(KWOF_ERROR_dstMaxSize_tooSmall) : kTruncatedBody;
    }
  }
  KWOF_freeDecompressionContext(context);
  if (isErrorResult(hint)) return hint;
  if (frameSize != nullptr) *frameSize = consumed;
  return produced;
}

}  // namespace

size_t compressFrame(Engine& engine, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                     const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs) {
  const KWOF_Preferences p = frame::wholeFramePreferences(prefs, srcSize);
  const bool independent = p.info.blockMode == KWOF_BLOCK_INDEPENDENT && frame::isValidBlockCode(p.info.blockSizeCode);
  if (engine.workers() <= 1 || !independent || srcSize <= frame::blockSizeOfValidCode(p.info.blockSizeCode)) {
    return compressOnCaller(dst, dstCapacity, src, srcSize, dictionary, prefs);
  }
  if (dstCapacity < KWOF_frameBound(srcSize, &p)) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
  return compressWithWorkers(static_cast<uint8_t*>(dst), dstCapacity, static_cast<const uint8_t*>(src), srcSize,
                             dictionary, p, engine);
}

size_t decompressFrame(Engine& engine, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                       const void* dictionary, size_t dictSize, size_t* frameSize) {
  if (frameSize != nullptr) *frameSize = 0;
  const auto* in = static_cast<const uint8_t*>(src);
  if (in == nullptr) srcSize = 0;
  if (srcSize < KWOF_HEADER_PROBE_BYTES) return errorResult(KWOF_ERROR_frameHeader_incomplete);
  const uint32_t magic = bytes::load32(in);
  if (frame::isSkippableMagic(magic)) {
    if (srcSize < frame::kSkippableHeadBytes) return errorResult(KWOF_ERROR_frameHeader_incomplete);
    const size_t length = frame::kSkippableHeadBytes + bytes::load32(in + 4);
    if (length > srcSize) return kTruncatedBody;
    if (frameSize != nullptr) *frameSize = length;
    return 0;
  }
  if (magic != KWOF_FRAME_MAGIC) return errorResult(KWOF_ERROR_frameType_unknown);
  if (srcSize >= KWOF_HEADER_MIN_BYTES) {
    const size_t r = checkHeaderStart(in);
    if (isErrorResult(r)) return r;
  }
  FrameHeader h{};
  const size_t r = readHeader(in, srcSize, h);
  if (isErrorResult(r)) return r;
  if (h.info.blockMode == KWOF_BLOCK_LINKED) {
    return decodeLinked(static_cast<uint8_t*>(dst), dstCapacity, in, srcSize, dictionary, dictSize, frameSize);
  }
  return decodeIndependent(static_cast<uint8_t*>(dst), dstCapacity, in, srcSize, h, dictionary, dictSize, frameSize,
                           engine);
}

}  // namespace kwo::parallel

using namespace kwo::parallel;

extern "C" {

size_t KWOP_compressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const KWOF_Dictionary* dictionary,
                          const KWOF_Preferences* prefs, unsigned workers) {
  // The frame calls' pointer rules, checked before any worker can touch a buffer.
  if (src == nullptr && srcSize != 0) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (dst == nullptr) dstCapacity = 0;
  Engine engine(resolveWorkers(workers));
  return compressFrame(engine, dst, dstCapacity, src, srcSize, dictionary, prefs);
}

size_t KWOP_decompressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const void* dictionary,
                            size_t dictSize, size_t* frameSize, unsigned workers) {
  // A null source is no input and a null destination no room, as for the frame decoder.
  if (src == nullptr) srcSize = 0;
  if (dst == nullptr) dstCapacity = 0;
  Engine engine(resolveWorkers(workers));
  return decompressFrame(engine, dst, dstCapacity, src, srcSize, dictionary, dictSize, frameSize);
}

}  // extern "C"
