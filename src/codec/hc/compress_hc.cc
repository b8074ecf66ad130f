// compress_hc.cc - the common entry compressBlock and the one-shot entries.
//
// The common entry settles an attached dictionary first, because how it is used depends on how
// much history the stream holds of its own:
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
//
// The one-shot entries differ only in how the stream is prepared: KWOHC_encode brings its own
// heap stream, KWOHC_encodeWithState fully resets the caller's memory, the quick-reset entry
// keeps the tables and starts a window above them, and KWOHC_encodeToFit fills a target size.
#include <cstdlib>
#include <cstring>

#include "codec/hc/compress_block.h"
#include "codec/hc/levels.h"
#include "codec/hc/match_finder.h"
#include "codec/hc/parsers.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {

int compressBlock(KWOHC_Stream* s, const uint8_t* src, uint8_t* dst, int* srcSize, int dstCapacity, int level,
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

using namespace kwo::hc;

extern "C" {

int KWOHC_encodeWithStateQuickReset(void* state, const char* src, char* dst, int srcSize, int dstCapacity,
                                    int level) {
  if (reinterpret_cast<uintptr_t>(state) % alignof(KWOHC_Stream) != 0) return 0;
  KWOHC_Stream* s = static_cast<KWOHC_Stream*>(state);
  KWOHC_resetStreamQuick(s, level);
  beginWindow(s, reinterpret_cast<const uint8_t*>(src));
  const OutputMode mode = dstCapacity < KWO_maxCompressedSize(srcSize) ? OutputMode::Limited : OutputMode::Unlimited;
  return compressBlock(s, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), &srcSize,
                             dstCapacity, level, mode);
}

int KWOHC_encodeWithState(void* state, const char* src, char* dst, int srcSize, int dstCapacity, int level) {
  if (KWOHC_initStreamInPlace(state, KWOHC_STREAM_STATE_SIZE) == nullptr) return 0;
  return KWOHC_encodeWithStateQuickReset(state, src, dst, srcSize, dstCapacity, level);
}

int KWOHC_encode(const char* src, char* dst, int srcSize, int dstCapacity, int level) {
  // Uninitialised on purpose: the full reset below clears exactly the field bytes.
  void* state = std::malloc(KWOHC_STREAM_STATE_SIZE);
  if (state == nullptr) return 0;
  const int result = KWOHC_encodeWithState(state, src, dst, srcSize, dstCapacity, level);
  std::free(state);
  return result;
}

int KWOHC_encodeToFit(void* state, const char* src, char* dst, int* srcSize, int targetDstSize, int level) {
  KWOHC_Stream* s = KWOHC_initStreamInPlace(state, KWOHC_STREAM_STATE_SIZE);
  if (s == nullptr) return 0;
  beginWindow(s, reinterpret_cast<const uint8_t*>(src));
  KWOHC_setLevel(s, level);
  return compressBlock(s, reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), srcSize,
                             targetDstSize, level, OutputMode::Fill);
}

}  // extern "C"
