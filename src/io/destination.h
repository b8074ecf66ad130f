/*
 * destination.h - the few steps every operation takes to open, protect and finish a destination.
 *
 * Finishing a destination is where data used to be lost: a buffered write that fails only when
 * the stream is flushed or closed (a full disk) leaves a short file behind, and a source removed
 * before that point is gone for good. So every destination is finished by one routine that
 * flushes and closes it and treats either failure as a fatal write error, and only after it
 * returns may the caller give it its final name and file times or remove a source. While a
 * named file is written it is readable and writable by its owner only, and a file that can be
 * is written under a temporary name: it gets its final permission bits and its name only when
 * it is complete.
 */
#ifndef KWO_IO_DESTINATION_H
#define KWO_IO_DESTINATION_H

#include <cstdio>
#include <string>

#include "io/endpoints.h"
#include "common/report.h"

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
 * open() refuses a file that another run is writing in place right now and a name that is the
 * source itself, and applies the overwrite rules (the question of endpoints.h, asked before any
 * work is done). Then:
 *   - A name that does not exist yet is written, where the system offers it, as a file with no
 *     name at all in the same folder (platform.h), which publish() names once it is complete: a
 *     run that ends in any other way, killed outright included, leaves nothing, and the folder
 *     sees one operation per output instead of two. Where the system does not offer it, such a
 *     name is written as the next case says.
 *   - A name that does not exist yet, or is a plain regular file (one name, not a symbolic
 *     link), is not written at all while the work goes on: a private file beside it is, under a
 *     temporary name that no one takes for an output (".NAME.kwo-partial-XXXXXX" in the same
 *     folder, created exclusively, readable and writable by its owner only). publish() gives it
 *     the final name once it is complete, so an existing file of that name stays exactly as it
 *     was until its replacement is whole, and a run that ends in any other way leaves at most
 *     the temporary name.
 *   - Any other name is written in place, as it always was: a file with other names (all of
 *     them see the new content), a symbolic link (the file it leads to), a device, a named pipe.
 *     An existing regular file is taken for this run before it is truncated (another run that
 *     holds it makes the open fail, the file untouched). So is the name when no file may be
 *     created in its folder but the file itself may be written.
 * Either way the file being written is owner-only, its identity (device and inode) is kept, and
 * a file with a name is registered as an output to remove when the run is interrupted. A stream
 * other than standard output is unbuffered (the operations write whole pieces). The discard
 * destination is the thread's discard stream (platform.h), shared by the files of a run and
 * never closed: nothing written to it is kept, so a test run opens nothing per file for it.
 *
 * finish() flushes and closes; publish() then gives the file its final permission bits and
 * times and its final name; only after both succeed is the output complete. A Destination that
 * goes away unpublished (an error half-way through) removes the file it was writing, provided
 * that the name still refers to that very file: a partial output never stays behind looking
 * finished, and another program's file of that name is never touched. Standard output and the
 * discard destination are never removed. */
class Destination {
 public:
  Destination() = default;
  ~Destination();
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;

  /* False when the destination is not opened, for whatever reason; every reason has been
   * reported (the input then counts as failed). */
  bool open(const char* name, const IoPrefs* prefs, SourceSide source);

  /* Standard output, shared by the sources of a several-file run; finish() only flushes it. */
  void useStdout(const IoPrefs* prefs);

  std::FILE* stream() const { return stream_; }
  const char* name() const { return name_; }

  /* Flushes and closes the destination (standard output is flushed, never closed). A failure of
   * either is fatal error `code` ("Write error : cannot flush %s" / "cannot close", or `message`
   * when one is given) and removes the named file. */
  report::Exit finish(report::Exit code, const char* message = nullptr);

  /* After finish(): gives a named output its final permission bits and times (the source's
   * when `sourceStatus` is not null, otherwise the permission bits the umask gives a new file),
   * then its final name. Without -f a file of that name that appeared while the output was
   * written is not replaced: the overwrite question is asked about it as about any existing
   * file, and a refusal removes the complete output (the input counts as failed). A rename the
   * system refuses is reported as "%s: %s" (name, system error), the input failed. */
  [[nodiscard]] report::Exit publish(const FileStatus* sourceStatus);

  /* Whether the output is a regular file written by name, the only kind publish() gives the
   * source's times and bits to (not standard output, a device or the discard of a test). */
  bool namesAFile() const { return namedFile_; }

  /* After publish(): whether the name still refers to the file this run wrote. Always true for
   * standard output and the discard destination. A source may be removed only when it is. */
  bool stillNamesOutput() const;

 private:
  const char* written() const { return temporary_.empty() ? name_ : temporary_.c_str(); }
  bool writtenInPlace() const { return temporary_.empty() && !unnamed_; }
  bool nameUnnamed();
  void releaseHeld();
  bool stillNamesWritten() const;
  void removeWritten();
  void settled(); /* the file written is complete or gone: no longer one to remove */
  void discard();

  std::FILE* stream_ = nullptr;
  const char* name_ = "";
  std::string temporary_;   /* the name written until publish(); empty when written in place */
  bool unnamed_ = false;    /* written as a file without a name, until publish() names it */
  int held_ = -1;           /* that file's handle, from finish() to its naming */
  bool sharedDiscard_ = false; /* the thread's discard stream: flushed, never closed */
  bool namedFile_ = false;  /* a regular file written by name: protected, settled, removed */
  bool pending_ = false;    /* that file is not complete yet: removed if the run ends now */
  bool mayReplace_ = false; /* publish() may replace a file of the final name */
  bool sourceIsStdin_ = false;
  const IoPrefs* prefs_ = nullptr;
  int registration_ = -1;   /* in the table of outputs an interruption removes */
  FileStatus identity_;
};

}  // namespace kwo::io

#endif /* KWO_IO_DESTINATION_H */
