// worker_pool.cc - the threads of the worker pool and their task queue.
#include "codec/parallel/worker_pool.h"

#include <exception>
#include <system_error>

#include "codec/parallel/allocation.h"

namespace kwo::parallel {

// A thread that cannot be started (no memory for its stack, a limit of the system) leaves the
// pool smaller, down to none, when the caller's thread runs every task: results never depend
// on the number of threads, and nothing may throw out of the library. A thread's stack is
// memory, so the allocation test seam can refuse it too, the way the system does.
WorkerPool::WorkerPool(unsigned threads) { grow(threads); }

void WorkerPool::grow(unsigned threads) {
  try {
    if (threads > threads_.size()) threads_.reserve(threads);
    for (unsigned i = static_cast<unsigned>(threads_.size()); i < threads; ++i) {
      if (!allocationAllowed()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      threads_.emplace_back(&WorkerPool::loop, this, i);
    }
  } catch (const std::exception&) {
    // Keep the threads that did start.
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(Task task, void* argument) {
  if (threads_.empty()) {
    task(argument, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Queued{task, argument});
  }
  wake_.notify_one();
}

void WorkerPool::loop(unsigned thread) {
  for (;;) {
    Queued next;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to do
      next = queue_.front();
      queue_.pop_front();
    }
    next.task(next.argument, thread);
  }
}

}  // namespace kwo::parallel
