// parallel_frame.h - whole frames through a caller's engine.
//
// The operations of kwo_parallel.h, with the engine (threads and buffers) given by the caller
// instead of made for the call: a caller that compresses or decodes many frames (a fuzz target,
// a run over many inputs) starts its threads and faults its buffers in once. The results, and
// the bytes, are those of KWOP_compressFrame and KWOP_decompressFrame with engine.workers()
// workers.
#pragma once

#include <cstddef>

#include "codec/parallel/engine.h"
#include "kwo/kwo_frame.h"

namespace kwo::parallel {

size_t compressFrame(Engine& engine, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                     const KWOF_Dictionary* dictionary, const KWOF_Preferences* prefs);

size_t decompressFrame(Engine& engine, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                       const void* dictionary, size_t dictSize, size_t* frameSize);

}  // namespace kwo::parallel
