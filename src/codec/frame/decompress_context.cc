// decompress_context.cc - the resumable frame decoder.
//
// Input arrives in pieces of any size and output room comes in destinations of any size, so
// the decoder never assumes that an item is whole or that a block fits. Each call runs the
// stage machine as far as the input and the room allow:
//
//   0/1   frame header (straight from the input when 19 bytes are there, else gathered in
//         headerBytes; five bytes tell how long the header really is)
//   2     buffers sized for the frame (kept across frames, grown when a frame needs more)
//   3/4   block size word, 5/6 a stored block and its checksum, 7/8 a compressed block,
//   9     a block decoded into outBuffer being handed out, 10/11 the end mark and trailer,
//   12-14 a skippable frame being stepped over.
//
// Items that are whole in the input are used in place; only split ones are copied into
// inBuffer or headerBytes. A compressed block goes straight into the caller's destination
// when at least a block's worth of room is left there, and through outBuffer otherwise.
//
// Linked blocks need the 64 KB decoded before them. The decoder tracks where those bytes are
// (`history`): in the dictionary, in the caller's destination, or in outBuffer, and moves them
// into outBuffer only when they might go away: at the end of a call, unless the caller
// promised (stableDestination) that its destinations stay put, or when new output is not
// contiguous with the old. Successive output in one destination is never copied at all.
//
// Errors leave both amounts at 0 and the context in the stage it had reached; callers give up
// the frame (or reset). The decoder never trusts the input: every size word is checked
// against the block size before anything is read or allocated for it, and the block decoder
// itself is bounds-checked.
#include "codec/frame/decompress_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/bytes.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"
#include "codec/parallel/context_workers.h"
#include "codec/parallel/source_decode.h"
#include "kwo/kwo.h"

