// chain_parser.h - the lazy hash-chain parser of levels 1 to 9, as the common entry
// (compress_at_level.h) calls it.
//
// A parser turns one input into one block: it asks the match finder (match_finder.h) for
// matches, decides which to keep, writes them with writeSequence and ends the block with the
// overflow handling and last literals of sequence_writer.h. The common entry has already
// checked the sizes, advanced the stream's inputEnd past the input and settled the attached
// dictionary; the parser only reads and inserts positions. It takes its flags at run time and
// dispatches once to loops specialised at compile time.
//
// Contract (the optimal parser of optimal_parser.h keeps the same): *srcSize holds the input
// size on entry; it is set to 0 first and finally receives the number of input bytes the block
// encodes (all of them except in fill mode). The result is the block size, or 0 when the
// limited mode runs out of room. The size checks are done: 0 <= *srcSize <= KWO_MAX_INPUT_SIZE,
// and dstCapacity >= 1 in fill mode.
#pragma once

#include <cstdint>

#include "codec/hc/match_finder.h"
#include "codec/hc/sequence_writer.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

// The repeat-pattern step is on when attempts exceeds 128.
int compressChain(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                  int attempts, OutputMode mode, DictMode dictMode);

}  // namespace kwo::hc
