/*
 * source_file.cc - reading a source through a descriptor with fread's semantics.
 *
 * The read follows the C library's own loop for a stream's read: hand out what the buffer
 * holds; then, while more is wanted, read whole buffers' worth straight into the caller's
 * memory when at least one buffer is wanted, otherwise refill the buffer with one read of its
 * size. One system read per turn, so a short read (a pipe, a file growing) simply turns again;
 * a read that finds the end, or fails, ends the call with what it has. The position is never
 * kept here: like ftell, tell() asks the system where the descriptor stands and takes off what
 * is buffered, so a source that cannot seek reports -1 as a stream would.
 */
#include "io/source_file.h"

#include <cerrno>
#include <cstring>

#include "common/report.h"
#include "io/endpoints.h"
#include "io/folder_names.h"

namespace kwo::io {

bool SourceFile::open(const char* name, bool streamUnlessRegular) {
  close();
  if (std::strcmp(name, kStdinName) == 0 || !PLATFORM_readsDescriptors()) {
    stream_ = openSource(name);
    ownsStream_ = stream_ != nullptr && stream_ != stdin;
    return stream_ != nullptr;
  }
  descriptor_ = folders::openDescriptor(name);
  if (descriptor_ < 0) {
    report::display(1, "%s: %s \n", name, std::strerror(errno));
    return false;
  }
  /* A folder opens for reading but yields only read errors: refused, as openSource() does. */
  statusKnown_ = PLATFORM_statDescriptor(descriptor_, &opened_);
  if (statusKnown_ && opened_.isDirectory) {
    close();
    report::display(1, "%s: %s \n", name, std::strerror(EISDIR));
    return false;
  }
  if (streamUnlessRegular && !(statusKnown_ && opened_.isRegular)) {
    /* Over the descriptor itself: a named pipe is not opened twice. */
    stream_ = PLATFORM_streamOnDescriptor(descriptor_, false);
    if (stream_ != nullptr) {
      ownsStream_ = true;
      descriptor_ = -1;
    }
  }
  return true;
}

std::int64_t SourceFile::left() const {
  if (stream_ != nullptr || descriptor_ < 0 || !statusKnown_ || !opened_.isRegular) return -1;
  const std::int64_t next = tell();
  const auto size = static_cast<std::int64_t>(opened_.size);
  return next < 0 ? -1 : next < size ? size - next : 0;
}

void SourceFile::close() {
  if (ownsStream_) std::fclose(stream_);
  if (descriptor_ >= 0) PLATFORM_closeDescriptor(descriptor_);
  stream_ = nullptr;
  ownsStream_ = false;
  descriptor_ = -1;
  statusKnown_ = failed_ = atEnd_ = false;
  next_ = filled_ = 0;
}

bool SourceFile::fill() {
  const long long got = PLATFORM_readDescriptor(descriptor_, buffer_, kBufferBytes);
  next_ = 0;
  filled_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  if (got == 0) atEnd_ = true;
  if (got < 0) failed_ = true;
  return got > 0;
}

std::size_t SourceFile::read(void* bytes, std::size_t size) {
  if (stream_ != nullptr) return std::fread(bytes, 1, size, stream_);
  if (descriptor_ < 0) return 0;
  auto* out = static_cast<unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    if (buffered() != 0) {
      const std::size_t take = size - done < buffered() ? size - done : buffered();
      std::memcpy(out + done, buffer_ + next_, take);
      next_ += take;
      done += take;
      continue;
    }
    if (atEnd_ || failed_) break;
    const std::size_t wanted = size - done;
    if (wanted < kBufferBytes) {
      if (!fill()) break;
      continue;
    }
    const long long got = PLATFORM_readDescriptor(descriptor_, out + done, wanted - wanted % kBufferBytes);
    if (got <= 0) {
      if (got == 0) atEnd_ = true;
      if (got < 0) failed_ = true;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

bool SourceFile::failed() const { return stream_ != nullptr ? std::ferror(stream_) != 0 : failed_; }

bool SourceFile::atEnd() const { return stream_ != nullptr ? std::feof(stream_) != 0 : atEnd_; }

std::int64_t SourceFile::tell() const {
  if (stream_ != nullptr) return PLATFORM_tell(stream_);
  if (descriptor_ < 0) {
    errno = EBADF;
    return -1;
  }
  const std::int64_t position = PLATFORM_seekDescriptor(descriptor_, 0, SEEK_CUR);
  return position < 0 ? -1 : position - static_cast<std::int64_t>(buffered());
}

int SourceFile::seek(std::int64_t offset, int origin) {
  if (stream_ != nullptr) return PLATFORM_seek(stream_, offset, origin);
  if (descriptor_ < 0) {
    errno = EBADF;
    return -1;
  }
  /* Relative to the byte handed out next, not to where the descriptor stands. */
  const std::int64_t from = origin == SEEK_CUR ? offset - static_cast<std::int64_t>(buffered()) : offset;
  if (PLATFORM_seekDescriptor(descriptor_, from, origin) < 0) return -1;
  next_ = filled_ = 0;
  atEnd_ = false;
  return 0;
}

bool SourceFile::status(PLATFORM_FileStatus* status) const {
  if (stream_ != nullptr) return PLATFORM_statStream(stream_, status);
  if (!statusKnown_) return false;
  if (status != nullptr) *status = opened_;
  return true;
}

}  // namespace kwo::io
