// inputs.h - loading the benchmark's input: how much memory may be had, and the files read into
// one buffer, one after the other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/report.h"

namespace kwo::bench {

// Size of a name as a regular file; 0 for anything else or a name that cannot be examined.
uint64_t regularFileSize(const char* name, bool* isDirectory = nullptr);

// How much memory can be had: tries sizes from a little above the wish downwards in 64 MB
// steps, and returns one step below the first that succeeds, to leave room for the rest.
uint64_t probeMemory(uint64_t wanted);

// Reads the named files into `buffer` one after the other, stopping when it is full (the file
// that does not fit is cut), and records each file's share in `fileSizes` (0 for a directory,
// which is skipped with a notice). Returns success, or the fatal status after its message: a
// file that cannot be opened or read, or nothing loaded at all.
report::Exit loadFiles(char* buffer, size_t capacity, size_t* fileSizes, const char* const* names, unsigned count);

}  // namespace kwo::bench
