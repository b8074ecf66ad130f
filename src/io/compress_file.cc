/*
 * compress_file.cc - compressing files or standard input into KWO frames, one frame per source.
 *
 * One body for every worker count: the run's frame context has the worker count, and this file
 * only feeds it and writes what it returns. The frame compressor is driven in steps of
 * `blockBytes` input bytes, each of which is compressed as one update (one block, since every
 * update is flushed), so the bytes are the same however the source is read.
 *
 * Most files are small, so the first read decides the path. When it returns less than a full
 * step, the whole source is already in memory and one call makes the complete frame (header,
 * blocks, end mark, checksum), which also lets the compressor fit the block size to the input;
 * no worker is woken. A regular file of one step or more is not read here at all: its size
 * already says that it is no single-call frame, and the context reads it itself
 * (KWOF_encodeSource), its workers each their own steps at their places, while this file writes
 * the blocks it hands back; bytes appended since its size was taken follow as plain chunks. The
 * header goes out with the first block, so that a file whose first step cannot be read fails
 * with nothing written. Anything else (a pipe, a device) can only be read in order, and the
 * context reads that too (KWOF_encodeSource of unknown size): its workers take turns reading
 * the steps, each compressing its own while the next one reads, and this file writes each block
 * as it comes back.
 * The operation's buffers and the context, with its workers, live for the whole run
 * (resources.h).
 *
 * When the frame is written, the destination is flushed and closed, and only if both succeed is
 * it given the source's modification time and permission bits and is the source removed for
 * --rm (destination.h explains why; the destination stays owner-only while it is written). Even
 * then the source stays when the destination's name no longer refers to the file written, or
 * when the source changed after it was opened (its size or modification time): the frame holds
 * what was read, which is then not what the source holds.
 */
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/file_turn.h"
#include "io/compression_output.h"
#include "io/destination.h"
#include "common/owned.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/several_files.h"
#include "io/step_reader.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

bool isStdin(const char* name) { return std::strcmp(name, kStdinName) == 0; }

KWOF_Preferences framePreferences(const IoPrefs* prefs, int level, std::uint64_t contentSize) {
  KWOF_Preferences frame;
  std::memset(&frame, 0, sizeof frame);
  frame.info.blockSizeCode = prefs->blockSizeCode;
  frame.info.blockMode = prefs->independentBlocks ? KWOF_BLOCK_INDEPENDENT : KWOF_BLOCK_LINKED;
  frame.info.contentChecksumFlag = prefs->checksumContent ? 1 : 0;
  frame.info.blockChecksumFlag = prefs->checksumBlocks ? 1 : 0;
  frame.info.frameType = KWOF_FRAME_REGULAR;
  frame.info.contentSize = contentSize;
  frame.compressionLevel = level;
  frame.flushEachUpdate = 1;
  frame.favorDecodeSpeed = prefs->preferDecodeSpeed ? 1 : 0;
  return frame;
}

/* Bytes read and written for one frame. */
struct FrameTotals {
  std::uint64_t in = 0;
  std::uint64_t out = 0;
};

/* A source shorter than one step is already in memory: one call makes the whole frame. */
Exit writeWholeFrame(EncodeResources* resources, const char* in, std::size_t size, const KWOF_Preferences& frame,
                     std::FILE* destination, FrameTotals* totals) {
  char* const out = resources->outBuffer.get();
  const std::size_t written = KWOF_encodeWholeFrame(resources->frameEncoder, out, resources->outCapacity, in, size,
                                                    resources->preparedDictionary, &frame);
  if (KWOF_isError(written))
    return report::fail(Exit::compressWholeFrameFailed, "Compression failed : %s", KWOF_errorName(written));
  totals->out = written;
  showCompressionProgress(totals->in, totals->out);
  return writePiece(destination, out, written, Exit::compressSingleWrite,
                    "Write error : failed writing single-block compressed frame");
}

/* The stepped frame's chunks from `reader` on, the first `got` bytes at `in` already read,
 * after the header, into `out` (`capacity` bytes, the bound of one of the reader's steps). */
