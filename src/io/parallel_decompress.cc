/*
 * parallel_decompress.cc - decoding a frame with independent blocks by several workers.
 *
 * The reader (the main flow) reads the header, then each block: its size word tells how many
 * bytes to read, and with them it reads the next size word too, so a block costs one read, as in
 * the single-worker reader. Blocks go to the workers as they are read; their output is taken
 * back in stream order and written, so reading, decoding and writing overlap. Once a frame's
 * output passes a megabyte (unless it goes to a character device), the blocks are written by the
 * run's writer behind (writer_behind.h) straight from their slots, which are held out of the ring
 * until written: the main flow then only reads and hands out, and the writes go on while it
 * waits for the input or for a block. Before anything is reported, everything handed over is
 * written, so a failed write still comes first, with the sparse writer's message. Only as much
 * as the frame holds is read, so the source is left right after the frame for whatever follows.
 * The first block is read by the main flow; from the second on, the blocks of a named file are
 * read by the workers at their places (the main flow reads only the size words), and those of a
 * pipe by a reader thread ahead of the main flow (read_ahead.h), in the same reads.
 *
 * What is written, and when a damaged frame stops the run, is exactly what the single-worker
 * reader (frame_reader.cc) does, because both follow the frame decompressor's rules (only the
 * content checksum is taken beside the writes, on a thread of its own, and checked at the end
 * as before):
 *   - a block's output is written as if in pieces of 64 KB from its start (the decompressor's
 *     output buffer): the same bytes, and the same holes, since the sparse writer's segments
 *     divide the pieces;
 *   - a block that fails its checksum or does not decode is reported after every block before
 *     it was written and before anything of it (the decompressor checks a compressed block
 *     before it hands out any of it), with the decompressor's error name: a block that does not
 *     decode is ERROR_GENERIC when the frame's blocks are 64 KB (decoded straight into the
 *     64 KB output buffer) and ERROR_decompressionFailed otherwise (decoded into its own
 *     buffer first);
 *   - a stored block is handed out as it arrives and checked at its end, so of a stored block
 *     that fails its checksum the pieces that arrived before the read holding the checksum
 *     are written; that read holds the checksum and the next size word;
 *   - a frame cut short: whatever arrived of a stored block is written, the pending zeros are
 *     settled, and "Unfinished stream" is the error; the header, the size words, the content
 *     size and the content checksum are checked at the same points.
 * A frame of linked blocks is read here only up to the end of its header and then handed to
 * the single-worker reader.
 */
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "codec/parallel/block_scheduler.h"
#include "codec/parallel/engine.h"
#include "codec/parallel/frame_blocks.h"
#include "codec/parallel/stream_hasher.h"
#include "io/endpoints.h"
#include "io/parallel_io.h"
#include "io/prefs.h"
#include "io/read_ahead.h"
#include "common/report.h"
#include "io/resources.h"
#include "io/sparse_writer.h"
#include "io/writer_behind.h"
#include "platform/platform.h"
#include "kwo/vrn.h"

