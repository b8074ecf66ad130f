// compress_context.cc - frame compression: the streaming cycle (begin, chunks, flushes,
// end), the whole-buffer shortcuts and the worst-case bounds.
//
// Blocks are compressed straight from the caller's input into the caller's output whenever
// a whole block of input is available (or, when every update is flushed, whatever is left),
// so the usual large-buffer case copies nothing: the size word is written, the compressor
// fills the bytes after it, and only an incompressible block is copied (stored raw). Input
// that does not make a whole block is held back in the context's buffer until the next update
// completes it, or until a flush or the end of the frame.
//
// Linked blocks refer to up to 64 KB before them. While those bytes are the caller's input
// they may vanish after the call returns, so before returning the context saves them into the
// start of its buffer, with the compressor's own save operation (which also repoints the
// compressor at the copy). A caller who promises that its input stays put (stableSource)
// spares that copy. The held-back input then sits right after the saved history, so the block
// made from it continues that history in memory; the buffer is sized at a block plus 128 KB so
// that held-back input can keep following earlier blocks before the history must be moved back
// to the start.
//
// Every operation checks the output room it could need against a bound before it writes
// anything, so a call either completes or leaves the frame as it was.
#include "codec/frame/compress_context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/bytes.h"
#include "codec/frame/block_makers.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"
#include "codec/parallel/context_workers.h"

namespace kwo::frame {
namespace {

using Context = KWOF_CompressionContext;

constexpr size_t kLinkedExtraBytes = 2 * kHistoryWindow;
constexpr size_t kStandaloneBufferMark = size_t{5} << 20;

bool isLinked(const Context& c) { return c.prefs.info.blockMode == KWOF_BLOCK_LINKED; }
bool blockChecksums(const Context& c) { return (c.prefs.info.blockChecksumFlag & 1) != 0; }
bool contentChecksum(const Context& c) { return (c.prefs.info.contentChecksumFlag & 1) != 0; }

// Block size for the bounds: an invalid code cannot begin a frame, so the largest block gives
// a bound that is safe whatever the caller meant.
size_t boundBlockSize(uint32_t code) { return blockSizeOfValidCode(isValidBlockCode(code) ? code : kLargestBlockCode); }

// Worst-case output for srcSize more input with `held` bytes already held back: every whole
// block stored raw, plus the partial block when it is written now, plus the end mark and the
// content checksum; `extra` more bytes are added. A total that a size_t cannot hold, or that
// would read as an error result, gives ERROR_srcSize_tooLarge: never a smaller number.
size_t worstCase(size_t srcSize, const KWOF_Preferences& p, uint64_t held, size_t extra = 0) {
  const bool flushing = p.flushEachUpdate != 0 || srcSize == 0;
  const size_t bs = boundBlockSize(p.info.blockSizeCode);
  const size_t h = held < bs - 1 ? static_cast<size_t>(held) : bs - 1;
  const size_t tooLarge = errorResult(KWOF_ERROR_srcSize_tooLarge);
  size_t total;
  if (__builtin_add_overflow(srcSize, h, &total)) return tooLarge;
  const size_t full = total / bs;
  const size_t partial = total & (bs - 1);
  const size_t last = flushing ? partial : 0;
  const size_t blocks = full + (last > 0 ? 1 : 0);
  const size_t blockOverhead = kBlockWordBytes + ((p.info.blockChecksumFlag & 1) ? kChecksumBytes : 0);
  const size_t trailer = kEndMarkBytes + ((p.info.contentChecksumFlag & 1) ? kChecksumBytes : 0) + extra;
  // full * bs + last never exceeds total; only the overheads can carry the sum past the top.
  size_t bound;
  if (__builtin_mul_overflow(blockOverhead, blocks, &bound) || __builtin_add_overflow(bound, full * bs + last, &bound) ||
      __builtin_add_overflow(bound, trailer, &bound) || isErrorResult(bound)) {
    return tooLarge;
  }
  return bound;
}

KWOF_Preferences worstCasePreferences() {
  KWOF_Preferences p{};
  p.info.contentChecksumFlag = 1;
  p.info.blockChecksumFlag = 1;
  return p;
}

// Room the fast compressor needs to skip its output-limit tests.
bool roomForUnlimited(const uint8_t* data, const uint8_t* dstEnd, size_t n) {
  return static_cast<size_t>(dstEnd - data) >= static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(n)));
}

