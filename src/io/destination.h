/*
 * destination.h - the few steps every operation takes to open, protect and finish a destination.
 *
 * Finishing a destination is where data used to be lost: a buffered write that fails only when
 * the stream is flushed or closed (a full disk) leaves a short file behind, and a source removed
 * before that point is gone for good. So every destination is finished by one routine that
 * flushes and closes it and treats either failure as a fatal write error, and only after it
 * returns may the caller copy file times or remove a source. While a named file is written it is
 * readable and writable by its owner only; it gets its final permission bits when it is complete.
 */
#ifndef KWO_IO_DESTINATION_H
#define KWO_IO_DESTINATION_H

#include <cstdio>

#include "io/endpoints.h"
#include "io/report.h"

namespace kwo::io {

struct IoPrefs;

/* Whether a destination name is one of the two that are never given file times, permission bits
 * or removed: standard output and the discard destination. */
bool isSpecialDestination(const char* name);

/* Called right after a named source of compression was opened: reads go straight to the system,
 * one call per step instead of a 4 KB buffer fill and the rest. Standard input is left alone: it
 * may have been read already (a dictionary, an answer). Decoding keeps the buffer: its reads are
 * as small as a frame header or a block size, and a source of many small frames would cost a
 * system call for each of them. */
void unbufferSource(std::FILE* stream);

/* --rm found the destination's name no longer naming the file this run wrote (another program
 * replaced or removed it meanwhile): the source is kept, "%s: %s was replaced while it was
 * written; source kept" is shown at level 1 and the input counts as failed. */
report::Exit sourceKeptForReplacedOutput(const char* source, const char* destination);

/* One destination of an operation, from its opening to its end.
 *
 * open() refuses a file that another run is writing right now (it would be replaced or truncated
 * under that run), applies the overwrite rules (openDestination, endpoints.h) and, with -f, first removes
 * an existing plain file of that name that is not the source, so that the output is written
 * into a fresh file rather than over a truncated one (much cheaper on file systems that flush
 * replaced data at close). A named regular file is then readable and writable by its owner
 * only, it is marked as being written by this run, its identity (device and inode of the open
 * stream) is kept, and it is registered as the output to remove when the run is interrupted. A stream other than standard output is
 * unbuffered (the operations write whole pieces).
 *
 * finish() flushes and closes; only after it succeeds is the output complete. A Destination
 * that goes away unfinished (an error half-way through) closes its stream and removes the named
 * file it was writing, provided that the name still refers to that very file: a partial output
 * never stays behind looking finished, and another program's file of that name is never
 * touched. Standard output and the discard destination are never removed. */
class Destination {
 public:
  Destination() = default;
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  /* False when the destination is not opened, for whatever reason; every reason has been
   * reported (the input then counts as failed). */
  bool open(const char* name, const IoPrefs* prefs, std::FILE* source);

  /* Standard output, shared by the sources of a several-file run; finish() only flushes it. */
  void useStdout(const IoPrefs* prefs);

  std::FILE* stream() const { return stream_; }
  const char* name() const { return name_; }

  /* Flushes and closes the destination (standard output is flushed, never closed). A failure of
   * either is fatal error `code` ("Write error : cannot flush %s" / "cannot close", or `message`
   * when one is given) and removes the named file. */
  report::Exit finish(report::Exit code, const char* message = nullptr);

  /* After finish(): gives a named output its final permission bits and times, the source's
   * when `sourceStatus` is not null, otherwise the permission bits the umask gives a new file. */
  void settle(const FileStatus* sourceStatus);

  /* After finish(): whether the name still refers to the file this run wrote. Always true for
   * standard output and the discard destination. A source may be removed only when it is. */
  bool stillNamesOutput() const;

 private:
  void discard();

  std::FILE* stream_ = nullptr;
  const char* name_ = "";
  bool namedFile_ = false; /* a regular file written by name: may be protected, settled, removed */
  FileStatus identity_;
};

}  // namespace kwo::io

#endif /* KWO_IO_DESTINATION_H */