Exit writeChunks(EncodeResources* resources, StepReader& reader, const char* sourceName, const char* in, std::size_t got,
                 char* out, std::size_t capacity, std::FILE* destination, FrameTotals* totals) {
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  while (got != 0) {
    const std::size_t size = KWOF_encodeChunk(encoder, out, capacity, in, got, nullptr);
    if (KWOF_isError(size)) return report::fail(Exit::compressChunkFailed, "Compression failed : %s", KWOF_errorName(size));
    totals->out += size;
    showCompressionProgress(totals->in, totals->out);
    const Exit status =
        writePiece(destination, out, size, Exit::compressBlockWrite, "Write error : cannot write compressed block");
    if (status != Exit::success) return status;
    got = reader.next(&in);
    totals->in += got;
  }
  if (reader.failed()) return report::fail(Exit::compressReadFailed, "Error reading %s ", sourceName);
  return Exit::success;
}

/* The end mark and the content checksum. */
Exit writeEnd(EncodeResources* resources, std::FILE* destination, FrameTotals* totals) {
  char* const out = resources->outBuffer.get();
  const std::size_t end = KWOF_endFrame(resources->frameEncoder, out, resources->outCapacity, nullptr);
  if (KWOF_isError(end)) return report::fail(Exit::compressEndFailed, "End of frame error : %s", KWOF_errorName(end));
  totals->out += end;
  return writePiece(destination, out, end, Exit::compressEndWrite, "Write error : cannot write end of frame");
}

/* A source read in order (a pipe, a device) as the context reads it: strictly in order, one
 * call at a time, the first step from the buffer it was read into to tell a small source from
 * a stepped one, the rest from the stream. The reads end as StepReader's do: a short read is the
 * end of the source, a regular file that ends before its size was cut, and a read error ends it
 * too; either is reported once every block read before it is written. */
struct StreamSource {
  std::FILE* file;
  const char* first;
  std::size_t firstSize;
  std::uint64_t sourceSize;
  std::uint64_t next = 0; /* bytes read so far, the offset the next read must ask for */
  bool failed = false;
};

long long readInOrder(void* source, void* dst, std::size_t size, std::uint64_t offset) {
  StreamSource& s = *static_cast<StreamSource*>(source);
  if (offset != s.next) { /* never asked for: the context reads in order */
    s.failed = true;
    return -1;
  }
  char* to = static_cast<char*>(dst);
  std::size_t got = 0;
  if (offset < s.firstSize) {
    const std::size_t left = static_cast<std::size_t>(s.firstSize - offset);
    got = left < size ? left : size;
    std::memcpy(to, s.first + offset, got);
  }
  if (got < size) got += std::fread(to + got, 1, size - got, s.file);
  s.next += got;
  if (got < size && (std::ferror(s.file) != 0 || s.next < s.sourceSize)) s.failed = true;
  return static_cast<long long>(got);
}

/* A source read from where it stands, in order: the header, then the blocks the context makes
 * of it as it reads it (the first step is in `in` already, read by `reader`), the end; when the
 * context cannot have its buffers, every step read by `reader` and compressed as a chunk. Each block is written as
 * soon as it is made, so a slow pipe (a log followed as it grows) has every step written once
 * it is read. */
Exit writeSteppedFrame(EncodeResources* resources, StepReader& reader, std::FILE* source, const char* sourceName,
                       const char* in,
                       std::size_t got, std::uint64_t sourceSize, const KWOF_Preferences& frame,
                       std::FILE* destination, FrameTotals* totals) {
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  char* const out = resources->outBuffer.get();
  const std::size_t header =
      KWOF_beginFrame(encoder, out, resources->outCapacity, resources->preparedDictionary, &frame);
  if (KWOF_isError(header))
    return report::fail(Exit::compressHeaderFailed, "File header generation failed : %s", KWOF_errorName(header));
  Exit status = writePiece(destination, out, header, Exit::compressHeaderWrite, "Write error : cannot write header");
  if (status != Exit::success) return status;
  totals->out = header;
  StreamSource stream{source, in, got, sourceSize};
  const std::size_t queued =
      KWOF_encodeSource(encoder, &readInOrder, &stream, 0, KWOF_SOURCE_SIZE_UNKNOWN, resources->inCapacity);
  if (KWOF_isError(queued)) { /* the context's buffers cannot be had: one step at a time, here */
    totals->in = got;
    status = writeChunks(resources, reader, sourceName, in, got, out, resources->outCapacity, destination, totals);
    return status != Exit::success ? status : writeEnd(resources, destination, totals);
  }
  for (;;) {
    const void* block = nullptr;
    const std::size_t size = KWOF_takeBlock(encoder, &block);
    if (KWOF_isError(size)) {
      if (stream.failed) return report::fail(Exit::compressReadFailed, "Error reading %s ", sourceName);
      return report::fail(Exit::compressChunkFailed, "Compression failed : %s", KWOF_errorName(size));
    }
    if (size == 0) break;
    totals->in = stream.next;
    totals->out += size;
    showCompressionProgress(totals->in, totals->out);
    status = writePiece(destination, static_cast<const char*>(block), size, Exit::compressBlockWrite,
                        "Write error : cannot write compressed block");
    if (status != Exit::success) return status;
  }
  totals->in = stream.next;
  if (stream.failed) return report::fail(Exit::compressReadFailed, "Error reading %s ", sourceName);
  return writeEnd(resources, destination, totals);
}

