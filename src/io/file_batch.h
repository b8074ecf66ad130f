/*
 * file_batch.h - several files in flight at once: the scheduler of -m and -r with several
 * workers.
 *
 * A source tree is mostly small files, each smaller than one block, so the workers inside one
 * file have nothing to share; the run goes fast only when the files themselves are spread over
 * the workers. The scheduler does that and keeps everything the user sees as one worker gives
 * it, so that a run's outcome depends on its inputs and options only, never on which file
 * finished first.
 *
 * How. Worker threads take the files in the order of the names. Each first asks the operation
 * where the file belongs (place), then handles it whole: opens it, compresses or decodes it,
 * closes it, with resources of its own and its messages captured (common/report.h). What must keep
 * the order keeps it (file_turn.h): --rm removes a source, and an output replaces a file for
 * good, only once every file named before it is finished; an output that takes a new name does
 * so at once and is taken away again should an earlier file end the run, and one that replaces
 * a file does so undoably (the names exchanged, the old file kept whole under a private name
 * until the file's turn) where the system can; the run prints each file's lines, whole, in
 * argument order. So:
 *   - the outputs, messages, statuses and count of failed files are those of one worker;
 *   - a fatal error stops the run as it does with one worker: the files before it finish, the
 *     files after it leave nothing behind (their outputs are dropped or taken away again, and
 *     their sources stay);
 *   - a file that needs the user's answer, reads standard input or writes standard output, or
 *     is large enough to spread its own blocks over the workers, is handled on the main flow in
 *     its turn, alone: the workers pause while it runs, so the run never uses more than its
 *     budget of workers, and the files after it wait for it (and for the answer).
 *   - files that touch the same file (the same name or the same file under two names: a list
 *     that names a file twice, or one file's output that is another's source) are never in
 *     flight together: the later one goes to the main flow, after the earlier one is finished,
 *     which is what one worker does.
 *
 * A short run is not worth the workers: the first files are handled on the main flow as with
 * one worker, and the workers start only once the run has shown that what is left takes long
 * enough to pay for them (a few milliseconds), so a run of a few small files costs what it costs
 * with one worker.
 *
 * The budget. `workers` files are worked on at once. When a step of the run may wait for its
 * turn (--rm, a replaced output), a file whose work is done but whose turn has not come yet
 * gives its place to the next file while it waits, so one slow file does not stall the others;
 * twice as many threads as workers bound how far the run goes ahead of its slowest file (each
 * waiting file holds only a closed output and its lines). Otherwise no file ever waits, and
 * there is one thread per worker.
 */
#ifndef KWO_IO_FILE_BATCH_H
#define KWO_IO_FILE_BATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/endpoints.h"
#include "common/report.h"

namespace kwo::io {

/* Where a file of the batch is handled. */
enum class Placement { worker, mainFlow };

/* What one file touches: a key for the name of its source and of its destination, and for the
 * identity of each that exists (see fileKeys()). A key is a 64-bit digest, made on the worker
 * that places the file, so that the main flow only compares numbers: two files whose keys meet
 * are never in flight together, and two different names or identities that happen to share a
 * digest only send a file to the main flow, which is always safe. */
struct FileKeys {
  static constexpr unsigned kMost = 4;
  std::uint64_t key[kMost] = {};
  unsigned count = 0;
  void add(std::uint64_t digest) {
    if (count < kMost) key[count++] = digest;
  }
};

/* One several-file operation, as the scheduler sees it. */
struct FileBatch {
  int count = 0;        /* the files, 0 to count - 1, in the order they were named */
  unsigned workers = 2; /* how many files are worked on at once */
  /* No file of the run can have a step that waits for its turn (file_turn.h: no --rm, no
   * replaced output), so the files may be taken in any order (see file_batch.cc). */
  bool interleave = false;
  /* Steps may wait for their turn, but seldom: an output replaces a file undoably (file_turn.h)
   * wherever the system can, and nothing else waits; too few files wait to be worth threads
   * that stand in for them (see fileBatchThreads()). */
  bool seldomWaits = false;

  /* Where file `index` belongs, and what it touches: `keys` receives the keys of the files it
   * reads or writes (see fileKeys()). Called on a worker thread, before the file is handled. */
  std::function<Placement(int index, FileKeys* keys)> place;

  /* Handles file `index` on worker thread `thread` (0 to threads - 1; each thread keeps its own
   * resources under that number). Its messages are captured. */
  std::function<report::Exit(int index, unsigned thread)> onWorker;

  /* Handles file `index` on the main flow, in its turn, with every worker paused. */
  std::function<report::Exit(int index)> onMainFlow;

  /* Called on worker thread `thread` once it has no file left to take (optional): what the
   * thread holds can be given back there, side by side with the others. */
  std::function<void(unsigned thread)> onThreadEnd;
};

/* The number of worker threads runFileBatch starts for `batch` (resources are kept per thread). */
unsigned fileBatchThreads(const FileBatch& batch);

/* How a batch ended: as the single-worker loop ends, with the first fatal error in the order of
 * the names (its status; the files after it were not processed), else with a count of files
 * that failed. */
struct BatchResult {
  report::Exit fatal = report::Exit::success;
  int failed = 0;
};

/* Runs every file of the batch. */
BatchResult runFileBatch(const FileBatch& batch);

/* The keys of one file for FileBatch::place: the name of its source and of its destination
 * (null when it has none), written alike whatever the spelling ("./a" and "a"), and the
 * identity (device and inode) of each that exists, so that two names of one file meet.
 * Standard streams and the discard destination touch no file and give no key. Returns whether
 * the source exists, with its status in `sourceStatus`. */
bool fileKeys(const char* source, const char* destination, FileKeys* keys, FileStatus* sourceStatus);

}  // namespace kwo::io

#endif /* KWO_IO_FILE_BATCH_H */