namespace kwo::frame {
namespace {

using Context = KWOF_DecompressionContext;

constexpr size_t kLinkedExtraBytes = 2 * kHistoryWindow;  // history copy room in outBuffer
constexpr size_t kHugeHistory = size_t{1} << 30;          // the block decoder takes int sizes

bool isLinked(const Context& c) { return c.info.blockMode == KWOF_BLOCK_LINKED; }
bool hasContentSize(const Context& c) { return c.info.contentSize != 0; }

// Header decoding, from the input or from headerBytes. Results as the decoding step expects:
// the bytes taken, with the stage set to what comes next.
size_t decodeHeader(Context& c, const uint8_t* src, size_t n) {
  if (n < KWOF_HEADER_MIN_BYTES) return errorResult(KWOF_ERROR_frameHeader_incomplete);
  c.info = KWOF_FrameInfo{};
  const bool fromHeaderBytes = src == c.headerBytes;
  const uint32_t magic = bytes::load32(src);
  if (isSkippableMagic(magic)) {
    c.info.frameType = KWOF_FRAME_SKIPPABLE;
    if (fromHeaderBytes) {
      c.inFill = n;
      c.inTarget = kSkippableHeadBytes;
      c.stage = KWOF_STAGE_collectSkipSize;
      return n;
    }
    c.stage = KWOF_STAGE_awaitSkipSize;
    return kMagicBytes;
  }
  if (magic != KWOF_FRAME_MAGIC) return errorResult(KWOF_ERROR_frameType_unknown);
  c.info.frameType = KWOF_FRAME_REGULAR;

  const uint8_t flags = src[4];
  if (flags & kFlagReserved) return errorResult(KWOF_ERROR_reservedFlag_set);
  if ((flags & kFlagVersionMask) != kFlagVersion01) return errorResult(KWOF_ERROR_headerVersion_wrong);

  const size_t length = headerLengthFromFlags(flags);
  if (n < length) {
    if (!fromHeaderBytes) std::memcpy(c.headerBytes, src, n);
    c.inFill = n;
    c.inTarget = length;
    c.stage = KWOF_STAGE_collectFrameHeader;
    return n;
  }

  const uint8_t blockByte = src[5];
  const uint32_t code = (blockByte >> kBlockByteCodeShift) & 7;
  if (blockByte & kBlockByteReservedHigh) return errorResult(KWOF_ERROR_reservedFlag_set);
  if (code < 4) return errorResult(KWOF_ERROR_maxBlockSize_invalid);
  if (blockByte & kBlockByteReservedLow) return errorResult(KWOF_ERROR_reservedFlag_set);
  if (src[length - 1] != headerCheckByte(src + kMagicBytes, length - 1 - kMagicBytes)) {
    return errorResult(KWOF_ERROR_headerChecksum_invalid);
  }

  c.info.blockSizeCode = code;
  c.info.blockMode = (flags & kFlagIndependentBlocks) ? KWOF_BLOCK_INDEPENDENT : KWOF_BLOCK_LINKED;
  c.info.contentChecksumFlag = (flags & kFlagContentChecksum) ? 1 : 0;
  c.info.blockChecksumFlag = (flags & kFlagBlockChecksum) ? 1 : 0;
  c.maxBlockSize = blockSizeOfValidCode(code);
  const uint8_t* field = src + 6;
  if (flags & kFlagContentSize) {
    c.info.contentSize = bytes::load64(field);
    c.remainingContent = c.info.contentSize;
    field += 8;
  }
  if (flags & kFlagDictionaryId) c.info.dictionaryId = bytes::load32(field);
  c.stage = KWOF_STAGE_prepareFrame;
  return length;
}

// Sizes the buffers for the current frame; they only ever grow and outlive the frame.
size_t prepareBuffers(Context& c) {
  const size_t need = c.maxBlockSize + (isLinked(c) ? kLinkedExtraBytes : 0);
  const size_t inNeed = c.maxBlockSize + kChecksumBytes;
  if (need > c.bufferCapacity || inNeed > c.inBufferCapacity) {
    c.bufferCapacity = 0;
    c.inBufferCapacity = 0;
    std::free(c.inBuffer);
    std::free(c.outBuffer);
    c.outBuffer = nullptr;
    c.inBuffer = static_cast<uint8_t*>(std::malloc(inNeed));
    if (c.inBuffer == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
    c.outBuffer = static_cast<uint8_t*>(std::malloc(need));
    if (c.outBuffer == nullptr) {
      std::free(c.inBuffer);
      c.inBuffer = nullptr;
      return errorResult(KWOF_ERROR_allocation_failed);
    }
    c.bufferCapacity = need;
    c.inBufferCapacity = inNeed;
  }
  return 0;
}

// Moves the history bytes that precede the block in outBuffer (those ending `handedOut` bytes
// before the history's end: the rest are the block's own, already given to the caller) so that
// they end at outBlock. Only as many as still matter with the block in front of the window.
void placeHistoryBeforeBlock(Context& c, size_t handedOut) {
  const size_t preserve = static_cast<size_t>(c.outBlock - c.outBuffer);
  size_t copy = c.outBlockSize > kHistoryWindow ? 0 : std::min(kHistoryWindow - c.outBlockSize, preserve);
  const size_t older = c.historySize > handedOut ? c.historySize - handedOut : 0;
  copy = std::min(copy, older);
  if (copy != 0) std::memmove(c.outBlock - copy, c.history + older - copy, copy);
  c.history = c.outBuffer;
}

// Records that n decoded bytes now stand at p (in the caller's destination, which started at
// dstStart). `within` marks bytes handed out of outBuffer, which outBuffer still holds.
void updateHistory(Context& c, const uint8_t* dstStart, const uint8_t* p, size_t n, bool within) {
  if (c.historySize == 0) c.history = p;
  if (c.history + c.historySize == p) {
    c.historySize += n;
    return;
  }
  const size_t fromStart = static_cast<size_t>(p - dstStart) + n;
  if (fromStart >= kHistoryWindow) {  // this destination alone holds a whole window
    c.history = dstStart;
    c.historySize = fromStart;
    return;
  }
  if (within) {
    if (c.history == c.outBuffer) {
      c.historySize += n;
    } else {
      placeHistoryBeforeBlock(c, c.outBlockDone);
      c.historySize = static_cast<size_t>(c.outBlock - c.outBuffer) + c.outBlockDone + n;
    }
    return;
  }
  if (c.history == c.outBuffer) {
    if (c.historySize + n > c.bufferCapacity) {
      const size_t keep = kHistoryWindow - n;
      std::memmove(c.outBuffer, c.outBuffer + c.historySize - keep, keep);
      c.historySize = keep;
    }
    std::memcpy(c.outBuffer + c.historySize, p, n);
    c.historySize += n;
    return;
  }
  const size_t keep = std::min(kHistoryWindow - n, c.historySize);
  std::memmove(c.outBuffer, c.history + c.historySize - keep, keep);
  std::memcpy(c.outBuffer + keep, p, n);
  c.history = c.outBuffer;
  c.historySize = keep + n;
}

// At the end of a call: a linked frame's history that lives in memory the caller may now
// reuse is copied into outBuffer.
void preserveHistory(Context& c, const KWOF_DecompressOptions* options) {
  if (!isLinked(c) || c.history == nullptr || c.history == c.outBuffer) return;
  if (options != nullptr && options->stableDestination != 0) return;
  if (c.stage < KWOF_STAGE_prepareFrame || c.stage > KWOF_STAGE_flushDecoded) return;
  if (c.outBuffer == nullptr) return;  // stage 2 not yet run (its allocation failed)
  if (c.stage == KWOF_STAGE_flushDecoded) {
    placeHistoryBeforeBlock(c, c.outBlockDone);
    c.historySize = static_cast<size_t>(c.outBlock - c.outBuffer) + c.outBlockDone;
    return;
  }
  const size_t keep = std::min(c.historySize, kHistoryWindow);
  std::memmove(c.outBuffer, c.history + c.historySize - keep, keep);
  c.history = c.outBuffer;
  c.historySize = keep;
  c.outBlock = c.outBuffer + keep;
}

void endFrame(Context& c) {
  c.stage = KWOF_STAGE_awaitFrameHeader;
  c.history = nullptr;
  c.historySize = 0;
}

// The history as the block decoder takes it: a signed 32-bit size, so a vast contiguous
// history is cut to its last window.
struct DecoderHistory {
  const char* start;
  int size;
};
DecoderHistory decoderHistory(const Context& c) {
  const uint8_t* d = c.history;
  size_t s = c.historySize;
  if (d != nullptr && s > kHugeHistory) {
    d += s - kHistoryWindow;
    s = kHistoryWindow;
  }
  return {reinterpret_cast<const char*>(d), static_cast<int>(s)};
}

// The context's workers, made when a call first needs them; false when memory is short.
bool haveWorkers(Context& c) {
  if (c.workers == nullptr) c.workers = new (std::nothrow) kwo::parallel::DecompressionWorkers(c.workerCount);
  return c.workers != nullptr;
}

// The content checksum of one call. Taken on the caller's thread; or, for linked blocks when the
// context has workers and the call's input holds two blocks or more, on the workers' checksum
// thread while the caller decodes, for the pieces that stay unchanged until the call returns
// (in the caller's input or destination). A piece in outBuffer, which the call may move, is
// hashed here once everything before it is. finish() before the digest is read; the call ends
// with it.
class ContentFeed {
 public:
  ContentFeed(Context& c, size_t inputSize) : c_(c), inputSize_(inputSize) {}
  ~ContentFeed() { finish(); }
  ContentFeed(const ContentFeed&) = delete;
  ContentFeed& operator=(const ContentFeed&) = delete;

  void add(const uint8_t* p, size_t n, bool stays) {
    if (stays && aside_ == nullptr && wantsAside()) aside_ = &c_.workers->hashAside(&c_.contentHash);
    if (aside_ != nullptr) {
      if (stays) {
        aside_->add(p, n);
        return;
      }
      finish();
    }
    VRN32_update(&c_.contentHash, p, n);
  }

  void finish() {
    if (aside_ == nullptr) return;
    c_.workers->endHashAside();
    aside_ = nullptr;
  }

 private:
  bool wantsAside() {
    return c_.workerCount > 1 && isLinked(c_) && inputSize_ >= 2 * c_.maxBlockSize && haveWorkers(c_);
  }

  Context& c_;
  size_t inputSize_;
  kwo::parallel::StreamHasher* aside_ = nullptr;
};

// Copies up to `want` bytes from the input into `to`, advancing the input; returns the count.
size_t gather(uint8_t* to, size_t want, const uint8_t*& src, const uint8_t* srcEnd) {
  const size_t n = std::min(want, static_cast<size_t>(srcEnd - src));
  if (n != 0) std::memcpy(to, src, n);
  src += n;
  return n;
}

// The input bytes a stage needs at once, `size` in all with `filled` of them already in `into`.
// While the stage waits for them (its await stage) it takes them in place when the input holds
// all that are missing; otherwise it moves to its collect stage, which gathers them into `into`
// across calls. Returns the missing bytes (in place, or at into + filled once gathered), or null
// with `hint` set to what is still missing plus `hintExtra` when the input runs out first.
KWO_FORCE_INLINE const uint8_t* awaitBytes(Context& c, uint32_t collectStage, uint8_t* into, size_t filled,
                                           size_t size, size_t hintExtra, const uint8_t*& src,
                                           const uint8_t* srcEnd, size_t& hint) {
  if (c.stage != collectStage) {
    if (static_cast<size_t>(srcEnd - src) >= size - filled) {
      const uint8_t* const p = src;
      src += size - filled;
      return p;
    }
    c.inFill = filled;
    c.stage = collectStage;
  }
  c.inFill += gather(into + c.inFill, size - c.inFill, src, srcEnd);
  if (c.inFill < size) {
    hint = size - c.inFill + hintExtra;
    return nullptr;
  }
  return into + filled;
}

// The stored block's bytes that input and room allow, straight to dst with their checksums
// and history. False, with the hint set, while the block is not complete.
KWO_FORCE_INLINE bool copyStoredBlock(Context& c, ContentFeed& content, uint8_t* dstStart, uint8_t*& dst,
                                      uint8_t* dstEnd, const uint8_t*& src, const uint8_t* srcEnd, size_t& hint) {
  size_t n = 0;
  if (dst != nullptr) {
    n = std::min({c.inTarget, static_cast<size_t>(srcEnd - src), static_cast<size_t>(dstEnd - dst)});
    if (n != 0) {
      std::memcpy(dst, src, n);
      if (c.info.blockChecksumFlag) VRN32_update(&c.blockHash, src, n);
      if (c.info.contentChecksumFlag) content.add(src, n, true);
      if (hasContentSize(c)) c.remainingContent -= n;
      if (isLinked(c)) updateHistory(c, dstStart, dst, n, false);
      src += n;
      dst += n;
    }
  }
  if (n == c.inTarget) {
    if (c.info.blockChecksumFlag) {
      c.inFill = 0;
      c.stage = KWOF_STAGE_awaitStoredChecksum;
    } else {
      c.stage = KWOF_STAGE_awaitBlockHeader;
    }
    return true;
  }
  c.inTarget -= n;
  hint = c.inTarget + (c.info.blockChecksumFlag ? kChecksumBytes : 0) + kBlockWordBytes;
  return false;
}

// Decodes the compressed block at `block` (c.inTarget bytes, then its checksum when there is
// one): straight into dst when the room there takes a whole block, otherwise into outBuffer,
// from where flushDecoded hands it out. Returns 0 with the next stage set, or an error.
KWO_FORCE_INLINE size_t decodeCompressedBlock(Context& c, ContentFeed& content, const uint8_t* block,
                                              uint8_t* dstStart, uint8_t*& dst, uint8_t* dstEnd) {
  if (c.info.blockChecksumFlag) {
    c.inTarget -= kChecksumBytes;
    if (bytes::load32(block + c.inTarget) != VRN32_hash(block, c.inTarget, 0)) {
      return errorResult(KWOF_ERROR_blockChecksum_invalid);
    }
  }
  const char* const in = reinterpret_cast<const char*>(block);
  const int inSize = static_cast<int>(c.inTarget);
  const int capacity = static_cast<int>(c.maxBlockSize);
  if (dst != nullptr && static_cast<size_t>(dstEnd - dst) >= c.maxBlockSize) {
    const DecoderHistory h = decoderHistory(c);
    const int r = KWO_decompress_safe_usingDict(in, reinterpret_cast<char*>(dst), inSize, capacity, h.start, h.size);
    if (r < 0) return errorResult(KWOF_ERROR_GENERIC);
    const size_t decoded = static_cast<size_t>(r);
    if (c.info.contentChecksumFlag) content.add(dst, decoded, true);
    if (hasContentSize(c)) c.remainingContent -= decoded;
    if (isLinked(c)) updateHistory(c, dstStart, dst, decoded, false);
    dst += decoded;
    c.stage = KWOF_STAGE_awaitBlockHeader;
    return 0;
  }
  if (isLinked(c)) {
    if (c.history == c.outBuffer) {
      if (c.historySize > kLinkedExtraBytes) {
        std::memmove(c.outBuffer, c.outBuffer + c.historySize - kHistoryWindow, kHistoryWindow);
        c.historySize = kHistoryWindow;
      }
      c.outBlock = c.outBuffer + c.historySize;
    } else {
      c.outBlock = c.outBuffer + std::min(c.historySize, kHistoryWindow);
    }
  }
  const DecoderHistory h = decoderHistory(c);
  const int r =
      KWO_decompress_safe_usingDict(in, reinterpret_cast<char*>(c.outBlock), inSize, capacity, h.start, h.size);
  if (r < 0) return errorResult(KWOF_ERROR_decompressionFailed);
  const size_t decoded = static_cast<size_t>(r);
  if (c.info.contentChecksumFlag) content.add(c.outBlock, decoded, false);
  if (hasContentSize(c)) c.remainingContent -= decoded;
  c.outBlockSize = decoded;
  c.outBlockDone = 0;
  c.stage = KWOF_STAGE_flushDecoded;
  return 0;
}

// One call of the stage machine: the caller's input and room, how far they are used, and the
// hint to return. Each stage is a step that either moves on to the stage it sets (Next::Stage),
// ends the call with the hint set (Next::Stop), or fails with an error result (Next::Fail),
// which leaves both amounts at 0. A stage that starts the next one at once calls its step.
class DecodeCall {
 public:
  enum class Next { Stage, Stop, Fail };

  DecodeCall(Context& c, ContentFeed& content, void* dstVoid, size_t dstCapacity, const void* srcVoid,
             size_t srcAvailable)
      : c_(c),
        content_(content),
        dstStart_(static_cast<uint8_t*>(dstVoid)),
        dstEnd_(dstStart_ == nullptr ? nullptr : dstStart_ + dstCapacity),
        dst_(dstStart_),
        srcStart_(static_cast<const uint8_t*>(srcVoid)),
        srcEnd_(srcStart_ == nullptr ? nullptr : srcStart_ + srcAvailable),
        src_(srcStart_) {}

  size_t error() const { return error_; }
  size_t hint() const { return hint_; }
  size_t written() const { return static_cast<size_t>(dst_ - dstStart_); }
  size_t taken() const { return static_cast<size_t>(src_ - srcStart_); }

  // The step of the current stage.
  KWO_FORCE_INLINE Next runStage() {
    switch (c_.stage) {
      case KWOF_STAGE_awaitFrameHeader: return awaitFrameHeader();
      case KWOF_STAGE_collectFrameHeader: return collectFrameHeader();
      case KWOF_STAGE_prepareFrame: return prepareFrame();
      case KWOF_STAGE_awaitBlockHeader:
      case KWOF_STAGE_collectBlockHeader: return blockHeader();
      case KWOF_STAGE_copyStoredBlock: return storedBlock();
      case KWOF_STAGE_awaitStoredChecksum: return storedChecksum();
      case KWOF_STAGE_awaitCompressedBlock:
      case KWOF_STAGE_collectCompressedBlock: return compressedBlock();
      case KWOF_STAGE_flushDecoded: return flushDecoded();
      case KWOF_STAGE_awaitTrailer: return awaitTrailer();
      case KWOF_STAGE_collectTrailer: return trailer();
      case KWOF_STAGE_awaitSkipSize:
      case KWOF_STAGE_collectSkipSize: return skipSize();
      case KWOF_STAGE_skipPayload: return skipPayload();
      default: return fail(KWOF_ERROR_GENERIC);  // a stage number no path sets; refuse rather than guess
    }
  }

 private:
  size_t room() const { return static_cast<size_t>(dstEnd_ - dst_); }
  size_t left() const { return static_cast<size_t>(srcEnd_ - src_); }
  Next stop(size_t hint) {
    hint_ = hint;
    return Next::Stop;
  }
  Next fail(KWOF_ErrorCode code) { return failWith(errorResult(code)); }
  Next failWith(size_t result) {
    error_ = result;
    return Next::Fail;
  }

  // The frame header straight from the input when all of it may be there, else gathered.
  // (With no input at all nothing has happened in this call, so stopping returns just the hint.)
  KWO_FORCE_INLINE Next awaitFrameHeader() {
    if (left() >= KWOF_HEADER_MAX_BYTES) {
      const size_t r = decodeHeader(c_, src_, left());
      if (isErrorResult(r)) return failWith(r);
      src_ += r;
      return Next::Stage;
    }
    c_.inFill = 0;
    if (left() == 0) return stop(KWOF_HEADER_MIN_BYTES);
    c_.inTarget = KWOF_HEADER_MIN_BYTES;
    c_.stage = KWOF_STAGE_collectFrameHeader;
    return collectFrameHeader();
  }

  KWO_FORCE_INLINE Next collectFrameHeader() {
    c_.inFill += gather(c_.headerBytes + c_.inFill, c_.inTarget - c_.inFill, src_, srcEnd_);
    if (c_.inFill < c_.inTarget) return stop(c_.inTarget - c_.inFill + kBlockWordBytes);
    const size_t r = decodeHeader(c_, c_.headerBytes, c_.inTarget);
    if (isErrorResult(r)) return failWith(r);
    return Next::Stage;
  }

  KWO_FORCE_INLINE Next prepareFrame() {
    if (c_.info.contentChecksumFlag) VRN32_reset(&c_.contentHash, 0);
    const size_t r = prepareBuffers(c_);
    if (isErrorResult(r)) return failWith(r);
    c_.inFill = c_.inTarget = 0;
    c_.outBlock = c_.outBuffer;
    c_.outBlockSize = c_.outBlockDone = 0;
    c_.stage = KWOF_STAGE_awaitBlockHeader;
    return blockHeader();
  }

  // Whole blocks ahead in the input, each with a whole block of room left for it (the room in
  // which the block decoder writes straight into the destination), up to the end mark or the
  // first size word that is not a block's.
  unsigned wholeBlocksAhead() const {
    const size_t bs = c_.maxBlockSize;
    const size_t checksumBytes = c_.info.blockChecksumFlag ? kChecksumBytes : 0;
    size_t roomLeft = room();
    const uint8_t* p = src_;
    unsigned count = 0;
    while (roomLeft >= bs && count < 0xFFFFu) {
      if (static_cast<size_t>(srcEnd_ - p) < kBlockWordBytes) break;
      const uint32_t word = bytes::load32(p);
      const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
      if (word == 0 || n > bs) break;
      if (static_cast<size_t>(srcEnd_ - p) - kBlockWordBytes < n + checksumBytes) break;
      p += kBlockWordBytes + n + checksumBytes;
      roomLeft -= bs;
      ++count;
    }
    return count;
  }

  // Two or more whole independent blocks go to the context's workers; each ends as it would
  // here (output, content checksum and size, the first failure in stream order with the stage
  // it leaves). False when the blocks are left to the stage machine.
  bool blocksOnWorkers(Next& next) {
    if (c_.workerCount <= 1 || isLinked(c_) || c_.stage != KWOF_STAGE_awaitBlockHeader || dst_ == nullptr) return false;
    const unsigned count = wholeBlocksAhead();
    if (count < 2 || !haveWorkers(c_)) return false;
    content_.finish();
    const DecoderHistory h = decoderHistory(c_);
    const kwo::parallel::DecodingBlocks blocks{src_,
                                               count,
                                               c_.maxBlockSize,
                                               c_.info.blockChecksumFlag != 0,
                                               reinterpret_cast<const uint8_t*>(h.start),
                                               h.start != nullptr ? static_cast<size_t>(h.size) : 0};
    kwo::parallel::DecodedBlocks done;
    if (!c_.workers->decode(blocks, c_.info.contentChecksumFlag ? &c_.contentHash : nullptr, dst_, done)) return false;
    if (hasContentSize(c_)) c_.remainingContent -= done.written;
    if (done.error != 0) {
      c_.stage = done.failedStored ? KWOF_STAGE_awaitStoredChecksum : KWOF_STAGE_awaitCompressedBlock;
      next = failWith(done.error);
      return true;
    }
    src_ += done.consumed;
    dst_ += done.written;
    next = Next::Stage;
    return true;
  }

  // The block size word: the end mark, a stored block or a compressed one.
  KWO_FORCE_INLINE Next blockHeader() {
    Next byWorkers;
    if (blocksOnWorkers(byWorkers)) return byWorkers;
    const uint8_t* const p =
        awaitBytes(c_, KWOF_STAGE_collectBlockHeader, c_.inBuffer, 0, kBlockWordBytes, 0, src_, srcEnd_, hint_);
    if (p == nullptr) return Next::Stop;
    const uint32_t word = bytes::load32(p);
    if (word == 0) {
      c_.stage = KWOF_STAGE_awaitTrailer;
      return Next::Stage;
    }
    const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
    if (n > c_.maxBlockSize) return fail(KWOF_ERROR_maxBlockSize_invalid);
    if (word & KWOF_STORED_BLOCK_BIT) {
      c_.inTarget = n;
      if (c_.info.blockChecksumFlag) VRN32_reset(&c_.blockHash, 0);
      c_.stage = KWOF_STAGE_copyStoredBlock;
      return Next::Stage;
    }
    c_.inTarget = n + (c_.info.blockChecksumFlag ? kChecksumBytes : 0);
    c_.stage = KWOF_STAGE_awaitCompressedBlock;
    if (room() == 0 || left() == 0) return stop(c_.inTarget + kBlockWordBytes);
    return Next::Stage;
  }

  KWO_FORCE_INLINE Next storedBlock() {
    if (!copyStoredBlock(c_, content_, dstStart_, dst_, dstEnd_, src_, srcEnd_, hint_)) return Next::Stop;
    return Next::Stage;
  }

  KWO_FORCE_INLINE Next storedChecksum() {
    uint32_t stored;
    if (left() >= kChecksumBytes && c_.inFill == 0) {
      stored = bytes::load32(src_);
      src_ += kChecksumBytes;
    } else {
      c_.inFill += gather(c_.headerBytes + c_.inFill, kChecksumBytes - c_.inFill, src_, srcEnd_);
      if (c_.inFill < kChecksumBytes) return stop(1);
      stored = bytes::load32(c_.headerBytes);
    }
    if (stored != VRN32_digest(&c_.blockHash)) return fail(KWOF_ERROR_blockChecksum_invalid);
    c_.stage = KWOF_STAGE_awaitBlockHeader;
    return Next::Stage;
  }

  KWO_FORCE_INLINE Next compressedBlock() {
    const uint8_t* const block = awaitBytes(c_, KWOF_STAGE_collectCompressedBlock, c_.inBuffer, 0, c_.inTarget,
                                            kBlockWordBytes, src_, srcEnd_, hint_);
    if (block == nullptr) return Next::Stop;
    const size_t r = decodeCompressedBlock(c_, content_, block, dstStart_, dst_, dstEnd_);
    if (isErrorResult(r)) return failWith(r);
    return Next::Stage;
  }

  // Hands out what the room takes of a block decoded into outBuffer.
  KWO_FORCE_INLINE Next flushDecoded() {
    if (dst_ != nullptr) {
      const size_t n = std::min(c_.outBlockSize - c_.outBlockDone, room());
      if (n != 0) {
        std::memcpy(dst_, c_.outBlock + c_.outBlockDone, n);
        if (isLinked(c_)) updateHistory(c_, dstStart_, dst_, n, true);
        c_.outBlockDone += n;
        dst_ += n;
      }
    }
    if (c_.outBlockDone == c_.outBlockSize) {
      c_.stage = KWOF_STAGE_awaitBlockHeader;
      return Next::Stage;
    }
    return stop(kBlockWordBytes);
  }

  // After the end mark: the content size must be used up, then the checksum (if any) compared.
  KWO_FORCE_INLINE Next awaitTrailer() {
    if (hasContentSize(c_) && c_.remainingContent != 0) return fail(KWOF_ERROR_frameSize_wrong);
    if (!c_.info.contentChecksumFlag) return frameComplete();
    return trailer();
  }

  KWO_FORCE_INLINE Next trailer() {
    const uint8_t* const p =
        awaitBytes(c_, KWOF_STAGE_collectTrailer, c_.inBuffer, 0, kChecksumBytes, 0, src_, srcEnd_, hint_);
    if (p == nullptr) return Next::Stop;
    content_.finish();
    if (bytes::load32(p) != VRN32_digest(&c_.contentHash)) return fail(KWOF_ERROR_contentChecksum_invalid);
    return frameComplete();
  }

  KWO_FORCE_INLINE Next frameComplete() {
    endFrame(c_);
    return stop(0);
  }

  // A skippable frame: the magic number is in headerBytes already; the 32-bit size follows it.
  KWO_FORCE_INLINE Next skipSize() {
    const uint8_t* const p = awaitBytes(c_, KWOF_STAGE_collectSkipSize, c_.headerBytes, kMagicBytes,
                                        kSkippableHeadBytes, 0, src_, srcEnd_, hint_);
    if (p == nullptr) return Next::Stop;
    const uint32_t size = bytes::load32(p);
    c_.info.contentSize = size;
    c_.inTarget = size;
    c_.stage = KWOF_STAGE_skipPayload;
    return skipPayload();
  }

  KWO_FORCE_INLINE Next skipPayload() {
    const size_t n = std::min(c_.inTarget, left());
    src_ += n;
    c_.inTarget -= n;
    if (c_.inTarget == 0) endFrame(c_);
    return stop(c_.inTarget);
  }

  Context& c_;
  ContentFeed& content_;
  uint8_t* const dstStart_;
  uint8_t* const dstEnd_;
  uint8_t* dst_;
  const uint8_t* const srcStart_;
  const uint8_t* const srcEnd_;
  const uint8_t* src_;
  size_t hint_ = 1;
  size_t error_ = 0;
};

// No context: nothing written or consumed, as after any error.
size_t refuseWithoutContext(size_t* dstSize, size_t* srcSize) {
  if (dstSize != nullptr) *dstSize = 0;
  if (srcSize != nullptr) *srcSize = 0;
  return errorResult(KWOF_ERROR_GENERIC);
}

// Runs the stages until the input or the room runs out, a frame ends, or a fault is found.
size_t decodeStep(Context& c, void* dstVoid, size_t* dstSizePtr, const void* srcVoid, size_t* srcSizePtr,
                  const KWOF_DecompressOptions* options) {
  const size_t dstCapacity = (dstVoid != nullptr && dstSizePtr != nullptr) ? *dstSizePtr : 0;
  const size_t srcAvailable = (srcVoid != nullptr && srcSizePtr != nullptr) ? *srcSizePtr : 0;
  if (dstSizePtr != nullptr) *dstSizePtr = 0;
  if (srcSizePtr != nullptr) *srcSizePtr = 0;

  ContentFeed content(c, srcAvailable);
  DecodeCall call(c, content, dstVoid, dstCapacity, srcVoid, srcAvailable);
  DecodeCall::Next next;
  do next = call.runStage();
  while (next == DecodeCall::Next::Stage);
  content.finish();
  if (next == DecodeCall::Next::Fail) return call.error();

  preserveHistory(c, options);
  if (dstSizePtr != nullptr) *dstSizePtr = call.written();
  if (srcSizePtr != nullptr) *srcSizePtr = call.taken();
  return call.hint();
}

}  // namespace
}  // namespace kwo::frame

using namespace kwo::frame;

extern "C" {

size_t KWOF_createDecompressionContext(KWOF_DecompressionContext** context, unsigned version) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  *context = nullptr;
  if (!isKnownApiVersion(version)) return errorResult(KWOF_ERROR_headerVersion_wrong);
  auto* c = static_cast<KWOF_DecompressionContext*>(std::calloc(1, sizeof(KWOF_DecompressionContext)));
  if (c == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
  *context = c;
  c->version = version;
  return 0;
}

size_t KWOF_freeDecompressionContext(KWOF_DecompressionContext* context) {
  if (context == nullptr) return 0;
  const size_t stage = context->stage;
  delete context->source;
  delete context->workers;
  std::free(context->inBuffer);
  std::free(context->outBuffer);
  std::free(context);
  return stage;
}

size_t KWOF_setDecompressionWorkers(KWOF_DecompressionContext* context, unsigned workers) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  if (context->source != nullptr && context->source->active() && workers != context->workerCount)
    return errorResult(KWOF_ERROR_GENERIC);
  kwo::parallel::setWorkerCount(context->workerCount, context->workers, workers);
  return 0;
}

void KWOF_resetDecompression(KWOF_DecompressionContext* context) {
  if (context == nullptr) return;
  if (context->source != nullptr) context->source->stop();
  endFrame(*context);
}

size_t KWOF_headerSize(const void* src, size_t srcSize) {
  if (src == nullptr) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (srcSize < KWOF_HEADER_PROBE_BYTES) return errorResult(KWOF_ERROR_frameHeader_incomplete);
  const auto* p = static_cast<const uint8_t*>(src);
  const uint32_t magic = kwo::bytes::load32(p);
  if (isSkippableMagic(magic)) return kSkippableHeadBytes;
  if (magic != KWOF_FRAME_MAGIC) return errorResult(KWOF_ERROR_frameType_unknown);
  return headerLengthFromFlags(p[4]);
}

size_t KWOF_readFrameInfo(KWOF_DecompressionContext* context, KWOF_FrameInfo* info, const void* src,
                          size_t* srcSize) {
  if (context == nullptr) {
    if (srcSize != nullptr) *srcSize = 0;
    return errorResult(KWOF_ERROR_GENERIC);
  }
  KWOF_DecompressionContext& c = *context;
  const size_t available = srcSize != nullptr ? *srcSize : 0;
  if (srcSize != nullptr) *srcSize = 0;
  if (c.stage >= KWOF_STAGE_prepareFrame) {
    if (info != nullptr) *info = c.info;
    return decodeStep(c, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (c.stage == KWOF_STAGE_collectFrameHeader) return errorResult(KWOF_ERROR_frameDecoding_alreadyStarted);

  const size_t h = KWOF_headerSize(src, available);
  if (isErrorResult(h)) return h;
  if (available < h) return errorResult(KWOF_ERROR_frameHeader_incomplete);
  const size_t r = decodeHeader(c, static_cast<const uint8_t*>(src), h);
  if (info != nullptr) *info = c.info;
  if (isErrorResult(r)) return r;
  if (srcSize != nullptr) *srcSize = r;
  return kBlockWordBytes;
}

size_t KWOF_decodeChunk(KWOF_DecompressionContext* context, void* dst, size_t* dstSize, const void* src,
                        size_t* srcSize, const KWOF_DecompressOptions* options) {
  if (context == nullptr) return refuseWithoutContext(dstSize, srcSize);
  return decodeStep(*context, dst, dstSize, src, srcSize, options);
}

size_t KWOF_decodeChunkUsingDict(KWOF_DecompressionContext* context, void* dst, size_t* dstSize, const void* src,
                                 size_t* srcSize, const void* dictionary, size_t dictSize,
                                 const KWOF_DecompressOptions* options) {
  if (context == nullptr) return refuseWithoutContext(dstSize, srcSize);
  if (context->stage <= KWOF_STAGE_prepareFrame) {
    context->history = dictSize != 0 ? static_cast<const uint8_t*>(dictionary) : nullptr;
    context->historySize = context->history != nullptr ? dictSize : 0;
  }
  return decodeStep(*context, dst, dstSize, src, srcSize, options);
}

size_t KWOF_decodeSource(KWOF_DecompressionContext* context, KWOF_ReadAt read, void* source, uint64_t offset,
                         unsigned mode) {
  if (context == nullptr || read == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  if ((mode & ~static_cast<unsigned>(KWOF_SOURCE_HASH_ONLY | KWOF_SOURCE_READ_ON)) != 0)
    return errorResult(KWOF_ERROR_GENERIC);
  if (context->stage < KWOF_STAGE_awaitBlockHeader || context->stage > KWOF_STAGE_collectTrailer)
    return errorResult(KWOF_ERROR_GENERIC);
  if (context->source != nullptr && context->source->active()) return errorResult(KWOF_ERROR_GENERIC);
  if (context->source == nullptr) {
    context->source = new (std::nothrow) kwo::parallel::SourceDecoder;
    if (context->source == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
  }
  const bool independent = context->info.blockMode != KWOF_BLOCK_LINKED;
  kwo::parallel::Engine* engine = nullptr;
  if (context->workerCount > 1 && independent && haveWorkers(*context)) engine = &context->workers->engine();
  if (!context->source->start(*context, engine, read, source, offset, (mode & KWOF_SOURCE_HASH_ONLY) != 0,
                               (mode & KWOF_SOURCE_READ_ON) != 0))
    return errorResult(KWOF_ERROR_allocation_failed);
  return 0;
}

size_t KWOF_takeDecoded(KWOF_DecompressionContext* context, const void** bytes, size_t* size) {
  if (bytes != nullptr) *bytes = nullptr;
  if (size != nullptr) *size = 0;
  if (context == nullptr || bytes == nullptr || size == nullptr || context->source == nullptr)
    return errorResult(KWOF_ERROR_GENERIC);
  return context->source->take(bytes, size);
}

unsigned KWOF_holdDecoded(KWOF_DecompressionContext* context) {
  return context != nullptr && context->source != nullptr && context->source->hold() ? 1 : 0;
}

unsigned KWOF_releaseDecoded(KWOF_DecompressionContext* context) {
  return context != nullptr && context->source != nullptr && context->source->release() ? 1 : 0;
}

size_t KWOF_sourceFrameEnd(const KWOF_DecompressionContext* context, uint64_t* end) {
  if (context == nullptr || end == nullptr || context->source == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  return context->source->frameEnd(end);
}

}  // extern "C"