// Writes one block of n input bytes at dst (the caller's room ends at dstEnd): compressed
// when that saves at least a byte, stored otherwise. Returns the bytes written.
//
// A block must come out at least one byte shorter than its input, so the compressor gets a
// capacity of n - 1. The fast compressor in limited mode writes exactly the bytes it would
// write with ample room, or nothing; so for independent fast blocks, whose state carries
// nothing into the next block, a caller's buffer with room for the worst case lets the
// compressor run without its output tests, and a result of n or more is stored instead. The
// bytes are the same either way; only the tests are saved.
size_t makeBlock(Context& c, const uint8_t* src, size_t n, uint8_t* dst, const uint8_t* dstEnd) {
  uint8_t* const data = dst + kBlockWordBytes;
  int capacity = static_cast<int>(n) - 1;
  if (c.maker == BlockMaker::FastIndependent && roomForUnlimited(data, dstEnd, n)) {
    capacity = KWO_maxCompressedSize(static_cast<int>(n));
  }
  int packed = packBlock(c, src, data, static_cast<int>(n), capacity);
  if (packed >= static_cast<int>(n)) packed = 0;
  size_t dataSize;
  if (packed > 0) {
    dataSize = static_cast<size_t>(packed);
    bytes::store32(dst, static_cast<uint32_t>(dataSize));
  } else {
    dataSize = n;
    bytes::store32(dst, static_cast<uint32_t>(n) | KWOF_STORED_BLOCK_BIT);
    std::memcpy(data, src, n);
  }
  if (blockChecksums(c)) {
    bytes::store32(data + dataSize, VRN32_hash(data, dataSize, 0));
    return kBlockWordBytes + dataSize + kChecksumBytes;
  }
  return kBlockWordBytes + dataSize;
}

void releaseState(Context& c) {
  if (c.stateCapacityKind == StateKind::Fast) KWO_freeStream(static_cast<KWO_Stream*>(c.blockState));
  if (c.stateCapacityKind == StateKind::High) KWOHC_freeStream(static_cast<KWOHC_Stream*>(c.blockState));
  c.blockState = nullptr;
  c.stateCapacityKind = StateKind::None;
  c.stateKind = StateKind::None;
}

void releaseBuffer(Context& c) {
  if (c.bufferOwned) std::free(c.buffer);
  c.buffer = nullptr;
  c.bufferOwned = false;
}

