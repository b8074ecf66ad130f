// optimal_parser.h - the optimal parser of levels 10 to 12, as the common entry
// (compress_at_level.h) calls it.
//
// Its contract is the chain parser's (chain_parser.h), with one more way to give 0: its path
// table cannot be allocated.
#pragma once

#include <cstdint>

#include "codec/hc/match_finder.h"
#include "codec/hc/sequence_writer.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

// sufficientLength is the level's targetLength (cut to 4095 inside); exhaustive is set for
// level 12 only; favorDecodeSpeed is the stream's flag.
int compressOptimal(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                    int attempts, int sufficientLength, OutputMode mode, bool exhaustive, DictMode dictMode,
                    bool favorDecodeSpeed);

}  // namespace kwo::hc
