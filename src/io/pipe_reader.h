/*
 * pipe_reader.h - the steps of a source that can only be read in order, read by a thread of
 * their own ahead of the compression.
 *
 * A named regular file is read by the compression context itself, at the places of its steps
 * (compress_file.cc); a pipe, standard input or a device can only be read in order. Read by the
 * main flow, every read of a pipe waits for the program writing into it while the compressor
 * (and its workers) wait for the read: reading a pipe and compressing took the sum of both. So
 * once the source has shown a whole step (a shorter one is one frame made in one call, with no
 * thread started), a thread of io's own reads the next steps, one at a time, into a ring of
 * step buffers laid end to end, while the main flow compresses and writes the ones before: the
 * run then takes about as long as the slower of the two.
 *
 * The main flow takes every step read by then that follows the last one taken, up to `run`
 * steps and never across the ring's end: one piece of memory, which one update of the context
 * gets, so that a fast pipe gives the context's workers several blocks at once while a slow one
 * (a log followed as it grows) still has each step compressed and written as soon as it is
 * read. The bytes are those of one step per update when a step is a whole block of independent
 * blocks, since each update is then cut into blocks at the same places; callers ask for runs of
 * more than one step only then. The reads end as StepReader's do: a short read is the end of the
 * source, a regular file that ends before its size was cut.
 *
 * The main flow does not touch the stream while the thread reads it; finish() (or the
 * destructor) waits for the thread to leave it. When the thread cannot be started, every step
 * is read by the main flow instead, in the same order: slower, never different.
 */
#ifndef KWO_IO_PIPE_READER_H
#define KWO_IO_PIPE_READER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "common/owned.h"

namespace kwo::io {

class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() { finish(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  /* Starts reading `source` in steps of `step` bytes, taken `run` at most at a time, `read`
   * bytes of it read already (`sourceSize`: a regular file's size when opened, 0 when not
   * known); false when the ring cannot be had (nothing started). The ring is kept for the next
   * source. */
  bool start(std::FILE* source, std::size_t step, unsigned run, std::uint64_t read, std::uint64_t sourceSize);

  /* The steps read next, one at least, waiting for it: their size (a multiple of the step but at
   * the end of the source, 0 after it) and, in `bytes`, where they are; valid until the next
   * call. */
  std::size_t next(const char** bytes);

  /* Whether the source reported a read error or was cut short (after the last step). */
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  /* Stops reading (a read under way completes) and waits for the thread to leave the stream. */
  void finish();

 private:
  /* Reads the next step into ring slot i: whether it was the last one (*failed then says
   * whether the source failed or was cut). */
  bool readInto(unsigned i, bool* failed);
  void run();
  char* slot(unsigned i) const { return ring_.get() + static_cast<std::size_t>(i) * step_; }

  std::FILE* source_ = nullptr;
  std::size_t step_ = 0;
  unsigned run_ = 1;
  unsigned slots_ = 0;
  Owned<char> ring_;
  std::size_t ringBytes_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t sourceSize_ = 0;
  unsigned taking_ = 0;   /* the slot the main flow takes next */
  unsigned heldFrom_ = 0; /* the slots it holds, from here */
  unsigned held_ = 0;
  bool threaded_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  /* Under the lock while the thread runs: */
  std::vector<std::size_t> sizes_;
  std::vector<char> full_; /* read and not yet given back */
  bool ended_ = false;     /* the last step was read */
  bool failed_ = false;
  bool stop_ = false;
};

}  // namespace kwo::io

#endif /* KWO_IO_PIPE_READER_H */
