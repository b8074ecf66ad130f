// processors.h - how many processors this process may run on: the one answer to "0 workers".
//
// A process may be held to fewer processors than the machine has (taskset, a container's CPU
// set, a job object on Windows); starting a worker per processor of the machine would then
// start threads that only wait for a turn. So the count is the process's affinity mask, and
// the machine's count of online processors only when the mask cannot be read. The library's
// public count for 0 workers (KWOP_resolveWorkers in kwo_parallel.h) asks here, and the tool
// (-T0, and its default) asks that.
#pragma once

namespace kwo::system {

// At least 1.
unsigned usableProcessors();

}  // namespace kwo::system
