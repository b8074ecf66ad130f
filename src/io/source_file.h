/*
 * source_file.h - a source being decoded, tested or listed: standard input or a named file,
 * read with the C library's fread semantics.
 *
 * Why not a C stream for every source. A run over many small files on several workers opens and
 * closes thousands of sources side by side, and every fopen and fclose takes the C library's
 * process-wide lock on its list of open streams: a profile of `-t -T8` over a tree of 8576
 * small files spent a tenth of its samples waiting for or waking on that lock. So a named file
 * is read here through a descriptor of its own (where the system has them, platform.h) with a
 * small buffer of our own; nothing is shared between threads.
 *
 * What stays as it was. Callers see exactly what fread, ferror, feof, ftell and fseek gave
 * them: a read returns fewer bytes than asked only at the end of the file or on an error, the
 * end is sticky (once seen, reads return nothing without asking the system again), an error
 * stays until the source is closed, the position is that of the next byte handed out, and a
 * seek drops what is buffered. The system sees the reads a stream made: what a call asks that
 * fills whole buffers goes straight into the caller's memory, the rest through one buffer-sized
 * read, so large files cost the same reads and no extra copy.
 *
 * Standard input stays a C stream (bytes may already sit in its buffer, the overwrite prompt
 * reads it), and so does every source on systems without descriptors, and every source that
 * may go to the workers' frame decoder, which reads a stream (frame_reader.cc): a source opened
 * `asStream` is a plain stream, as before. A SourceFile may also borrow an open stream, so that
 * code reading streams can call code written for sources.
 */
#ifndef KWO_IO_SOURCE_FILE_H
#define KWO_IO_SOURCE_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace kwo::io {

class SourceFile {
 public:
  SourceFile() = default;
  /* Borrows an open stream (not closed here). */
  explicit SourceFile(std::FILE* stream) : stream_(stream) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { close(); }

  /* Opens a source as openSource() does (endpoints.h): "stdin" is standard input, any other
   * name a file for reading, a folder refused; on failure the same message and false. With
   * `streamUnlessRegular` a named source that is not a regular file (a named pipe, a device) is
   * read as a C stream, which the workers' frame decoder reads ahead on a thread of its own. */
  bool open(const char* name, bool streamUnlessRegular);
  /* Closes what this source owns (a borrowed stream stays open); reads then return nothing. */
  void close();

  bool isOpen() const { return stream_ != nullptr || descriptor_ >= 0; }
  bool isStdin() const { return stream_ == stdin; }
  /* The C stream behind the source, or null when it is read through a descriptor. */
  std::FILE* stream() const { return stream_; }

  /* The bytes left to read of a regular file read through its descriptor, as large as it was
   * when opened; -1 for anything else. */
  std::int64_t left() const;

  /* Up to `size` bytes at `offset` of the file, not moving the position (PLATFORM_readAt): the
   * bytes read (fewer only at the end), or -1 on an error. Several threads may call it. */
  long long readAt(void* bytes, std::size_t size, std::uint64_t offset) const {
    return descriptor_ >= 0 && stream_ == nullptr ? PLATFORM_readDescriptorAt(descriptor_, bytes, size, offset)
                                                  : PLATFORM_readAt(stream_, bytes, size, offset);
  }

  /* fread(bytes, 1, size, ...). */
  std::size_t read(void* bytes, std::size_t size);
  /* ferror and feof. */
  bool failed() const;
  bool atEnd() const;
  /* PLATFORM_tell and PLATFORM_seek. */
  std::int64_t tell() const;
  int seek(std::int64_t offset, int origin);
  /* The status of the open file (PLATFORM_statStream); for a file read through its descriptor,
   * the status its open found (the same file, kind and times; a file growing meanwhile is
   * larger by now). */
  bool status(PLATFORM_FileStatus* status) const;

 private:
  /* Bytes a buffered read asks the system for; a request of at least this much past what is
   * buffered is read straight into the caller's memory, in whole multiples of it. */
  static constexpr std::size_t kBufferBytes = 4096;

  std::size_t buffered() const { return filled_ - next_; }
  bool fill();

  std::FILE* stream_ = nullptr;
  bool ownsStream_ = false;
  int descriptor_ = -1;
  PLATFORM_FileStatus opened_{}; /* the descriptor's status when opened, when known */
  bool statusKnown_ = false;
  bool failed_ = false;
  bool atEnd_ = false;
  std::size_t next_ = 0;   /* the next byte of the buffer to hand out */
  std::size_t filled_ = 0; /* the end of what the buffer holds */
  unsigned char buffer_[kBufferBytes];
};

}  // namespace kwo::io

#endif /* KWO_IO_SOURCE_FILE_H */
