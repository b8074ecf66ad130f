// source_decode.cc - how a decompression context reads and decodes the rest of a frame itself
// (source_decode.h has the how and why).
#include "codec/parallel/source_decode.h"

#include "codec/bytes.h"
#include "codec/frame/decompress_context.h"

#include <cstring>
#include <new>

namespace kwo::parallel {

namespace {

// The in-order decoder's reads and output pieces: what a program feeding the context in
// buffers of 64 KB gives it.
constexpr size_t kPiece = size_t{64} << 10;
constexpr size_t kWordBytes = KWOF_BLOCK_WORD_BYTES;
constexpr size_t kChecksumBytes = 4;
constexpr size_t kHistoryWindow = 65536;
// A worker decodes at several GB/s: beyond four of them the caller's writes limit a run, and
// every further slot is only fresh memory whose page faults cost more than the worker gains.
constexpr unsigned kWorkerLimit = 4;
// Two blocks in flight per worker when only hashing (decoding limits the run), one when the
// caller writes the output (its writes limit it, and more slots are only more fresh memory:
// 150 MB, -d -T0 to a file, 40 interleaved runs, 55 ms mean with one, 66 ms with two, both with
// slow outliers; to the null device 28.2 against 25.9 ms).
constexpr unsigned kSlotsPerWorkerHashing = 2;
constexpr unsigned kSlotsPerWorkerWriting = 1;

// What follows a block, as read when it was submitted.
enum Follower : uint32_t { kNextBlock, kEndMark, kTakeUpHere };

// A block whose data could not be read whole.
constexpr size_t kShortRead = ~static_cast<size_t>(0);

size_t errorOf(KWOF_ErrorCode code) { return static_cast<size_t>(0) - static_cast<size_t>(code); }

}  // namespace

uint8_t* SourceDecoder::own(WorkerBuffer& b, size_t size) {
  if (b.capacity < size) {
    releaseBytes(b.bytes);
    b.bytes = static_cast<uint8_t*>(allocateBytes(size, false));
    b.capacity = b.bytes != nullptr ? size : 0;
  }
  return b.bytes;
}

bool SourceDecoder::start(KWOF_DecompressionContext& context, Engine* engine, KWOF_ReadAt read, void* source,
                          uint64_t offset, bool hashOnly, bool readOn) {
  stop();
  if (own(in_, kPiece) == nullptr || own(out_, kPiece) == nullptr) return false;
  c_ = &context;
  engine_ = engine;
  read_ = read;
  source_ = source;
  hashOnly_ = hashOnly;
  readOn_ = readOn;
  error_ = 0;
  ended_ = false;
  sourceOver_ = false;
  readFrom(offset);
  taken_ = heldLast_ = false;
  active_ = true;
  workers_ = false;
  // Between blocks with nothing of the next size word gathered: as if the word were awaited.
  if (context.stage == KWOF_STAGE_collectBlockHeader && context.inFill == 0) context.stage = KWOF_STAGE_awaitBlockHeader;
  const bool independent = context.info.blockMode != KWOF_BLOCK_LINKED;
  if (engine == nullptr || engine->workers() <= 1 || !independent || context.stage != KWOF_STAGE_awaitBlockHeader)
    return true;

  const size_t blockSize = context.maxBlockSize;
  checksumBytes_ = context.info.blockChecksumFlag ? kChecksumBytes : 0;
  uint32_t word = 0;
  if (readOn) {
    // The first size word read here, and the first block after the slots are made; every block
    // after it by the side thread. From here on, whatever takes the frame up in order replays
    // the word.
    const long long got = read_(source_, replayWord_, kWordBytes, offset);
    if (got != static_cast<long long>(kWordBytes)) {
      replayFailed_ = got < 0 || got > static_cast<long long>(kWordBytes);
      if (!replayFailed_ && got > 0) replay_.push_back({replayWord_, static_cast<size_t>(got)});
      return true;
    }
    replay_.push_back({replayWord_, kWordBytes});
    word = bytes::load32(replayWord_);
    if (word == 0 || (word & ~KWOF_STORED_BLOCK_BIT) > blockSize) return true;
  }
  threads_ = engine->workers() < kWorkerLimit ? engine->workers() : kWorkerLimit;
  BlockScheduler& scheduler = engine->scheduler();
  scheduler.useLargePages(false);
  const unsigned perWorker = hashOnly ? kSlotsPerWorkerHashing : kSlotsPerWorkerWriting;
  if (scheduler.allocateUpTo(perWorker * threads_, blockSize + checksumBytes_, blockSize) == 0) return true;
  if (buffers_ < engine->workers()) {
    inputs_.reset(new (std::nothrow) WorkerBuffer[engine->workers()]);
    outputs_.reset(new (std::nothrow) WorkerBuffer[engine->workers()]);
    buffers_ = inputs_ != nullptr && outputs_ != nullptr ? engine->workers() : 0;
    if (buffers_ == 0) return true;
  }
  const uint8_t* history = context.history;
  size_t historySize = history != nullptr ? context.historySize : 0;
  if (historySize > kHistoryWindow) {
    history += historySize - kHistoryWindow;
    historySize = kHistoryWindow;
  }
  decoding_ = BlockDecoding{blockSize, checksumBytes_ != 0, history, historySize};
  uint32_t second = 0;
  if (readOn) {
    // A frame of one block (a few bytes from a pipe) is decoded in order from the bytes read,
    // with no thread started for it (100 runs of one byte from standard input: 83 against 66 ms
    // with them).
    if (!ahead_.prepare(blockSize, checksumBytes_, scheduler.slots())) return true;
    const bool more = ahead_.readFirst(read_, source_, offset + kWordBytes, word, &second);
    if (!more || engine->sidePool().threads() != 1) {
      replay_.clear();
      replayFrom(word, 0);
      return true;
    }
    replay_.clear();  // the workers read on
  } else if (!readWord(offset, &word) || word == 0 || (word & ~KWOF_STORED_BLOCK_BIT) > blockSize) {
    return true;
  }
  scheduler.bind(engine->workerPool(0), &readAndDecode, this);
  const bool checksum = context.info.contentChecksumFlag != 0;
  hasher_ = &engine->hasher(checksum && !hashOnly ? &context.contentHash : nullptr, true);
  orderState_ = checksum && hashOnly ? &context.contentHash : nullptr;
  orderNext_ = 0;
  orderStopped_ = false;
  sequence_ = 0;
  wordAt_ = offset;
  word_ = word;
  submitting_ = true;
  workers_ = true;
  if (readOn) {
    ahead_.start(engine->sidePool(), second);
    aheadRunning_ = true;
  }
  return true;
}

bool SourceDecoder::readWord(uint64_t at, uint32_t* word) {
  uint8_t bytes[kWordBytes];
  if (read_(source_, bytes, kWordBytes, at) != static_cast<long long>(kWordBytes)) return false;
  *word = bytes::load32(bytes);
  return true;
}

void SourceDecoder::readAndDecode(void* self, unsigned thread, BlockSlot& slot) {
  SourceDecoder& d = *static_cast<SourceDecoder*>(self);
  if (d.readOn_) {
    if (slot.in == nullptr) slot.result = kShortRead;  // read whole by the side thread, or not
  } else {
    const size_t want = slot.inSize + d.checksumBytes_;
    uint8_t* const mine = own(d.inputs_[thread], d.decoding_.blockSize + d.checksumBytes_);
    uint8_t* const into = mine != nullptr ? mine : slot.inBuffer;
    if (d.read_(d.source_, into, want, slot.position + kWordBytes) != static_cast<long long>(want)) {
      slot.result = kShortRead;
    } else {
      slot.in = into;
    }
  }
  if (!d.hashOnly_) {
    if (slot.result == 0) decodeSlotInto(d.decoding_, slot, slot.outBuffer);
    return;
  }
  uint8_t* const mineOut = own(d.outputs_[thread], d.decoding_.blockSize);
  uint8_t* const out = mineOut != nullptr ? mineOut : slot.outBuffer;
  if (slot.result == 0) decodeSlotInto(d.decoding_, slot, out);
  // In stream order; a block that is taken up again in order is hashed there, and so is
  // every block after it, which never gets handed out.
  std::unique_lock<std::mutex> lock(d.orderMutex_);
  d.orderTurn_.wait(lock, [&] { return d.orderNext_ == slot.sequence; });
  if (slot.result != 0 || slot.tag == kTakeUpHere) d.orderStopped_ = true;
  const bool hash = d.orderState_ != nullptr && !d.orderStopped_;
  lock.unlock();
  if (hash) VRN32_update(d.orderState_, out, slot.outSize);
  lock.lock();
  ++d.orderNext_;
  d.orderTurn_.notify_all();
}

void SourceDecoder::submitMore() {
  BlockScheduler& scheduler = engine_->scheduler();
  while (submitting_) {
    BlockSlot* s = scheduler.vacant();
    if (s == nullptr) return;
    // Read on: what is decoded is handed out before the next block is waited for.
    if (readOn_ && scheduler.inFlight() != 0 && !ahead_.available()) return;
    hasher_->waitFor(s->ticket);  // its last bytes may still be being hashed
    const size_t n = word_ & ~KWOF_STORED_BLOCK_BIT;
    const uint64_t nextAt = wordAt_ + kWordBytes + n + checksumBytes_;
    uint32_t next = 0;
    bool gotNext = false;
    s->in = nullptr;
    if (readOn_) {
      const ReadAhead::Block b = ahead_.take();
      if (!b.failed && b.got >= n + checksumBytes_) s->in = b.bytes;
      gotNext = !b.failed && b.got == b.want;
      if (gotNext) next = bytes::load32(b.bytes + n + checksumBytes_);
    } else {
      gotNext = readWord(nextAt, &next);
    }
    s->sequence = sequence_++;
    s->word = word_;
    s->inSize = n;
    s->position = wordAt_;
    s->tag = !gotNext || (next != 0 && (next & ~KWOF_STORED_BLOCK_BIT) > decoding_.blockSize) ? kTakeUpHere
             : next == 0                                                                   ? kEndMark
                                                                                           : kNextBlock;
    if (s->tag != kNextBlock && scheduler.inFlight() == 0) {
      scheduler.submitHere(s);  // the last block, alone: no worker woken
    } else {
      engine_->workerPool(threads_);
      scheduler.submit(s);
    }
    if (s->tag != kNextBlock) {
      submitting_ = false;
      wordAt_ = nextAt;  // the end mark, for a block that is handed out
    } else {
      wordAt_ = nextAt;
      word_ = next;
    }
  }
}

void SourceDecoder::toInOrder(uint64_t at, uint32_t word, uint64_t block) {
  BlockScheduler& scheduler = engine_->scheduler();
  submitting_ = false;
  if (aheadRunning_) ahead_.finish();
  aheadRunning_ = false;
  scheduler.waitDone();
  hasher_->waitAll();
  workers_ = false;
  readFrom(at);
  if (readOn_) replayFrom(word, block);
}

void SourceDecoder::replayFrom(uint32_t word, uint64_t block) {
  bytes::store32(replayWord_, word);
  replay_.push_back({replayWord_, kWordBytes});
  for (uint64_t j = block; j < ahead_.blocksRead(); ++j) {
    const ReadAhead::Block& b = ahead_.block(j);
    if (b.got != 0) replay_.push_back({b.bytes, b.got});
    if (b.failed) replayFailed_ = true;
  }
}

long long SourceDecoder::pull(uint8_t* dst, size_t size, uint64_t at) {
  if (replayNext_ == replay_.size()) return replayFailed_ ? -1 : read_(source_, dst, size, at);
  size_t done = 0;
  while (done < size && replayNext_ < replay_.size()) {
    const Span& span = replay_[replayNext_];
    const size_t left = span.size - replayPos_;
    const size_t n = size - done < left ? size - done : left;
    std::memcpy(dst + done, span.bytes + replayPos_, n);
    done += n;
    replayPos_ += n;
    if (replayPos_ == span.size) {
      ++replayNext_;
      replayPos_ = 0;
    }
  }
  return static_cast<long long>(done);
}

void SourceDecoder::readFrom(uint64_t at) {
  readAt_ = at;
  end_ = at;
  inPos_ = inGot_ = 0;
  hint_ = kWordBytes;  // the context stands at a block size word
  outputFull_ = false;
  replay_.clear();
  replayNext_ = replayPos_ = 0;
  replayFailed_ = false;
}

size_t SourceDecoder::takeFromWorkers(const void** bytes, size_t* size) {
  BlockScheduler& scheduler = engine_->scheduler();
  for (;;) {
    if (taken_ && !heldLast_) handedOut_.back() = kDoneWith;
    taken_ = heldLast_ = false;
    retireDoneWith();
    submitMore();
    BlockSlot* s = scheduler.oldest();
    if (s == nullptr && submitting_) {
      // Every slot is handed out and held, or waits behind one held: nothing can go on until
      // the caller gives one back. Nothing is lost; the take can be made again.
      return errorOf(KWOF_ERROR_dstMaxSize_tooSmall);
    }
    if (s == nullptr) {
      toInOrder(wordAt_, 0, sequence_);  // every block handed out: the end mark and the trailer, in order
      return takeInOrder(bytes, size);
    }
    const bool sized = c_->info.contentSize != 0;
    const bool mismatch = s->tag == kEndMark && sized && c_->remainingContent != s->outSize;
    if (s->result != 0 || s->tag == kTakeUpHere || mismatch) {
      toInOrder(s->position, s->word, s->sequence);
      return takeInOrder(bytes, size);
    }
    if (!hashOnly_) s->ticket = hasher_->add(s->outBuffer, s->outSize, s->tag == kEndMark);
    if (sized) c_->remainingContent -= s->outSize;
    scheduler.hold();
    handedOut_.push_back(kUntilNextTake);
    taken_ = true;
    if (s->outSize == 0) continue;  // an empty stored block
    *bytes = hashOnly_ ? nullptr : s->outBuffer;
    *size = s->outSize;
    return 0;
  }
}

size_t SourceDecoder::takeInOrder(const void** bytes, size_t* size) {
  // Nothing the context's decoder does here may use its workers: they hold slots handed out.
  const unsigned workerCount = c_->workerCount;
  c_->workerCount = 1;
  size_t result = 0;
  for (;;) {
    if (inPos_ < inGot_ || outputFull_) {
      size_t produced = kPiece;
      size_t consumed = inGot_ - inPos_;
      const size_t hint = KWOF_decodeChunk(c_, out_.bytes, &produced, in_.bytes + inPos_, &consumed, nullptr);
      if (KWOF_isError(hint)) {
        result = fail(hint);
        break;
      }
      hint_ = hint;
      inPos_ += consumed;
      outputFull_ = produced == kPiece;
      if (hint == 0) {
        ended_ = true;
        end_ = readAt_ - (inGot_ - inPos_);
        inPos_ = inGot_ = 0;
        outputFull_ = false;
      }
      if (produced != 0) {
        *bytes = hashOnly_ ? nullptr : out_.bytes;
        *size = produced;
        break;
      }
      continue;
    }
    if (ended_ || sourceOver_) break;
    const size_t wanted = hint_ < kPiece ? hint_ : kPiece;
    const long long got = pull(in_.bytes, wanted, readAt_);
    if (got < 0 || static_cast<unsigned long long>(got) > wanted) {
      result = fail(errorOf(KWOF_ERROR_GENERIC));
      break;
    }
    if (got == 0) {
      sourceOver_ = true;
      end_ = readAt_;
      break;
    }
    readAt_ += static_cast<uint64_t>(got);
    inPos_ = 0;
    inGot_ = static_cast<size_t>(got);
  }
  c_->workerCount = workerCount;
  return result;
}

size_t SourceDecoder::fail(size_t error) {
  error_ = error;
  return error;
}

size_t SourceDecoder::take(const void** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  if (!active_) return errorOf(KWOF_ERROR_GENERIC);
  if (error_ != 0) return error_;
  return workers_ ? takeFromWorkers(bytes, size) : takeInOrder(bytes, size);
}

void SourceDecoder::retireDoneWith() {
  while (!handedOut_.empty() && handedOut_.front() == kDoneWith) {
    handedOut_.pop_front();
    engine_->scheduler().retire();
  }
}

bool SourceDecoder::hold() {
  if (!taken_ || heldLast_ || handedOut_.empty()) return false;
  if (callerHolds_ + 1 >= engine_->scheduler().slots()) return false;  // a slot stays to decode into
  handedOut_.back() = kHeldByCaller;
  ++callerHolds_;
  heldLast_ = true;
  return true;
}

bool SourceDecoder::release() {
  if (callerHolds_ == 0) return false;
  for (uint8_t& use : handedOut_) {
    if (use != kHeldByCaller) continue;
    use = kDoneWith;
    break;
  }
  --callerHolds_;
  if (heldLast_ && handedOut_.back() == kDoneWith) taken_ = heldLast_ = false;
  retireDoneWith();
  return true;
}

size_t SourceDecoder::frameEnd(uint64_t* end) const {
  *end = end_;
  if (ended_) return 0;
  if (!sourceOver_) return errorOf(KWOF_ERROR_GENERIC);
  return hint_ != 0 ? hint_ : kWordBytes;
}

void SourceDecoder::stop() {
  if (aheadRunning_) ahead_.finish();
  aheadRunning_ = false;
  if (engine_ != nullptr && active_) {
    engine_->scheduler().drain();
    engine_->hasher(nullptr, false);
  }
  active_ = workers_ = submitting_ = false;
  taken_ = heldLast_ = false;
  handedOut_.clear();
  callerHolds_ = 0;
}

}  // namespace kwo::parallel
