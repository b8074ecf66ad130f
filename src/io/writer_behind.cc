/*
 * writer_behind.cc - the ring of chunks between the frame reader and its writing thread.
 *
 * The reader fills chunk handed_ % kChunks piece by piece; a chunk is handed over when the next
 * piece might not fit (or its piece list is full), and the reader takes the next one, waiting
 * while all of them are still being written. The thread writes chunk written_ % kChunks piece
 * by piece and gives it back. Only the counters, the failure and the stop flag are shared under
 * the lock; a chunk belongs to the reader until it is handed over and to the thread until it is
 * written, so its bytes need no lock. The stream, the sparse mode and the count of pending zeros
 * are set by the reader only while nothing is handed over, and read back only after settle().
 */
#include "io/writer_behind.h"

#include <system_error>

#include "io/sparse_writer.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

WriterBehind::~WriterBehind() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  thread_.join();
}

void WriterBehind::begin(std::FILE* stream, SparseMode mode) {
  stream_ = stream;
  mode_ = mode;
  pendingZeros_ = 0;
  inlineBytes_ = 0;
  behind_ = false;
  inlineOnly_ = false;
  failure_ = Exit::success;
}

namespace {

/* The file type bits of a status's mode word, which the platform layer fills the same way on
 * every system. */
constexpr unsigned kTypeMask = 0170000;
constexpr unsigned kTypeCharacterDevice = 0020000;

/* Whether a write to the stream costs enough to be worth a thread: a file or a pipe. A write to
 * a character device (the null device above all) costs next to nothing, and the ring's memory,
 * larger than a core's cache, would then cost more than the overlap gains (98 MB, -d -T1 -c to
 * /dev/null: 39.9 ms through the reader's 64 KB buffer, 42.6 ms through the ring). */
bool writesCost(std::FILE* stream) {
  PLATFORM_FileStatus status;
  return PLATFORM_statStream(stream, &status) && (status.mode & kTypeMask) != kTypeCharacterDevice;
}

}  // namespace

bool WriterBehind::writesBehind(std::FILE* stream) { return writesCost(stream); }

bool WriterBehind::start() {
  if (unavailable_) return false;
  if (thread_.joinable()) return true;
  for (Chunk& chunk : chunks_) {
    if (chunk.bytes == nullptr) chunk.bytes = allocate<char>(kChunkBytes);
    if (chunk.bytes == nullptr) {
      unavailable_ = true;
      return false;
    }
  }
  try {
    thread_ = std::thread(&WriterBehind::run, this);
  } catch (const std::system_error&) {
    unavailable_ = true;
    return false;
  }
  return true;
}

/* Decided once per stream, when its output first fills a chunk. */
bool WriterBehind::goesBehind() {
  if (!behind_ && inlineBytes_ >= kChunkBytes && !inlineOnly_) {
    if (writesCost(stream_) && start()) {
      behind_ = true;
    } else {
      inlineOnly_ = true;
    }
  }
  return behind_;
}

char* WriterBehind::room(char* fallback, std::size_t pieceBytes) {
  if (!goesBehind()) return fallback;
  Chunk* chunk = &chunks_[handed_ % kChunks];
  if (chunk->pieces == kPiecesPerChunk || kChunkBytes - chunk->used < pieceBytes) {
    handOver();
    chunk = &chunks_[handed_ % kChunks];
  }
  return chunk->bytes.get() + chunk->used;
}

Exit WriterBehind::put(const char* piece, std::size_t size) {
  if (!behind_) {
    inlineBytes_ += size;
    return writePiece(piece, size);
  }
  Chunk& chunk = chunks_[handed_ % kChunks];
  chunk.pieceSizes[chunk.pieces++] = size;
  chunk.used += size;
  Exit failure;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
  }
  /* After a failure the thread only drops what is left; it is let finish before the caller
   * goes on to anything else. */
  if (failure != Exit::success) return settle();
  return Exit::success;
}

Exit WriterBehind::putBlock(const char* bytes, std::size_t size, std::size_t pieceBytes, std::uint64_t* turn) {
  *turn = 0;
  if (size == 0) return Exit::success;
  if (size > pieceBytes * kPiecesPerChunk) pieceBytes = size; /* more pieces than a chunk lists: one */
  if (!goesBehind()) {
    for (std::size_t at = 0; at < size; at += pieceBytes) {
      const Exit written = put(bytes + at, size - at < pieceBytes ? size - at : pieceBytes);
      if (written != Exit::success) return written;
    }
    return Exit::success;
  }
  if (chunks_[handed_ % kChunks].pieces != 0) handOver();
  Chunk& chunk = chunks_[handed_ % kChunks];
  chunk.block = bytes;
  chunk.pieces = 0;
  for (std::size_t at = 0; at < size; at += pieceBytes)
    chunk.pieceSizes[chunk.pieces++] = size - at < pieceBytes ? size - at : pieceBytes;
  chunk.used = size;
  handOver();
  *turn = handed_;
  Exit failure;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    failure = failure_;
  }
  if (failure != Exit::success) return settle();
  return Exit::success;
}

bool WriterBehind::written(std::uint64_t turn) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return written_ >= turn;
}

void WriterBehind::waitWritten(std::uint64_t turn) {
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return written_ >= turn; });
}

void WriterBehind::handOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++handed_;
  work_.notify_one();
  done_.wait(lock, [&] { return handed_ - written_ < kChunks; });
  Chunk& next = chunks_[handed_ % kChunks];
  next.block = nullptr;
  next.used = 0;
  next.pieces = 0;
}

Exit WriterBehind::settle() {
  if (!behind_) return failure_;
  if (chunks_[handed_ % kChunks].pieces != 0) handOver();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return handed_ == written_; });
  return failure_;
}

Exit WriterBehind::finish() {
  const Exit settled = settle();
  if (settled != Exit::success) return settled;
  if (pendingZeros_ != 0) return finishSparse(stream_, pendingZeros_);
  return Exit::success;
}

Exit WriterBehind::writePiece(const char* piece, std::size_t size) {
  if (failure_ != Exit::success) return failure_;
  failure_ = writeSparse(stream_, piece, size, mode_, &pendingZeros_);
  return failure_;
}

void WriterBehind::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || written_ != handed_; });
    if (written_ == handed_) return;
    Chunk& chunk = chunks_[written_ % kChunks];
    Exit status = failure_;
    lock.unlock();
    const char* piece = chunk.block != nullptr ? chunk.block : chunk.bytes.get();
    for (unsigned i = 0; i < chunk.pieces && status == Exit::success; ++i) {
      status = writeSparse(stream_, piece, chunk.pieceSizes[i], mode_, &pendingZeros_);
      piece += chunk.pieceSizes[i];
    }
    lock.lock();
    failure_ = status;
    ++written_;
    done_.notify_one();
  }
}

}  // namespace kwo::io
