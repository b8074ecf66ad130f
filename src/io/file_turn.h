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
 *   - before its output becomes final and anything irreversible follows (the output's final
 *     name, --rm): awaitCommit(). On a worker this waits until every file named before it is
 *     finished. It answers false when one of those ended the run with a fatal error: one worker
 *     would never have reached this file, so the operation drops its output as after any
 *     failure and nothing of this file stays behind.
 *
 * Outside a several-file run (one worker, one file, the main flow) both answer yes at once.
 */
#ifndef KWO_IO_FILE_TURN_H
#define KWO_IO_FILE_TURN_H

namespace kwo::io::turn {

/* Whether the calling thread may ask the user now. False on a worker of a several-file run,
 * which then hands the file back to the main flow (see above). */
bool mayAsk(void);

/* Waits for the file's turn to make its output final; false when the run ended before it. */
bool awaitCommit(void);

/* The side of the run: a worker installs one Hooks for each file it handles. */
struct Hooks {
  bool (*awaitCommit)(void* context) = nullptr;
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
