/*
 * decompress_file.cc - the decompression driver: sources holding any sequence of KWO frames,
 * legacy streams and skippable frames, decoded into files, standard output or nothing (test).
 *
 * A source is read one stream at a time. Each stream starts with a 4-byte magic number that
 * says what it is (the frame codec tells the kinds apart, KWOF_streamKind, and gives a skippable
 * frame's size); frames go to the frame reader (frame_reader.cc), legacy streams and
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
#include <string>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/file_ops.h"
#include "io/file_turn.h"
#include "io/legacy.h"
#include "io/destination.h"
#include "io/prefs.h"
#include "io/resources.h"
#include "io/several_files.h"
#include "io/source_file.h"
#include "io/sparse_writer.h"
#include "kwo/kwo.h"
#include "kwo/kwo_legacy.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::int64_t kSkipStep = 1073741824;     /* relative seeks of at most 1 GB */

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

bool sourceCanSeek(SourceFile* source, SourceState& state) {
  if (state.seekable < 0) state.seekable = source->tell() >= 0 ? 1 : 0;
  return state.seekable == 1;
}

Exit skipSkippableFrame(SourceFile* source, const unsigned char magic[KWOF_MAGIC_BYTES], SourceState& state,
                        DecodeResources* resources) {
  report::display(4, "Skipping detected skippable area \n");
  unsigned char header[KWOF_SKIPPABLE_HEADER_BYTES];
  std::memcpy(header, magic, KWOF_MAGIC_BYTES);
  const std::size_t sizeBytes = KWOF_SKIPPABLE_HEADER_BYTES - KWOF_MAGIC_BYTES;
  if (source->read(header + KWOF_MAGIC_BYTES, sizeBytes) != sizeBytes)
    return report::fail(Exit::skippableSizeUnreadable, "Stream error : skippable size unreadable");
  std::uint32_t size = 0;
  (void)KWOF_skippableSize(header, &size); /* a skippable frame's header: it cannot fail */
  std::int64_t remaining = size;
  if (sourceCanSeek(source, state)) {
    while (remaining > 0) {
      const std::int64_t step = remaining < kSkipStep ? remaining : kSkipStep;
      if (source->seek(step, SEEK_CUR) != 0)
        return report::fail(Exit::skippableSkipFailed, "Stream error : cannot skip skippable area");
      remaining -= step;
    }
    return Exit::success;
  }
  /* A pipe: the bytes are read and dropped. Reaching the end early is the same as seeking past
   * the end of a file: the next magic number read finds the source exhausted. */
  while (remaining > 0) {
    const std::size_t want = static_cast<std::size_t>(
        remaining < static_cast<std::int64_t>(resources->inCapacity) ? remaining : static_cast<std::int64_t>(resources->inCapacity));
    const std::size_t got = source->read(resources->inBuffer.get(), want);
    if (got == 0) break;
    remaining -= static_cast<std::int64_t>(got);
  }
  if (source->failed()) return report::fail(Exit::skippableSkipFailed, "Stream error : cannot skip skippable area");
  return Exit::success;
}

Exit decodeLegacy(SourceFile* source, DecodeResources* resources, SourceState& state, std::uint64_t* decoded) {
  report::display(4, "Detected : Legacy format \n");
  if (resources->legacyInput == nullptr) resources->legacyInput = allocate<char>(kLegacyMaxBlock);
  if (resources->legacyOutput == nullptr) resources->legacyOutput = allocate<char>(kLegacyBlockBytes);
  const Owned<char>& input = resources->legacyInput;
  const Owned<char>& output = resources->legacyOutput;
  if (input == nullptr || output == nullptr)
    return report::fail(Exit::legacyDecodeNoMemory, "Allocation error : not enough memory");

  std::uint32_t pendingZeros = 0;
  for (;;) {
    unsigned char sizeField[KWOL_WORD_BYTES];
    const std::size_t got = source->read(sizeField, sizeof sizeField);
    if (got == 0) break;
    if (got != sizeof sizeField)
      return report::fail(Exit::legacyDecodeReadFailed, "Read error : cannot access block size ");
    std::uint32_t blockSize = 0;
    if (KWOL_readBlockWord(sizeField, &blockSize) == 0) {
      state.pendingMagic = blockSize;
      break;
    }
    if (source->read(input.get(), blockSize) != blockSize)
      return report::fail(Exit::legacyDecodeReadFailed, "Read error : cannot access compressed block !");
    const int size =
        KWO_decodeSafe(input.get(), output.get(), static_cast<int>(blockSize), static_cast<int>(kLegacyBlockBytes));
    if (size < 0) return report::fail(Exit::legacyDecodeCorrupted, "Decoding Failed ! Corrupted input detected !");
    const Exit written =
        writeSparse(resources->outStream, output.get(), static_cast<std::size_t>(size), resources->outSparseMode,
                    &pendingZeros);
    if (written != Exit::success) return written;
    *decoded += static_cast<std::uint64_t>(size);
  }
  if (source->failed()) return report::fail(Exit::sourceReadFailed, "Read error : ferror");
  if (pendingZeros != 0) return finishSparse(resources->outStream, pendingZeros);
  return Exit::success;
}

