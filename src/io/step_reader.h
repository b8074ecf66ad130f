/*
 * step_reader.h - the input of frame compression, one step of `blockBytes` at a time.
 *
 * Reading a file copies every byte from the page cache into our buffer before the compressor
 * reads it again; for a fast compressor that copy is a fifth of the whole run. A regular file of
 * at least one step is therefore mapped read-only, and each step is handed to the compressor
 * straight out of the mapping. Everything else (standard input, pipes, files shorter than one
 * step, a mapping the system refuses) is read into the step buffer as usual; the steps are the
 * same either way, so the compressed bytes do not depend on the path taken.
 *
 * A mapped file that shrinks while it is compressed would turn the next access into a bus
 * error; that signal is caught while a mapping is in use and reported as the read error it is.
 * Data appended to the file while it is compressed is read after the mapped part, as a plain
 * read loop would.
 */
#ifndef KWO_IO_STEP_READER_H
#define KWO_IO_STEP_READER_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace kwo::io {

class StepReader {
 public:
  /* `buffer` holds one step; `name` is used in the message of a read error. */
  StepReader(std::FILE* source, const char* name, char* buffer, std::size_t step);
  ~StepReader();
  StepReader(const StepReader&) = delete;
  StepReader& operator=(const StepReader&) = delete;

  /* The next step: its size (below `step` only at the end of the source, 0 after it) and, in
   * `bytes`, where it is. The bytes stay valid until the next call. */
  std::size_t next(const char** bytes);

  /* Whether the source reported a read error. */
  bool failed() const;

 private:
  std::FILE* source_;
  char* buffer_;
  std::size_t step_;
  const char* map_ = nullptr;
  std::size_t mapSize_ = 0;
  std::size_t mapOffset_ = 0;
  bool ended_ = false; /* the reads after the mapped part cannot be positioned */
  std::string faultMessage_; /* what a fault on the mapping reports (must outlive the mapping) */
};

}  // namespace kwo::io

#endif /* KWO_IO_STEP_READER_H */