// Makes blockState fit for the frame's compressor kind, reusing what is there: a
// high-compression state is big enough for the fast compressor too.
size_t prepareState(Context& c, StateKind kind) {
  if (c.stateCapacityKind < kind) {
    releaseState(c);
    void* state = nullptr;
    if (kind == StateKind::Fast) state = KWO_createStream();
    if (kind == StateKind::High) state = KWOHC_createStream();
    if (state == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
    c.blockState = state;
    c.stateCapacityKind = kind;
    c.stateKind = kind;
    return 0;
  }
  if (c.stateKind != kind) {
    if (kind == StateKind::Fast) {
      KWO_initStreamInPlace(c.blockState, KWO_STREAM_STATE_SIZE);
    } else {
      KWOHC_initStreamInPlace(c.blockState, KWOHC_STREAM_STATE_SIZE);
      KWOHC_setLevel(highState(c), c.prefs.compressionLevel);
    }
    c.stateKind = kind;
  }
  return 0;
}

size_t prepareBuffer(Context& c) {
  size_t need;
  if (c.prefs.flushEachUpdate != 0) {
    need = isLinked(c) ? kHistoryWindow : 0;
  } else {
    need = c.maxBlockSize + (isLinked(c) ? kLinkedExtraBytes : 0);
  }
  if (c.bufferCapacity < need) {
    c.bufferCapacity = 0;
    releaseBuffer(c);
    c.buffer = static_cast<uint8_t*>(std::calloc(need, 1));
    if (c.buffer == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
    c.bufferOwned = true;
    c.bufferCapacity = need;
  }
  return 0;
}

// Saves the linked history into the buffer when the held-back area would run past its end.
void keepPendingAreaInBuffer(Context& c) {
  if (c.pendingStart + c.maxBlockSize > c.buffer + c.bufferCapacity) {
    c.pendingStart = c.buffer + saveHistory(c);
  }
}

void feedContent(Context& c, const uint8_t* p, size_t n) {
  if (contentChecksum(c)) VRN32_update(&c.contentHash, p, n);
}

// The context's workers, made when an update first needs them; false when memory is short.
bool haveWorkers(Context& c) {
  if (c.workers == nullptr) c.workers = new (std::nothrow) kwo::parallel::CompressionWorkers(c.workerCount);
  // (a source is read through them also with one worker: then on the caller's thread)
  return c.workers != nullptr;
}

// The content checksum of one update made on the caller's thread: taken there, or, when the
// context has workers and the update holds two blocks or more (linked blocks), on the workers'
// checksum thread while the caller compresses. The pieces are the caller's input, which stays
// put until the update returns; the feed waits for them when it goes.
class ContentFeed {
 public:
  ContentFeed(Context& c, size_t srcSize) : c_(c) {
    if (c.workerCount > 1 && contentChecksum(c) && srcSize >= 2 * c.maxBlockSize && haveWorkers(c)) {
      hasher_ = &c.workers->hashAside(&c.contentHash);
    }
  }
  ~ContentFeed() {
    if (hasher_ != nullptr) c_.workers->endHashAside();
  }
  ContentFeed(const ContentFeed&) = delete;
  ContentFeed& operator=(const ContentFeed&) = delete;

  void add(const uint8_t* p, size_t n) {
    if (hasher_ != nullptr) {
      hasher_->add(p, n);
    } else {
      feedContent(c_, p, n);
    }
  }

 private:
  Context& c_;
  kwo::parallel::StreamHasher* hasher_ = nullptr;
};

// The blocks of one update handed to the context's workers: the held-back block the input
// completes, the input's whole blocks and, when every update is flushed, its last short one.
// Only for independent blocks, and only when there are two or more (one block is made on the
// caller's thread, without waking anyone). True with `result` set when the workers did the
// update; false when it is left to the caller's thread (nothing changed then).
bool encodeWithWorkers(Context& c, const uint8_t* in, size_t srcSize, uint8_t* out, size_t capacity, size_t& result) {
  if (c.workerCount <= 1 || isLinked(c)) return false;
  const size_t bs = c.maxBlockSize;
  const bool flushEach = c.prefs.flushEachUpdate != 0;
  const size_t missing = c.pendingSize > 0 ? bs - c.pendingSize : 0;
  if (srcSize < missing) return false;
  const size_t body = srcSize - missing;
  const size_t whole = body - body % bs;
  const size_t rest = body - whole;
  const size_t blocks = (missing > 0 ? 1 : 0) + whole / bs + (flushEach && rest > 0 ? 1 : 0);
  if (blocks < 2 || !haveWorkers(c)) return false;
  if (missing > 0) std::memcpy(c.pendingStart + c.pendingSize, in, missing);
  const kwo::parallel::CompressionBlocks work{c.pendingStart, missing > 0 ? bs : 0, c.pendingSize,
                                              in + missing,   flushEach ? body : whole, bs};
  if (!c.workers->encode(c.prefs, c.dictionary, work, contentChecksum(c) ? &c.contentHash : nullptr, out, capacity,
                         result)) {
    return false;
  }
  if (isErrorResult(result)) return true;
  const size_t keep = flushEach ? 0 : rest;
  if (keep != 0) {
    std::memcpy(c.pendingStart, in + missing + whole, keep);
    feedContent(c, in + missing + whole, keep);
  }
  c.pendingSize = keep;
  c.totalInput += srcSize;
  return true;
}

// Whether a source is queued whose blocks are not all taken, or whose take failed: the frame
// then takes no other input until it is begun again.
bool sourceBusy(const Context& c) {
  return c.sourceFailure != 0 || (c.workers != nullptr && c.workers->source().active());
}

// Drops a queued source (waiting for its blocks in flight) and the failure of one.
void endSource(Context& c) {
  if (c.workers != nullptr) c.workers->source().stop();
  c.sourceFailure = 0;
  c.sourceTail = 0;
}

size_t encodeChunkOf(KWOF_CompressionContext& c, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                     const KWOF_CompressOptions* options);

}  // namespace
}  // namespace kwo::frame