Exit passThrough(SourceFile* source, std::FILE* destination, const unsigned char magic[KWOF_MAGIC_BYTES],
                 SparseMode sparseMode, DecodeResources* resources, std::uint64_t* copied) {
  if (std::fwrite(magic, 1, KWOF_MAGIC_BYTES, destination) != KWOF_MAGIC_BYTES)
    return report::fail(Exit::passThroughWrite, "Pass-through write error");
  *copied += KWOF_MAGIC_BYTES;
  std::uint32_t pendingZeros = 0;
  for (;;) {
    const std::size_t got = source->read(resources->inBuffer.get(), resources->inCapacity);
    if (got == 0) break;
    const Exit written = writeSparse(destination, resources->inBuffer.get(), got, sparseMode, &pendingZeros);
    if (written != Exit::success) return written;
    *copied += got;
  }
  if (source->failed()) return report::fail(Exit::passThroughReadFailed, "Read Error");
  if (pendingZeros != 0) return finishSparse(destination, pendingZeros);
  return Exit::success;
}

/* The next stream's magic number: the one the legacy decoder handed back, or 4 bytes read. False
 * at the end of the source; `status` is set when the magic number is unreadable. */
bool nextMagic(SourceFile* source, SourceState& state, unsigned char magicBytes[KWOF_MAGIC_BYTES], Exit* status) {
  if (state.pendingMagic != 0) {
    /* The legacy size field, as it was read (little-endian). */
    for (unsigned i = 0; i < KWOF_MAGIC_BYTES; ++i)
      magicBytes[i] = static_cast<unsigned char>(state.pendingMagic >> (8 * i));
    state.pendingMagic = 0;
    return true;
  }
  const std::size_t got = source->read(magicBytes, KWOF_MAGIC_BYTES);
  if (got == 0) return false;
  if (got != KWOF_MAGIC_BYTES) {
    *status = report::fail(Exit::magicUnreadable, "Unrecognized header : Magic Number unreadable");
    return false;
  }
  return true;
}

/* The notice for unknown bytes after at least one good stream. */
void noteTrailingData(const SourceFile* source) {
  report::display(2, "Stream followed by undecodable data ");
  const std::int64_t position = source->tell();
  const auto position32 = static_cast<std::int32_t>(position);
  if (position >= 0 && position32 != -1) report::display(2, "at position %i ", position32);
  report::display(2, "\n");
}

/* Decodes every stream of an open source into resources->outStream. */
Exit decodeSource(DecodeResources* resources, SourceFile* source, const char* sourceName, const IoPrefs* prefs,
                  SourceOutcome* outcome) {
  SourceState state;
  resources->smallFrames = false;
  for (unsigned streamIndex = 1;; ++streamIndex) {
    unsigned char magicBytes[KWOF_MAGIC_BYTES];
    Exit status = Exit::success;
    if (!nextMagic(source, state, magicBytes, &status)) {
      if (status != Exit::success) return status;
      break;
    }
    const KWOF_StreamKind kind = KWOF_streamKind(magicBytes);
    if (kind == KWOF_STREAM_SKIPPABLE) {
      status = skipSkippableFrame(source, magicBytes, state, resources);
    } else if (kind == KWOF_STREAM_FRAME) {
      status = decodeFrame(resources, source, prefs, magicBytes, &outcome->decoded);
    } else if (kind == KWOF_STREAM_LEGACY) {
      status = decodeLegacy(source, resources, state, &outcome->decoded);
    } else if (streamIndex == 1) {
      if (!prefs->testOnly && prefs->allowOverwrite && prefs->copyUnrecognised) {
        status = passThrough(source, resources->outStream, magicBytes, resources->outSparseMode, resources,
                             &outcome->decoded);
      } else {
        return report::fail(Exit::unrecognizedFormat, "Unrecognized header : file cannot be decoded");
      }
    } else {
      noteTrailingData(source);
      outcome->trailingData = true;
      break;
    }
    if (status != Exit::success) return status;
  }
  if (source->failed()) return report::fail(Exit::sourceReadFailed, "Read error : ferror");
  report::clearLine();
  report::display(2, "%-20.20s : decoded %llu bytes \n", sourceName, static_cast<unsigned long long>(outcome->decoded));
  return Exit::success;
}

