// stream_hasher.h - the content checksum of a stream, taken on a thread of its own.
//
// A frame's content checksum runs over the whole stream in order, and VRN32 cannot be split:
// every stripe's lanes depend on all the stripes before. At about 6 GB/s it is the one piece
// of a run that no number of workers makes faster, and on the thread that also reads, hands
// out and writes the blocks it added up to a third of a run with many workers (98 MB, -1 with
// 15 workers: 22 ms of the main flow's 69). So the pieces are queued here, in stream order, and
// one thread of a one-thread pool hashes them while the caller goes on writing.
//
// Each piece added gets a ticket; its bytes must stay unchanged until waitFor(ticket) returns,
// which is what a block scheduler's slot needs before it is filled again. The state is read
// only after waitAll(). A hasher made unthreaded, or whose thread the system will not start,
// hashes each piece inside add(): the same state, in the same order, on the caller's thread.
//
// A run's engine keeps one hasher, and its thread, for every stream of the run: restart() points
// it at the next stream's state. The last piece of a stream, added when everything before it is
// hashed already, is hashed on the caller's thread, which would only wait for it otherwise: a
// stream of one piece (a small frame) never wakes the thread.
//
// A piece may be queued before its bytes are there: a worker that reads its own block fills it
// after the block was handed out. Such a piece comes with a gate, which the filler opens
// (open()) once the bytes are in place; the hasher waits at the gate before it takes the piece.
// So the checksum follows the reads, not the writes: a block's input is hashed while the block
// is made, and the slot that holds it is free as soon as the block is written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "codec/parallel/worker_pool.h"
#include "kwo/vrn.h"

namespace kwo::parallel {

class StreamHasher {
 public:
  // Hashes into `state`, which the caller has reset; null hashes nothing and every call is free.
  // The thread, when `threaded`, is one of `ordered`, a pool of one thread whose tasks run in
  // the order they are queued.
  StreamHasher(WorkerPool& ordered, VRN32_State* state, bool threaded);
  ~StreamHasher();  // hashes what is queued
  StreamHasher(const StreamHasher&) = delete;
  StreamHasher& operator=(const StreamHasher&) = delete;

  // The next stream: everything queued is hashed first. Tickets go on counting.
  void restart(VRN32_State* state, bool threaded);

  // Queues the n bytes at p, which follow in the stream every piece added before them; `last`:
  // no piece follows in this stream.
  uint64_t add(const uint8_t* p, size_t n, bool last = false);
  // As add, for bytes still to come: the piece is hashed once `gate` holds `value` or more.
  // Whoever fills the bytes opens the gate, also when filling failed (the bytes are then hashed
  // as they stand, and the stream's checksum is not used).
  // `length`, when not null, is where the filler leaves the piece's real size (n at most)
  // before it opens the gate: a source read in order learns how much a block holds only by
  // reading it.
  uint64_t addGated(const uint8_t* p, size_t n, const std::atomic<uint64_t>* gate, uint64_t value,
                    const size_t* length = nullptr);
  // Sets `gate` to `value` and wakes the hasher waiting at it; any thread may call it.
  void open(std::atomic<uint64_t>& gate, uint64_t value);
  // Returns once the piece of `ticket` (0: none) and every one before it are hashed.
  void waitFor(uint64_t ticket);
  void waitAll() { waitFor(added_); }

 private:
  struct Piece {
    const uint8_t* p;
    size_t n;
    const std::atomic<uint64_t>* gate;  // null: the bytes are there
    uint64_t value;
    const size_t* length;  // null: n
  };
  // Waits at the piece's gate; the bytes it then has.
  size_t pass(const Piece& piece);
  uint64_t queue(const Piece& piece, bool last);
  static void hashNext(void* hasher, unsigned thread);
  bool caughtUp();  // every piece before the one just counted is hashed

  WorkerPool& pool_;
  VRN32_State* state_ = nullptr;
  bool threaded_ = false;
  uint64_t added_ = 0;   // pieces queued, on the caller's side
  uint64_t hashed_ = 0;  // pieces done, under the lock
  std::mutex mutex_;
  std::condition_variable progressed_;
  // Gates are waited at with the lock and this, not with the atomic's own wait: the Windows
  // runtime's atomic wait (GCC 12) could miss a wake-up and hang a run.
  std::condition_variable opened_;
  std::deque<Piece> queue_;
};

}  // namespace kwo::parallel
