/*
 * decompress_file.cc - the decompression driver: sources holding any sequence of KWO frames,
 * legacy streams and skippable frames, decoded into files, standard output or nothing (test).
 *
 * A source is read one stream at a time. Each stream starts with a 4-byte magic number that
 * says what it is; frames go to the frame reader (frame_reader.cc), legacy streams and
 * skippable frames are handled here. Every decoder leaves the source exactly at the end of its
 * stream, so the loop simply reads the next magic number until the source ends. Two cases stop
 * the loop early: a first stream of unknown format, which is either copied unchanged (when the
 * user asked for that with -c and -f) or fatal; and unknown bytes after at least one good
 * stream, which end the source with a notice and still count as success - those trailing bytes
 * are not decoded anywhere, so with --rm such a source is kept.
 *
 * The legacy container has no end mark: a stream ends where the source ends, or where a block
 * size field is larger than any block can be. Such a field is the next stream's magic number;
 * it is handed back to the loop as the pending magic instead of being read again.
 *
 * Skippable frames are stepped over by seeking when the source can seek and by reading and
 * dropping their bytes when it cannot (a pipe), so that `cat a.kwo | kwo -d` decodes every
 * input a file name would.
 *
 * A source is removed (--rm) only after its destination has been completely written, flushed
 * and closed without error (destination.h); a destination that cannot be finished is a fatal
 * error, which leaves the source in place.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "io/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/legacy.h"
#include "io/destination.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/sparse_writer.h"
#include "kwo/kwo.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::int64_t kSkipStep = 1073741824;     /* relative seeks of at most 1 GB */

std::uint32_t readLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}


/* How one source ended, for the decision to remove it. */
struct SourceOutcome {
  std::uint64_t decoded = 0;
  bool trailingData = false; /* undecodable bytes followed the streams */
};

/* Per-source decoding state: the legacy decoder may read the next stream's magic number. */
struct SourceState {
  std::uint32_t pendingMagic = 0;
  int seekable = -1; /* -1 not yet known */
};

bool sourceCanSeek(std::FILE* source, SourceState& state) {
  if (state.seekable < 0) state.seekable = PLATFORM_tell(source) >= 0 ? 1 : 0;
  return state.seekable == 1;
}

void skipSkippableFrame(std::FILE* source, SourceState& state, DecodeResources* resources) {
  report::display(4, "Skipping detected skippable area \n");
  unsigned char sizeField[4];
  if (std::fread(sizeField, 1, 4, source) != 4) report::fatal(Exit::skippableSizeUnreadable, "Stream error : skippable size unreadable");
  std::int64_t remaining = readLE32(sizeField);
  if (sourceCanSeek(source, state)) {
    while (remaining > 0) {
      const std::int64_t step = remaining < kSkipStep ? remaining : kSkipStep;
      if (PLATFORM_seek(source, step, SEEK_CUR) != 0) report::fatal(Exit::skippableSkipFailed, "Stream error : cannot skip skippable area");
      remaining -= step;
    }
    return;
  }
  /* A pipe: the bytes are read and dropped. Reaching the end early is the same as seeking past
   * the end of a file: the next magic number read finds the source exhausted. */
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(
        remaining < static_cast<std::int64_t>(resources->inCapacity) ? remaining : static_cast<std::int64_t>(resources->inCapacity));
    const std::size_t got = std::fread(resources->inBuffer, 1, want, source);
    if (got == 0) break;
    remaining -= static_cast<std::int64_t>(got);
  }
  if (std::ferror(source)) report::fatal(Exit::skippableSkipFailed, "Stream error : cannot skip skippable area");
}

