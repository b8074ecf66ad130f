// memory.h - buffers placed on a cache line, for the library and the program alike.
//
// Every buffer that data is read into, copied through or decoded into starts on a cache line.
// The system copies file data into a buffer that starts part-way into a line several times
// slower than into one that starts on a line (98 MB read in 4 MB steps: 40 ms at the 16-byte
// offset malloc gives a large block, 9 ms on a line; one 4 MB read: 1.7 ms against 0.45 ms).
// Not on a page: a decoder's input and output buffers at the same offset into their pages make
// the processor take its loads and stores for overlapping (-t of 98 MB: 68 ms on pages, 58 ms
// on lines). So a buffer is placed on a line of a slightly larger malloc block, whose own start
// is kept in the word just before the buffer.
//
// The parallel engine's buffers are blocks of up to 4 MB, a few per worker: faulting them in
// page by page cost more than the work of a short run (98 MB, -t with 4 workers: 9800 page
// faults, 36 ms; on 2 MB pages, 126 faults and 21 ms). So allocateLargePaged maps a buffer of
// 2 MB or more on a 2 MB boundary and asks the system for large pages where it offers them for
// the asking (Linux); below 2 MB, and on other systems, it is allocateOnLine.
//
// Both kinds are released by releaseAligned, which tells them apart by the word before the
// buffer. This file and processors.h are the library's only calls into the operating system.
#pragma once

#include <cstddef>

namespace kwo::system {

// The alignment of every buffer.
constexpr std::size_t kBufferAlignment = 64;

// A buffer of `bytes` on a cache line inside a malloc block; null when memory is short.
void* allocateOnLine(std::size_t bytes);

// The same, except that a buffer of 2 MB or more is a mapping of its own on 2 MB pages where
// the system has them; null when memory is short.
void* allocateLargePaged(std::size_t bytes);

// Releases a buffer of either function (null is allowed).
void releaseAligned(void* p);

}  // namespace kwo::system
