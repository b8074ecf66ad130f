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
 * Outside a several-file run (one worker, one file, the main flow) both answer yes at once.
 */
#ifndef KWO_IO_FILE_TURN_H
#define KWO_IO_FILE_TURN_H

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

/* The side of the run: a worker installs one Hooks for each file it handles. */
struct Hooks {
  bool (*awaitCommit)(void* context, Step step) = nullptr;
  void (*madeFinal)(void* context, const char* name, const PLATFORM_FileStatus& identity) = nullptr;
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
