/*
 * frame_reader.cc - decoding one KWO frame from a file into the current destination.
 *
 * The decompression driver has read the frame's 4-byte magic number to learn what kind of
 * stream follows; this reader hands those 4 bytes back to the frame decompressor and then feeds
 * it from the source. The decompressor answers every call with a hint: how many more input bytes
 * it wants. Each read asks for at most that many (and at most 64 KB), and the hint never reaches
 * past the end of the frame, so when the frame is complete the source stands exactly at
 * whatever follows it - another frame, a legacy stream, a skippable frame or foreign bytes -
 * without any seeking back, which a pipe could not do.
 *
 * Whatever the frame's block size, everything runs through the two 64 KB buffers of the
 * DecodeResources: compressed input arrives in reads of at most 64 KB, and decoded output is
 * drained 64 KB at a time by calling again without new input as long as the output buffer comes
 * back full. Memory stays small and cache-resident, and each drained piece is one write.
 *
 * Once a frame has given a megabyte of output, its pieces are decoded into the chunks of the
 * run's writer behind (writer_behind.h) and written on its thread while the next ones are
 * decoded: the same pieces in the same order. Before this reader reports anything or ends the
 * frame, everything handed over is written, so a failed write still comes first.
 */
#include <atomic>
#include <cstring>
#include <deque>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/source_file.h"
#include "io/sparse_writer.h"
#include "io/writer_behind.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::uint64_t kLargestBlockBytes = kMaxBlockBytes;
/* A file with less than this left is read in order here: what is left holds too little for the
 * context's workers to win back what reading at places costs (a few system calls per frame,
 * where the buffered reads of a small frame cost none; 200 files of a few bytes took 1.43x as
 * long as one worker). */
constexpr std::int64_t kPlacesFromBytes = 128 * 1024;
/* A block handed out whole is written in pieces of 256 KB (a multiple of the sparse writer's
 * segments, so the holes are the same). The system makes a file's cache of pages as large as the
 * write that fills it, and a 4 MB write gets it in 2 MB pieces, which cost about 2 ms each where
 * the machine took back the memory they come from (the free large pages a virtual machine
 * reports): 98 MB, -d to a file, 25 alternating rounds, cp 38.3 ms; median / 90th percentile /
 * slowest 41.9 / 83.1 / 134.9 ms in 4 MB writes, 42.7 / 45.4 / 47.1 in 64 KB, 39.4 / 44.1 / 46.0
 * in 256 KB. */
constexpr std::size_t kWritePiece = std::size_t{256} << 10;

Exit decodeFrameFromSource(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs,
                           const unsigned char* head, std::size_t headSize, bool byContext, bool readOn,
                           std::uint64_t* decodedTotal);

}  // namespace

Exit decodeFrame(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs, const unsigned char* magic,
                 std::uint64_t* decoded) {
  /* A large regular file's frame is read by the context at its places, after its header (its
   * workers read the blocks). After a frame that decoded to no more than one block of the largest
   * size, the next frame of the source is read in order: a file of many small frames then costs
   * buffered reads only (the first frame larger than that sends the next ones back). Both ways
   * give the same bytes, messages and statuses. */
  const std::uint64_t before = *decoded;
  const std::int64_t left = source->left();
  /* Anything but a regular file (a pipe, standard input) is read on by the context: with workers
   * a thread of its own reads the blocks ahead while they decode. */
  const bool readOn = !resources->smallFrames && left < 0;
  const bool byContext = readOn || (!resources->smallFrames && left >= kPlacesFromBytes);
  /* The magic number the driver consumed, offered again; the header cannot complete with it. */
  const Exit status =
      decodeFrameFromSource(resources, source, prefs, magic, KWOF_MAGIC_BYTES, byContext, readOn, decoded);
  resources->smallFrames = *decoded - before <= kLargestBlockBytes;
  return status;
}

