// engine.h - the workers of a run and their memory, made once and kept for every input.
//
// Starting threads and faulting in fresh buffers cost tens of microseconds to milliseconds;
// a run over many files or a file of many small frames paid them for every one, and spent most
// of its time in the system (2000 files of at most 96 KB: 8.4 s with workers, 0.19 s with one).
// So a run makes one engine, and the engine makes nothing until an input needs it:
//
//   - the workers' pool has no thread at first; workerPool(n) starts as many as an input can use
//     (never more than the run's worker count), and more when a larger input comes;
//   - one ordered thread, started when a stream first needs it, runs the content checksum (or the
//     blocks of a linked frame, which must run in order) beside the main flow;
//   - one block scheduler, whose slots keep their buffers from input to input and grow only when
//     an input needs larger ones, so memory is bounded by the largest input, not their number;
//   - one stream hasher over the ordered thread, restarted for every stream;
//   - one side thread for a reader that runs ahead of the main flow on a pipe.
//
// The thread that owns the engine (the caller of a frame operation, the tool's main flow) is
// the only one that calls it; its pools run the tasks. Using it for one input at a time is the
// caller's part: bind the scheduler and restart the hasher for each input.
#pragma once

#include "codec/parallel/block_scheduler.h"
#include "codec/parallel/stream_hasher.h"
#include "codec/parallel/worker_pool.h"

namespace kwo::parallel {

class Engine {
 public:
  // `workers`: the most worker threads this engine may start (0 and 1: none; all work is done
  // on the caller's thread).
  explicit Engine(unsigned workers);
  ~Engine();  // waits for everything in flight
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  unsigned workers() const { return workers_; }

  // The workers' pool, with min(wanted, workers) threads started by now (none when that is 1 or
  // fewer, or when the system refuses them: then tasks run on the caller's thread).
  WorkerPool& workerPool(unsigned wanted);
  // One thread whose tasks run in the order queued, started now when `threaded` (and when the
  // engine has workers at all).
  WorkerPool& orderedPool(bool threaded);
  // One more thread, for a task that lasts as long as an input (reading a pipe ahead of the
  // main flow); started now. No other task waits behind it.
  WorkerPool& sidePool();
  BlockScheduler& scheduler() { return scheduler_; }
  // The hasher, restarted for a stream hashed into `state` (null: none); on the ordered thread
  // when `threaded` and the engine has workers.
  StreamHasher& hasher(VRN32_State* state, bool threaded);

 private:
  unsigned workers_;
  WorkerPool pool_;
  WorkerPool ordered_;
  WorkerPool side_;
  // After the pools: gone, with their work waited for, before the threads are.
  BlockScheduler scheduler_;
  StreamHasher hasher_;
};

// One input's use of the engine: when it goes (however the use ends) nothing of that input is in
// flight any more and the hasher no longer points at the input's state. Declare it after
// everything the work in flight reads.
class EngineUse {
 public:
  explicit EngineUse(Engine& engine) : engine_(engine) {}
  ~EngineUse() {
    engine_.scheduler().drain();
    engine_.hasher(nullptr, false);
  }
  EngineUse(const EngineUse&) = delete;
  EngineUse& operator=(const EngineUse&) = delete;

 private:
  Engine& engine_;
};

}  // namespace kwo::parallel