/* A named file as the context reads it: at any place, from any of its workers. The first
 * place whose read failed or came back short is kept, to tell a read error from a failed
 * compression when the take reports one. */
struct PlacedSource {
  std::FILE* file;
  std::atomic<std::uint64_t> failedAt{~std::uint64_t{0}};
};

long long readPlaced(void* source, void* dst, std::size_t size, std::uint64_t offset) {
  PlacedSource& s = *static_cast<PlacedSource*>(source);
  const long long got = PLATFORM_readAt(s.file, dst, size, offset);
  if (got != static_cast<long long>(size)) {
    std::uint64_t seen = s.failedAt.load(std::memory_order_relaxed);
    while (offset < seen && !s.failedAt.compare_exchange_weak(seen, offset, std::memory_order_relaxed)) {
    }
  }
  return got;
}

/* A regular file of one step or more: the context reads its `sourceSize` bytes itself
 * (with workers, each its own steps) and hands back the blocks. The header goes out with the
 * first block, so that a source whose first step cannot be read fails with nothing written.
 * Bytes appended since the size was taken follow as plain chunks. False, with nothing written,
 * when the context cannot get the memory for it or its first block fails: the caller then
 * reads the file itself. */
bool writePlacedFrame(EncodeResources* resources, std::FILE* source, const char* sourceName, std::uint64_t sourceSize,
                      const KWOF_Preferences& frame, std::FILE* destination, FrameTotals* totals, Exit* result) {
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  char* const out = resources->outBuffer.get();
  const std::size_t header =
      KWOF_beginFrame(encoder, out, resources->outCapacity, resources->preparedDictionary, &frame);
  if (KWOF_isError(header)) {
    *result = report::fail(Exit::compressHeaderFailed, "File header generation failed : %s", KWOF_errorName(header));
    return true;
  }
  /* Standard input need not be at its start: the file is read from where it stands. */
  const std::int64_t start = PLATFORM_tell(source);
  if (start < 0) return false;
  const std::uint64_t offset = static_cast<std::uint64_t>(start);
  PlacedSource placed{source};
  const std::size_t step = resources->inCapacity;
  if (KWOF_isError(KWOF_encodeSource(encoder, &readPlaced, &placed, offset, sourceSize, step))) return false;
  for (;;) {
    const void* block = nullptr;
    const std::size_t size = KWOF_takeBlock(encoder, &block);
    if (KWOF_isError(size)) {
      /* Nothing is written yet and the stream has not moved: the file is read in order
       * instead, which reports a first step that cannot be read (or was cut) as this would.
       * Some systems cannot read every file at its places at all (a redirected standard input
       * under wine). */
      if (totals->out == 0) return false;
      if (placed.failedAt.load(std::memory_order_relaxed) == offset + totals->in) {
        *result = report::fail(Exit::compressReadFailed, "Error reading %s ", sourceName);
      } else {
        *result = report::fail(Exit::compressChunkFailed, "Compression failed : %s", KWOF_errorName(size));
      }
      return true;
    }
    if (size == 0) break;
    if (totals->out == 0) {
      *result = writePiece(destination, out, header, Exit::compressHeaderWrite, "Write error : cannot write header");
      if (*result != Exit::success) return true;
      totals->out = header;
    }
    const std::uint64_t left = sourceSize - totals->in;
    totals->in += left < step ? left : step;
    totals->out += size;
    showCompressionProgress(totals->in, totals->out);
    *result = writePiece(destination, static_cast<const char*>(block), size, Exit::compressBlockWrite, "Write error : cannot write compressed block");
    if (*result != Exit::success) return true;
  }
  if (PLATFORM_seek(source, static_cast<std::int64_t>(offset + sourceSize), SEEK_SET) != 0) {
    *result = report::fail(Exit::compressReadFailed, "Error reading %s ", sourceName);
    return true;
  }
  StepReader reader(source, resources->inBuffer.get(), step, 0);
  const char* in = nullptr;
  const std::size_t got = reader.next(&in);
  totals->in += got;
  *result = writeChunks(resources, reader, sourceName, in, got, out, resources->outCapacity, destination, totals);
  if (*result == Exit::success) *result = writeEnd(resources, destination, totals);
  return true;
}