namespace {

/* The context's reader of a source's places, or of a source read on; a failed read is recorded
 * for the message. */
struct PlacedSource {
  SourceFile* source;
  std::atomic<bool> failed{false};
};

long long readPlace(void* placed, void* dst, std::size_t size, std::uint64_t offset) {
  PlacedSource& p = *static_cast<PlacedSource*>(placed);
  const long long got = p.source->readAt(dst, size, offset);
  if (got < 0) p.failed.store(true, std::memory_order_relaxed);
  return got;
}

/* Read on (one thread at a time, each read where the last one ended): the offset is the
 * source's own position. */
long long readInOrder(void* placed, void* dst, std::size_t size, std::uint64_t) {
  PlacedSource& p = *static_cast<PlacedSource*>(placed);
  const std::size_t got = p.source->read(dst, size);
  if (got < size && p.source->failed()) {
    p.failed.store(true, std::memory_order_relaxed);
    return -1;
  }
  return static_cast<long long>(got);
}

/* The pieces the context handed out and the writer behind still writes where they lie: given
 * back once written, and all of them whatever way the frame ends. */
class HeldPieces {
 public:
  HeldPieces(KWOF_DecompressionContext* decoder, WriterBehind& writer) : decoder_(decoder), writer_(writer) {}
  ~HeldPieces() { releaseAll(); }
  HeldPieces(const HeldPieces&) = delete;
  HeldPieces& operator=(const HeldPieces&) = delete;

  void add(std::uint64_t turn) { turns_.push_back(turn); }
  void releaseWritten() {
    while (!turns_.empty() && (turns_.front() == 0 || writer_.written(turns_.front()))) release();
  }
  /* The oldest one given back once written; false when none is held. */
  bool releaseOldest() {
    if (turns_.empty()) return false;
    if (turns_.front() != 0) writer_.waitWritten(turns_.front());
    release();
    return true;
  }
  void releaseAll() {
    while (!turns_.empty()) {
      if (turns_.front() != 0) writer_.waitWritten(turns_.front());
      release();
    }
  }