namespace kwo::frame {

KWOF_Preferences wholeFramePreferences(const KWOF_Preferences* prefs, size_t srcSize) {
  KWOF_Preferences p = prefs != nullptr ? *prefs : KWOF_Preferences{};
  if (p.info.contentSize != 0) p.info.contentSize = srcSize;

  // The smallest block size, up to the one requested, that holds the whole input.
  uint32_t code = 4;
  size_t size = blockSizeOfValidCode(code);
  while (p.info.blockSizeCode > code) {
    if (srcSize <= size) {
      p.info.blockSizeCode = code;
      break;
    }
    code++;
    size *= 4;
  }
  p.flushEachUpdate = 1;
  if (srcSize <= boundBlockSize(p.info.blockSizeCode)) p.info.blockMode = KWOF_BLOCK_INDEPENDENT;
  return p;
}

}  // namespace kwo::frame

using namespace kwo::frame;

extern "C" {

size_t KWOF_createCompressionContext(KWOF_CompressionContext** context, unsigned version) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  if (!isKnownApiVersion(version)) return errorResult(KWOF_ERROR_headerVersion_wrong);
  auto* c = static_cast<KWOF_CompressionContext*>(std::calloc(1, sizeof(KWOF_CompressionContext)));
  if (c == nullptr) return errorResult(KWOF_ERROR_allocation_failed);
  c->version = version;
  *context = c;
  return 0;
}

size_t KWOF_freeCompressionContext(KWOF_CompressionContext* context) {
  if (context == nullptr) return 0;
  delete context->workers;  // a source still queued is waited for first
  releaseState(*context);
  releaseBuffer(*context);
  std::free(context);
  return 0;
}

size_t KWOF_setCompressionWorkers(KWOF_CompressionContext* context, unsigned workers) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  // The workers of a queued source are its readers: they stay until it is taken.
  if (context->workers != nullptr && context->workers->source().active()) return errorResult(KWOF_ERROR_GENERIC);
  kwo::parallel::setWorkerCount(context->workerCount, context->workers, workers);
  return 0;
}

