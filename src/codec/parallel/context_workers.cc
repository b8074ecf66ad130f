// context_workers.cc - blocks of a context's call handed to the workers and taken back in order.
//
// Compression: each block is made by a worker's own one-block context (frame_blocks.h) into a
// slot's buffer and copied to the caller's output in stream order; the input is read where the
// caller has it. The content checksum runs over the input on the ordered thread meanwhile.
//
// Decoding: block i is decoded straight into the caller's output at i block sizes from the
// start, the place it has when every block before it is whole, which is what a frame nearly
// always holds. When a block before it came out shorter, its bytes are moved down once it is
// its turn; the blocks still being decoded lie beyond it, so the move never meets them. No
// block is copied otherwise. Failures are taken in stream order: with a whole block of room for
// every block, the frame decoder reports a block that does not decode as ERROR_GENERIC and one
// whose checksum is wrong as ERROR_blockChecksum_invalid, and so does this.
#include "codec/parallel/context_workers.h"

#include <cstring>

#include "codec/bytes.h"
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"

namespace kwo::parallel {
namespace {

using frame::errorResult;
using frame::isErrorResult;

constexpr unsigned kSlotsPerWorker = 2;

unsigned clampBlocks(size_t blocks) { return blocks > 0xFFFFu ? 0xFFFFu : static_cast<unsigned>(blocks); }

}  // namespace

CompressionWorkers::CompressionWorkers(unsigned workers)
    : engine_(workers), encoders_(workers > 1 ? workers : 1, KWOF_Preferences{}, nullptr), source_(engine_, encoders_) {}

bool CompressionWorkers::encode(const KWOF_Preferences& frame, const KWOF_Dictionary* dictionary,
                                const CompressionBlocks& b, VRN32_State* hash, uint8_t* dst, size_t capacity,
                                size_t& result) {
  const size_t bodyBlocks = b.bodySize / b.blockSize + (b.bodySize % b.blockSize != 0);
  WorkerPool& pool = engine_.workerPool(clampBlocks(bodyBlocks + (b.headSize != 0)));
  BlockScheduler& scheduler = engine_.scheduler();
  scheduler.bind(pool, &encodeSlot, &encoders_);
  encoders_.setFrame(frame, dictionary);
  if (scheduler.allocateUpTo(kSlotsPerWorker * pool.width(), 0, blockRoom(b.blockSize)) == 0) return false;
  const EngineUse use(engine_);  // however this call ends, nothing of it is in flight after it
  StreamHasher& hasher = engine_.hasher(hash, true);

  uint8_t* out = dst;
  const uint8_t* const outEnd = dst + capacity;
  size_t error = 0;
  auto collect = [&]() {
    BlockSlot* s = scheduler.oldest();
    if (error == 0) {
      if (isErrorResult(s->result)) {
        error = s->result;
      } else if (s->outSize > static_cast<size_t>(outEnd - out)) {
        error = errorResult(KWOF_ERROR_dstMaxSize_tooSmall);  // the caller's bound rules this out
      } else {
        std::memcpy(out, s->outBuffer, s->outSize);
        out += s->outSize;
      }
    }
    scheduler.retire();
  };
  auto submit = [&](const uint8_t* p, size_t n) {
    BlockSlot* slot;
    while ((slot = scheduler.vacant()) == nullptr) collect();
    slot->in = p;
    slot->inSize = n;
    slot->result = 0;
    slot->outSize = 0;
    scheduler.submit(slot);
  };

  if (b.headSize != 0) {
    submit(b.head, b.headSize);
    hasher.add(b.head + b.headHashFrom, b.headSize - b.headHashFrom);
  }
  for (size_t done = 0; done < b.bodySize && error == 0;) {
    const size_t n = b.bodySize - done < b.blockSize ? b.bodySize - done : b.blockSize;
    submit(b.body + done, n);
    hasher.add(b.body + done, n);
    done += n;
  }
  while (scheduler.inFlight() != 0) collect();
  hasher.waitAll();
  result = error != 0 ? error : static_cast<size_t>(out - dst);
  return true;
}

namespace {

struct PlacedDecoding {
  uint8_t* dst;
  size_t blockSize;
  bool checksummed;
  const uint8_t* dictionary;
  size_t dictionarySize;
};

// The slot's block, decoded at dst + slot.position (a whole block of room there).
void decodePlaced(void* shared, unsigned thread, BlockSlot& slot) {
  (void)thread;
  const PlacedDecoding& d = *static_cast<const PlacedDecoding*>(shared);
  const DecodedBlock b = decodeFrameBlock(slot.word, slot.in, d.checksummed, d.dst + slot.position, d.blockSize,
                                          d.dictionary, d.dictionarySize);
  slot.outSize = b.size;
  slot.result = 0;
  if (b.corrupt) slot.result = errorResult(KWOF_ERROR_GENERIC);
  if (b.badChecksum) slot.result = errorResult(KWOF_ERROR_blockChecksum_invalid);
}

}  // namespace

bool DecompressionWorkers::decode(const DecodingBlocks& b, VRN32_State* hash, uint8_t* dst, DecodedBlocks& out) {
  PlacedDecoding placed{dst, b.blockSize, b.checksummed, b.dictionary, b.dictionarySize};
  WorkerPool& pool = engine_.workerPool(b.count);
  BlockScheduler& scheduler = engine_.scheduler();
  scheduler.bind(pool, &decodePlaced, &placed);
  if (scheduler.allocateUpTo(kSlotsPerWorker * pool.width(), 0, 0) == 0) return false;
  const EngineUse use(engine_);
  StreamHasher& hasher = engine_.hasher(hash, true);
  const size_t checksumBytes = b.checksummed ? frame::kChecksumBytes : 0;

  out = DecodedBlocks{};
  auto place = [&]() {
    BlockSlot* s = scheduler.oldest();
    if (out.error == 0) {
      if (isErrorResult(s->result)) {
        out.error = s->result;
        out.failedStored = (s->word & KWOF_STORED_BLOCK_BIT) != 0;
      } else {
        if (s->position != out.written) std::memmove(dst + out.written, dst + s->position, s->outSize);
        hasher.add(dst + out.written, s->outSize);
        out.written += s->outSize;
        out.consumed += frame::kBlockWordBytes + s->inSize + checksumBytes;
      }
    }
    scheduler.retire();
  };

  const uint8_t* p = b.src;
  for (unsigned i = 0; i < b.count && out.error == 0; ++i) {
    BlockSlot* slot;
    while ((slot = scheduler.vacant()) == nullptr) place();
    if (out.error != 0) break;
    const uint32_t word = bytes::load32(p);
    const size_t n = word & ~KWOF_STORED_BLOCK_BIT;
    slot->word = word;
    slot->in = p + frame::kBlockWordBytes;
    slot->inSize = n;
    slot->position = static_cast<uint64_t>(i) * b.blockSize;
    scheduler.submit(slot);
    p += frame::kBlockWordBytes + n + checksumBytes;
  }
  while (scheduler.inFlight() != 0) place();
  hasher.waitAll();
  return true;
}

}  // namespace kwo::parallel
