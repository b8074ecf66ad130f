// worker_pool_test.cc - the worker pool when the system will not start all of its threads.
#include <gtest/gtest.h>

#include <atomic>

#include "codec/parallel/allocation.h"
#include "codec/parallel/worker_pool.h"

namespace {

using kwo::parallel::failAllocationsAfter;
using kwo::parallel::WorkerPool;

struct TaskRecord {
  std::atomic<int> times{0};
  std::atomic<unsigned> thread{0};
};

void countRun(void* argument, unsigned thread) {
  TaskRecord& run = *static_cast<TaskRecord*>(argument);
  run.thread = thread;
  ++run.times;
}

// A pool runs every task once with the threads it could start, numbered below its width; one
// that could start none runs each task on the caller's thread before run() returns.
TEST(WorkerPool, RunsEveryTaskWithTheThreadsItCouldStart) {
  struct Case {
    long threadsAllowed;  // negative: all of them
    unsigned width;
    bool onCaller;
  };
  const Case cases[] = {{0, 1, true}, {1, 1, false}, {3, 3, false}, {-1, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threadsAllowed);
    TaskRecord runs[40];
    failAllocationsAfter(c.threadsAllowed);
    {
      WorkerPool pool(5);
      failAllocationsAfter(-1);
      EXPECT_EQ(pool.width(), c.width);
      for (TaskRecord& run : runs) {
        pool.run(&countRun, &run);
        if (c.onCaller) {
          EXPECT_EQ(run.times, 1);  // already run, before run() returned
        }
      }
    }  // waits for the queued tasks
    for (const TaskRecord& run : runs) {
      EXPECT_EQ(run.times, 1);
      EXPECT_LT(run.thread, c.width);
    }
  }
}

}  // namespace