/* Decodes an open source into `destination` (its stream becomes the current output meanwhile). */
Exit decodeInto(DecodeResources* resources, SourceFile* source, const char* sourceName, Destination& destination,
                const IoPrefs* prefs, SourceOutcome* outcome) {
  resources->outStream = destination.stream();
  resources->outSparseMode = sparseModeFor(destination.stream(), prefs->sparseMode);
  const Exit status = decodeSource(resources, source, sourceName, prefs, outcome);
  resources->outStream = nullptr;
  return status;
}

bool isStdin(const char* name) { return std::strcmp(name, kStdinName) == 0; }

/* --rm, once the destination of `sourceName` is complete. */
Exit removeSourceIfAsked(const char* sourceName, const SourceOutcome& outcome, const Destination& destination,
                         const IoPrefs* prefs) {
  if (!prefs->removeSource || prefs->testOnly || isStdin(sourceName)) return Exit::success;
  if (outcome.trailingData) {
    report::display(1, "%s: undecodable data follows its streams; source kept \n", sourceName);
    return Exit::success;
  }
  if (!destination.stillNamesOutput()) return sourceKeptForReplacedOutput(sourceName, destination.name());
  if (!turn::awaitCommit(turn::Step::final)) return Exit::failure; /* the run ended before this file */
  if (PLATFORM_removeFile(sourceName) != 0)
    return report::fail(Exit::decompressRemoveFailed, "Remove error : %s: %s", sourceName, std::strerror(errno));
  return Exit::success;
}

/* One source of a several-file run onto the shared standard output. */
Exit decodeToSharedStdout(DecodeResources* resources, const char* name, Destination& sharedOut,
                          const IoPrefs* prefs) {
  SourceFile in;
  if (!in.open(name, false) || sharedOut.stream() == nullptr) return Exit::failure;
  SourceOutcome outcome;
  const Exit decoded = decodeInto(resources, &in, name, sharedOut, prefs, &outcome);
  if (decoded != Exit::success) return decoded;
  in.close(); /* closed before it may be removed */
  /* The source's bytes are complete only once standard output has taken them. */
  if (prefs->removeSource) {
    const Exit flushed = sharedOut.finish(Exit::decompressFinishFailed);
    if (flushed != Exit::success) return flushed;
  }
  return removeSourceIfAsked(name, outcome, sharedOut, prefs);
}

}  // namespace

/* The destination name of a source that ends in `suffix`: the name without it ("nul" in test
 * mode). False (with a message) when the name does not end in it. */
bool destinationNameOf(const char* name, const char* suffix, const IoPrefs* prefs, std::string* destination) {
  const std::size_t nameLength = std::strlen(name);
  const std::size_t suffixLength = std::strlen(suffix);
  if (nameLength <= suffixLength || std::strcmp(name + nameLength - suffixLength, suffix) != 0) {
    report::display(1, "File extension doesn't match expected KWO_EXTENSION (%4s); will not process file: %s\n",
                    suffix, name);
    return false;
  }
  if (prefs->testOnly) {
    *destination = kDiscardName;
  } else {
    destination->assign(name, nameLength - suffixLength);
  }
  return true;
}

DecodeResources::~DecodeResources() { (void)KWOF_freeDecompressionContext(frameDecoder); }