std::uint64_t decodeLegacy(std::FILE* source, DecodeResources* resources, SourceState& state) {
  report::display(4, "Detected : Legacy format \n");
  if (resources->legacyInput == nullptr) resources->legacyInput = static_cast<char*>(std::malloc(kLegacyMaxBlock));
  if (resources->legacyOutput == nullptr) resources->legacyOutput = static_cast<char*>(std::malloc(kLegacyBlockBytes));
  char* const input = resources->legacyInput;
  char* const output = resources->legacyOutput;
  if (input == nullptr || output == nullptr) report::fatal(Exit::legacyDecodeNoMemory, "Allocation error : not enough memory");

  std::uint64_t total = 0;
  std::uint32_t pendingZeros = 0;
  for (;;) {
    unsigned char sizeField[4];
    const std::size_t got = std::fread(sizeField, 1, 4, source);
    if (got == 0) break;
    if (got != 4) report::fatal(Exit::legacyDecodeReadFailed, "Read error : cannot access block size ");
    const std::uint32_t blockSize = readLE32(sizeField);
    if (blockSize > kLegacyMaxBlock) {
      state.pendingMagic = blockSize;
      break;
    }
    if (std::fread(input, 1, blockSize, source) != blockSize)
      report::fatal(Exit::legacyDecodeReadFailed, "Read error : cannot access compressed block !");
    const int size = KWO_decodeSafe(input, output, static_cast<int>(blockSize), static_cast<int>(kLegacyBlockBytes));
    if (size < 0) report::fatal(Exit::legacyDecodeCorrupted, "Decoding Failed ! Corrupted input detected !");
    pendingZeros = writeSparse(resources->outStream, output, static_cast<std::size_t>(size), resources->outSparseMode,
                                     pendingZeros);
    total += static_cast<std::uint64_t>(size);
  }
  if (std::ferror(source)) report::fatal(Exit::sourceReadFailed, "Read error : ferror");
  if (pendingZeros != 0) finishSparse(resources->outStream, pendingZeros);
  return total;
}

std::uint64_t passThrough(std::FILE* source, std::FILE* destination, const unsigned char magic[4], SparseMode sparseMode,
                          DecodeResources* resources) {
  if (std::fwrite(magic, 1, 4, destination) != 4) report::fatal(Exit::passThroughWrite, "Pass-through write error");
  std::uint64_t copied = 0;
  std::uint32_t pendingZeros = 0;
  for (;;) {
    const std::size_t got = std::fread(resources->inBuffer, 1, resources->inCapacity, source);
    if (got == 0) break;
    pendingZeros = writeSparse(destination, resources->inBuffer, got, sparseMode, pendingZeros);
    copied += got;
  }
  if (std::ferror(source)) report::fatal(Exit::passThroughReadFailed, "Read Error");
  if (pendingZeros != 0) finishSparse(destination, pendingZeros);
  return 4 + copied;
}

/* Decodes every stream of an open source into resources->outStream and closes the source. */
SourceOutcome decodeSource(DecodeResources* resources, std::FILE* source, const char* sourceName,
                           const IoPrefs* prefs) {
  SourceOutcome outcome;
  SourceState state;
  for (unsigned streamIndex = 1;; ++streamIndex) {
    unsigned char magicBytes[4];
    std::uint32_t magic;
    if (state.pendingMagic != 0) {
      magic = state.pendingMagic;
      state.pendingMagic = 0;
      for (int i = 0; i < 4; ++i) magicBytes[i] = static_cast<unsigned char>(magic >> (8 * i));
    } else {
      const std::size_t got = std::fread(magicBytes, 1, 4, source);
      if (got == 0) break;
      if (got != 4) report::fatal(Exit::magicUnreadable, "Unrecognized header : Magic Number unreadable");
      magic = readLE32(magicBytes);
    }

    if (KWOF_IS_SKIPPABLE_MAGIC(magic)) {
      skipSkippableFrame(source, state, resources);
    } else if (magic == KWOF_FRAME_MAGIC) {
      outcome.decoded += decodeFrame(resources, source, prefs);
    } else if (magic == kLegacyMagic) {
      outcome.decoded += decodeLegacy(source, resources, state);
    } else if (streamIndex == 1) {
      if (!prefs->testOnly && prefs->allowOverwrite && prefs->copyUnrecognised) {
        outcome.decoded += passThrough(source, resources->outStream, magicBytes, resources->outSparseMode, resources);
      } else {
        report::fatal(Exit::unrecognizedFormat, "Unrecognized header : file cannot be decoded");
      }
    } else {
      report::display(2, "Stream followed by undecodable data ");
      const std::int64_t position = PLATFORM_tell(source);
      const auto position32 = static_cast<std::int32_t>(position);
      if (position >= 0 && position32 != -1) report::display(2, "at position %i ", position32);
      report::display(2, "\n");
      outcome.trailingData = true;
      break;
    }
  }
  if (std::ferror(source)) report::fatal(Exit::sourceReadFailed, "Read error : ferror");
  if (source != stdin) std::fclose(source);
  report::clearLine();
  report::display(2, "%-20.20s : decoded %llu bytes \n", sourceName, static_cast<unsigned long long>(outcome.decoded));
  return outcome;
}

