/*
 * pipe_reader.cc - a ring of steps, filled in order by the thread and taken in runs.
 */
#include "io/pipe_reader.h"

#include <system_error>

namespace kwo::io {

bool PipeReader::start(std::FILE* source, std::size_t step, unsigned run, std::uint64_t read,
                       std::uint64_t sourceSize) {
  finish();
  /* Two runs: the thread reads one while the main flow compresses the other. */
  const unsigned slots = 2 * (run == 0 ? 1 : run);
  const std::size_t bytes = static_cast<std::size_t>(slots) * step;
  if (ringBytes_ < bytes) {
    ring_ = allocateLarge<char>(bytes);
    ringBytes_ = ring_ != nullptr ? bytes : 0;
    if (ring_ == nullptr) return false;
  }
  source_ = source;
  step_ = step;
  run_ = slots / 2;
  slots_ = slots;
  read_ = read;
  sourceSize_ = sourceSize;
  sizes_.assign(slots, 0);
  full_.assign(slots, 0);
  taking_ = 0;
  heldFrom_ = 0;
  held_ = 0;
  ended_ = false;
  failed_ = false;
  stop_ = false;
  try {
    thread_ = std::thread(&PipeReader::run, this);
    threaded_ = true;
  } catch (const std::system_error&) {
    threaded_ = false; /* read by the main flow */
  }
  return true;
}

bool PipeReader::readInto(unsigned i, bool* failed) {
  const std::size_t got = std::fread(slot(i), 1, step_, source_);
  sizes_[i] = got;
  read_ += got;
  if (got == step_) return false;
  *failed = std::ferror(source_) != 0 || read_ < sourceSize_;
  return true;
}

void PipeReader::run() {
  for (unsigned i = 0;; i = (i + 1) % slots_) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || full_[i] == 0; });
      if (stop_) return;
    }
    /* The slot is the thread's alone until it is marked full. */
    bool failed = false;
    const bool last = readInto(i, &failed);
    std::lock_guard<std::mutex> lock(mutex_);
    full_[i] = 1;
    if (last) {
      ended_ = true;
      failed_ = failed;
    }
    changed_.notify_all();
    if (last) return;
  }
}

std::size_t PipeReader::next(const char** bytes) {
  if (!threaded_) {
    *bytes = slot(0);
    if (ended_) return 0;
    ended_ = readInto(0, &failed_);
    return sizes_[0];
  }
  std::unique_lock<std::mutex> lock(mutex_);
  for (; held_ != 0; --held_, heldFrom_ = (heldFrom_ + 1) % slots_) full_[heldFrom_] = 0;
  changed_.notify_all();
  /* The steps come in order: when the next one is not read and the last one was, all is taken. */
  changed_.wait(lock, [&] { return full_[taking_] != 0 || ended_; });
  *bytes = slot(taking_);
  std::size_t total = 0;
  heldFrom_ = taking_;
  while (held_ < run_ && full_[taking_] != 0) {
    const std::size_t size = sizes_[taking_];
    total += size;
    ++held_;
    taking_ = (taking_ + 1) % slots_;
    if (size < step_ || taking_ == 0) break; /* the last step, or the ring's end */
  }
  return total;
}

void PipeReader::finish() {
  if (!threaded_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  thread_.join();
  threaded_ = false;
}

}  // namespace kwo::io
