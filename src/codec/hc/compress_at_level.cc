// compress_at_level.cc - compressAtLevel, the common entry of every high-compression call.
//
// It settles an attached dictionary first, because how it is used depends on how much history
// the stream holds of its own:
//   - none yet and a large input (above 4096 bytes): searching the dictionary from outside at
//     every position would cost a second chain walk per search, so the stream takes over the
//     dictionary's own tables once (a 256 KB copy) and the dictionary becomes its older
//     segment;
//   - some history but less than 64 KB, or a small input: the dictionary is searched in place
//     through the attachment, which costs nothing up front;
//   - 64 KB or more: the dictionary is out of reach and dropped.
// It then checks the sizes, counts the input into inputEnd, picks the parser of the level and
// marks the stream for a full reset when the result is 0, since a failed call leaves tables
// and bookkeeping that describe output that was never kept.
#include "codec/hc/compress_at_level.h"

#include <cstring>

#include "codec/hc/chain_parser.h"
#include "codec/hc/levels.h"
#include "codec/hc/match_finder.h"
#include "codec/hc/optimal_parser.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

int compressAtLevel(KWOHC_Stream* s, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity, int level,
                    OutputMode mode) {
  DictMode dictMode = DictMode::None;
  if (s->attachedDictionary != nullptr) {
    const uintptr_t position = endIndexOf(s) - s->lowestIndex;
    if (position >= kWindowSize) {
      s->attachedDictionary = nullptr;
    } else if (position == 0 && *srcSize > 4096) {
      std::memcpy(static_cast<void*>(s), static_cast<const void*>(s->attachedDictionary), KWOHC_STREAM_FIELD_BYTES);
      switchToNewSegment(s, src);
      s->level = static_cast<int16_t>(level);
    } else {
      dictMode = DictMode::Attached;
    }
  }
  if (mode == OutputMode::Fill && dstCapacity < 1) return 0;
  // A negative room is no room: the output limit is formed from it.
  if (dstCapacity < 0) dstCapacity = 0;
  if (static_cast<unsigned>(*srcSize) > static_cast<unsigned>(KWO_MAX_INPUT_SIZE)) return 0;
  s->inputEnd += *srcSize;

  const LevelParams& row = kLevelTable[clampLevel(level)];
  int result;
  if (row.strategy == Strategy::Chain) {
    result = compressChain(s, src, dst, srcSize, dstCapacity, row.attempts, mode, dictMode);
  } else {
    result = compressOptimal(s, src, dst, srcSize, dstCapacity, row.attempts, static_cast<int>(row.targetLength),
                                 mode, clampLevel(level) == KWOHC_LEVEL_MAX, dictMode, s->favorDecodeSpeed != 0);
  }
  if (result <= 0) s->needsFullReset = 1;
  return result;
}

}  // namespace kwo::hc