bool isStdin(const char* name) { return std::strcmp(name, kStdinName) == 0; }

/* --rm, once the destination of `sourceName` is complete. */
void removeSourceIfAsked(const char* sourceName, const SourceOutcome& outcome, const IoPrefs* prefs) {
  if (!prefs->removeSource || prefs->testOnly || isStdin(sourceName)) return;
  if (outcome.trailingData) {
    report::display(1, "%s: undecodable data follows its streams; source kept \n", sourceName);
    return;
  }
  if (PLATFORM_removeFile(sourceName) != 0)
    report::fatal(Exit::decompressRemoveFailed, "Remove error : %s: %s", sourceName, std::strerror(errno));
}

}  // namespace

DecodeResources* createDecodeResources(const IoPrefs* prefs) {
  auto* resources = new (std::nothrow) DecodeResources;
  if (resources == nullptr) report::fatal(Exit::decompressNoMemory, "Allocation error : not enough memory");
  const std::size_t created = KWOF_createDecompressionContext(&resources->frameDecoder, KWOF_VERSION);
  if (KWOF_isError(created)) report::fatal(Exit::decompressContextFailed, "Can't create KWOF context : %s", KWOF_errorName(created));
  resources->inBuffer = static_cast<char*>(std::malloc(kDecodeBufferBytes));
  resources->outBuffer = static_cast<char*>(std::malloc(kDecodeBufferBytes));
  if (resources->inBuffer == nullptr || resources->outBuffer == nullptr)
    report::fatal(Exit::decompressNoMemory, "Allocation error : not enough memory");
  resources->inCapacity = kDecodeBufferBytes;
  resources->outCapacity = kDecodeBufferBytes;
  if (prefs->haveDictionary) {
    resources->dictionaryBytes = loadDictionary(prefs->dictionaryPath, &resources->dictionaryLength);
    if (resources->dictionaryBytes == nullptr) report::fatal(Exit::dictionaryFailed, "Dictionary error : could not create dictionary");
  }
  return resources;
}

void freeDecodeResources(DecodeResources* resources) {
  if (resources == nullptr) return;
  const std::size_t stage = KWOF_freeDecompressionContext(resources->frameDecoder);
  if (KWOF_isError(stage)) report::fatal(Exit::decompressContextRelease, "Error : can't free KWOF context resource : %s", KWOF_errorName(stage));
  std::free(resources->inBuffer);
  std::free(resources->outBuffer);
  std::free(resources->dictionaryBytes);
  std::free(resources->legacyInput);
  std::free(resources->legacyOutput);
  delete resources;
}

