// worker_pool.cc - the threads of the worker pool and their task queue.
#include "codec/parallel/worker_pool.h"

namespace kwo::parallel {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(&WorkerPool::loop, this, i);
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