/* Whether the source still is what was compressed: the same file, size and modification time as
 * when it was opened. Another program that writes to it meanwhile changes the time. */
bool sourceUnchanged(const char* name, const FileStatus& opened) {
  FileStatus now;
  return PLATFORM_statName(name, &now) && PLATFORM_sameFile(now, opened) && now.size == opened.size &&
         now.modifiedSeconds == opened.modifiedSeconds && now.modifiedNanoseconds == opened.modifiedNanoseconds;
}

/* --rm once the destination is complete: only when the destination's name still refers to the
 * file written and the source is unchanged since it was opened. */
Exit removeSource(const char* sourceName, const FileStatus* opened, const Destination& destination) {
  if (!destination.stillNamesOutput()) return sourceKeptForReplacedOutput(sourceName, destination.name());
  if (opened == nullptr || !sourceUnchanged(sourceName, *opened)) {
    report::display(1, "%s: changed while it was compressed; source kept \n", sourceName);
    return Exit::failure;
  }
  if (!turn::awaitCommit(turn::Step::final)) return Exit::failure; /* the run ended before this file */
  if (PLATFORM_removeFile(sourceName) != 0)
    return report::fail(Exit::compressRemoveFailed, "Remove error : %s: %s", sourceName, std::strerror(errno));
  return Exit::success;
}

/* The whole frame of one open source. */
Exit writeFrame(EncodeResources* resources, std::FILE* source, const char* sourceName, int level,
                const IoPrefs* prefs, std::FILE* destination, FrameTotals* totals) {
  std::uint64_t contentSize = 0;
  if (prefs->storeContentSize) {
    contentSize = remainingSize(source);
    if (contentSize == 0) report::display(3, "Warning : cannot determine input content size \n");
  }
  const KWOF_Preferences frame = framePreferences(prefs, level, contentSize);
  /* What is left of the source where it stands (standard input need not be at its start). */
  const std::uint64_t sourceSize = remainingSize(source);
  /* A regular file of one step or more (standard input too, when it is one): the context reads
   * every step itself. Only a regular file has a size here. */
  Exit status = Exit::success;
  if (sourceSize >= resources->inCapacity &&
      writePlacedFrame(resources, source, sourceName, sourceSize, frame, destination, totals, &status))
    return status;
  StepReader reader(source, resources->inBuffer.get(), resources->inCapacity, sourceSize);
  const char* in = nullptr;
  const std::size_t got = reader.next(&in);
  if (reader.failed()) return report::fail(Exit::compressFirstReadFailed, "Error reading %s ", sourceName);
  totals->in = got;
  if (got < resources->inCapacity) return writeWholeFrame(resources, in, got, frame, destination, totals);
  return writeSteppedFrame(resources, reader, source, sourceName, in, got, sourceSize, frame, destination, totals);
}

}  // namespace

EncodeResources::~EncodeResources() {
  KWOF_freeDictionary(preparedDictionary);
  (void)KWOF_freeCompressionContext(frameEncoder);
}

Exit EncodeResources::prepare(const IoPrefs* prefs) {
  const std::size_t created = KWOF_createCompressionContext(&frameEncoder, KWOF_VERSION);
  if (KWOF_isError(created))
    return report::fail(Exit::compressContextFailed, "Allocation error : can't create KWOF context : %s",
                        KWOF_errorName(created));
  inCapacity = static_cast<std::size_t>(prefs->blockBytes);
  /* Sized for the frames this run makes: block and content checksums each add 4 bytes, and a
   * buffer sized without them is too small for a source just below one step. */
  const KWOF_Preferences frame = framePreferences(prefs, 0, 0);
  outCapacity = KWOF_frameBound(inCapacity, &frame);
  inBuffer = allocate<char>(inCapacity);
  outBuffer = allocate<char>(outCapacity);
  (void)KWOF_setCompressionWorkers(frameEncoder, prefs->workers);
  if (inBuffer == nullptr || outBuffer == nullptr)
    return report::fail(Exit::compressNoMemory, "Allocation error : not enough memory");
  if (prefs->haveDictionary) {
    DictionaryBytes dictionary;
    const Exit loaded = loadDictionary(prefs->dictionaryPath, &dictionary);
    if (loaded != Exit::success) return loaded;
    preparedDictionary = KWOF_createDictionary(dictionary.bytes.get(), dictionary.size);
    if (preparedDictionary == nullptr)
      return report::fail(Exit::dictionaryFailed, "Dictionary error : could not create dictionary");
  }
  return Exit::success;
}