namespace kwo::io {

using kwo::parallel::BlockSlot;
using report::Exit;

namespace {

/* A worker decodes at several GB/s: beyond four of them the main flow's writes are what
 * limit a run, and every further slot is only fresh memory, whose page faults cost more than
 * the worker gains (97 MB, -d: 111 ms with 4 workers, 124 ms with 8 on the loaded machine). */
constexpr unsigned kDecodeWorkerLimit = 4;
/* Two blocks in flight per worker where decoding is what limits the run (a named file decoded
 * for a test or to a character device): decoding then runs far enough ahead that the main flow
 * does not wait for a block, nor the checksum thread (98 MB, -d -T0 when the main flow wrote:
 * 50.2 ms with one slot per worker and two spare, 45.8 ms with two per worker; -t -T4: 16.8 and
 * 13.3 ms). Where reading a pipe or the writes limit it, one per worker is as fast or faster,
 * and every further slot (and block read ahead from a pipe) is only more memory filled for the
 * first time, whose faults make the slow runs slower: 150 MB from a pipe to a pipe, 30 runs,
 * median 59.0 ms and slowest 85.7 ms with one per worker against 66.8 and 139.0 ms. */
constexpr unsigned kSlotsPerDecodeWorker = 2;
constexpr unsigned kSlotsPerDecodeWorkerFed = 1;
constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kChecksumBytes = 4;
/* The single-worker reader's buffers: the most it reads at once and the most it writes. */
constexpr std::size_t kPiece = kDecodeBufferBytes;
/* A block's output is written in pieces of 256 KB (a multiple of the sparse writer's segments, so
 * the holes are the same). The system makes a file's cache of pages as large as the write that
 * fills it, and a 4 MB write gets it in 2 MB pieces, which cost about 2 ms each where the machine
 * took back the memory they come from (the free large pages a virtual machine reports): 98 MB,
 * -d to a file, 25 alternating rounds, cp 38.3 ms; median / 90th percentile / slowest 41.9 / 83.1
 * / 134.9 ms in 4 MB writes, 42.7 / 45.4 / 47.1 in 64 KB, 39.4 / 44.1 / 46.0 in 256 KB, 38.3 /
 * 40.3 / 45.8 in 1 MB (150 MB: 57.3 / 64.0 / 66.5 in 256 KB, 54.8 / 68.9 / 74.3 in 1 MB). */
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

std::uint32_t load32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

/* The buffer each worker reads the blocks of a named file into, made at its first such block:
 * only as many buffers are filled as there are workers, however many blocks are in flight. In a
 * test, `outputs` are the buffers each worker decodes into (the output is only hashed, by the
 * worker). */
struct WorkerBuffer {
  Owned<unsigned char> bytes;
  std::size_t capacity = 0;
};
struct DecodeWorkers {
  explicit DecodeWorkers(unsigned count) : engine(count) {}
  kwo::parallel::Engine engine;
  std::vector<WorkerBuffer> inputs;
  std::vector<WorkerBuffer> outputs;
};

void DecodeWorkersRelease::operator()(DecodeWorkers* workers) const { delete workers; }

DecodeWorkers* makeDecodeWorkers(unsigned count) { return new (std::nothrow) DecodeWorkers(count); }

namespace {

unsigned decodeWorkers(const IoPrefs* prefs) {
  return prefs->workers < kDecodeWorkerLimit ? prefs->workers : kDecodeWorkerLimit;
}

const char* nameOf(KWOF_ErrorCode code) { return KWOF_errorName(static_cast<std::size_t>(0) - code); }

Exit decodeFailed(std::size_t result) {
  return report::fail(Exit::frameDecodeFailed, "Decompression error : %s", KWOF_errorName(result));
}

/* What follows a block in the frame, as the reader found it with the block's data. */
enum Follower : std::uint32_t { kNextBlock, kEndMark, kOversizedWord, kCut };

class FrameWriter {
 public:
  FrameWriter(DecodeResources* resources, const IoPrefs* prefs, bool contentChecksum)
      : behind_(resources->writer), write_(!prefs->testOnly), hash_(resetHash()),
        hasher_(resources->workers->engine.hasher(contentChecksum ? &hash_ : nullptr, true)) {
    if (write_) behind_.begin(resources->outStream, resources->outSparseMode);
  }
  ~FrameWriter() {
    (void)settle();     /* no slot it holds is still being written */
    hasher_.waitAll(); /* the run's hasher may still be filling hash_ */
  }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  /* Writes n decoded bytes in pieces of kWritePiece from their start (the sparse writer's 32 KB
   * segments start at the block's start either way, so the holes are those of the decompressor's
   * 64 KB pieces, and larger writes cost the system less than many small ones: 98 MB, -d, 57 to
   * 50 ms with one write per block), now: once this returns, they are written and everything
   * handed over before them. */
  Exit write(const unsigned char* bytes, std::size_t n) {
    std::uint64_t turn = 0;
    const Exit handed = hand(bytes, n, false, false, &turn);
    return handed != Exit::success ? handed : settle();
  }

