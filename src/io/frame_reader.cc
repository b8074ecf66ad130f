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
#include <cstring>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/parallel_io.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/source_file.h"
#include "io/sparse_writer.h"
#include "io/writer_behind.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::uint64_t kLargestBlockBytes = kMaxBlockBytes;
/* A file with less than this left is read here, as one worker reads it: what is left holds too
 * little for the workers to win back what lending their decoder a stream costs (a few system
 * calls per frame; 200 files of a few bytes took 1.43x as long as with one worker). */
constexpr std::int64_t kWorkersFromBytes = 128 * 1024;

Exit decodeFrameFromSource(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs,
                           const unsigned char* head, std::size_t headSize, std::uint64_t* decodedTotal);

}  // namespace

Exit decodeFrame(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs, const unsigned char* magic,
                 std::uint64_t* decoded) {
  /* Workers decode the blocks of files and pipes (a pipe's read ahead by a thread of its own).
   * After a frame that decoded to no more than one block of the largest size, the next frame of
   * the source is read here: a file of many small frames then costs what it costs one worker
   * (the first frame larger than that sends the next ones back to the workers). Both ways give the
   * same bytes, messages and statuses. */
  const std::uint64_t before = *decoded;
  Exit status;
  const bool worthWorkers = prefs->workers > 1 && !resources->smallFrames &&
                            (source->stream() != nullptr || source->left() >= kWorkersFromBytes);
  std::FILE* const lent = worthWorkers ? source->lendStream() : nullptr;
  if (lent != nullptr) {
    status = decodeFrameWithWorkers(resources, lent, prefs, magic, decoded);
    source->endStream();
  } else {
    /* The magic number the driver consumed, offered again; the header cannot complete with it. */
    status = decodeFrameFromSource(resources, source, prefs, magic, KWOF_MAGIC_BYTES, decoded);
  }
  resources->smallFrames = prefs->workers > 1 && *decoded - before <= kLargestBlockBytes;
  return status;
}

Exit decodeFrameFrom(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs, const unsigned char* head,
                     std::size_t headSize, std::uint64_t* decodedTotal) {
  SourceFile borrowed(source);
  return decodeFrameFromSource(resources, &borrowed, prefs, head, headSize, decodedTotal);
}

namespace {

Exit decodeFrameFromSource(DecodeResources* resources, SourceFile* source, const IoPrefs* prefs,
                           const unsigned char* head, std::size_t headSize, std::uint64_t* decodedTotal) {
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

  while (hint != 0) {
    const std::size_t wanted = hint < inCapacity ? hint : inCapacity;
    const std::size_t got = source->read(inBuffer, wanted);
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
