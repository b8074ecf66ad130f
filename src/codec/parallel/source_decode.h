// source_decode.h - the rest of a frame that a decompression context reads itself.
//
// KWOF_decodeSource gives the context a reader and the place of the current frame's next block
// size word in the caller's source; KWOF_takeDecoded hands the decoded output back, piece by
// piece, in stream order. The context then decides who reads what, and when:
//
//   - independent blocks with worker threads: the caller's thread reads only the size words
//     (one small positioned read each); each worker reads its block's data and checksum at
//     their place into a buffer of its own and decodes it into its slot. Blocks stay in flight
//     across takes, so reading, decoding and the caller's writing overlap. A slot handed out
//     may be held by the caller (a writer on a thread of its own writes it where it lies) and
//     released later. The content checksum runs on the engine's checksum thread; in a test
//     (hash only) each worker decodes into a buffer of its own and hashes its block itself
//     once every block before it is hashed, so no output buffer per slot is filled at all;
//   - linked blocks, one worker, or no memory for a slot: the caller's thread reads in pieces
//     of at most 64 KB, as many bytes as the context's own decoder asks for next, and decodes
//     each piece with it into 64 KB of output, exactly as a program feeding the context would.
//
// What comes out, and where a damaged or cut frame stops, is that of the second way, always.
// The workers only ever hand out whole blocks that decoded and checked well, with nothing
// wrong after them; at the first block that is not such a block (it failed to decode or its
// checksum, it was cut, the size word after it is wrong, it is the last one and the content
// size does not match) the context takes up the frame from that block's size word with its own
// decoder, in the pieces above. Whatever that decoder hands out of the block before it fails
// (a stored block's bytes as they arrive, a block whose next size word fails in the same
// read), and which error it gives, is then the one-worker answer by construction. The end mark
// and the content checksum go through the same decoder, which checks them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>
#include <mutex>
#include <condition_variable>

#include "codec/parallel/engine.h"
#include "codec/parallel/frame_blocks.h"
#include "codec/parallel/allocation.h"
#include "codec/parallel/read_ahead.h"
#include "kwo/kwo_frame.h"
#include "kwo/vrn.h"

namespace kwo::parallel {

class SourceDecoder {
 public:
  SourceDecoder() = default;
  ~SourceDecoder() { stop(); }
  SourceDecoder(const SourceDecoder&) = delete;
  SourceDecoder& operator=(const SourceDecoder&) = delete;

  // Takes up the frame of `context` (standing at a block size word, its history set) from
  // `offset` in the source; `engine` null: one worker. false when the buffers cannot be had.
  // `readOn`: the source can only be read in order (each read at the offset the last one
  // ended).
  bool start(KWOF_DecompressionContext& context, Engine* engine, KWOF_ReadAt read, void* source, uint64_t offset,
             bool hashOnly, bool readOn);
  // A source is queued whose frame is not over (ended, cut or failed).
  bool active() const { return active_ && !ended_ && !sourceOver_ && error_ == 0; }

  // The next piece in stream order (waiting for it): 0 with *size its bytes (0: the source is
  // over) and *bytes at them (null in a hash-only run); or the first error in stream order;
  // or ERROR_dstMaxSize_tooSmall, which is not kept, when every slot waits for one the caller
  // holds (release one, then take again).
  size_t take(const void** bytes, size_t* size);
  // The piece just taken stays as it is until released (oldest first); false when it cannot.
  bool hold();
  bool release();
  // 0 and *end after the frame; or the bytes the frame still wanted where the source ended.
  size_t frameEnd(uint64_t* end) const;

  // Waits for everything in flight; nothing of the source is used after.
  void stop();

