// block_makers.h - how a frame's blocks are compressed: the four makers and their
// preparations.
//
// The level picks the compressor (below 3 the fast one, 3 and above the high-compression
// one) and the block mode picks how blocks relate:
//
//   independent  every block starts from a clean state; with a dictionary the state is
//                cheaply reset and the prepared dictionary attached, by reference, before
//                each block; without one the one-shot quick-reset entry resets by itself,
//                so nothing at all is done between blocks.
//   linked       the state is reset and the dictionary attached once per frame, and every
//                block continues from the history the state keeps (the previous blocks, in
//                the caller's input or in the context's buffer, or the dictionary before the
//                first block).
//
// Every maker is called with an output capacity one byte below the input, so whatever it
// returns is a real saving; 0 means "store this block raw", never a failure.
#pragma once

#include "codec/frame/compress_context.h"
#include "codec/frame/dictionary.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::frame {

inline BlockMaker chooseBlockMaker(int level, uint32_t blockMode) {
  const bool linked = blockMode == KWOF_BLOCK_LINKED;
  if (level < KWOHC_LEVEL_MIN) return linked ? BlockMaker::FastLinked : BlockMaker::FastIndependent;
  return linked ? BlockMaker::HighLinked : BlockMaker::HighIndependent;
}

// Negative levels speed the fast compressor up; it clamps the value itself, so only the
// arithmetic must not overflow here.
inline int accelerationOf(int level) {
  if (level >= 0) return 1;
  const long long a = 1LL - level;
  return a > KWO_ACCEL_CEILING ? KWO_ACCEL_CEILING : static_cast<int>(a);
}

inline KWO_Stream* fastState(KWOF_CompressionContext& c) { return static_cast<KWO_Stream*>(c.blockState); }
inline KWOHC_Stream* highState(KWOF_CompressionContext& c) { return static_cast<KWOHC_Stream*>(c.blockState); }

// Once per frame, for linked blocks: a fresh series, with the dictionary (if any) in front.
inline void prepareLinkedFrame(KWOF_CompressionContext& c) {
  const KWOF_Dictionary* d = c.dictionary;
  if (c.maker == BlockMaker::FastLinked) {
    KWO_resetStreamQuick(fastState(c));
    KWO_attachDictionary(fastState(c), d != nullptr ? d->fastState : nullptr);
  } else if (c.maker == BlockMaker::HighLinked) {
    KWOHC_resetStreamQuick(highState(c), c.prefs.compressionLevel);
    KWOHC_attachDictionary(highState(c), d != nullptr ? d->hcState : nullptr);
  }
}

// Compresses n input bytes into at most capacity bytes; the compressed size or 0.
inline int packBlock(KWOF_CompressionContext& c, const uint8_t* src, uint8_t* dst, int n, int capacity) {
  const char* in = reinterpret_cast<const char*>(src);
  char* out = reinterpret_cast<char*>(dst);
  const KWOF_Dictionary* d = c.dictionary;
  switch (c.maker) {
    case BlockMaker::FastIndependent:
      if (d == nullptr) {
        KWO_attachDictionary(fastState(c), nullptr);
        return KWO_encodeFastWithStateQuickReset(c.blockState, in, out, n, capacity, c.acceleration);
      }
      KWO_resetStreamQuick(fastState(c));
      KWO_attachDictionary(fastState(c), d->fastState);
      return KWO_encodeFastContinue(fastState(c), in, out, n, capacity, c.acceleration);
    case BlockMaker::FastLinked:
      return KWO_encodeFastContinue(fastState(c), in, out, n, capacity, c.acceleration);
    case BlockMaker::HighIndependent:
      KWOHC_resetStreamQuick(highState(c), c.prefs.compressionLevel);
      // A block that did not fit makes this reset a full one, which also clears the flag; it
      // is the frame's, so it holds for every block (and a block never depends on another).
      KWOHC_setFavorDecSpeed(highState(c), c.prefs.favorDecodeSpeed != 0 ? 1 : 0);
      if (d == nullptr) {
        KWOHC_attachDictionary(highState(c), nullptr);
        return KWOHC_encodeWithStateQuickReset(c.blockState, in, out, n, capacity, c.prefs.compressionLevel);
      }
      KWOHC_attachDictionary(highState(c), d->hcState);
      return KWOHC_encodeContinue(highState(c), in, out, n, capacity);
    case BlockMaker::HighLinked:
      return KWOHC_encodeContinue(highState(c), in, out, n, capacity);
  }
  return 0;
}

// Moves the history that linked blocks may still refer to (at most 64 KB) to the start of
// the context's buffer; the compressor refers to the copy from then on. The bytes kept.
inline int saveHistory(KWOF_CompressionContext& c) {
  char* to = reinterpret_cast<char*>(c.buffer);
  if (c.stateKind == StateKind::Fast) return KWO_saveDictionary(fastState(c), to, KWO_WINDOW_SIZE);
  return KWOHC_saveDictionary(highState(c), to, KWO_WINDOW_SIZE);
}

}  // namespace kwo::frame
