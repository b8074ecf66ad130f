/*
 * writer_behind.h - writing decoded output on a thread of its own while the decoding goes on.
 *
 * Writing a decoded file costs the kernel about half of what decoding it costs the program
 * (98 MB to a file: some 20 ms of page-cache work against 37 ms of decoding on one worker). The
 * single-worker frame reader did both on one thread, one after the other. With this writer the
 * reader decodes each piece into a chunk of a small ring instead of its own buffer, and a full
 * chunk goes to the writer's thread, which hands its pieces to the sparse writer exactly as the
 * reader did: the same pieces, in the same order, with the same running count of pending zeros,
 * so the output - bytes and holes - is the same.
 *
 * What the run reports is the same too, because nothing is printed while the thread may still
 * be writing: before the reader reports anything of its own (an error of the frame, a read
 * error, a progress line) and before it finishes a frame, it waits until every piece handed
 * over is written (`settle`). A write that fails stops the writing (later pieces are dropped,
 * as the single-worker reader stopped at the failing write), its message is the sparse writer's,
 * and its status is what `put` or `settle` returns next, ahead of anything the reader found
 * later. The reader only decodes ahead meanwhile; it reads nothing it would not have read.
 *
 * Small outputs never start the thread: the first chunk of a frame is written as it comes, one
 * piece at a time, and only a frame that fills a whole chunk moves the rest of its output
 * behind (the thread and the ring are made then, once per run). Nor does output to a character
 * device such as the null device, whose writes cost next to nothing. When the memory or the
 * thread cannot be had, every piece is written as it comes, as before.
 *
 * The parallel decoder's blocks are whole in their slots already: `putBlock` hands such a block
 * over as it lies, as a chunk of its own cut into pieces (no copy), under the same rules, and the
 * decoder keeps its slot out of use until `written` says the thread is done with it.
 */
#ifndef KWO_IO_WRITER_BEHIND_H
#define KWO_IO_WRITER_BEHIND_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/owned.h"
#include "common/report.h"
#include "io/prefs.h"

namespace kwo::io {

class WriterBehind {
 public:
  WriterBehind() = default;
  WriterBehind(const WriterBehind&) = delete;
  WriterBehind& operator=(const WriterBehind&) = delete;
  ~WriterBehind();

  /* Whether a large output to `stream` is written on the thread (not to a character device). */
  static bool writesBehind(std::FILE* stream);

  /* Starts the output of one stream into `stream` (no piece of another stream pending). */
  void begin(std::FILE* stream, SparseMode mode);
  /* Where the next piece of at most `pieceBytes` bytes is to be decoded: `fallback` (a buffer
   * of the caller that holds that much) while pieces are written as they come, else a chunk. */
  char* room(char* fallback, std::size_t pieceBytes);
  /* The piece of `size` bytes just decoded at room(): written now or handed to the thread. The
   * first failure of a write, once reported, is returned here or by the next call. */
  report::Exit put(const char* piece, std::size_t size);
  /* A block of `size` bytes written in pieces of `pieceBytes` from its start, as put() writes
   * pieces (the bytes need not be at room()): written now while put() would write a piece now,
   * else handed to the thread where it lies, and the caller leaves it unchanged until
   * written(*turn). *turn is 0 when it was written now. */
  report::Exit putBlock(const char* bytes, std::size_t size, std::size_t pieceBytes, std::uint64_t* turn);
  /* Whether the block of `turn` has been written (or dropped after a failed write). */
  bool written(std::uint64_t turn);
  /* Waits until it has. */
  void waitWritten(std::uint64_t turn);
  /* Waits until every piece handed over is written; the first write failure, if any. */
  report::Exit settle();
  /* settle(), then the stream's pending zeros made real: the end of the stream's output. */
  report::Exit finish();

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
  static constexpr unsigned kChunks = 4;
  static constexpr unsigned kPiecesPerChunk = 128;

  struct Chunk {
    Owned<char> bytes;
    const char* block = nullptr;   /* a caller's block, written in place of `bytes` */
    std::size_t used = 0;
    unsigned pieces = 0;
    std::size_t pieceSizes[kPiecesPerChunk];
  };

  bool start();
  bool goesBehind();
  void handOver();
  void run();
  report::Exit writePiece(const char* piece, std::size_t size);

  std::FILE* stream_ = nullptr;
  SparseMode mode_ = SparseMode::off;
  std::uint32_t pendingZeros_ = 0;   /* the sparse writer's count; the thread's while it writes */
  std::size_t inlineBytes_ = 0;      /* written as they came in this stream, before any chunk */
  bool behind_ = false;              /* this stream's pieces go to chunks */
  bool inlineOnly_ = false;          /* this stream's pieces are all written as they come */
  bool unavailable_ = false;         /* the ring or the thread could not be had: never again */

  Chunk chunks_[kChunks];
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable work_;     /* the thread waits for a chunk (or the end) */
  std::condition_variable done_;     /* the reader waits for a free chunk or for everything written */
  std::uint64_t handed_ = 0;         /* chunks handed over, ever (the one being filled is handed_ % kChunks) */
  std::uint64_t written_ = 0;        /* chunks the thread has finished, ever */
  report::Exit failure_ = report::Exit::success; /* the first failed write's status */
  bool stopping_ = false;
};

}  // namespace kwo::io

#endif /* KWO_IO_WRITER_BEHIND_H */