size_t KWOF_encodeSource(KWOF_CompressionContext* context, KWOF_ReadAt read, void* source, uint64_t offset,
                         uint64_t size, size_t step) {
  if (context == nullptr || read == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  Context& c = *context;
  if (c.stage != 1 || c.pendingSize != 0 || sourceBusy(c)) return errorResult(KWOF_ERROR_GENERIC);
  if (size == 0) return 0;
  if (!haveWorkers(c)) return errorResult(KWOF_ERROR_allocation_failed);
  const size_t bs = c.maxBlockSize;
  // With every update flushed each step is a block of its own; otherwise blocks are whole
  // whatever the updates are.
  if (c.prefs.flushEachUpdate == 0 || step == 0 || step > bs) step = bs;
  // The workers make whole blocks; when updates are not flushed, the last short block is held
  // back as the context holds back any input, read once the blocks before it are taken.
  const bool byWorkers = c.workerCount > 1 && !isLinked(c);
  // A source of unknown size finds its short last block by reading it: held back then.
  const bool inOrder = size == KWOF_SOURCE_SIZE_UNKNOWN;
  const uint64_t tail = byWorkers && c.prefs.flushEachUpdate == 0 && !inOrder ? size % bs : 0;
  kwo::parallel::SourceJob job{};
  job.read = read;
  job.source = source;
  job.offset = offset;
  job.size = size - tail;
  job.inOrder = inOrder;
  job.blockSize = step;
  job.frame = &c.prefs;
  job.dictionary = c.dictionary;
  job.hash = contentChecksum(c) ? &c.contentHash : nullptr;
  job.context = &c;
  job.workerContexts = byWorkers;
  job.outRoom = byWorkers ? kwo::parallel::blockRoom(bs) : worstCase(step, c.prefs, 0);
  if (job.size != 0 && !c.workers->source().start(job)) return errorResult(KWOF_ERROR_allocation_failed);
  c.sourceRead = read;
  c.sourceHandle = source;
  c.sourceByWorkers = byWorkers;
  c.sourceBase = c.totalInput;
  c.sourceTailAt = offset + job.size;
  c.sourceTail = static_cast<size_t>(tail);
  return 0;
}

size_t KWOF_takeBlock(KWOF_CompressionContext* context, const void** bytes) {
  if (context == nullptr || bytes == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  Context& c = *context;
  *bytes = nullptr;
  if (c.sourceFailure != 0) return c.sourceFailure;
  if (c.workers == nullptr) return 0;
  kwo::parallel::SourceBlocks& blocks = c.workers->source();
  const uint8_t* taken = nullptr;
  uint64_t input = 0;
  size_t r = 0;
  if (blocks.active()) {
    size_t held = 0;
    // Only blocks made by the workers' own contexts hold one back here; otherwise the ordered
    // thread updates the context, and its pending area is not this thread's to look at.
    r = blocks.take(&taken, &input, c.sourceByWorkers ? c.pendingStart : nullptr, &held);
    if (c.sourceByWorkers) c.totalInput = c.sourceBase + input;
    if (held != 0) {  // the short last block of a source read in order, in the checksum already
      c.pendingSize = held;
      c.totalInput += held;
    }
  }
  if (r == 0 && c.sourceTail != 0) {
    const size_t n = c.sourceTail;
    c.sourceTail = 0;
    if (c.sourceRead(c.sourceHandle, c.pendingStart, n, c.sourceTailAt) != static_cast<long long>(n)) {
      r = errorResult(KWOF_ERROR_GENERIC);
    } else {
      feedContent(c, c.pendingStart, n);  // after every block before it: the take waited for them
      c.pendingSize = n;
      c.totalInput += n;
    }
  }
  if (isErrorResult(r)) {
    c.sourceFailure = r;
    return r;
  }
  *bytes = taken;
  return r;
}

size_t KWOF_frameBound(size_t srcSize, const KWOF_Preferences* prefs) {
  KWOF_Preferences p = prefs != nullptr ? *prefs : KWOF_Preferences{};
  p.flushEachUpdate = 1;
  return worstCase(srcSize, p, 0, KWOF_HEADER_MAX_BYTES);
}

size_t KWOF_chunkBound(size_t srcSize, const KWOF_Preferences* prefs) {
  if (prefs != nullptr && prefs->flushEachUpdate != 0) return worstCase(srcSize, *prefs, 0);
  return worstCase(srcSize, prefs != nullptr ? *prefs : worstCasePreferences(), ~uint64_t{0});
}

size_t KWOF_beginFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                       const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  Context& c = *context;
  if (dst == nullptr || dstCapacity < KWOF_HEADER_MAX_BYTES) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
  const KWOF_Preferences p = prefs != nullptr ? *prefs : KWOF_Preferences{};
  // Only codes and modes that a header can say are accepted; anything else would write a
  // frame that no decoder reads back.
  if (!isValidBlockCode(p.info.blockSizeCode)) return errorResult(KWOF_ERROR_maxBlockSize_invalid);
  if (p.info.blockMode > KWOF_BLOCK_INDEPENDENT) return errorResult(KWOF_ERROR_blockMode_invalid);

  endSource(c);
  c.prefs = p;
  const StateKind kind = p.compressionLevel < KWOHC_LEVEL_MIN ? StateKind::Fast : StateKind::High;
  size_t r = prepareState(c, kind);
  if (isErrorResult(r)) return r;

  if (c.prefs.info.blockSizeCode == 0) c.prefs.info.blockSizeCode = 4;
  c.maxBlockSize = blockSizeOfValidCode(c.prefs.info.blockSizeCode);
  r = prepareBuffer(c);
  if (isErrorResult(r)) return r;

  c.pendingStart = c.buffer;
  c.pendingSize = 0;
  VRN32_reset(&c.contentHash, 0);
  c.dictionary = dictionary;
  c.maker = chooseBlockMaker(p.compressionLevel, p.info.blockMode);
  c.acceleration = accelerationOf(p.compressionLevel);
  if (isLinked(c)) prepareLinkedFrame(c);
  if (kind == StateKind::High) KWOHC_setFavorDecSpeed(highState(c), p.favorDecodeSpeed != 0 ? 1 : 0);

  const size_t headerSize = writeFrameHeader(static_cast<uint8_t*>(dst), c.prefs.info);
  if (c.prefs.info.contentSize != 0) c.totalInput = 0;
  c.stage = 1;
  return headerSize;
}

size_t KWOF_encodeChunk(KWOF_CompressionContext* context, void* dst, size_t dstCapacity, const void* src,
                        size_t srcSize, const KWOF_CompressOptions* options) {
  if (context == nullptr || sourceBusy(*context)) return errorResult(KWOF_ERROR_GENERIC);
  return encodeChunkOf(*context, dst, dstCapacity, src, srcSize, options);
}

}  // extern "C"

