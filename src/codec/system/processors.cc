// processors.cc - the processors of the affinity mask, in the POSIX form (sched_getaffinity
// where the C library has it, else the online processors) and the Windows form (the process's
// affinity mask, else the active processors of every group).
#include "codec/system/processors.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace kwo::system {

#if defined(_WIN32)

unsigned usableProcessors() {
  DWORD_PTR processMask = 0, systemMask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) && processMask != 0) {
    unsigned count = 0;
    for (DWORD_PTR rest = processMask; rest != 0; rest &= rest - 1) ++count;
    return count;
  }
  const DWORD active = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? static_cast<unsigned>(active) : 1u;
}

#else

unsigned usableProcessors() {
#ifdef CPU_COUNT
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

#endif

}  // namespace kwo::system