 private:
  // Engine memory of `capacity` bytes (ordinary pages), made when first needed.
  struct WorkerBuffer {
    uint8_t* bytes = nullptr;
    size_t capacity = 0;
    WorkerBuffer() = default;
    WorkerBuffer(const WorkerBuffer&) = delete;
    WorkerBuffer& operator=(const WorkerBuffer&) = delete;
    ~WorkerBuffer() { releaseBytes(bytes); }
  };
  static void readAndDecode(void* self, unsigned thread, BlockSlot& slot);
  static uint8_t* own(WorkerBuffer& b, size_t size);
  bool readWord(uint64_t at, uint32_t* word);
  bool startReadingOn(uint64_t offset);
  bool submitRead(BlockSlot* s);
  // Up to `size` bytes at `at` for the in-order decoder: the replayed ones first.
  long long pull(uint8_t* dst, size_t size, uint64_t at);
  void submitMore();
  size_t takeFromWorkers(const void** bytes, size_t* size);
  size_t takeInOrder(const void** bytes, size_t* size);
  // Taken up in order from `at`, the place of a size word `word`: read on, the bytes read
  // already from there on (the word, then the blocks read ahead from `block` on) come first.
  void toInOrder(uint64_t at, uint32_t word, uint64_t block);
  void replayFrom(uint32_t word, uint64_t block);
  // The in-order decoder's reads start at `at`.
  void readFrom(uint64_t at);
  size_t fail(size_t error);
  void retireDoneWith();

  KWOF_DecompressionContext* c_ = nullptr;
  Engine* engine_ = nullptr;
  KWOF_ReadAt read_ = nullptr;
  void* source_ = nullptr;
  bool hashOnly_ = false;
  bool readOn_ = false;
  // Read on: the blocks read by the side thread, and the bytes read already that the in-order
  // decoder takes before it reads on (the block it takes up and every one read after it).
  ReadAhead ahead_;
  bool aheadRunning_ = false;
  struct Span {
    const uint8_t* bytes;
    size_t size;
  };
  std::vector<Span> replay_;
  size_t replayNext_ = 0;      // the span the next byte is in
  size_t replayPos_ = 0;       // and its place there
  uint8_t replayWord_[KWOF_BLOCK_WORD_BYTES] = {};
  bool replayFailed_ = false;  // a read failed after the replayed bytes
  bool active_ = false;
  bool workers_ = false;      // the blocks go to the workers (else: in order, here)
  size_t error_ = 0;          // once failed, every take gives it
  // In order: the context's decoder fed from `in_`, output in `out_`.
  WorkerBuffer in_;
  WorkerBuffer out_;
  uint64_t readAt_ = 0;       // the next byte to read
  size_t inPos_ = 0;
  size_t inGot_ = 0;
  size_t hint_ = 0;
  bool outputFull_ = false;
  bool ended_ = false;        // the frame's end was decoded
  bool sourceOver_ = false;
  uint64_t end_ = 0;
  // Workers.
  BlockDecoding decoding_{};
  size_t checksumBytes_ = 0;
  unsigned threads_ = 0;
  uint64_t wordAt_ = 0;       // the size word of the next block to submit
  uint32_t word_ = 0;
  bool submitting_ = false;
  uint64_t sequence_ = 0;
  // The slots handed out, oldest first, all kept out of the ring (the scheduler's held slots),
  // since a slot can only be made vacant after every one before it: each is in use until the
  // next take (the last one taken), held by the caller, or done with.
  enum Use : uint8_t { kUntilNextTake, kHeldByCaller, kDoneWith };
  std::deque<uint8_t> handedOut_;
  unsigned callerHolds_ = 0;
  bool taken_ = false;        // the last slot handed out is in use until the next take
  bool heldLast_ = false;     // and the caller holds it
  StreamHasher* hasher_ = nullptr;
  std::unique_ptr<WorkerBuffer[]> inputs_;
  std::unique_ptr<WorkerBuffer[]> outputs_;
  unsigned buffers_ = 0;
  std::mutex orderMutex_;
  std::condition_variable orderTurn_;
  bool orderStopped_ = false; // hash only: a block was not hashed, nor is any after it
  uint64_t orderNext_ = 0;    // hash only: the block whose turn it is to be hashed
  VRN32_State* orderState_ = nullptr;
};

}  // namespace kwo::parallel
