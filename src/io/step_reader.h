/*
 * step_reader.h - the input of frame compression, one step of `blockBytes` at a time.
 *
 * Every step is read into the operation's own step buffer, and the compressor and the frame's
 * content checksum both read that buffer: what is checksummed is exactly what is compressed,
 * even when another program changes the source while it is compressed (the frame then holds
 * some mix of old and new bytes, but one that decodes and verifies). A source that is mapped
 * into memory instead gives no such promise - the compressor and the checksum read the pages at
 * different moments - and a large mapped source shows as resident memory of its whole size.
 * Reading costs one copy from the page cache per byte; the memory stays one step.
 *
 * A regular file that ends before the size it had when it was opened was cut while it was read:
 * that is a read error, as a failing read is.
 */
#ifndef KWO_IO_STEP_READER_H
#define KWO_IO_STEP_READER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace kwo::io {

class StepReader {
 public:
  /* `buffer` holds one step; `sourceSize` is the size of a regular file when it was opened (0
   * when not known). */
  StepReader(std::FILE* source, char* buffer, std::size_t step, std::uint64_t sourceSize)
      : source_(source), buffer_(buffer), step_(step), sourceSize_(sourceSize) {}

  /* The next step: its size (below `step` only at the end of the source, 0 after it) and, in
   * `bytes`, where it is. The bytes stay valid until the next call. */
  std::size_t next(const char** bytes) {
    *bytes = buffer_;
    const std::size_t got = std::fread(buffer_, 1, step_, source_);
    read_ += got;
    if (got < step_ && read_ < sourceSize_) cut_ = true;
    return got;
  }

  /* Whether the source reported a read error or was cut short. */
  bool failed() const { return cut_ || std::ferror(source_) != 0; }

 private:
  std::FILE* source_;
  char* buffer_;
  std::size_t step_;
  std::uint64_t sourceSize_;
  std::uint64_t read_ = 0;
  bool cut_ = false;
};

}  // namespace kwo::io

#endif /* KWO_IO_STEP_READER_H */
