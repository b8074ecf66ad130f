// worker_pool.h - a fixed set of threads that run queued tasks.
//
// A pool of n threads numbers them 0 to n-1 and hands each task the number of the thread that
// runs it, so a task can use per-thread state (a compression context, a decoder) without locks.
// A pool of 0 threads runs every task at once on the thread that queues it, as thread 0: the
// single-worker case then is plain sequential code, with no thread started and no lock taken.
//
// A thread the system will not start leaves the pool smaller (width() tells how many there
// are); a pool that starts none is a pool of 0 threads.
//
// A pool may grow: a run's engine starts with no thread and starts them when the first input
// that needs them comes, as many as that input can use, and more when a larger input comes.
// Growing is done by the thread that queues the tasks, between or during runs; a thread's
// number never changes.
//
// The pool never decides anything about order; the block scheduler on top of it does. Tasks
// must not block on one another. The destructor lets queued tasks finish, then joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kwo::parallel {

class WorkerPool {
 public:
  using Task = void (*)(void* argument, unsigned thread);

  explicit WorkerPool(unsigned threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // How many tasks may run at once (1 for a pool of 0 threads): the number of per-thread
  // states a user of the pool needs.
  unsigned width() const { return threads_.empty() ? 1u : static_cast<unsigned>(threads_.size()); }

  void run(Task task, void* argument);

  // Starts threads until there are `threads` (or the system refuses one); never stops any.
  void grow(unsigned threads);
  // The threads started (0: every task runs on the caller's thread).
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Queued {
    Task task;
    void* argument;
  };
  void loop(unsigned thread);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
};

}  // namespace kwo::parallel
