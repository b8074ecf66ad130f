/*
 * parallel_steps.h - compressing a source in steps with workers, reading ahead and writing
 * behind.
 *
 * A step is what the single-threaded program compresses with one call: `step` bytes read from
 * the source (fewer only at its end). Here every step goes into a slot of the block scheduler;
 * the workers turn slots into output while the main flow reads the next steps, feeds the
 * content checksum in stream order and writes the finished output in stream order. So the
 * bytes written are the same as with one worker, only their making overlaps. The content
 * checksum is taken on a thread of its own (codec/parallel/stream_hasher.h), fed every step in
 * stream order as it is handed out; a slot is filled again only once its bytes are hashed.
 *
 * The main flow does all the talking: workers leave their results in the slots, and the main
 * flow reports a failed step (through `failed`, whose status ends the run) when that step's turn
 * to be written comes, after everything before it was written and before anything after it. A
 * read error is reported the same way: once the steps read before it are written. A run that
 * ends early leaves its steps in flight to the scheduler, which waits for them.
 *
 * A named regular file is not read by the main flow after its first step: the workers read
 * their own steps at their places (a read is a copy out of the system's cache, about as slow as
 * a fast compression). The steps are the same as with one worker, and bytes appended to the file meanwhile
 * are read after them, as a plain read would. Such a step is hashed as soon as its worker has
 * read it (the worker opens the step's gate in the hasher), not when its turn to be written
 * comes: with the checksum behind the writes, the slots of a whole round of workers waited for
 * it at once, every worker idle meanwhile. The checksum still covers exactly the bytes each
 * step was made from: a step is read once, into its slot, and the hasher reads that copy.
 */
#ifndef KWO_IO_PARALLEL_STEPS_H
#define KWO_IO_PARALLEL_STEPS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "codec/parallel/block_scheduler.h"
#include "codec/parallel/engine.h"
#include "codec/parallel/stream_hasher.h"
#include "common/report.h"
#include "kwo/vrn.h"

namespace kwo::io {

struct StepJob {
  std::FILE* source = nullptr;
  std::FILE* destination = nullptr;
  std::size_t step = 0;       /* input bytes per step */
  std::size_t outRoom = 0;    /* output room per step */
  std::uint64_t sourceSize = 0; /* a regular file's size at the start (0: not known); ending
                                   before it is a read error, as a file cut while read is */
  bool ordered = false;       /* the steps run in order on the engine's ordered thread */
  unsigned spareSlots = 2;    /* steps in flight beyond one per worker */
  kwo::parallel::BlockScheduler::Work work = nullptr;
  void* shared = nullptr;
  VRN32_State* contentHash = nullptr; /* fed with every step in stream order, or null; complete
                                         when run() returns */
  /* Called for a step whose result is an error, in its turn: reports it and returns the status
   * that ends the run. */
  report::Exit (*failed)(const kwo::parallel::BlockSlot& slot, const void* context) = nullptr;
  const void* failedContext = nullptr;
  report::Exit writeError = report::Exit::failure; /* fatal error of a short write */
  const char* writeMessage = nullptr;
  /* The progress line after each written step: input and output totals so far. */
  void (*progress)(std::uint64_t in, std::uint64_t out) = nullptr;
};

class StepPipeline {
 public:
  /* Starts the engine's workers this source can use and sizes its slots; check ready() before
   * use. */
  StepPipeline(const StepJob& job, kwo::parallel::Engine& engine);
  ~StepPipeline(); /* waits for the steps still in flight */
  StepPipeline(const StepPipeline&) = delete;
  StepPipeline& operator=(const StepPipeline&) = delete;

  /* Whether it has at least one slot. When not even one can be had, nothing was done: the caller
   * goes on with one worker, which needs no memory beyond its own. */
  bool ready() const { return allocated_; }

  /* What is written just before the first step's output, once that step is read and made: a
   * frame's header, which a source whose first step cannot be read never gets. */
  struct Prefix {
    const void* bytes;
    std::size_t size;
    report::Exit writeError; /* fatal error of a short write */
    const char* writeMessage;
  };

  /* Whether the workers read the steps of this source themselves (a named regular file of
   * known size, with two workers or more). */
  bool positioned() const { return positioned_; }

  /* Compresses and writes the first step (`got` bytes, a whole step, at `first`, read by the
   * caller and left unchanged until run() returns; or, when `first` is null, read here like
   * every other step) and every following one. Output totals start
   * at `outStart` (what the caller wrote before), `prefix` (or null) counted. Returns when the source is
   * exhausted and every step is written, or after the first failed step or short write
   * (reported; its status is returned); `readFailed` says whether the source reported an error
   * (the caller reports it, all steps before it being written). */
  report::Exit run(const void* first, std::size_t got, std::uint64_t outStart, const Prefix* prefix = nullptr);

  std::uint64_t inTotal() const { return inTotal_; }
  std::uint64_t outTotal() const { return outTotal_; }
  bool readFailed() const { return readFailed_; }

 private:
  static void readAndWork(void* pipeline, unsigned thread, kwo::parallel::BlockSlot& slot);
  std::size_t readStep(kwo::parallel::BlockSlot* slot);
  /* Fills a vacant slot with the next step (its place, for a worker to read, or its bytes read
   * here): the step's size, 0 at the end of the source. */
  std::size_t fill(kwo::parallel::BlockSlot* slot);
  void submit(kwo::parallel::BlockSlot* slot, std::size_t got);
  std::atomic<std::uint64_t>& gateOf(const kwo::parallel::BlockSlot& slot) const {
    return gates_[slot.sequence % gateCount_];
  }
  report::Exit writeOldest();

  StepJob job_;
  kwo::parallel::WorkerPool& pool_;
  kwo::parallel::BlockScheduler& scheduler_;
  kwo::parallel::StreamHasher& hasher_;
  std::uint64_t readTotal_ = 0;
  std::uint64_t inTotal_ = 0;      /* input of the steps written */
  std::uint64_t outTotal_ = 0;
  bool readFailed_ = false;
  bool allocated_ = false;
  /* A named regular file is read by the workers themselves, each step at its place, up to the
   * size it had at the start; what was appended since is read after that, in order. */
  bool positioned_ = false;
  std::uint64_t nextPosition_ = 0;
  const Prefix* prefix_ = nullptr; /* still to be written */
  /* The steps handed out, and the hasher's gates of the steps the workers read (one per slot;
   * a step's gate is opened with its number + 1). Null when no worker reads or nothing is hashed. */
  std::uint64_t steps_ = 0;
  std::unique_ptr<std::atomic<std::uint64_t>[]> gates_;
  unsigned gateCount_ = 0;
};

}  // namespace kwo::io

#endif /* KWO_IO_PARALLEL_STEPS_H */