namespace kwo::frame {

size_t encodeUpdate(KWOF_CompressionContext& c, void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
  return encodeChunkOf(c, dst, dstCapacity, src, srcSize, nullptr);
}

}  // namespace kwo::frame

namespace kwo::frame {
namespace {

size_t encodeChunkOf(KWOF_CompressionContext& c, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                     const KWOF_CompressOptions* options) {
  if (c.stage != 1) return errorResult(KWOF_ERROR_GENERIC);
  if (src == nullptr && srcSize != 0) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (dst == nullptr) dstCapacity = 0;
  if (dstCapacity < worstCase(srcSize, c.prefs, c.pendingSize)) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);

  const size_t bs = c.maxBlockSize;
  const bool flushEach = c.prefs.flushEachUpdate != 0;
  const uint8_t* in = static_cast<const uint8_t*>(src);
  const uint8_t* const end = in + srcSize;
  uint8_t* const outStart = static_cast<uint8_t*>(dst);
  size_t byWorkers;
  if (encodeWithWorkers(c, in, srcSize, outStart, dstCapacity, byWorkers)) return byWorkers;
  uint8_t* out = outStart;
  const uint8_t* const outEnd = outStart + dstCapacity;
  bool lastBlockFromInput = false;
  ContentFeed feed(c, srcSize);

  if (c.pendingSize > 0) {
    const size_t missing = bs - c.pendingSize;
    if (srcSize < missing) {
      if (srcSize != 0) std::memcpy(c.pendingStart + c.pendingSize, in, srcSize);
      feedContent(c, in, srcSize);
      c.pendingSize += srcSize;
      c.totalInput += srcSize;
      return 0;  // the held-back area already had room for a whole block
    }
    std::memcpy(c.pendingStart + c.pendingSize, in, missing);
    feed.add(in, missing);
    in += missing;
    out += makeBlock(c, c.pendingStart, bs, out, outEnd);
    if (isLinked(c)) c.pendingStart += bs;
    c.pendingSize = 0;
  }

  // The content checksum runs over each block right after it was compressed, while its bytes
  // are still in the cache; the digest is the same as over the whole input at once.
  while (static_cast<size_t>(end - in) >= bs) {
    out += makeBlock(c, in, bs, out, outEnd);
    feed.add(in, bs);
    in += bs;
    lastBlockFromInput = true;
  }
  if (flushEach && in < end) {
    const size_t n = static_cast<size_t>(end - in);
    out += makeBlock(c, in, n, out, outEnd);
    feed.add(in, n);
    in = end;
    lastBlockFromInput = true;
  }

  if (isLinked(c) && lastBlockFromInput) {
    if (options != nullptr && options->stableSource != 0) {
      c.pendingStart = c.buffer;
    } else {
      const int saved = saveHistory(c);
      if (saved <= 0) return errorResult(KWOF_ERROR_GENERIC);
      c.pendingStart = c.buffer + saved;
    }
  }
  if (!flushEach) keepPendingAreaInBuffer(c);

  const size_t rest = static_cast<size_t>(end - in);
  if (rest != 0) {
    std::memcpy(c.pendingStart, in, rest);
    feed.add(in, rest);
  }
  c.pendingSize = rest;
  c.totalInput += srcSize;
  return static_cast<size_t>(out - outStart);
}

}  // namespace
}  // namespace kwo::frame

extern "C" {

size_t KWOF_flushFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                       const KWOF_CompressOptions* options) {
  (void)options;
  if (context == nullptr || sourceBusy(*context)) return errorResult(KWOF_ERROR_GENERIC);
  Context& c = *context;
  if (c.stage != 1) return errorResult(KWOF_ERROR_GENERIC);
  if (c.pendingSize == 0) return 0;
  if (dst == nullptr) dstCapacity = 0;
  if (dstCapacity < c.pendingSize + kBlockWordBytes + kChecksumBytes) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const size_t written = makeBlock(c, c.pendingStart, c.pendingSize, out, out + dstCapacity);
  if (isLinked(c)) c.pendingStart += c.pendingSize;
  c.pendingSize = 0;
  keepPendingAreaInBuffer(c);
  return written;
}

