/*
 * legacy.cc - the legacy container writer.
 *
 * The writer of the library (kwo/kwo_legacy.h) reads the source through us, in order, makes the
 * blocks (with the run's workers, when there are several) and hands them back in stream order,
 * each with its size word in front, so every block leaves in one write. The writer and its
 * buffers are made once per run and kept for every file.
 *
 * A block the high-compression compressor could not get its working memory for ends the run
 * with a fatal error that says what happened, after every block before it was written; a block
 * of size 0 is never written (it would be read back as garbage).
 *
 * Unlike frame compression, the legacy writer copies no file times or permissions and never
 * removes its source. Its named output is owner-only while it is written, like every output, and
 * gets the permission bits the umask gives a new file once it is complete.
 */
#include "io/legacy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/destination.h"
#include "common/owned.h"
#include "io/prefs.h"
#include "io/several_files.h"
#include "kwo/kwo.h"
#include "kwo/kwo_frame.h"
#include "kwo/kwo_legacy.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr const char* kBlockWriteError = "Write error : cannot write compressed block";

/* The source as the writer reads it: in order, to its end; a read error ends it too and is
 * told once every block before it was written. */
struct OrderedSource {
  std::FILE* file;
  std::uint64_t read = 0;
};

long long readInOrder(void* source, void* dst, std::size_t size) {
  OrderedSource& s = *static_cast<OrderedSource*>(source);
  const std::size_t got = std::fread(dst, 1, size, s.file);
  s.read += got;
  return static_cast<long long>(got);
}

/* One file, with the run's writer. */
int compressOneLegacy(KWOL_Writer* writer, const char* sourceName, const char* destinationName, int level,
                      const IoPrefs* prefs) {
  OwnedStream source(openSource(sourceName));
  const std::uint64_t startMs = PLATFORM_cpuTimeMs();
  Destination destination;
  if (source == nullptr || !destination.open(destinationName, prefs, source.get()))
    return report::statusCode(report::fail(Exit::legacyOpenFailed, "%s : open file error ", sourceName));
  std::FILE* const out = destination.stream();

  OrderedSource ordered{source.get()};
  unsigned char magic[KWOL_WORD_BYTES];
  const std::size_t begun = KWOL_beginStream(writer, magic, sizeof magic, &readInOrder, &ordered);
  if (begun == 0 || std::fwrite(magic, 1, begun, out) != begun)
    return report::statusCode(report::fail(Exit::legacyHeaderWrite, "Write error : cannot write header"));

  std::uint64_t inTotal = 0;
  std::uint64_t outTotal = begun;
  for (;;) {
    const void* block = nullptr;
    const std::size_t size = KWOL_takeBlock(writer, &block);
    if (KWOF_isError(size)) {
      if (KWOF_errorCode(size) == KWOF_ERROR_allocation_failed)
        return report::statusCode(report::fail(Exit::legacyNoMemory, "Allocation error : not enough memory"));
      return report::statusCode(report::fail(Exit::legacyCompressionFailed,
                                             "Compression error : the high-compression compressor could not get "
                                             "its working memory (level %i); %s is incomplete",
                                             level, destinationName));
    }
    if (size == 0) break;
    /* Every block but the last holds a whole block of input, and the last one what was read. */
    inTotal += KWOL_BLOCK_BYTES;
    if (inTotal > ordered.read) inTotal = ordered.read;
    outTotal += size;
    report::progress("\rRead : %i MB  ==> %.2f%%   ", static_cast<int>(inTotal >> 20),
                     static_cast<double>(outTotal) / static_cast<double>(inTotal) * 100);
    if (std::fwrite(block, 1, size, out) != size)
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


/* The run's writer, with its worker count. */
struct OwnedWriter {
  explicit OwnedWriter(int level, unsigned workers) : writer(KWOL_createWriter(level, workers)) {}
  ~OwnedWriter() { KWOL_freeWriter(writer); }
  OwnedWriter(const OwnedWriter&) = delete;
  OwnedWriter& operator=(const OwnedWriter&) = delete;
  KWOL_Writer* writer;
};

int noWriter() { return report::statusCode(report::fail(Exit::legacyNoMemory, "Allocation error : not enough memory")); }

}  // namespace

int compressFileLegacy(const char* sourceName, const char* destinationName, int level, const IoPrefs* prefs) {
  const OwnedWriter run(level, prefs->workers);
  if (run.writer == nullptr) return noWriter();
  return compressOneLegacy(run.writer, sourceName, destinationName, level, prefs);
}

int compressFilesLegacy(const char* const* names, int count, const char* suffix, int level, const IoPrefs* prefs) {
  if (filesOnWorkers(count, suffix, prefs)) return compressFilesLegacyOnWorkers(names, count, suffix, level, prefs);
  const OwnedWriter run(level, prefs->workers);
  if (run.writer == nullptr) return noWriter();
  const bool toStdout = std::strcmp(suffix, kStdoutName) == 0;
  std::string destination;
  for (int i = 0; i < count; ++i) {
    if (!toStdout) destination.assign(names[i]).append(suffix);
    const int result = compressOneLegacy(run.writer, names[i], toStdout ? kStdoutName : destination.c_str(), level, prefs);
    if (result != 0) return result;
  }
  return 0;
}

}  // namespace kwo::io
