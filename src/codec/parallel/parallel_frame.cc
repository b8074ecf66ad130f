// parallel_frame.cc - the public operations of kwo_parallel.h, over the frame codec's contexts.
//
// Both are the frame codec's own calls on a context given the worker count: compression is
// KWOF_encodeWholeFrame, whose blocks the context hands to its workers, so the bytes are the
// frame codec's by construction. Decoding looks at the start of the buffer first (what kind of
// frame, whether its header is whole), which is what tells a frame cut inside its header from
// one cut later, and then lets the context decode the frame in as few calls as it can; its
// workers decode the independent blocks, straight into the destination. What is left when the
// context stops tells a destination that is too small from an input that ends too soon.
#include "kwo/kwo_parallel.h"

#include "codec/parallel/parallel_frame.h"

#include "codec/bytes.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"
#include "codec/parallel/allocation.h"
#include "codec/parallel/frame_blocks.h"
#include "codec/system/processors.h"

namespace kwo::parallel {
namespace {

using frame::errorResult;
using frame::isErrorResult;

constexpr size_t kTruncatedBody = errorResult(KWOF_ERROR_GENERIC);

// The frame after its header was found whole, decoded by the context until it cannot move.
size_t decodeBody(KWOF_DecompressionContext* context, uint8_t* dst, size_t dstCapacity, const uint8_t* src,
                  size_t srcSize, const void* dictionary, size_t dictSize, size_t* frameSize) {
  KWOF_DecompressOptions stable{};
  stable.stableDestination = 1;
  const size_t room = dst != nullptr ? dstCapacity : 0;
  size_t produced = 0;
  size_t consumed = 0;
  size_t hint;
  // A call may stop early (at a block when the room is full) although the next one would still
  // take input.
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
  if (isErrorResult(hint)) return hint;
  if (frameSize != nullptr) *frameSize = consumed;
  return produced;
}

}  // namespace

size_t decompressFrame(KWOF_DecompressionContext* context, void* dst, size_t dstCapacity, const void* src,
                       size_t srcSize, const void* dictionary, size_t dictSize, size_t* frameSize) {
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
  const size_t r = readHeader(in, srcSize, h, context);
  if (isErrorResult(r)) return r;
  const size_t n = decodeBody(context, static_cast<uint8_t*>(dst), dstCapacity, in, srcSize, dictionary, dictSize,
                              frameSize);
  KWOF_resetDecompression(context);
  return n;
}

}  // namespace kwo::parallel

using namespace kwo::parallel;

extern "C" {

// 0 workers: one per processor this process may run on (codec/system/processors.h).
unsigned KWOP_resolveWorkers(unsigned workers) { return workers != 0 ? workers : kwo::system::usableProcessors(); }

size_t KWOP_compressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const KWOF_Dictionary* dictionary,
                          const KWOF_Preferences* prefs, unsigned workers) {
  // The frame calls' pointer rules, checked before any worker can touch a buffer.
  if (src == nullptr && srcSize != 0) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (dst == nullptr) dstCapacity = 0;
  if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
  KWOF_CompressionContext* context = nullptr;
  const size_t created = KWOF_createCompressionContext(&context, KWOF_VERSION);
  if (isErrorResult(created)) return created;
  KWOF_setCompressionWorkers(context, KWOP_resolveWorkers(workers));
  const size_t r = KWOF_encodeWholeFrame(context, dst, dstCapacity, src, srcSize, dictionary, prefs);
  KWOF_freeCompressionContext(context);
  return r;
}

size_t KWOP_decompressFrame(void* dst, size_t dstCapacity, const void* src, size_t srcSize, const void* dictionary,
                            size_t dictSize, size_t* frameSize, unsigned workers) {
  // A null source is no input and a null destination no room, as for the frame decoder.
  if (src == nullptr) srcSize = 0;
  if (dst == nullptr) dstCapacity = 0;
  if (frameSize != nullptr) *frameSize = 0;
  if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
  KWOF_DecompressionContext* context = nullptr;
  const size_t created = KWOF_createDecompressionContext(&context, KWOF_VERSION);
  if (isErrorResult(created)) return created;
  KWOF_setDecompressionWorkers(context, KWOP_resolveWorkers(workers));
  const size_t r = decompressFrame(context, dst, dstCapacity, src, srcSize, dictionary, dictSize, frameSize);
  KWOF_freeDecompressionContext(context);
  return r;
}

}  // extern "C"
