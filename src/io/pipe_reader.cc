/*
 * pipe_reader.cc - two step buffers, one being read by the thread while the other is compressed.
 */
#include "io/pipe_reader.h"

#include <system_error>

namespace kwo::io {

bool PipeReader::start(std::FILE* source, std::size_t step, std::uint64_t read, std::uint64_t sourceSize) {
  finish();
  if (capacity_ < step) {
    for (Step& s : steps_) s.bytes = allocateLarge<char>(step);
    capacity_ = steps_[0].bytes != nullptr && steps_[1].bytes != nullptr ? step : 0;
    if (capacity_ == 0) return false;
  }
  source_ = source;
  step_ = step;
  read_ = read;
  sourceSize_ = sourceSize;
  for (Step& s : steps_) s.full = false;
  taking_ = 0;
  holding_ = false;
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

bool PipeReader::readInto(Step& step, bool* failed) {
  step.size = std::fread(step.bytes.get(), 1, step_, source_);
  read_ += step.size;
  if (step.size == step_) return false;
  *failed = std::ferror(source_) != 0 || read_ < sourceSize_;
  return true;
}

void PipeReader::run() {
  for (unsigned i = 0;; i ^= 1) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !steps_[i].full; });
      if (stop_) return;
    }
    bool failed = false;
    const bool last = readInto(steps_[i], &failed);
    std::lock_guard<std::mutex> lock(mutex_);
    steps_[i].full = true;
    ended_ = last;
    failed_ = failed;
    changed_.notify_all();
    if (ended_) return;
  }
}

std::size_t PipeReader::next(const char** bytes) {
  if (!threaded_) {
    *bytes = steps_[0].bytes.get();
    if (ended_) return 0;
    ended_ = readInto(steps_[0], &failed_);
    return steps_[0].size;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (holding_) {
    steps_[taking_ ^ 1].full = false;
    holding_ = false;
    changed_.notify_all();
  }
  /* The thread has read a step into this one, or has left after the last. */
  changed_.wait(lock, [&] { return steps_[taking_].full || (ended_ && !steps_[taking_ ^ 1].full); });
  Step& s = steps_[taking_];
  *bytes = s.bytes.get();
  if (!s.full) return 0;
  holding_ = true;
  taking_ ^= 1;
  return s.size;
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
