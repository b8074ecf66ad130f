/*
 * parallel_io.h - the file operations' work spread over several workers (-T# above 1).
 *
 * Each entry replaces one loop of the single-worker program and keeps its contract: the same
 * bytes written in the same order, the same messages, fatal errors and points of failure, the
 * same progress lines (counting what has been written). Workers never print; the main flow
 * reports a failure when the failed step's turn comes and returns its status, after the
 * workers' work in flight is done.
 */
#ifndef KWO_IO_PARALLEL_IO_H
#define KWO_IO_PARALLEL_IO_H

#include <cstdint>
#include <cstdio>

#include "codec/parallel/engine.h"
#include "common/report.h"
#include "kwo/kwo_frame.h"

namespace kwo::io {

/* Steps in flight beyond one per worker: one being read ahead and one being written behind.
 * Fewer slots than that would idle the workers; more would only cost memory, and fresh memory
 * costs a page fault per page on its first use. */
constexpr unsigned kSpareSlots = 2;

struct IoPrefs;
struct EncodeResources;
struct DecodeResources;

/* Both compressions below return false, having done nothing, when the workers cannot get memory
 * for even one step in flight (an address-space limit): the caller then goes on with one worker,
 * which needs none beyond its own. Otherwise *result is the status. */

/* The frame of one open source, `sourceSize` bytes from where it stood when first read (0: not
 * known), whose first step (`got` bytes at `first`, a whole step: shorter sources are one frame
 * made in one call, with no worker woken) the caller has read, to its end mark
 * (compress_file.cc): the totals are those of the summary line. With `first` null, the caller
 * has read nothing of a named regular file of at least one step: the workers read every step,
 * the first one too, and false (nothing done) also when they would not read their own steps. */
bool compressFrameSteps(EncodeResources* resources, std::FILE* source, const char* sourceName,
                        std::uint64_t sourceSize, std::FILE* destination, const KWOF_Preferences& frame,
                        const char* first, std::size_t got, std::uint64_t* inTotal, std::uint64_t* outTotal,
                        report::Exit* result);

/* The blocks of one legacy stream, after its magic number and its first block (`got` bytes at
 * `first`, a whole block, read by the caller) (legacy.cc); *outTotal comes in as the bytes
 * written so far. A read error is left on the source for the caller. */
bool compressLegacySteps(kwo::parallel::Engine& engine, std::FILE* source, std::FILE* destination,
                         const char* destinationName, int level, const char* first, std::size_t got,
                         std::uint64_t* inTotal, std::uint64_t* outTotal, report::Exit* result);

}  // namespace kwo::io

#endif /* KWO_IO_PARALLEL_IO_H */
