/*
 * pipe_reader.h - the steps of a source that can only be read in order, read by a thread of
 * their own ahead of the compression.
 *
 * A named regular file is read by the compression context itself, at the places of its steps
 * (compress_file.cc); a pipe, standard input or a device can only be read in order. Read by the
 * main flow, every read of a pipe waits for the program writing into it while the compressor
 * (and its workers) wait for the read: reading a pipe and compressing took the sum of both. So
 * once the source has shown a whole step (a shorter one is one frame made in one call, with no
 * thread started), a thread of io's own reads the next steps into the other of two buffers while
 * the main flow compresses and writes the one before: the run then takes about as long as the
 * slower of the two.
 *
 * A step here may be several of the frame's blocks (as many as the context has workers, when
 * every update is flushed and a step is a whole block), so that one update gives every worker a
 * block: the bytes are those of one block per update, since each update is cut into blocks at
 * the same places. The reads are plain reads of the stream, in order, and end as StepReader's
 * do: a short read is the end of the source, a regular file that ends before its size was cut.
 *
 * The main flow does not touch the stream while the thread reads it; finish() (or the
 * destructor) waits for the thread to leave it. When the thread cannot be started, every read
 * is made by the main flow instead, in the same order: slower, never different.
 */
#ifndef KWO_IO_PIPE_READER_H
#define KWO_IO_PIPE_READER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "common/owned.h"

namespace kwo::io {

class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() { finish(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  /* Starts reading `source` in steps of `step` bytes, `read` bytes of it read already
   * (`sourceSize`: a regular file's size when opened, 0 when not known); false when the
   * buffers cannot be had (nothing started). The buffers are kept for the next source. */
  bool start(std::FILE* source, std::size_t step, std::uint64_t read, std::uint64_t sourceSize);

  /* The next step: its size (below `step` only at the end of the source, 0 after it) and, in
   * `bytes`, where it is; valid until the next call. */
  std::size_t next(const char** bytes);

  /* Whether the source reported a read error or was cut short (after the last step). */
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  /* Stops reading (a read under way completes) and waits for the thread to leave the stream. */
  void finish();

 private:
  struct Step {
    Owned<char> bytes;
    std::size_t size = 0;
    bool full = false; /* read and not yet taken */
  };
  /* Reads the next step into `step`: whether it was the last one (*failed then says whether the
   * source failed or was cut). */
  bool readInto(Step& step, bool* failed);
  void run();

  std::FILE* source_ = nullptr;
  std::size_t step_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t read_ = 0;
  std::uint64_t sourceSize_ = 0;
  Step steps_[2];
  unsigned taking_ = 0; /* the step the main flow takes next */
  bool holding_ = false; /* the main flow holds steps_[taking_ ^ 1] */
  /* Under the lock while the thread runs: */
  bool ended_ = false; /* the last step was read */
  bool failed_ = false;
  bool stop_ = false;
  bool threaded_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace kwo::io

#endif /* KWO_IO_PIPE_READER_H */
