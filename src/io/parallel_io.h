/*
 * parallel_io.h - decompression's work spread over several workers (-T# above 1).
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

struct IoPrefs;
struct DecodeResources;

/* One frame whose magic number (at `magic`) was read (frame_reader.cc); adds the decoded byte count to
 * `decoded`. Frames with independent blocks are decoded by the workers; a frame of linked
 * blocks goes on, after its header, through the single-worker reader. */
report::Exit decodeFrameWithWorkers(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs,
                                    const unsigned char* magic, std::uint64_t* decoded);

/* The single-worker frame reader, starting with the `headSize` (at most 64 KB) bytes of the
 * frame already read, magic number included. */
report::Exit decodeFrameFrom(DecodeResources* resources, std::FILE* source, const IoPrefs* prefs,
                             const unsigned char* head, std::size_t headSize, std::uint64_t* decoded);

}  // namespace kwo::io

#endif /* KWO_IO_PARALLEL_IO_H */
