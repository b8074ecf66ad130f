// frame_blocks.cc - making and decoding the single blocks of frames with independent blocks.
#include "codec/parallel/frame_blocks.h"

#include <cstring>

#include "codec/bytes.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"
#include "codec/parallel/allocation.h"
#include "kwo/kwo.h"
#include "kwo/vrn.h"

namespace kwo::parallel {

using frame::errorResult;
using frame::isErrorResult;

KWOF_Preferences blockPreferences(const KWOF_Preferences& frame) {
  KWOF_Preferences p = frame;
  p.info.contentSize = 0;
  p.info.contentChecksumFlag = 0;
  p.info.dictionaryId = 0;
  // encode takes the result of one KWOF_encodeChunk call as the complete block, so nothing may be
  // held back for a later call, even when the input is shorter than a block.
  p.flushEachUpdate = 1;
  return p;
}

size_t blockRoom(size_t blockSize) {
  // The checksum's bytes are counted whether or not the frame has block checksums. blockSize
  // passes through int, so it must fit in one.
  return frame::kBlockWordBytes + static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(blockSize))) +
         frame::kChecksumBytes;
}

// If the array cannot be had, threads_ becomes 0 and encode reports an allocation failure instead
// of indexing a null array. contexts_ must stay declared before threads_, which is computed from
// it.
BlockEncoders::BlockEncoders(unsigned threads, const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary)
    : contexts_(static_cast<KWOF_CompressionContext**>(allocateBytes(sizeof(KWOF_CompressionContext*) * threads))),
      threads_(contexts_ != nullptr ? threads : 0),
      prefs_(blockPreferences(frame)),
      dictionary_(dictionary) {
  for (unsigned i = 0; i < threads_; ++i) contexts_[i] = nullptr;
}

// Contexts already made are kept: encode begins its context anew for each block, so the new
// settings hold from the next one. Only the dictionary's pointer is stored, so it must outlive the
// encoding.
void BlockEncoders::setFrame(const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary) {
  prefs_ = blockPreferences(frame);
  dictionary_ = dictionary;
}

BlockEncoders::~BlockEncoders() {
  for (unsigned i = 0; i < threads_; ++i) KWOF_freeCompressionContext(contexts_[i]);
  releaseBytes(contexts_);
}

size_t BlockEncoders::encode(unsigned thread, const uint8_t* src, size_t n, uint8_t* dst, size_t capacity) {
  if (thread >= threads_) return errorResult(KWOF_ERROR_allocation_failed);
  // A reference into the array, so a context made here is kept for this thread's later blocks.
  // Calls running at once must use different thread numbers, as nothing here locks.
  KWOF_CompressionContext*& context = contexts_[thread];
  if (context == nullptr) {
    if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
    const size_t created = KWOF_createCompressionContext(&context, KWOF_VERSION);
    if (isErrorResult(created)) return created;
  }
  // The header of the one-block frame is not part of the output; the context is never ended,
  // and the next begin starts it over.
  uint8_t header[KWOF_HEADER_MAX_BYTES];
  const size_t begun = KWOF_beginFrame(context, header, sizeof header, dictionary_, &prefs_);
  if (isErrorResult(begun)) return begun;
  KWOF_CompressOptions stable{};
  stable.stableSource = 1;
  return KWOF_encodeChunk(context, dst, capacity, src, n, &stable);
}

// Reserved flags are tested before the version, so a header wrong in both reports the reserved
// flag. The magic is skipped, not checked.
size_t checkHeaderStart(const uint8_t* header) {
  const uint8_t flags = header[frame::kMagicBytes];
  if (flags & frame::kFlagReserved) return errorResult(KWOF_ERROR_reservedFlag_set);
  if ((flags & frame::kFlagVersionMask) != frame::kFlagVersion01) return errorResult(KWOF_ERROR_headerVersion_wrong);
  return 0;
}

size_t headerLength(uint8_t flags) { return frame::headerLengthFromFlags(flags); }

size_t readHeader(const uint8_t* header, size_t size, FrameHeader& out, KWOF_DecompressionContext* context) {
  KWOF_DecompressionContext* reader = context;
  if (reader == nullptr) {
    if (!allocationAllowed()) return errorResult(KWOF_ERROR_allocation_failed);
    const size_t created = KWOF_createDecompressionContext(&reader, KWOF_VERSION);
    if (isErrorResult(created)) return created;
  }
  size_t consumed = size;
  const size_t r = KWOF_readFrameInfo(reader, &out.info, header, &consumed);
  // Done before r is tested, so a failed read also frees the context made here or resets the
  // caller's.
  if (context == nullptr) {
    KWOF_freeDecompressionContext(reader);
  } else {
    KWOF_resetDecompression(context);
  }
  if (isErrorResult(r)) return r;
  out.headerSize = consumed;
  out.blockSize = KWOF_blockSizeOf(out.info.blockSizeCode);
  return 0;
}

DecodedBlock decodeFrameBlock(uint32_t word, const uint8_t* data, bool checksummed, uint8_t* dst, size_t blockSize,
                              const uint8_t* dictionary, size_t dictionarySize) {
  DecodedBlock out;
  const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
  // The checksum lies right behind the n data bytes, so with checksummed set it must be readable
  // too.
  if (checksummed && bytes::load32(data + n) != VRN32_hash(data, n, 0)) out.badChecksum = true;
  if (word & KWOF_STORED_BLOCK_BIT) {
    if (n != 0) std::memcpy(dst, data, n);
    out.size = n;
    return out;
  }
  // A compressed block is checked before it is decoded.
  if (out.badChecksum) return out;
  // Only the last 64 KB of a dictionary can be reached.
  if (dictionarySize > frame::kHistoryWindow) {
    // With a 100 KB dictionary the pointer moves 36 KB on and the last 64 KB stay.
    dictionary += dictionarySize - frame::kHistoryWindow;
    dictionarySize = frame::kHistoryWindow;
  }
  const int r = KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(data), reinterpret_cast<char*>(dst),
                                              static_cast<int>(n), static_cast<int>(blockSize),
                                              reinterpret_cast<const char*>(dictionary), static_cast<int>(dictionarySize));
  if (r < 0) {
    out.corrupt = true;
    return out;
  }
  out.size = static_cast<size_t>(r);
  return out;
}

// Success leaves slot.result as it was, so it must be 0 when the slot arrives; a failure leaves
// outSize alone.
void encodeSlot(void* shared, unsigned thread, BlockSlot& slot) {
  const size_t r = static_cast<BlockEncoders*>(shared)->encode(thread, slot.in, slot.inSize, slot.outBuffer, slot.outCapacity);
  if (isErrorResult(r)) {
    slot.result = r;
  } else {
    slot.outSize = r;
  }
}

void decodeSlotInto(const BlockDecoding& d, BlockSlot& slot, uint8_t* dst) {
  const DecodedBlock b = decodeFrameBlock(slot.word, slot.in, d.checksummed, dst, d.blockSize, d.dictionary,
                                          d.dictionarySize);
  slot.outSize = b.size;
  // At most one flag is set: a compressed block with a bad checksum returns before decoding, and a
  // stored one is never marked corrupt. So neither line overwrites the other's error.
  if (b.corrupt) slot.result = errorResult(KWOF_ERROR_decompressionFailed);
  if (b.badChecksum) slot.result = errorResult(KWOF_ERROR_blockChecksum_invalid);
}

}  // namespace kwo::parallel
