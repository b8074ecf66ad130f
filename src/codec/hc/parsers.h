// parsers.h - the two parsers of the high-compression codec, as the common entry
// (compressBlock in compress_hc.cc) calls them.
//
// A parser turns one input into one block: it asks the match finder (match_finder.h) for
// matches, decides which to keep, writes them with writeSequence and ends the block with
// the overflow handling and last literals of sequence_writer.h. The common entry has already
// checked the sizes, advanced the stream's inputEnd past the input and settled the attached
// dictionary; the parser only reads and inserts positions. Both take their flags at run time
// and dispatch once to loops specialised at compile time.
//
// Contract shared by both: *srcSize holds the input size on entry; it is set to 0 first and
// finally receives the number of input bytes the block encodes (all of them except in fill
// mode). The result is the block size, or 0 when the limited mode runs out of room (or, for
// the optimal parser, when its path table cannot be allocated). The size checks are done:
// 0 <= *srcSize <= KWO_MAX_INPUT_SIZE, and dstCapacity >= 1 in fill mode.
#pragma once

#include <cstdint>

#include "codec/hc/match_finder.h"
#include "codec/hc/sequence_writer.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

// The lazy hash-chain parser of levels 1 to 9 (chain_parser.cc). The repeat-pattern step is
// on when attempts exceeds 128.
int compressChain(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                      int attempts, OutputMode mode, DictMode dictMode);

// The optimal parser of levels 10 to 12 (optimal_parser.cc). sufficientLength is the level's
// targetLength (cut to 4095 inside); exhaustive is set for level 12 only; favorDecodeSpeed is
// the stream's flag.
int compressOptimal(KWOHC_Stream* stream, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity,
                        int attempts, int sufficientLength, OutputMode mode, bool exhaustive, DictMode dictMode,
                        bool favorDecodeSpeed);

}  // namespace kwo::hc