 private:
  void release() {
    turns_.pop_front();
    (void)KWOF_releaseDecoded(decoder_);
  }
  KWOF_DecompressionContext* decoder_;
  WriterBehind& writer_;
  std::deque<std::uint64_t> turns_;
};

/* The rest of the frame, from the block size word at the source's position on, read and decoded
 * by the context (KWOF_decodeSource), at its places or (`readOn`) in order; the source is left
 * right after the frame. False, with nothing read, when the context cannot read the source at
 * its places (a redirected standard input on some systems) or has no memory for it: read in
 * order here then. */
bool decodeByContext(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs, bool readOn,
                     std::uint64_t* decoded, std::uint64_t* decodedTotal, Exit* result) {
  KWOF_DecompressionContext* const decoder = resources->frameDecoder;
  const std::int64_t at = readOn ? 0 : source->tell();
  unsigned char probe[KWOF_BLOCK_WORD_BYTES];
  if (!readOn && (at < 0 || source->readAt(probe, sizeof probe, static_cast<std::uint64_t>(at)) !=
                                static_cast<long long>(sizeof probe)))
    return false;
  PlacedSource placed{source};
  const unsigned mode = (prefs->testOnly ? KWOF_SOURCE_HASH_ONLY : 0u) | (readOn ? KWOF_SOURCE_READ_ON : 0u);
  if (KWOF_isError(KWOF_decodeSource(decoder, readOn ? &readInOrder : &readPlace, &placed, static_cast<std::uint64_t>(at),
                                     mode)))
    return false;
  /* Whatever ends this call before the frame's end (a write that fails, a damaged block), the
   * context's workers and reader are stopped before `placed`, which they read through, goes. */
  struct StopSource {
    KWOF_DecompressionContext* decoder;
    bool frameEnded = false;
    ~StopSource() {
      if (!frameEnded) KWOF_resetDecompression(decoder);
    }
  } stopSource{decoder};
  WriterBehind& writer = resources->writer;
  const bool writeOutput = !prefs->testOnly;
  HeldPieces held(decoder, writer);
  for (;;) {
    /* The oldest piece held is waited for before the next take: its slot then decodes a block
     * while the take waits for the oldest one, where else every slot but one would wait for
     * the writes and the workers for the slots (150 MB, -d -T0 to a file, 40 interleaved runs,
     * median 57.2 against 53.2 ms, as the old workers' reader: 53.3). Not for a source read on,
     * whose blocks come no faster than the writes go: 150 MB from a pipe to a pipe, 30
     * interleaved runs, 1.089 against 1.039 times the old reader's median. */
    held.releaseWritten();
    if (!readOn) (void)held.releaseOldest();
    const void* bytes = nullptr;
    std::size_t size = 0;
    const std::size_t taken = KWOF_takeDecoded(decoder, &bytes, &size);
    if (KWOF_errorCode(taken) == KWOF_ERROR_dstMaxSize_tooSmall && held.releaseOldest()) continue;
    if (KWOF_isError(taken)) {
      const Exit written = writer.settle();
      if (written != Exit::success) return *result = written, true;
      if (placed.failed.load() && KWOF_errorCode(taken) == KWOF_ERROR_GENERIC)
        return *result = report::fail(Exit::frameReadFailed, "Read error"), true;
      return *result = report::fail(Exit::frameDecodeFailed, "Decompression error : %s", KWOF_errorName(taken)), true;
    }
    if (size == 0) break;
    /* A block that cannot be held while others are: the oldest one written first, as a slot
     * of the context is then free again. */
    bool holding = writeOutput && KWOF_holdDecoded(decoder) == 1;
    while (writeOutput && !holding && held.releaseOldest()) holding = KWOF_holdDecoded(decoder) == 1;
    if (holding) {
      /* A whole block in the context's slot: written where it lies, given back once written. */
      std::uint64_t turn = 0;
      const Exit put = writer.putBlock(static_cast<const char*>(bytes), size, kWritePiece, &turn);
      if (put != Exit::success) return *result = put, true;
      held.add(turn); /* 0: written already, given back with the ones before it */
    } else if (writeOutput) {
      /* A piece the next take reuses (at most 64 KB, or a block no slot is left to hold): into
       * the writer's own room, as the in-order loop below decodes into it. */
      std::size_t done = 0;
      while (done < size) {
        const std::size_t piece = size - done < resources->outCapacity ? size - done : resources->outCapacity;
        char* const room = writer.room(resources->outBuffer.get(), piece);
        std::memcpy(room, static_cast<const char*>(bytes) + done, piece);
        const Exit put = writer.put(room, piece);
        if (put != Exit::success) return *result = put, true;
        done += piece;
      }
    }
    *decoded += size;
    *decodedTotal += size;
    if (report::progressDue()) {
      const Exit written = writer.settle();
      if (written != Exit::success) return *result = written, true;
      report::progress("\rDecompressed : %u MB  ", static_cast<unsigned>(*decoded >> 20));
    }
  }
  const Exit written = writer.settle();
  if (written != Exit::success) return *result = written, true;
  held.releaseAll();
  std::uint64_t end = 0;
  const std::size_t unfinished = KWOF_sourceFrameEnd(decoder, &end);
  if (placed.failed.load() || (!readOn && source->seek(static_cast<std::int64_t>(end), SEEK_SET) != 0))
    return *result = report::fail(Exit::frameReadFailed, "Read error"), true;
  if (writeOutput) {
    const Exit finished = writer.finish();
    if (finished != Exit::success) return *result = finished, true;
  }
  if (unfinished != 0) return *result = report::fail(Exit::frameUnfinished, "Unfinished stream"), true;
  stopSource.frameEnded = true;
  *result = Exit::success;
  return true;
}

Exit decodeFrameFromSource(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs,
                           const unsigned char* head, std::size_t headSize, bool byContext, bool readOn,
                           std::uint64_t* decodedTotal) {
  char* const inBuffer = resources->inBuffer.get();
  char* const outBuffer = resources->outBuffer.get();
  const std::size_t inCapacity = resources->inCapacity;
  const std::size_t outCapacity = resources->outCapacity;
  KWOF_DecompressionContext* const decoder = resources->frameDecoder;
  const char* const dictionary = resources->dictionary.bytes.get();
  const std::size_t dictionaryLength = resources->dictionary.size;
  const bool writeOutput = !prefs->testOnly;

  std::uint64_t decoded = 0;
  WriterBehind& writer = resources->writer;

  std::memcpy(inBuffer, head, headSize);
  std::size_t produced = 0;
  std::size_t consumed = headSize;
  std::size_t hint = KWOF_decodeChunkUsingDict(decoder, nullptr, &produced, inBuffer, &consumed, dictionary,
                                               dictionaryLength, nullptr);
  if (KWOF_isError(hint)) return report::fail(Exit::frameHeaderFailed, "Header error : %s", KWOF_errorName(hint));
  writer.begin(resources->outStream, resources->outSparseMode);

  /* For a frame read by the context: the rest of the header first, in one read, decoded as the
   * loop below decodes it (then the context stands at the first block size word). */
  std::size_t got = 0;
  if (byContext) {
    got = source->read(inBuffer, 1);
    if (got == 1) {
      unsigned char probe[KWOF_HEADER_PROBE_BYTES];
      std::memcpy(probe, head, KWOF_MAGIC_BYTES);
      probe[KWOF_MAGIC_BYTES] = static_cast<unsigned char>(inBuffer[0]);
      const std::size_t length = KWOF_headerSize(probe, sizeof probe);
      if (!KWOF_isError(length) && length > KWOF_HEADER_PROBE_BYTES && length <= KWOF_HEADER_MAX_BYTES)
        got += source->read(inBuffer + 1, length - KWOF_HEADER_PROBE_BYTES);
      produced = outCapacity;
      consumed = got;
      hint = KWOF_decodeChunkUsingDict(decoder, outBuffer, &produced, inBuffer, &consumed, dictionary,
                                       dictionaryLength, nullptr);
      if (KWOF_isError(hint)) {
        const Exit written = writer.settle();
        if (written != Exit::success) return written;
        return report::fail(Exit::frameDecodeFailed, "Decompression error : %s", KWOF_errorName(hint));
      }
      Exit placedResult = Exit::success;
      if (consumed == got && produced == 0 && hint == KWOF_BLOCK_WORD_BYTES && length == headSize + got &&
          decodeByContext(resources, source, prefs, readOn, &decoded, decodedTotal, &placedResult))
        return placedResult;
      got = 0; /* the header went in whole: the loop goes on from the first block */
    }
  }

  while (hint != 0) {
    const std::size_t wanted = hint < inCapacity ? hint : inCapacity;
    got = source->read(inBuffer, wanted);
    if (got == 0) break;
    std::size_t position = 0;
    bool outputFull = false;
    while (position < got || outputFull) {
      char* const room = writeOutput ? writer.room(outBuffer, outCapacity) : outBuffer;
      produced = outCapacity;
      consumed = got - position;
      hint = KWOF_decodeChunkUsingDict(decoder, room, &produced, inBuffer + position, &consumed, dictionary,
                                       dictionaryLength, nullptr);
      if (KWOF_isError(hint)) {
        const Exit written = writer.settle();
        if (written != Exit::success) return written;
        return report::fail(Exit::frameDecodeFailed, "Decompression error : %s", KWOF_errorName(hint));
      }
      position += consumed;
      outputFull = produced == outCapacity;
      if (produced != 0) {
        if (writeOutput) {
          const Exit written = writer.put(room, produced);
          if (written != Exit::success) return written;
        }
        decoded += produced;
        *decodedTotal += produced;
        if (report::progressDue()) {
          const Exit written = writer.settle();
          if (written != Exit::success) return written;
          report::progress("\rDecompressed : %u MB  ", static_cast<unsigned>(decoded >> 20));
        }
      }
      if (hint == 0) break;
    }
  }

  const Exit written = writer.settle();
  if (written != Exit::success) return written;
  if (source->failed()) return report::fail(Exit::frameReadFailed, "Read error");
  if (writeOutput) {
    const Exit finished = writer.finish();
    if (finished != Exit::success) return finished;
  }
  if (hint != 0) return report::fail(Exit::frameUnfinished, "Unfinished stream");
  return Exit::success;
}

}  // namespace

}  // namespace kwo::io