int decodeToDestination(DecodeResources* resources, const char* source, const char* destination,
                              const IoPrefs* prefs) {
  std::FILE* in = openSource(source);
  if (in == nullptr) return 1;
  replaceDestination(destination, prefs, in);
  std::FILE* out = openDestination(destination, prefs, in);
  if (out == nullptr) {
    if (in != stdin) std::fclose(in);
    return 1;
  }
  protectDestination(out, destination);

  FileStatus sourceStatus;
  const bool regularSource = !isStdin(source) && isRegularFile(source, &sourceStatus);

  resources->outStream = out;
  resources->outSparseMode = sparseModeFor(out, prefs->sparseMode);
  const SourceOutcome outcome = decodeSource(resources, in, source, prefs);
  resources->outStream = nullptr;

  finishDestination(out, destination, Exit::decompressFinishFailed);
  if (!isSpecialDestination(destination)) settleDestination(destination, regularSource ? &sourceStatus : nullptr);
  removeSourceIfAsked(source, outcome, prefs);
  return 0;
}

int decompressFile(const char* source, const char* destination, const IoPrefs* prefs) {
  DecodeResources* resources = createDecodeResources(prefs);
  const std::uint64_t start = PLATFORM_cpuTimeMs();
  const int result = decodeToDestination(resources, source, destination, prefs);
  const std::uint64_t end = PLATFORM_cpuTimeMs();
  report::display(4, "Done in %.2f sec  \n", static_cast<double>(end - start) / 1000.0);
  freeDecodeResources(resources);
  return result;
}

int decompressFiles(const char* const* names, int count, const char* suffix, const IoPrefs* prefs) {
  DecodeResources* resources = createDecodeResources(prefs);
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  /* Opened whatever the suffix, as the shared destination of the "stdout" case. */
  std::FILE* sharedOut = openDestination(kStdoutName, prefs, nullptr);
  const std::size_t suffixLength = std::strlen(suffix);
  std::size_t destinationCapacity = 30;
  char* destination = static_cast<char*>(std::malloc(destinationCapacity));
  if (destination == nullptr) report::fatal(Exit::namesNoMemory, "Memory allocation error");

  int skipped = 0;
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const char* name = names[i];
    if (toStdout) {
      std::FILE* in = openSource(name);
      if (in == nullptr || sharedOut == nullptr) {
        if (in != nullptr && in != stdin) std::fclose(in);
        ++failed;
        continue;
      }
      resources->outStream = sharedOut;
      resources->outSparseMode = sparseModeFor(sharedOut, prefs->sparseMode);
      const SourceOutcome outcome = decodeSource(resources, in, name, prefs);
      resources->outStream = nullptr;
      /* The source's bytes are complete only once standard output has taken them. */
      if (prefs->removeSource) finishDestination(sharedOut, kStdoutName, Exit::decompressFinishFailed);
      removeSourceIfAsked(name, outcome, prefs);
      continue;
    }
    const std::size_t nameLength = std::strlen(name);
    if (nameLength <= suffixLength || std::strcmp(name + nameLength - suffixLength, suffix) != 0) {
      report::display(1, "File extension doesn't match expected KWO_EXTENSION (%4s); will not process file: %s\n",
                    suffix, name);
      ++skipped;
      continue;
    }
    if (nameLength + 1 > destinationCapacity) {
      std::free(destination);
      destinationCapacity = nameLength + 20;
      destination = static_cast<char*>(std::malloc(destinationCapacity));
      if (destination == nullptr) report::fatal(Exit::namesGrowNoMemory, "Memory allocation error");
    }
    if (prefs->testOnly) {
      std::strcpy(destination, kDiscardName);
    } else {
      std::memcpy(destination, name, nameLength - suffixLength);
      destination[nameLength - suffixLength] = '\0';
    }
    failed += decodeToDestination(resources, name, destination, prefs);
  }
  if (sharedOut != nullptr) finishDestination(sharedOut, kStdoutName, Exit::decompressFinishFailed);
  freeDecodeResources(resources);
  std::free(destination);
  return skipped + failed;
}

}  // namespace kwo::io
