// allocation.h - where the parallel engine gets its memory, with a seam for tests.
//
// Every buffer and per-worker state of the engine is allocated through here, so that a test
// can make the n-th allocation from now on fail and check that the failure comes back as
// ERROR_allocation_failed from whichever thread met it, without a crash or a leak. Outside
// tests the seam is never armed and costs one relaxed load per allocation.
#pragma once

#include <cstddef>

namespace kwo::parallel {

// Null when memory is short (or when the test seam says so). A buffer of 2 MB or more is placed
// on large pages where the system has them, unless `largePages` is false.
void* allocateBytes(size_t size, bool largePages = true);
void releaseBytes(void* p);

// Whether the next allocation is allowed by the test seam; consumes one allowance. Used before
// allocations made by other parts of the library (contexts) on the engine's behalf.
bool allocationAllowed();

// Test seam: the next `allowed` allocations succeed and every one after them fails, until
// called again with a negative value (never fail).
void failAllocationsAfter(long allowed);

}  // namespace kwo::parallel
