/*
 * compress_file.cc - compressing files or standard input into KWO frames, one frame per source.
 *
 * The frame compressor is driven in steps of `blockBytes` input bytes: one read, one call, one
 * write per step, with one input buffer of a step and one output buffer of the worst-case frame
 * size of a step, both allocated once per operation. Because the compressor is told to flush on
 * every call, each step's input is compressed straight from our buffer into blocks and nothing
 * is held back or copied inside the codec.
 *
 * Most files are small, so the first read decides the path. When it returns less than a full
 * step, the whole source is already in memory and one call makes the complete frame (header,
 * blocks, end mark, checksum), which also lets the compressor fit the block size to the input.
 * Otherwise the frame is begun, every read is compressed as a chunk, and the end of the source
 * ends the frame.
 *
 * When the frame is written, the destination is flushed and closed, and only if both succeed is
 * it given the source's modification time and permission bits and is the source removed for
 * --rm (destination.h explains why; the destination stays owner-only while it is written).
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/destination.h"
#include "io/parallel_io.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/step_reader.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

bool isStdin(const char* name) { return std::strcmp(name, kStdinName) == 0; }

double ratioPercent(std::uint64_t out, std::uint64_t in) {
  return static_cast<double>(out) / static_cast<double>(in == 0 ? 1 : in) * 100.0;
}

void showProgress(std::uint64_t in, std::uint64_t out) {
  if (report::progressDue())
    report::progress("\rRead : %u MB   ==> %.2f%%   ", static_cast<unsigned>(in >> 20), ratioPercent(out, in));
}

void writeOrDie(std::FILE* stream, const char* bytes, std::size_t size, report::Exit code, const char* message) {
  if (std::fwrite(bytes, 1, size, stream) != size) report::fatal(code, "%s", message);
}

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

}  // namespace

EncodeResources* createEncodeResources(const IoPrefs* prefs) {
  auto* resources = new (std::nothrow) EncodeResources;
  if (resources == nullptr) report::fatal(Exit::compressNoMemory, "Allocation error : not enough memory");
  const std::size_t created = KWOF_createCompressionContext(&resources->frameEncoder, KWOF_VERSION);
  if (KWOF_isError(created)) report::fatal(Exit::compressContextFailed, "Allocation error : can't create KWOF context : %s", KWOF_errorName(created));
  resources->inCapacity = static_cast<std::size_t>(prefs->blockBytes);
  /* Sized for the frames this run makes: block and content checksums each add 4 bytes, and a
   * buffer sized without them is too small for a source just below one step. */
  const KWOF_Preferences frame = framePreferences(prefs, 0, 0);
  resources->outCapacity = KWOF_frameBound(resources->inCapacity, &frame);
  resources->inBuffer = static_cast<char*>(std::malloc(resources->inCapacity));
  resources->outBuffer = static_cast<char*>(std::malloc(resources->outCapacity));
  if (resources->inBuffer == nullptr || resources->outBuffer == nullptr)
    report::fatal(Exit::compressNoMemory, "Allocation error : not enough memory");
  if (prefs->haveDictionary) {
    std::size_t size = 0;
    char* bytes = loadDictionary(prefs->dictionaryPath, &size);
    if (bytes == nullptr) report::fatal(Exit::dictionaryFailed, "Dictionary error : could not create dictionary");
    resources->preparedDictionary = KWOF_createDictionary(bytes, size);
    std::free(bytes);
    if (resources->preparedDictionary == nullptr) report::fatal(Exit::dictionaryFailed, "Dictionary error : could not create dictionary");
  }
  return resources;
}

void freeEncodeResources(EncodeResources* resources) {
  if (resources == nullptr) return;
  std::free(resources->inBuffer);
  std::free(resources->outBuffer);
  KWOF_freeDictionary(resources->preparedDictionary);
  const std::size_t released = KWOF_freeCompressionContext(resources->frameEncoder);
  if (KWOF_isError(released))
    report::fatal(Exit::compressContextRelease, "Error : can't free KWOF context resource : %s", KWOF_errorName(released));
  delete resources;
}

