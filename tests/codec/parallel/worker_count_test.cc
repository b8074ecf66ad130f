// worker_count_test.cc - what "0 workers" stands for, as a caller of the library (and the tool,
// for -T0 and its default) reads it: a nonzero count is itself, 0 is the processors the process
// may run on, read again at each call.
#include <gtest/gtest.h>

#include <climits>

#include "kwo/kwo_parallel.h"

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace {

TEST(WorkerCount, ANonzeroCountIsItself) {
  for (const unsigned workers : {1u, 2u, 7u, 256u, 100000u, UINT_MAX}) {
    EXPECT_EQ(KWOP_resolveWorkers(workers), workers) << workers;
  }
}

TEST(WorkerCount, ZeroIsAtLeastOneWorker) { EXPECT_GE(KWOP_resolveWorkers(0), 1u); }

#if !defined(_WIN32) && defined(CPU_COUNT)
// A process held to some of the machine's processors (taskset, a container's CPU set) gets one
// worker per processor it holds, and the count follows the mask when it changes.
TEST(WorkerCount, ZeroFollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(KWOP_resolveWorkers(0), static_cast<unsigned>(CPU_COUNT(&all)));
  cpu_set_t held;
  CPU_ZERO(&held);
  int kept = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &held);
      ++kept;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof held, &held), 0);
  const unsigned onHeld = KWOP_resolveWorkers(0);
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(onHeld, static_cast<unsigned>(kept));
  EXPECT_EQ(KWOP_resolveWorkers(0), static_cast<unsigned>(CPU_COUNT(&all)));
}
#endif

}  // namespace
