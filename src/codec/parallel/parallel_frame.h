// parallel_frame.h - a whole frame decoded through a caller's decompression context.
//
// KWOP_decompressFrame's contract (one frame at the start of a buffer, the decoded size, the
// frame's length, the errors of a frame cut short) over a context the caller keeps: a caller
// that decodes many frames (a fuzz target, a run over many inputs) gives it its worker count
// once (KWOF_setDecompressionWorkers), and its threads and buffers are made once. The context
// is idle again when the call returns. (Compression needs no such call: KWOP_compressFrame is
// KWOF_encodeWholeFrame on a context with workers.)
#pragma once

#include <cstddef>

#include "kwo/kwo_frame.h"

namespace kwo::parallel {

size_t decompressFrame(KWOF_DecompressionContext* context, void* dst, size_t dstCapacity, const void* src,
                       size_t srcSize, const void* dictionary, size_t dictSize, size_t* frameSize);

}  // namespace kwo::parallel