Exit EncodeResources::release() {
  KWOF_freeDictionary(preparedDictionary);
  preparedDictionary = nullptr;
  const std::size_t released = KWOF_freeCompressionContext(frameEncoder);
  frameEncoder = nullptr;
  if (KWOF_isError(released))
    return report::fail(Exit::compressContextRelease, "Error : can't free KWOF context resource : %s",
                        KWOF_errorName(released));
  return Exit::success;
}

Exit encodeToFrame(EncodeResources* resources, const char* sourceName, const char* destinationName, int level,
                   const IoPrefs* prefs) {
  OwnedStream source(openSource(sourceName));
  if (source == nullptr) return Exit::failure;
  unbufferSource(source.get());
  Destination destination;
  if (!destination.open(destinationName, prefs, source.get())) return Exit::failure;
  FileStatus opened;
  const bool statusKnown = PLATFORM_statStream(source.get(), &opened);

  FrameTotals totals;
  const Exit written = writeFrame(resources, source.get(), sourceName, level, prefs, destination.stream(), &totals);
  if (written != Exit::success) return written;
  source.reset(); /* closed before it may be removed */
  const Exit finished = destination.finish(Exit::compressFinishFailed);
  if (finished != Exit::success) return finished;

  FileStatus status;
  const bool regular = !isStdin(sourceName) && isRegularFile(sourceName, &status);
  const Exit published = destination.publish(regular ? &status : nullptr);
  if (published != Exit::success) return published;
  if (prefs->removeSource && !isStdin(sourceName)) {
    const Exit removed = removeSource(sourceName, statusKnown ? &opened : nullptr, destination);
    if (removed != Exit::success) return removed;
  }

  report::clearLine();
  report::display(2, "Compressed %llu bytes into %llu bytes ==> %.2f%%\n", static_cast<unsigned long long>(totals.in),
                  static_cast<unsigned long long>(totals.out), ratioPercent(totals.out, totals.in));
  return Exit::success;
}

int compressFile(const char* source, const char* destination, int level, const IoPrefs* prefs) {
  const std::uint64_t wallStart = PLATFORM_counter();
  const std::uint64_t cpuStart = PLATFORM_cpuTimeMs();
  EncodeResources resources;
  Exit result = resources.prepare(prefs);
  if (result != Exit::success) return report::statusCode(result);
  result = encodeToFrame(&resources, source, destination, level, prefs);
  const Exit released = resources.release();
  if (result != Exit::success && result != Exit::failure) return report::statusCode(result);
  if (released != Exit::success) return report::statusCode(released);
  const std::uint64_t wallEnd = PLATFORM_counter();
  const std::uint64_t cpuEnd = PLATFORM_cpuTimeMs();
  if (PLATFORM_counterFrequency() == 0) {
    std::fprintf(stderr, "ERROR: QueryPerformanceFrequency() failure\n");
    return report::statusCode(result);
  }
  const double seconds = static_cast<double>(PLATFORM_counterElapsedNs(wallStart, wallEnd)) / 1e9;
  const double cpuSeconds = static_cast<double>(cpuEnd - cpuStart) / 1000.0;
  report::display(4, "Completed in %.2f sec  (cpu load : %.0f%%)\n", seconds,
                  seconds > 0 ? cpuSeconds / seconds * 100.0 : 0.0);
  return report::statusCode(result);
}

int compressFiles(const char* const* names, int count, const char* suffix, int level, const IoPrefs* prefs) {
  if (filesOnWorkers(count, suffix, prefs)) return compressFilesOnWorkers(names, count, suffix, level, prefs);
  EncodeResources resources;
  const Exit prepared = resources.prepare(prefs);
  if (prepared != Exit::success) return report::statusCode(prepared);
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  int failed = 0;
  std::string destination;
  for (int i = 0; i < count; ++i) {
    const char* name = names[i];
    if (!toStdout) destination.assign(name).append(suffix);
    const Exit status = encodeToFrame(&resources, name, toStdout ? kStdoutName : destination.c_str(), level, prefs);
    if (status == Exit::failure) {
      ++failed;
    } else if (status != Exit::success) {
      return report::statusCode(status);
    }
  }
  const Exit released = resources.release();
  if (released != Exit::success) return report::statusCode(released);
  return failed;
}

}  // namespace kwo::io