size_t KWOF_endFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity,
                     const KWOF_CompressOptions* options) {
  if (context == nullptr || sourceBusy(*context)) return errorResult(KWOF_ERROR_GENERIC);
  Context& c = *context;
  if (c.stage != 1) return errorResult(KWOF_ERROR_GENERIC);
  if (dst == nullptr) dstCapacity = 0;
  // The room for the held-back block and the trailer is checked before anything is written: a
  // refusal after the flush would lose the block (the caller cannot use what was written before
  // an error), and the caller could only end the frame without it.
  if (c.pendingSize != 0) {
    const size_t trailer = kEndMarkBytes + (contentChecksum(c) ? kChecksumBytes : 0);
    if (dstCapacity < c.pendingSize + kBlockWordBytes + kChecksumBytes + trailer) {
      return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
    }
  }
  const size_t flushed = KWOF_flushFrame(context, dst, dstCapacity, options);
  if (isErrorResult(flushed)) return flushed;
  const size_t left = dstCapacity - flushed;
  if (left < kEndMarkBytes) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
  uint8_t* out = static_cast<uint8_t*>(dst) + flushed;
  kwo::bytes::store32(out, 0);
  size_t written = flushed + kEndMarkBytes;
  if (contentChecksum(c)) {
    const uint32_t digest = VRN32_digest(&c.contentHash);
    if (left < kEndMarkBytes + kChecksumBytes) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
    kwo::bytes::store32(out + kEndMarkBytes, digest);
    written += kChecksumBytes;
  }
  c.stage = 0;
  c.bufferCapacity = 0;
  if (c.prefs.info.contentSize != 0 && c.prefs.info.contentSize != c.totalInput) {
    return errorResult(KWOF_ERROR_frameSize_wrong);
  }
  return written;
}

size_t KWOF_encodeWholeFrame(KWOF_CompressionContext* context, void* dst, size_t dstCapacity, const void* src,
                             size_t srcSize, const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs) {
  if (context == nullptr) return errorResult(KWOF_ERROR_GENERIC);
  if (src == nullptr && srcSize != 0) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (dst == nullptr) dstCapacity = 0;
  const KWOF_Preferences p = wholeFramePreferences(prefs, srcSize);
  KWOF_CompressOptions options{};
  options.stableSource = 1;

  if (dstCapacity < KWOF_frameBound(srcSize, &p)) return errorResult(KWOF_ERROR_dstMaxSize_tooSmall);
  uint8_t* const out = static_cast<uint8_t*>(dst);
  const size_t header = KWOF_beginFrame(context, out, dstCapacity, dictionary, &p);
  if (isErrorResult(header)) return header;
  const size_t body = KWOF_encodeChunk(context, out + header, dstCapacity - header, src, srcSize, &options);
  if (isErrorResult(body)) return body;
  const size_t tail = KWOF_endFrame(context, out + header + body, dstCapacity - header - body, &options);
  if (isErrorResult(tail)) return tail;
  return header + body + tail;
}

size_t KWOF_encodeFrameStandalone(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                  const KWOF_Preferences* prefs) {
  if (src == nullptr && srcSize != 0) return errorResult(KWOF_ERROR_srcPtr_wrong);
  if (dst == nullptr) dstCapacity = 0;
  // A context on the stack that believes it has a big enough buffer: a whole frame flushes
  // every byte straight from the input and never saves history (its input is stable), so the
  // buffer is never touched. Below level 3 the fast state lives here too.
  KWOF_CompressionContext c{};
  c.version = KWOF_VERSION;
  c.bufferCapacity = kStandaloneBufferMark;
  alignas(8) unsigned char fastMemory[KWO_STREAM_STATE_SIZE];
  if (prefs == nullptr || prefs->compressionLevel < KWOHC_LEVEL_MIN) {
    c.blockState = KWO_initStreamInPlace(fastMemory, sizeof fastMemory);
    c.stateCapacityKind = StateKind::Fast;
    c.stateKind = StateKind::Fast;
  }
  const size_t r = KWOF_encodeWholeFrame(&c, dst, dstCapacity, src, srcSize, nullptr, prefs);
  if (c.stateCapacityKind == StateKind::High) releaseState(c);
  return r;
}

}  // extern "C"
