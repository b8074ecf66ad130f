/*
 * sparse_writer.cc - the sparse writer of the decoders (see sparse_writer.h for the rule).
 *
 * A piece of decoded output is examined in segments of 4096 8-byte words (32 KB). The zero words
 * at the start of a segment are not written but counted into `pendingZeros`; as soon as a
 * non-zero word appears, the counted zeros become one forward seek and the rest of the segment is
 * written as it stands. Scanning stops at the first non-zero word of a segment, so data without
 * long zero runs costs one comparison per segment, not one per word.
 *
 * The output bytes and the holes are decided per segment, but the system calls need not be: a
 * segment that starts with data directly continues the bytes written for the segment before it,
 * so such runs are gathered and handed to stdio as one write. A 64 KB decoded piece without zero
 * runs therefore costs a single write and no seek, where one write and one seek per segment
 * would halve the throughput to a file in the page cache. A seek of zero bytes is never issued
 * for the same reason; it would only flush the stream.
 */
#include "io/sparse_writer.h"

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "io/prefs.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kSegmentWords = 4096;
constexpr std::uint32_t kLongSkip = 1U << 30; /* larger runs are skipped 1 GB at a time */

inline std::uint64_t loadWord(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

/* Number of zero words at the start of `words` words at p. */
inline std::size_t leadingZeroWords(const unsigned char* p, std::size_t words) {
  std::size_t i = 0;
  while (i < words && loadWord(p + i * kWordBytes) == 0) ++i;
  return i;
}

bool writeAll(std::FILE* stream, const unsigned char* bytes, std::size_t size) {
  return size == 0 || std::fwrite(bytes, 1, size, stream) == size;
}

}  // namespace

SparseMode sparseModeFor(std::FILE* stream, SparseMode mode) {
  /* Writes to a stream opened for appending land at the end whatever the position: a seek
   * would drop the zeros instead of leaving a hole. */
  if (mode != SparseMode::off && PLATFORM_isAppending(stream)) return SparseMode::off;
  if (mode != SparseMode::automatic) return mode;
  PLATFORM_FileStatus status;
  return PLATFORM_statStream(stream, &status) && status.isRegular ? SparseMode::automatic : SparseMode::off;
}

bool sparseApplies(std::FILE* stream, SparseMode mode) {
  return mode == SparseMode::forced || (mode == SparseMode::automatic && stream != stdout);
}

Exit writeSparse(std::FILE* stream, const void* bytes, std::size_t size, SparseMode sparseMode,
                 std::uint32_t* pendingZerosInOut) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  if (!sparseApplies(stream, sparseMode)) {
    *pendingZerosInOut = 0;
    if (!writeAll(stream, data, size))
      return report::fail(Exit::sparsePlainWrite, "Write error : cannot write decoded block");
    return Exit::success;
  }

  std::uint32_t pendingZeros = *pendingZerosInOut;
  if (pendingZeros > kLongSkip) {
    if (PLATFORM_seek(stream, kLongSkip, SEEK_CUR) != 0)
      return report::fail(Exit::sparseLongSkip, "1 GB skip error (sparse file support)");
    pendingZeros -= kLongSkip;
  }

  const std::size_t words = size / kWordBytes;
  /* A gathered run of bytes to write: [runStart, runEnd), always written before any seek. */
  const unsigned char* runStart = nullptr;
  const unsigned char* runEnd = nullptr;
  auto flushRun = [&] {
    const bool written = runStart == runEnd || writeAll(stream, runStart, static_cast<std::size_t>(runEnd - runStart));
    runStart = runEnd = nullptr;
    return written;
  };
  const auto runFailed = [] { return report::fail(Exit::sparseWrite, "Write error : cannot write decoded block"); };

  for (std::size_t first = 0; first < words; first += kSegmentWords) {
    const std::size_t count = words - first < kSegmentWords ? words - first : kSegmentWords;
    const unsigned char* segment = data + first * kWordBytes;
    const std::size_t zeros = leadingZeroWords(segment, count);
    pendingZeros += static_cast<std::uint32_t>(zeros * kWordBytes);
    if (zeros == count) continue;
    const unsigned char* from = segment + zeros * kWordBytes;
    const unsigned char* to = segment + count * kWordBytes;
    if (pendingZeros != 0) {
      if (!flushRun()) return runFailed();
      errno = 0;
      if (PLATFORM_seek(stream, pendingZeros, SEEK_CUR) != 0)
        return report::fail(Exit::sparseSkip, "Sparse skip error(%d): %s ; try --no-sparse", errno,
                            std::strerror(errno));
      pendingZeros = 0;
    }
    if (runEnd != from) {
      if (!flushRun()) return runFailed();
      runStart = from;
    }
    runEnd = to;
  }

  if (!flushRun()) return runFailed();
  *pendingZerosInOut = pendingZeros;
  const std::size_t tail = size % kWordBytes;
  if (tail == 0) return Exit::success;
  /* The last partial word: its leading zero bytes are skipped like words. The few bytes after
   * them go through the stream's buffer, so they cost no system call of their own. */
  const unsigned char* rest = data + words * kWordBytes;
  std::size_t zeroBytes = 0;
  while (zeroBytes < tail && rest[zeroBytes] == 0) ++zeroBytes;
  pendingZeros += static_cast<std::uint32_t>(zeroBytes);
  *pendingZerosInOut = pendingZeros;
  if (zeroBytes == tail) return Exit::success;
  if (pendingZeros != 0 && PLATFORM_seek(stream, pendingZeros, SEEK_CUR) != 0)
    return report::fail(Exit::sparseTailSkip, "Sparse skip error ; try --no-sparse");
  *pendingZerosInOut = 0;
  if (!writeAll(stream, rest + zeroBytes, tail - zeroBytes))
    return report::fail(Exit::sparseTailWrite, "Write error : cannot write decoded end of block");
  return Exit::success;
}

Exit finishSparse(std::FILE* stream, std::uint32_t pendingZeros) {
  if (PLATFORM_seek(stream, static_cast<std::int64_t>(pendingZeros) - 1, SEEK_CUR) != 0)
    return report::fail(Exit::sparseFinalSkip, "Final skip error (sparse file)\n");
  static const unsigned char zero = 0;
  if (std::fwrite(&zero, 1, 1, stream) != 1)
    return report::fail(Exit::sparseFinalSkip, "Write error : cannot write last zero\n");
  return Exit::success;
}

}  // namespace kwo::io