  /* The oldest block of the ring, done and good: written as write() writes, or handed to the
   * writer behind, with its slot held until it is written; its bytes are also queued for the
   * content checksum (the slot's ticket). */
  Exit pass(kwo::parallel::BlockScheduler& scheduler, BlockSlot* s) {
    std::uint64_t turn = 0;
    const Exit handed = hand(s->outBuffer, s->outSize, true, s->tag == kEndMark, &turn);
    if (handed != Exit::success) return handed;
    s->ticket = lastTicket_;
    scheduler.hold();
    turns_.push_back(turn);
    retireWritten(scheduler, false);
    return Exit::success;
  }

  /* Makes the held slots whose bytes are written vacant; with `all`, every held slot, waiting
   * for its write. */
  void retireWritten(kwo::parallel::BlockScheduler& scheduler, bool all) {
    while (!turns_.empty()) {
      const std::uint64_t turn = turns_.front();
      if (turn != 0 && !behind_.written(turn)) {
        if (!all) return;
        behind_.waitWritten(turn);
      }
      turns_.pop_front();
      scheduler.retire();
    }
  }
  /* Makes the oldest held slot vacant, waiting for its write; false when none is held. */
  bool retireOneHeld(kwo::parallel::BlockScheduler& scheduler) {
    if (turns_.empty()) return false;
    if (turns_.front() != 0) behind_.waitWritten(turns_.front());
    turns_.pop_front();
    scheduler.retire();
    return true;
  }

  /* Waits until every byte handed over is written: the first failed write's status, if any. */
  Exit settle() { return write_ ? behind_.settle() : Exit::success; }

  Exit finish() { return write_ ? behind_.finish() : Exit::success; }

  std::uint64_t decoded() const { return decoded_; }
  void waitFor(std::uint64_t ticket) { hasher_.waitFor(ticket); }
  std::uint32_t digest() {
    hasher_.waitAll();
    return VRN32_digest(&hash_);
  }

 private:
  static VRN32_State resetHash() {
    VRN32_State h;
    VRN32_reset(&h, 0);
    return h;
  }

  Exit hand(const unsigned char* bytes, std::size_t n, bool hash, bool last, std::uint64_t* turn) {
    if (hash) lastTicket_ = hasher_.add(bytes, n, last);
    if (n == 0) return Exit::success;
    if (write_) {
      const Exit written = behind_.putBlock(reinterpret_cast<const char*>(bytes), n, kWritePiece, turn);
      if (written != Exit::success) return written;
    }
    decoded_ += n;
    if (report::progressDue()) {
      /* Nothing is printed while the writer behind may still fail. */
      const Exit settled = settle();
      if (settled != Exit::success) return settled;
      report::progress("\rDecompressed : %u MB  ", static_cast<unsigned>(decoded_ >> 20));
    }
    return Exit::success;
  }

