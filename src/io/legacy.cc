/*
 * legacy.cc - the legacy container writer.
 *
 * One 8 MB input buffer and one output buffer of the worst-case block size plus 4 bytes are
 * allocated per file; the 4 spare bytes in front of the block receive its size, so each block
 * leaves in one write.
 *
 * With that output capacity neither compressor can run out of room, so a result of 0 means only
 * one thing: the high-compression compressor could not get its working memory. A block of size 0
 * would be read back as garbage (it is not a valid block), so it is never written; the run ends
 * with a fatal error that says what happened.
 *
 * Unlike frame compression, the legacy writer copies no file times or permissions and never
 * removes its source. Its named output is owner-only while it is written, like every output, and
 * gets the permission bits the umask gives a new file once it is complete.
 */
#include "io/legacy.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/destination.h"
#include "common/owned.h"
#include "io/parallel_io.h"
#include "io/prefs.h"
#include "io/several_files.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr const char* kBlockWriteError = "Write error : cannot write compressed block";

void storeLittleEndian32(char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}


/* One file, with the run's engine. */
int compressOneLegacy(kwo::parallel::Engine& engine, const char* sourceName, const char* destinationName, int level,
                      const IoPrefs* prefs) {
  const int bound = KWO_maxCompressedSize(kLegacyBlockBytes);
  OwnedStream source(openSource(sourceName));
  const std::uint64_t startMs = PLATFORM_cpuTimeMs();
  Destination destination;
  if (source == nullptr || !destination.open(destinationName, prefs, source.get()))
    return report::statusCode(report::fail(Exit::legacyOpenFailed, "%s : open file error ", sourceName));
  std::FILE* const out = destination.stream();

  const Owned<char> inputOwner = allocate<char>(kLegacyBlockBytes);
  const Owned<char> outputOwner = allocate<char>(static_cast<std::size_t>(bound) + 4);
  char* const input = inputOwner.get();
  char* const output = outputOwner.get();
  if (input == nullptr || output == nullptr)
    return report::statusCode(report::fail(Exit::legacyNoMemory, "Allocation error : not enough memory"));

  char magic[4];
  storeLittleEndian32(magic, kLegacyMagic);
  if (std::fwrite(magic, 1, 4, out) != 4)
    return report::statusCode(report::fail(Exit::legacyHeaderWrite, "Write error : cannot write header"));

  std::uint64_t inTotal = 0;
  std::uint64_t outTotal = 4;
  std::size_t got = std::fread(input, 1, kLegacyBlockBytes, source.get());
  Exit spread = Exit::success;
  if (prefs->workers > 1 && got == static_cast<std::size_t>(kLegacyBlockBytes) &&
      compressLegacySteps(engine, source.get(), out, destinationName, level, input, got, &inTotal, &outTotal,
                          &spread)) {
    /* More than one block may follow: the workers took the rest, this one included. */
    if (spread != Exit::success) return report::statusCode(spread);
    got = 0;
  }
  /* Read, compress and write each block in turn. */
  for (; got != 0; got = std::fread(input, 1, kLegacyBlockBytes, source.get())) {
    const int size = static_cast<int>(got);
    const int compressed = level < KWOHC_LEVEL_MIN ? KWO_encodeFast(input, output + 4, size, bound, 1)
                                     : KWOHC_encode(input, output + 4, size, bound, level);
    if (compressed <= 0) {
      return report::statusCode(report::fail(Exit::legacyCompressionFailed,
                                             "Compression error : the high-compression compressor could not get "
                                             "its working memory (level %i); %s is incomplete",
                                             level, destinationName));
    }
    inTotal += got;
    outTotal += static_cast<std::uint64_t>(compressed) + 4;
    report::progress("\rRead : %i MB  ==> %.2f%%   ", static_cast<int>(inTotal >> 20),
                     static_cast<double>(outTotal) / static_cast<double>(inTotal) * 100);
    storeLittleEndian32(output, static_cast<std::uint32_t>(compressed));
    const std::size_t blockBytes = static_cast<std::size_t>(compressed) + 4;
    if (std::fwrite(output, 1, blockBytes, out) != blockBytes)
      return report::statusCode(report::fail(Exit::legacyBlockWrite, kBlockWriteError));
  }
  if (std::ferror(source.get()))
    return report::statusCode(report::fail(Exit::legacyReadFailed, "Error while reading %s ", sourceName));
  // A full disk often shows only when the buffered tail is handed over.
  if (std::fflush(out) != 0) return report::statusCode(report::fail(Exit::legacyBlockWrite, kBlockWriteError));

  std::uint64_t endMs = PLATFORM_cpuTimeMs();
  if (endMs == startMs) endMs = startMs + 1;
  const double divisor = static_cast<double>(inTotal == 0 ? 1 : inTotal);
  report::clearLine();
  report::display(2, "Compressed %llu bytes into %llu bytes ==> %.2f%%\n", static_cast<unsigned long long>(inTotal),
                  static_cast<unsigned long long>(outTotal), static_cast<double>(outTotal) / divisor * 100);
  const double seconds = static_cast<double>(endMs - startMs) / 1000.0;
  report::display(4, "Done in %.2f s ==> %.2f MB/s\n", seconds, static_cast<double>(inTotal) / seconds / 1048576.0);

  source.reset();
  const Exit finished = destination.finish(Exit::legacyBlockWrite, kBlockWriteError);
  if (finished != Exit::success) return report::statusCode(finished);
  return report::statusCode(destination.publish(nullptr));
}

}  // namespace

int compressFileLegacy(const char* sourceName, const char* destinationName, int level, const IoPrefs* prefs) {
  kwo::parallel::Engine engine(prefs->workers);
  return compressOneLegacy(engine, sourceName, destinationName, level, prefs);
}

int compressFilesLegacy(const char* const* names, int count, const char* suffix, int level, const IoPrefs* prefs) {
  if (filesOnWorkers(count, suffix, prefs)) return compressFilesLegacyOnWorkers(names, count, suffix, level, prefs);
  kwo::parallel::Engine engine(prefs->workers);
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  std::string destination;
  for (int i = 0; i < count; ++i) {
    if (!toStdout) destination.assign(names[i]).append(suffix);
    const int result = compressOneLegacy(engine, names[i], toStdout ? kStdoutName : destination.c_str(), level, prefs);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace kwo::io
