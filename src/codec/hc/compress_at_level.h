// compress_at_level.h - the common entry of every high-compression call.
//
// The one-shot entries and the linked-block entries prepare the stream's window and then all
// end here: the attached dictionary is settled (searched from outside, taken over, or dropped),
// the sizes are checked, inputEnd moves past the input, the level picks a parser from the level
// table, and a failure marks the stream for a full reset.
#pragma once

#include <cstdint>

#include "codec/hc/sequence_writer.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

// What every entry checks before it touches the stream: a null output, or a null input with
// bytes to read, gives 0 like an input that does not fit. (A null stream is checked by each
// entry, and a negative room is no room.)
inline bool buffersUsable(const char* src, const char* dst, const int* srcSize) {
  return dst != nullptr && srcSize != nullptr && (src != nullptr || *srcSize == 0);
}

// The stream must have a window that begins at src or ends where src begins. *srcSize: in,
// the bytes available; out, the bytes the block encodes. Returns the block size or 0.
int compressAtLevel(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                    int level, OutputMode mode);

}  // namespace kwo::hc