  WriterBehind& behind_;
  bool write_;
  VRN32_State hash_;
  kwo::parallel::StreamHasher& hasher_;
  std::uint64_t lastTicket_ = 0;
  std::uint64_t decoded_ = 0;
  std::deque<std::uint64_t> turns_; /* the held slots' turns with the writer behind, oldest first */
};

/* The end of a frame cut short: as the single-worker reader ends it. */
Exit unfinished(std::FILE* source, FrameWriter& writer) {
  const Exit settled = writer.settle();
  if (settled != Exit::success) return settled;
  if (std::ferror(source)) return report::fail(Exit::frameReadFailed, "Read error");
  const Exit finished = writer.finish();
  if (finished != Exit::success) return finished;
  return report::fail(Exit::frameUnfinished, "Unfinished stream");
}

/* In a test the decoded bytes are only hashed. Each worker then decodes into a buffer of its own
 * and hashes the block itself once every block before it is hashed, so a run fills one output
 * buffer per worker rather than one per slot, and the checksum needs no thread of its own.
 * A block's turn passes on however its work ends, so no block waits for one that failed. Blocks
 * are submitted in stream order and the pool takes them in that order, so the block whose turn
 * it is is always being worked on. */
struct OrderedHash {
  VRN32_State* state = nullptr; /* null: the frame has no content checksum */
  std::mutex mutex;
  std::condition_variable turn;
  std::uint64_t next = 0; /* the block whose turn it is */
};

/* A named file's blocks are read by the workers themselves, at their places: the main flow only
 * reads the size words, so reading the frame is spread like decoding it. Each worker reads into
 * a buffer of its own (the slot's input buffer if that one cannot be had): a block's input is done
 * with once it is decoded, and memory filled for the first time costs the kernel more than the
 * decoding of it, so only one input buffer per worker is ever filled, not one per slot. */
struct PositionedDecoding {
  kwo::parallel::BlockDecoding decoding;
  std::FILE* source;
  std::size_t checksumBytes;
  WorkerBuffer* inputs;  /* one per pool thread */
  WorkerBuffer* outputs; /* one per pool thread, in a test */
  OrderedHash* ordered;                  /* in a test, else null */
};

/* The worker's own buffer of `size` bytes in `own`, made the first time; null if it cannot be. */
unsigned char* ownBuffer(WorkerBuffer& own, std::size_t size) {
  if (own.capacity < size) {
    own.bytes = allocate<unsigned char>(size);
    own.capacity = own.bytes != nullptr ? size : 0;
  }
  return own.bytes.get();
}

/* The result of a block whose data a worker could not read whole (the file shrank). */
constexpr std::size_t kShortRead = ~static_cast<std::size_t>(0);

/* Reads a named file's block at its place; false (the slot's result set) when it is cut short. */
bool readAtPlace(const PositionedDecoding& p, unsigned thread, BlockSlot& slot) {
  if (slot.position == 0) return true;
  const std::size_t want = slot.inSize + p.checksumBytes;
  unsigned char* const own = ownBuffer(p.inputs[thread], p.decoding.blockSize + p.checksumBytes);
  unsigned char* const into = own != nullptr ? own : slot.inBuffer;
  if (PLATFORM_readAt(p.source, into, want, slot.position) != static_cast<long long>(want)) {
    slot.result = kShortRead;
    return false;
  }
  slot.in = into;
  return true;
}

void readAndDecode(void* shared, unsigned thread, BlockSlot& slot) {
  const PositionedDecoding& p = *static_cast<const PositionedDecoding*>(shared);
  if (p.ordered == nullptr) {
    if (readAtPlace(p, thread, slot))
      kwo::parallel::decodeSlot(const_cast<kwo::parallel::BlockDecoding*>(&p.decoding), thread, slot);
    return;
  }
  unsigned char* const own = ownBuffer(p.outputs[thread], p.decoding.blockSize);
  unsigned char* const into = own != nullptr ? own : slot.outBuffer;
  if (readAtPlace(p, thread, slot)) kwo::parallel::decodeSlotInto(p.decoding, slot, into);
  OrderedHash& o = *p.ordered;
  std::unique_lock<std::mutex> lock(o.mutex);
  o.turn.wait(lock, [&] { return o.next == slot.sequence; });
  lock.unlock();
  if (o.state != nullptr && slot.result == 0) VRN32_update(o.state, into, slot.outSize);
  lock.lock();
  ++o.next;
  o.turn.notify_all();
}

/* The single-worker reader reads a block's data, its checksum and the next size word in reads
 * of at most 64 KB starting at the data, and what a call decodes is written only when the call
 * succeeds. When the size word after a block (or the end mark, with a content size that does
 * not match) fails, the call that read it fails, and with it the output of that read: the
 * block's bytes handed out from it. This is how many of the block's bytes are written then. */
std::size_t writtenBeforeFailingWord(const BlockSlot& s, std::size_t checksumBytes, std::size_t blockSize) {
  const std::size_t payload = s.inSize + checksumBytes;
  const std::size_t wordRead = (payload + kWordBytes - 1) / kPiece; /* the read holding the word's end */
  if (s.word & KWOF_STORED_BLOCK_BIT) {
    const std::size_t before = wordRead * kPiece;
    return s.outSize < before ? s.outSize : before;
  }
  const std::size_t decodeRead = (payload - 1) / kPiece; /* the read that completed the block */
  if (decodeRead < wordRead || s.outSize == 0) return s.outSize;
  if (blockSize == kPiece) return 0;                      /* decoded straight into the output */
  return (s.outSize - 1) / kPiece * kPiece;               /* all but the last piece handed out */
}

/* Takes the oldest block back and writes it (or hands it to the writer behind), or reports its
 * failure, or the failure of the size word after it, once everything before it is written. */
Exit writeOldest(kwo::parallel::BlockScheduler& scheduler, FrameWriter& writer, const kwo::parallel::FrameHeader& h) {
  BlockSlot* s = scheduler.oldest();
  const bool sizeMismatch = s->tag == kEndMark && h.info.contentSize != 0 &&
                            h.info.contentSize != writer.decoded() + s->outSize;
  if (s->result == 0 && s->tag != kOversizedWord && !sizeMismatch) return writer.pass(scheduler, s);
  const Exit settled = writer.settle();
  if (settled != Exit::success) return settled;
  const std::size_t checksumBytes = h.info.blockChecksumFlag ? kChecksumBytes : 0;
  const bool stored = (s->word & KWOF_STORED_BLOCK_BIT) != 0;
  if (s->result == kShortRead) {
    const Exit finished = writer.finish();
    return finished != Exit::success ? finished : report::fail(Exit::frameUnfinished, "Unfinished stream");
  }
  if (s->result == static_cast<std::size_t>(0) - KWOF_ERROR_decompressionFailed) {
    return report::fail(Exit::frameDecodeFailed, "Decompression error : %s",
                        nameOf(h.blockSize == kPiece ? KWOF_ERROR_GENERIC : KWOF_ERROR_decompressionFailed));
  }
  if (KWOF_isError(s->result) && !stored) return decodeFailed(s->result);
  if (KWOF_isError(s->result)) {
    /* A stored block is handed out as it is read and checked at its end: the reads before the
     * one that completed its checksum were written. */
    const std::size_t before = (s->inSize + checksumBytes - 1) / kPiece * kPiece;
    const Exit written = writer.write(s->outBuffer, s->outSize < before ? s->outSize : before);
    return written != Exit::success ? written : decodeFailed(s->result);
  }
  /* A good block followed by a size word that fails, or by the end mark of a frame whose content
   * size does not match. */
  const Exit written = writer.write(s->outBuffer, writtenBeforeFailingWord(*s, checksumBytes, h.blockSize));
  if (written != Exit::success) return written;
  return report::fail(Exit::frameDecodeFailed, "Decompression error : %s",
                      nameOf(sizeMismatch ? KWOF_ERROR_frameSize_wrong : KWOF_ERROR_maxBlockSize_invalid));
}

/* Every block in flight taken back and written or handed to the writer behind. */
Exit passAll(kwo::parallel::BlockScheduler& scheduler, FrameWriter& writer, const kwo::parallel::FrameHeader& h) {
  while (scheduler.inFlight() != 0) {
    const Exit written = writeOldest(scheduler, writer, h);
    if (written != Exit::success) return written;
  }
  return Exit::success;
}

/* Every block in flight written, and every slot vacant. */
Exit writeAll(kwo::parallel::BlockScheduler& scheduler, FrameWriter& writer, const kwo::parallel::FrameHeader& h) {
  const Exit passed = passAll(scheduler, writer, h);
  if (passed != Exit::success) return passed;
  const Exit settled = writer.settle();
  writer.retireWritten(scheduler, true);
  return settled;
}

/* Slots for the blocks of a frame of this header: fewer when memory is short; false when not even
 * one can be had. */
bool allocateSlots(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs,
                   const kwo::parallel::FrameHeader& h) {
  const std::size_t checksumBytes = h.info.blockChecksumFlag ? kChecksumBytes : 0;
  const bool decodingLimits =
      source != stdin && (prefs->testOnly || !WriterBehind::writesBehind(resources->outStream));
  const unsigned perWorker = decodingLimits ? kSlotsPerDecodeWorker : kSlotsPerDecodeWorkerFed;
  /* Ordinary pages. Large pages make a run that follows another at once faster, since it gets
   * the pages the last one freed; but where the system hands memory that stays free for a while
   * back to the machine it runs on (a virtual machine's free page reporting, which takes whole
   * large pages), a large page used for the first time costs about 2 ms: 64 MB touched after
   * 3 s idle, 57-137 ms on large pages, 22 ms on ordinary ones, and 1.5 against 22 ms right
   * after a run. A run started by hand is the second case: 98 MB, -t -T4 after 3 s idle,
   * median of 6, 36.9 ms on large pages, as slow as one worker (35.7 ms), 19.7 ms on ordinary
   * pages; back to back, 14.5 against 18.9 ms. */
  resources->workers->engine.scheduler().useLargePages(false);
  return resources->workers->engine.scheduler().allocateUpTo(perWorker * decodeWorkers(prefs),
                                         h.blockSize + checksumBytes + kWordBytes, h.blockSize) != 0;
}

/* The blocks of a frame with independent blocks, after its header, through the workers (its slots
 * allocated). */
Exit decodeBlocks(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs, const kwo::parallel::FrameHeader& h,
                  std::uint64_t* decoded) {
  const std::size_t checksumBytes = h.info.blockChecksumFlag ? kChecksumBytes : 0;
  const char* const dictionaryBytes = resources->dictionary.bytes.get();
  const std::size_t dictionarySize = dictionaryBytes != nullptr ? resources->dictionary.size : 0;
  kwo::parallel::BlockDecoding decoding{h.blockSize, h.info.blockChecksumFlag != 0,
                                        reinterpret_cast<const std::uint8_t*>(dictionaryBytes), dictionarySize};
  DecodeWorkers& own = *resources->workers;
  kwo::parallel::Engine& engine = own.engine;
  /* Sized before any block is in flight: no worker holds an element while it grows. */
  if (own.inputs.size() < engine.workers()) own.inputs.resize(engine.workers());
  if (own.outputs.size() < engine.workers()) own.outputs.resize(engine.workers());
  VRN32_State orderedState;
  VRN32_reset(&orderedState, 0);
  OrderedHash ordered;
  ordered.state = h.info.contentChecksumFlag ? &orderedState : nullptr;
  PositionedDecoding positioned{decoding, source, checksumBytes, own.inputs.data(), own.outputs.data(),
                                prefs->testOnly ? &ordered : nullptr};
  const unsigned workers = decodeWorkers(prefs);
  /* No thread is started yet: a frame of one block is decoded here (a worker is woken for the
   * first block that has another after it). */
  kwo::parallel::WorkerPool& pool = engine.workerPool(0);
  kwo::parallel::BlockScheduler& scheduler = engine.scheduler();
  scheduler.bind(pool, &readAndDecode, &positioned);
  /* Made at the second block of a frame from a pipe; before the guard below, so that no block in
   * flight still reads its buffers when they go. */
  std::unique_ptr<ReadAhead> ahead;
  /* Whatever way this frame ends, no block of it is in flight after it. */
  const kwo::parallel::EngineUse use(engine);
  FrameWriter writer(resources, prefs, h.info.contentChecksumFlag != 0 && positioned.ordered == nullptr);

  unsigned char wordBytes[kWordBytes];
  if (std::fread(wordBytes, 1, kWordBytes, source) != kWordBytes) return unfinished(source, writer);
  std::uint32_t word = load32(wordBytes);
  if ((word & ~KWOF_STORED_BLOCK_BIT) > h.blockSize)
    return report::fail(Exit::frameDecodeFailed, "Decompression error : %s", nameOf(KWOF_ERROR_maxBlockSize_invalid));
  /* The first block is read by the main flow through the stream's buffer: a frame of one block
   * (most frames of a run over many files) then costs no system call of its own. From the second
   * block of a named file on, the workers read the blocks at their places (standard input may
   * hold bytes in its buffer: it is read in order, by the main flow). */
  bool positionedReads = false;
  bool firstBlock = true;
  std::uint64_t blocks = 0; /* submitted, in stream order */
  std::uint64_t fileEnd = 0;
  std::uint64_t position = 0;
  Exit status = Exit::success;
  while (word != 0) {
    if (!firstBlock && fileEnd == 0) {
      if (source != stdin) {
        fileEnd = fileSize(source);
        const std::int64_t told = PLATFORM_tell(source);
        position = told > 0 ? static_cast<std::uint64_t>(told) : 0;
        positionedReads = told > 0 && fileEnd >= position;
      }
      if (!positionedReads) {
        fileEnd = ~static_cast<std::uint64_t>(0); /* decided: read in order, ahead when a thread can */
        kwo::parallel::WorkerPool& side = engine.sidePool();
        ahead.reset(new (std::nothrow) ReadAhead(source, h.blockSize, checksumBytes, scheduler.slots()));
        if (ahead != nullptr && ahead->ready() && side.threads() == 1) {
          ahead->start(side, word);
        } else {
          ahead.reset();
        }
      }
    }
    firstBlock = false;
    const std::size_t n = word & ~KWOF_STORED_BLOCK_BIT;
    BlockSlot* slot;
    while ((slot = scheduler.vacant()) == nullptr) {
      if (writer.retireOneHeld(scheduler)) continue;
      status = writeOldest(scheduler, writer, h);
      if (status != Exit::success) return status;
    }
    writer.waitFor(slot->ticket); /* its last bytes may still be being hashed */
    /* The block's data, its checksum and the next size word, in one read. */
    const std::size_t want = n + checksumBytes + kWordBytes;
    std::size_t got;
    std::uint32_t next = 0;
    const unsigned char* data = slot->inBuffer;
    slot->position = 0;
    if (positionedReads) {
      /* The worker reads the data and the checksum; here only the next size word is read. */
      const std::uint64_t available = fileEnd - position;
      got = want <= available ? want : static_cast<std::size_t>(available);
      if (got < n + checksumBytes) {
        const long long part = PLATFORM_readAt(source, slot->inBuffer, got, position);
        got = part > 0 ? static_cast<std::size_t>(part) : 0;
      } else if (got == want) {
        unsigned char nextBytes[kWordBytes];
        if (PLATFORM_readAt(source, nextBytes, kWordBytes, position + n + checksumBytes) != static_cast<long long>(kWordBytes))
          got = n + checksumBytes;
        next = load32(nextBytes);
      }
      if (got >= n + checksumBytes) slot->position = position;
      position += got;
    } else if (ahead != nullptr) {
      /* Nothing decoded waits for the input: what is in flight is written (or handed on) first. */
      if (!ahead->available()) {
        status = passAll(scheduler, writer, h);
        if (status != Exit::success) return status;
      }
      const ReadAhead::Block b = ahead->take();
      data = b.bytes;
      got = b.got;
      if (got == want) next = load32(data + n + checksumBytes);
    } else {
      got = std::fread(slot->inBuffer, 1, want, source);
      if (got == want) next = load32(slot->inBuffer + n + checksumBytes);
    }
    if (got < n + checksumBytes) {
      status = writeAll(scheduler, writer, h);
      if (status != Exit::success) return status;
      if (word & KWOF_STORED_BLOCK_BIT) {
        status = writer.write(data, got < n ? got : n);
        if (status != Exit::success) return status;
      }
      if (ahead != nullptr) ahead->finish();
      return unfinished(source, writer);
    }
    slot->sequence = blocks++;
    slot->word = word;
    slot->in = data;
    slot->inSize = n;
    slot->tag = got < want ? kCut : next == 0 ? kEndMark : (next & ~KWOF_STORED_BLOCK_BIT) > h.blockSize ? kOversizedWord : kNextBlock;
    if (slot->tag != kNextBlock && scheduler.inFlight() == 0) {
      scheduler.submitHere(slot); /* nothing to overlap with: the last block, alone */
    } else {
      engine.workerPool(workers);
      scheduler.submit(slot);
    }
    if (slot->tag == kCut || slot->tag == kOversizedWord) {
      status = writeAll(scheduler, writer, h); /* an oversized word ends the run there */
      if (status != Exit::success) return status;
      if (ahead != nullptr) ahead->finish();
      return unfinished(source, writer);
    }
    /* Whatever is decoded leaves now, so that writing overlaps decoding. */
    while (scheduler.oldestReady()) {
      status = writeOldest(scheduler, writer, h);
      if (status != Exit::success) return status;
    }
    word = next;
  }
  if (ahead != nullptr) ahead->finish(); /* it stopped after the end mark: the stream is the main flow's */
  status = writeAll(scheduler, writer, h);
  if (status != Exit::success) return status;
  /* The stream goes on right after the end mark: the trailer, then whatever follows the frame. */
  if (positionedReads && PLATFORM_seek(source, static_cast<std::int64_t>(position), SEEK_SET) != 0)
    return report::fail(Exit::frameReadFailed, "Read error");

  if (h.info.contentSize != 0 && h.info.contentSize != writer.decoded())
    return report::fail(Exit::frameDecodeFailed, "Decompression error : %s", nameOf(KWOF_ERROR_frameSize_wrong));
  if (h.info.contentChecksumFlag) {
    unsigned char stored[kChecksumBytes];
    if (std::fread(stored, 1, kChecksumBytes, source) != kChecksumBytes) return unfinished(source, writer);
    if (load32(stored) != (positioned.ordered != nullptr ? VRN32_digest(&orderedState) : writer.digest()))
      return report::fail(Exit::frameDecodeFailed, "Decompression error : %s",
                          nameOf(KWOF_ERROR_contentChecksum_invalid));
  }
  if (std::ferror(source)) return report::fail(Exit::frameReadFailed, "Read error");
  status = writer.finish();
  *decoded += writer.decoded();
  return status;
}

}  // namespace

Exit decodeFrameWithWorkers(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs,
                            const unsigned char* magic, std::uint64_t* decoded) {
  /* The header: the first 7 bytes are checked before its length is trusted, then the rest. */
  unsigned char head[KWOF_HEADER_MAX_BYTES];
  std::memcpy(head, magic, KWOF_MAGIC_BYTES);
  FrameWriter headWriter(resources, prefs, false);
  std::size_t headSize = KWOF_MAGIC_BYTES;
  headSize += std::fread(head + headSize, 1, KWOF_HEADER_MIN_BYTES - headSize, source);
  if (headSize < KWOF_HEADER_MIN_BYTES) return unfinished(source, headWriter);
  std::size_t r = kwo::parallel::checkHeaderStart(head);
  if (KWOF_isError(r)) return decodeFailed(r);
  const std::size_t length = kwo::parallel::headerLength(head[4]);
  headSize += std::fread(head + headSize, 1, length - headSize, source);
  if (headSize < length) return unfinished(source, headWriter);
  kwo::parallel::FrameHeader h{};
  r = kwo::parallel::readHeader(head, headSize, h, resources->frameDecoder);
  if (KWOF_isError(r)) return decodeFailed(r);
  /* Linked blocks, and a frame whose blocks cannot get even one slot of memory (an address-space
   * limit), go on with the single-worker reader. */
  if (h.info.blockMode == KWOF_BLOCK_LINKED || !allocateSlots(resources, source, prefs, h))
    return decodeFrameFrom(resources, source, prefs, head, headSize, decoded);
  return decodeBlocks(resources, source, prefs, h, decoded);
}

}  // namespace kwo::io
