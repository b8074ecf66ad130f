// legacy_writer.cc - the legacy container written from a source read in order, its blocks made
// by the workers.
//
// The caller's thread reads each 8 MB block into a vacant slot and hands it out; the workers
// compress the slots with the one-shot compressors, which carry nothing from block to block, into
// room for the worst case plus the size word in front, so every block leaves in one piece; the
// caller takes them back in stream order. So reading overlaps the work and the writes of the
// blocks before, exactly as the pipeline of the tool did. With one worker the engine has no
// thread, a block is made as it is handed out, and one slot is all the writer uses.
//
// With room for the worst case neither compressor can run out of room, so a result of 0 means
// only one thing: the high-compression compressor could not get its working memory. A block of
// size 0 would be read back as garbage (it is no valid block), so it is never handed back; the
// stream ends there with the failure.
#include "kwo/kwo_legacy.h"

#include <new>

#include "codec/bytes.h"
#include "codec/frame/results.h"
#include "codec/parallel/allocation.h"
#include "codec/parallel/engine.h"
#include "kwo/kwo_hc.h"

namespace {

using kwo::parallel::BlockSlot;

// Blocks in flight beyond one per worker: one being read, one being taken.
constexpr unsigned kSpareSlots = 2;
constexpr size_t kRoom = static_cast<size_t>(KWOL_MAX_BLOCK) + KWOL_WORD_BYTES;

void makeBlock(void* writer, unsigned thread, BlockSlot& slot);

}  // namespace

struct KWOL_Writer {
  KWOL_Writer(int compressionLevel, unsigned workers) : level(compressionLevel), engine(workers) {}
  ~KWOL_Writer() {
    stop();
    kwo::parallel::releaseBytes(firstIn);
    kwo::parallel::releaseBytes(firstOut);
  }
  KWOL_Writer(const KWOL_Writer&) = delete;
  KWOL_Writer& operator=(const KWOL_Writer&) = delete;

  enum class Phase { Idle, First, Single, Slots };

  // The engine's slots for this stream, `wanted` of them or fewer; false with none.
  bool bindSlots(kwo::parallel::WorkerPool& pool, unsigned wanted) {
    kwo::parallel::BlockScheduler& scheduler = engine.scheduler();
    scheduler.bind(pool, &makeBlock, this);
    // One worker's one slot is faulted in as it is used, as any buffer of the caller's.
    scheduler.useLargePages(engine.workers() > 1);
    return scheduler.allocateUpTo(wanted, KWOL_BLOCK_BYTES, kRoom) != 0;
  }

  // The first take of a stream: with workers, its first block is read into the writer's own
  // buffer, and only a whole one (more may follow) wakes them; a shorter one is made here.
  size_t startStream(const void** bytes);

  // Reads and hands out blocks while slots are vacant and the source lasts.
  void handOut() {
    kwo::parallel::BlockScheduler& scheduler = engine.scheduler();
    while (!ended) {
      BlockSlot* slot = scheduler.vacant();
      if (slot == nullptr) return;
      const long long got = read(source, slot->inBuffer, KWOL_BLOCK_BYTES);
      if (got <= 0) {
        ended = true;
        return;
      }
      if (got < KWOL_BLOCK_BYTES) ended = true;
      slot->in = slot->inBuffer;
      slot->inSize = static_cast<size_t>(got);
      scheduler.submit(slot);
    }
  }

  void stop() {
    if (phase == Phase::Slots) engine.scheduler().drain();
    holding = false;
    phase = Phase::Idle;
  }

  int level;
  kwo::parallel::Engine engine;
  KWOL_Read read = nullptr;
  void* source = nullptr;
  Phase phase = Phase::Idle;
  bool holding = false;  // the oldest slot was handed back and is retired next time
  bool ended = false;    // the source gave its last byte
  uint8_t* firstIn = nullptr;
  uint8_t* firstOut = nullptr;
};

namespace {

void makeBlock(void* writer, unsigned thread, BlockSlot& slot) {
  (void)thread;
  const KWOL_Writer& w = *static_cast<const KWOL_Writer*>(writer);
  const char* in = reinterpret_cast<const char*>(slot.in);
  char* out = reinterpret_cast<char*>(slot.outBuffer) + KWOL_WORD_BYTES;
  const int size = static_cast<int>(slot.inSize);
  const int bound = static_cast<int>(KWOL_MAX_BLOCK);
  const int made = w.level < KWOHC_LEVEL_MIN ? KWO_encodeFast(in, out, size, bound, 1)
                                             : KWOHC_encode(in, out, size, bound, w.level);
  slot.result = 0;
  slot.outSize = 0;
  if (made <= 0) {
    slot.result = kwo::frame::errorResult(KWOF_ERROR_GENERIC);
    return;
  }
  kwo::bytes::store32(slot.outBuffer, static_cast<uint32_t>(made));
  slot.outSize = static_cast<size_t>(made) + KWOL_WORD_BYTES;
}

}  // namespace

