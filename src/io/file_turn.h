/*
 * file_turn.h - what a file operation asks of the several-file run it may be part of.
 *
 * With several workers, the files of one -m or -r run are handled at the same time, each on a
 * worker of its own (file_batch.h). Whatever the user can see must still happen as with one
 * worker, one file after the other in the order the names were given: an output appears under
 * its final name, a source is removed, a question is asked. A file operation does not know
 * whether it runs alone or among others; it asks here at the two points where the order shows:
 *
 *   - before it asks the user anything (the overwrite prompt): mayAsk(). A file on a worker may
 *     not ask - the question would come out of turn, and standard input belongs to the main
 *     flow - so the answer is no, and the file is given back to the run, which handles it again
 *     from the start on the main flow when its turn comes. The operation must not have changed
 *     anything yet, which holds for the prompt: it comes before the destination is opened.
 *   - before anything that cannot be undone: awaitCommit(Step::final), before a source is removed
 *     (--rm) or an output replaces an existing file. On a worker this waits until every file
 *     named before it is finished. It answers false when one of those ended the run with a fatal
 *     error: one worker would never have reached this file, so the operation drops its output
 *     as after any failure and nothing of this file stays behind.
 *   - before an output takes a name no file had: awaitCommit(Step::undoable), which does not
 *     wait (false only when the run is known to be over already), then madeFinal() once the
 *     name is taken. Should a file named earlier still end the run with a fatal error, the run
 *     removes that output again, so that what stays is what one worker leaves. Waiting for the
 *     turn there too would put every file's last steps one after the other, at the pace of the
 *     threads handing the turn on - slower than one worker on a tree of small files.
 *
 *   - before an output replaces a file through a private file: replaceUndoably(), which on a
 *     worker exchanges the two names in one step where the system can (the replaced file then
 *     sits under the private name, whole) and hands the exchange to the run: the run removes the
 *     replaced file once every file named before this one is finished, and exchanges the names
 *     back (the replaced file returns, the output goes) should an earlier file end the run with
 *     a fatal error, or a signal end it, before that. So replacing files need not wait for
 *     their turns either. Where it cannot (outside a run, no such exchange, a full table of
 *     outputs), nothing changed and the file replaces as one worker does, after
 *     awaitCommit(Step::final).
 *
 * Outside a several-file run (one worker, one file, the main flow) both answer yes at once.
 */
#ifndef KWO_IO_FILE_TURN_H
#define KWO_IO_FILE_TURN_H

#include <string>

#include "platform/platform.h"

namespace kwo::io::turn {

/* What a step does to what others can see: only adds a file that can be taken away again, or
 * changes something for good. */
enum class Step { undoable, final };

/* Whether the calling thread may ask the user now. False on a worker of a several-file run,
 * which then hands the file back to the main flow (see above). */
bool mayAsk(void);

/* Before `step`: false when the run ended before this file (see above). */
bool awaitCommit(Step step);

/* After an undoable step gave the output `identity` the name `name` (see above). */
void madeFinal(const char* name, const PLATFORM_FileStatus& identity);

/* Replaces the regular file `replaced` of `name` by the complete output `output` of
 * `privateName`, undoably (see above). True when done: `name` is the output's, and the run owns
 * the rest. False when nothing was changed. */
bool replaceUndoably(const char* privateName, const char* name, const PLATFORM_FileStatus& output,
                     const PLATFORM_FileStatus& replaced);

/* A replacement made by exchanging names and not final yet, as the run keeps it. */
struct Exchange {
  std::string name;          /* the final name, which refers to the new output */
  std::string displacedName; /* the private name, which refers to the file it replaced */
  PLATFORM_FileStatus output;
  PLATFORM_FileStatus displaced;
  int registration = -1;     /* with the interruption handler, which undoes it */
};

/* The side of the run: a worker installs one Hooks for each file it handles. */
struct Hooks {
  bool (*awaitCommit)(void* context, Step step) = nullptr;
  void (*madeFinal)(void* context, const char* name, const PLATFORM_FileStatus& identity) = nullptr;
  /* A new record kept by the run for this file, its address stable until the run ends; and the
   * removal of the last one kept, which was not used. */
  Exchange* (*keepExchange)(void* context) = nullptr;
  void (*dropExchange)(void* context) = nullptr;
  void* context = nullptr;
  bool askedToAsk = false;   /* mayAsk() was called and answered no */
  bool abandoned = false;    /* awaitCommit() answered no */
};

/* Installs `hooks` for the calling thread while it lives. */
class Scope {
 public:
  explicit Scope(Hooks* hooks);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Hooks* previous_;
};

}  // namespace kwo::io::turn

#endif /* KWO_IO_FILE_TURN_H */