Exit DecodeResources::prepare(const IoPrefs* prefs) {
  const std::size_t created = KWOF_createDecompressionContext(&frameDecoder, KWOF_VERSION);
  if (KWOF_isError(created))
    return report::fail(Exit::decompressContextFailed, "Can't create KWOF context : %s", KWOF_errorName(created));
  inBuffer = allocate<char>(kDecodeBufferBytes);
  outBuffer = allocate<char>(kDecodeBufferBytes);
  (void)KWOF_setDecompressionWorkers(frameDecoder, prefs->workers);
  if (inBuffer == nullptr || outBuffer == nullptr)
    return report::fail(Exit::decompressNoMemory, "Allocation error : not enough memory");
  inCapacity = kDecodeBufferBytes;
  outCapacity = kDecodeBufferBytes;
  if (prefs->haveDictionary) return loadDictionary(prefs->dictionaryPath, &dictionary);
  return Exit::success;
}

Exit DecodeResources::release() {
  const std::size_t stage = KWOF_freeDecompressionContext(frameDecoder);
  frameDecoder = nullptr;
  if (KWOF_isError(stage))
    return report::fail(Exit::decompressContextRelease, "Error : can't free KWOF context resource : %s",
                        KWOF_errorName(stage));
  return Exit::success;
}

Exit decodeToDestination(DecodeResources* resources, const char* source, const char* destinationName,
                         const IoPrefs* prefs) {
  SourceFile in;
  if (!in.open(source, false)) return Exit::failure;
  Destination destination;
  if (!destination.open(destinationName, prefs, &in)) return Exit::failure;

  // The source's times and bits, for an output that takes them (a test run spares the query).
  FileStatus sourceStatus;
  const bool regularSource = destination.namesAFile() && !isStdin(source) && isRegularFile(source, &sourceStatus);

  SourceOutcome outcome;
  const Exit decoded = decodeInto(resources, &in, source, destination, prefs, &outcome);
  if (decoded != Exit::success) return decoded;
  in.close(); /* closed before it may be removed */

  const Exit finished = destination.finish(Exit::decompressFinishFailed);
  if (finished != Exit::success) return finished;
  const Exit published = destination.publish(regularSource ? &sourceStatus : nullptr);
  if (published != Exit::success) return published;
  return removeSourceIfAsked(source, outcome, destination, prefs);
}

int decompressFile(const char* source, const char* destination, const IoPrefs* prefs) {
  DecodeResources resources;
  const Exit prepared = resources.prepare(prefs);
  if (prepared != Exit::success) return report::statusCode(prepared);
  const std::uint64_t start = PLATFORM_cpuTimeMs();
  const Exit result = decodeToDestination(&resources, source, destination, prefs);
  const std::uint64_t end = PLATFORM_cpuTimeMs();
  if (result == Exit::success || result == Exit::failure)
    report::display(4, "Done in %.2f sec  \n", static_cast<double>(end - start) / 1000.0);
  const Exit released = resources.release();
  if (result != Exit::success) return report::statusCode(result);
  return report::statusCode(released);
}

int decompressFiles(const char* const* names, int count, const char* suffix, const IoPrefs* prefs) {
  if (filesOnWorkers(count, suffix, prefs)) return decompressFilesOnWorkers(names, count, suffix, prefs);
  DecodeResources resources;
  const Exit prepared = resources.prepare(prefs);
  if (prepared != Exit::success) return report::statusCode(prepared);
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  /* Opened whatever the suffix, as the shared destination of the "stdout" case. */
  Destination sharedOut;
  sharedOut.useStdout(prefs);

  int failed = 0;
  std::string destination;
  for (int i = 0; i < count; ++i) {
    const char* name = names[i];
    Exit status;
    if (toStdout) {
      status = decodeToSharedStdout(&resources, name, sharedOut, prefs);
    } else if (!destinationNameOf(name, suffix, prefs, &destination)) {
      status = Exit::failure;
    } else {
      status = decodeToDestination(&resources, name, destination.c_str(), prefs);
    }
    if (status == Exit::failure) {
      ++failed;
    } else if (status != Exit::success) {
      return report::statusCode(status);
    }
  }
  if (sharedOut.stream() != nullptr) {
    const Exit flushed = sharedOut.finish(Exit::decompressFinishFailed);
    if (flushed != Exit::success) return report::statusCode(flushed);
  }
  const Exit released = resources.release();
  if (released != Exit::success) return report::statusCode(released);
  return failed;
}

}  // namespace kwo::io
