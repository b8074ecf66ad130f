/*
 * read_ahead.h - the blocks of a frame read from a pipe by a thread of their own, ahead of the
 * main flow.
 *
 * From a named file the workers read their blocks at their places; a pipe can only be read in
 * order. Read by the main flow, a block's read waits for the producer while blocks already
 * decoded wait to be written, and reading never overlaps the writes. So from the second block of
 * a frame on, the engine's side thread reads the blocks in order, each with its checksum and the
 * next size word in one read (as the main flow did), into a ring of buffers a few blocks ahead of
 * the main flow, and stops exactly after the block that the end mark (or a word no block can
 * have, or the end of the input) follows: the stream is then where the main flow's own reads
 * would have left it, and the main flow reads the trailer and whatever follows the frame itself.
 *
 * The main flow takes the blocks in order. A block's buffer is reused only once the block is
 * `inFlight` blocks behind the one taken last, which the main flow guarantees are retired: the
 * caller sizes the ring to its slots.
 *
 * The reader never prints and never decides anything: it reports what it read, and the main flow
 * handles it exactly as it handles its own reads. The main flow does not touch the stream until
 * finish() (or the destructor) has returned.
 */
#ifndef KWO_IO_READ_AHEAD_H
#define KWO_IO_READ_AHEAD_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "codec/parallel/worker_pool.h"
#include "common/owned.h"

namespace kwo::io {

class ReadAhead {
 public:
  struct Block {
    const unsigned char* bytes = nullptr; /* the data, its checksum and the next word, as read */
    std::size_t got = 0;                  /* bytes read (below `want` at the end of the input) */
    std::size_t want = 0;
    std::uint32_t word = 0;               /* this block's size word */
  };

  /* `inFlight`: the most blocks the main flow holds (taken and not yet retired). */
  ReadAhead(std::FILE* source, std::size_t blockSize, std::size_t checksumBytes, unsigned inFlight);
  ~ReadAhead(); /* finish() */
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /* Whether the ring's memory could be had. */
  bool ready() const { return ready_; }

  /* Starts reading, on `pool` (a pool of one thread), with the block whose size word is `word`. */
  void start(kwo::parallel::WorkerPool& pool, std::uint32_t word);

  /* Whether the next block has been read already (take() would not wait). */
  bool available();
  /* The next block, waiting for it; valid until `inFlight` more blocks are taken. */
  Block take();

  /* Stops reading (a read under way completes) and waits for the thread to leave the stream. */
  void finish();

 private:
  static void run(void* self, unsigned thread);
  bool wanted(std::uint32_t word) const;

  std::FILE* source_;
  std::size_t blockSize_;
  std::size_t checksumBytes_;
  std::size_t ring_;
  std::size_t lookahead_;
  std::vector<Owned<unsigned char>> buffers_;
  std::vector<Block> blocks_;
  bool ready_ = false;
  std::uint32_t firstWord_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;  /* blocks read, under the lock */
  std::uint64_t taken_ = 0; /* blocks taken, under the lock */
  bool running_ = false;
  bool stop_ = false;
};

}  // namespace kwo::io

#endif /* KWO_IO_READ_AHEAD_H */