size_t KWOL_Writer::startStream(const void** bytes) {
  const size_t noMemory = kwo::frame::errorResult(KWOF_ERROR_allocation_failed);
  if (engine.workers() <= 1) {
    phase = Phase::Slots;
    if (!bindSlots(engine.workerPool(1), 1)) {
      phase = Phase::Idle;
      return noMemory;
    }
    return KWOL_takeBlock(this, bytes);
  }
  // Both before the read, on ordinary pages: the one allocation a short stream makes after
  // them is the high-compression compressor's own state.
  if (firstIn == nullptr) firstIn = static_cast<uint8_t*>(kwo::parallel::allocateBytes(KWOL_BLOCK_BYTES, false));
  if (firstOut == nullptr) firstOut = static_cast<uint8_t*>(kwo::parallel::allocateBytes(kRoom, false));
  if (firstIn == nullptr || firstOut == nullptr) {
    phase = Phase::Idle;
    return noMemory;
  }
  const long long got = read(source, firstIn, KWOL_BLOCK_BYTES);
  if (got <= 0) {
    phase = Phase::Idle;
    return 0;
  }
  BlockSlot first;
  first.in = firstIn;
  first.inSize = static_cast<size_t>(got);
  if (got < KWOL_BLOCK_BYTES) {
    ended = true;
    phase = Phase::Single;
    first.outBuffer = firstOut;
    first.outCapacity = kRoom;
    makeBlock(this, 0, first);
    if (first.result != 0) return first.result;
    *bytes = firstOut;
    return first.outSize;
  }
  kwo::parallel::WorkerPool& pool = engine.workerPool(~0u);
  phase = Phase::Slots;
  if (!bindSlots(pool, pool.width() + kSpareSlots)) {
    phase = Phase::Idle;
    return noMemory;
  }
  BlockSlot* slot = engine.scheduler().vacant();
  slot->in = firstIn;  // stays unchanged until the stream is over
  slot->inSize = first.inSize;
  engine.scheduler().submit(slot);
  return KWOL_takeBlock(this, bytes);
}

extern "C" {

KWOL_Writer* KWOL_createWriter(int level, unsigned workers) { return new (std::nothrow) KWOL_Writer(level, workers); }

void KWOL_freeWriter(KWOL_Writer* writer) { delete writer; }

size_t KWOL_beginStream(KWOL_Writer* writer, void* dst, size_t dstCapacity, KWOL_Read read, void* source) {
  if (writer == nullptr || read == nullptr || dst == nullptr || dstCapacity < KWOL_WORD_BYTES) return 0;
  writer->stop();
  writer->read = read;
  writer->source = source;
  writer->ended = false;
  writer->phase = KWOL_Writer::Phase::First;
  kwo::bytes::store32(static_cast<uint8_t*>(dst), KWOL_MAGIC);
  return KWOL_WORD_BYTES;
}

size_t KWOL_takeBlock(KWOL_Writer* writer, const void** bytes) {
  if (bytes != nullptr) *bytes = nullptr;
  if (writer == nullptr || bytes == nullptr) return 0;
  KWOL_Writer& w = *writer;
  using Phase = KWOL_Writer::Phase;
  if (w.phase == Phase::First) return w.startStream(bytes);
  if (w.phase != Phase::Slots) {
    w.stop();  // Single: its one block was taken
    return 0;
  }
  kwo::parallel::BlockScheduler& scheduler = w.engine.scheduler();
  if (w.holding) {
    scheduler.retire();
    w.holding = false;
  }
  w.handOut();
  BlockSlot* slot = scheduler.oldest();
  if (slot == nullptr) {
    w.stop();
    return 0;
  }
  if (slot->result != 0) {
    const size_t failure = slot->result;
    w.stop();
    return failure;
  }
  w.holding = true;
  *bytes = slot->outBuffer;
  return slot->outSize;
}

int KWOL_readBlockWord(const void* word, uint32_t* size) {
  const uint32_t value = kwo::bytes::load32(static_cast<const uint8_t*>(word));
  if (size != nullptr) *size = value;
  return value <= KWOL_MAX_BLOCK ? 1 : 0;
}

}  // extern "C"
