// contexts.h - one frame context per worker count for the whole fuzzing process.
//
// The parallel targets compare worker counts with one on each input. Contexts made per input
// would start their threads and fault their buffers in for every input, which held the targets
// to about a hundred inputs a second; kept for the process, as the tool keeps its contexts for a
// run, their workers are started once. The allocation-failure cases still go through the public
// calls, which make fresh contexts, so every allocation of a context's workers is still reached.
#pragma once

#include "kwo/kwo_frame.h"

namespace kwo::fuzz {

// The process's compression context with `workers` workers (1 to 4); never freed.
inline KWOF_CompressionContext* compressionContextOf(unsigned workers) {
  static KWOF_CompressionContext* contexts[5] = {};
  if (contexts[workers] == nullptr) {
    KWOF_createCompressionContext(&contexts[workers], KWOF_VERSION);
    KWOF_setCompressionWorkers(contexts[workers], workers);
  }
  return contexts[workers];
}

// The process's decompression context with `workers` workers (1 to 4); never freed.
inline KWOF_DecompressionContext* decompressionContextOf(unsigned workers) {
  static KWOF_DecompressionContext* contexts[5] = {};
  if (contexts[workers] == nullptr) {
    KWOF_createDecompressionContext(&contexts[workers], KWOF_VERSION);
    KWOF_setDecompressionWorkers(contexts[workers], workers);
  }
  return contexts[workers];
}

}  // namespace kwo::fuzz