int encodeToFrame(EncodeResources* resources, const char* sourceName, const char* destinationName, int level,
                        const IoPrefs* prefs) {
  std::FILE* source = openSource(sourceName);
  if (source == nullptr) return 1;
  unbufferSource(source);
  replaceDestination(destinationName, prefs, source);
  std::FILE* destination = openDestination(destinationName, prefs, source);
  if (destination == nullptr) {
    if (source != stdin) std::fclose(source);
    return 1;
  }
  protectDestination(destination, destinationName);

  std::uint64_t contentSize = 0;
  if (prefs->storeContentSize) {
    contentSize = fileSize(source);
    if (contentSize == 0) report::display(3, "Warning : cannot determine input content size \n");
  }
  const KWOF_Preferences frame = framePreferences(prefs, level, contentSize);
  KWOF_CompressionContext* const encoder = resources->frameEncoder;
  std::uint64_t inTotal = 0;
  std::uint64_t outTotal = 0;
  if (prefs->workers > 1) {
    compressFrameSteps(resources, source, sourceName, destination, frame, prefs, &inTotal, &outTotal);
  } else {
    StepReader reader(source, sourceName, resources->inBuffer, resources->inCapacity);
    const char* in = nullptr;
    char* const out = resources->outBuffer;
    const std::size_t step = resources->inCapacity;
    const std::size_t capacity = resources->outCapacity;

    std::size_t got = reader.next(&in);
    if (reader.failed()) report::fatal(Exit::compressFirstReadFailed, "Error reading %s ", sourceName);
    inTotal = got;

    if (got < step) {
      const std::size_t size =
          KWOF_encodeWholeFrame(encoder, out, capacity, in, got, resources->preparedDictionary, &frame);
      if (KWOF_isError(size)) report::fatal(Exit::compressWholeFrameFailed, "Compression failed : %s", KWOF_errorName(size));
      outTotal = size;
      showProgress(inTotal, outTotal);
      writeOrDie(destination, out, size, Exit::compressSingleWrite, "Write error : failed writing single-block compressed frame");
    } else {
      const std::size_t header = KWOF_beginFrame(encoder, out, capacity, resources->preparedDictionary, &frame);
      if (KWOF_isError(header)) report::fatal(Exit::compressHeaderFailed, "File header generation failed : %s", KWOF_errorName(header));
      writeOrDie(destination, out, header, Exit::compressHeaderWrite, "Write error : cannot write header");
      outTotal = header;
      while (got != 0) {
        const std::size_t size = KWOF_encodeChunk(encoder, out, capacity, in, got, nullptr);
        if (KWOF_isError(size)) report::fatal(Exit::compressChunkFailed, "Compression failed : %s", KWOF_errorName(size));
        outTotal += size;
        showProgress(inTotal, outTotal);
        writeOrDie(destination, out, size, Exit::compressBlockWrite, "Write error : cannot write compressed block");
        got = reader.next(&in);
        inTotal += got;
      }
      if (reader.failed()) report::fatal(Exit::compressReadFailed, "Error reading %s ", sourceName);
      const std::size_t end = KWOF_endFrame(encoder, out, capacity, nullptr);
      if (KWOF_isError(end)) report::fatal(Exit::compressEndFailed, "End of frame error : %s", KWOF_errorName(end));
      outTotal += end;
      writeOrDie(destination, out, end, Exit::compressEndWrite, "Write error : cannot write end of frame");
    }
  }  /* the input mapping ends here, before the source is closed */

  if (source != stdin) std::fclose(source);
  finishDestination(destination, destinationName, Exit::compressFinishFailed);

  if (!isSpecialDestination(destinationName)) {
    FileStatus status;
    const bool regular = !isStdin(sourceName) && isRegularFile(sourceName, &status);
    settleDestination(destinationName, regular ? &status : nullptr);
  }
  if (prefs->removeSource && !isStdin(sourceName) && PLATFORM_removeFile(sourceName) != 0)
    report::fatal(Exit::compressRemoveFailed, "Remove error : %s: %s", sourceName, std::strerror(errno));

  report::clearLine();
  report::display(2, "Compressed %llu bytes into %llu bytes ==> %.2f%%\n", static_cast<unsigned long long>(inTotal),
                static_cast<unsigned long long>(outTotal), ratioPercent(outTotal, inTotal));
  return 0;
}

int compressFile(const char* source, const char* destination, int level, const IoPrefs* prefs) {
  const std::uint64_t wallStart = PLATFORM_counter();
  const std::uint64_t cpuStart = PLATFORM_cpuTimeMs();
  EncodeResources* resources = createEncodeResources(prefs);
  const int result = encodeToFrame(resources, source, destination, level, prefs);
  freeEncodeResources(resources);
  const std::uint64_t wallEnd = PLATFORM_counter();
  const std::uint64_t cpuEnd = PLATFORM_cpuTimeMs();
  if (PLATFORM_counterFrequency() == 0) {
    std::fprintf(stderr, "ERROR: QueryPerformanceFrequency() failure\n");
    return result;
  }
  const double seconds = static_cast<double>(PLATFORM_counterElapsedNs(wallStart, wallEnd)) / 1e9;
  const double cpuSeconds = static_cast<double>(cpuEnd - cpuStart) / 1000.0;
  report::display(4, "Completed in %.2f sec  (cpu load : %.0f%%)\n", seconds,
                seconds > 0 ? cpuSeconds / seconds * 100.0 : 0.0);
  return result;
}

int compressFiles(const char* const* names, int count, const char* suffix, int level, const IoPrefs* prefs) {
  std::size_t capacity = 30;
  char* destination = static_cast<char*>(std::malloc(capacity));
  if (destination == nullptr) return count;
  EncodeResources* resources = createEncodeResources(prefs);
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  const std::size_t suffixLength = std::strlen(suffix);
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = names[i];
    const char* target = kStdoutName;
    if (!toStdout) {
      const std::size_t nameLength = std::strlen(name);
      if (nameLength + suffixLength + 1 > capacity) {
        std::free(destination);
        capacity = nameLength + 20 > nameLength + suffixLength + 1 ? nameLength + 20 : nameLength + suffixLength + 1;
        destination = static_cast<char*>(std::malloc(capacity));
        if (destination == nullptr) {
          freeEncodeResources(resources);
          return count;
        }
      }
      std::memcpy(destination, name, nameLength);
      std::memcpy(destination + nameLength, suffix, suffixLength + 1);
      target = destination;
    }
    failed += encodeToFrame(resources, name, target, level, prefs);
  }
  freeEncodeResources(resources);
  std::free(destination);
  return failed;
}

}  // namespace kwo::io
