// frame_format.cc - the public face of the frame layout: block sizes by code.
//
// The block size code of a header is a power-of-four ladder from 64 KB (code 4) to 4 MB
// (code 7); codes 0 to 3 once named smaller sizes and are invalid now, except that 0 in a
// KWOF_FrameInfo means "the default", which is 64 KB. Both the compressor and the
// decompressor size their buffers from it.
#include "codec/frame/frame_format.h"
#include "codec/frame/results.h"

using namespace kwo::frame;

extern "C" {

size_t KWOF_blockSizeOf(uint32_t blockSizeCode) {
  if (!isValidBlockCode(blockSizeCode)) return errorResult(KWOF_ERROR_maxBlockSize_invalid);
  return blockSizeOfValidCode(blockSizeCode);
}

}  // extern "C"
