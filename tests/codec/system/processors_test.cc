// processors_test.cc - "0 workers" is the processors this process may run on, for the library
// and the tool alike: the affinity mask, in its POSIX and its Windows form.
#include <gtest/gtest.h>

#include "codec/system/processors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

using kwo::system::usableProcessors;

#if defined(_WIN32)
TEST(Processors, UsableProcessorsAreTheProcessAffinityMask) {
  DWORD_PTR processMask = 0, systemMask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask));
  ASSERT_NE(processMask, 0u);
  unsigned count = 0;
  for (DWORD_PTR rest = processMask; rest != 0; rest &= rest - 1) ++count;
  EXPECT_EQ(usableProcessors(), count);
}
#elif defined(CPU_COUNT)
// The count follows the affinity mask, not the machine: a process held to one processor (as
// taskset or a container limit would) gets one worker by default.
TEST(Processors, UsableProcessorsFollowTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = usableProcessors();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(held, 1u);
}
#endif

}  // namespace
