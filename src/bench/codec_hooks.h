// codec_hooks.h - the benchmark's codec hooks, exposed for its own tests.
//
// Each level is measured through four operations chosen for that level and for whether a
// dictionary is given: init before the first block, reset before every block, the block
// compression itself and cleanup after the level. Keeping them behind a record means the
// measurement loop is written once for the four codec paths (fast or high compression, with
// or without a dictionary), and lets a test substitute a codec that damages its output to
// show that the verification catches it. Nothing outside src/bench and tests/bench uses this.
#pragma once

#include <cstdint>

#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace kwo::bench {

struct CodecHooks {
  int level;
  const char* dictionary;  // null without a dictionary
  int dictionarySize;
  KWO_Stream* fastStream;
  KWO_Stream* fastDictionaryStream;
  KWOHC_Stream* hcStream;
  KWOHC_Stream* hcDictionaryStream;
  bool (*init)(CodecHooks* hooks);  // false when its streams cannot be had
  void (*reset)(CodecHooks* hooks);
  // Compresses size bytes of source into at most room bytes; the compressed size, 0 on failure.
  int (*block)(CodecHooks* hooks, const char* source, char* destination, int size, int room);
  void (*cleanup)(CodecHooks* hooks);
};

// The hooks the benchmark uses for a level, with or without a dictionary (null, 0).
CodecHooks chooseCodecHooks(int level, const char* dictionary, int dictionarySize);

// Tests only: every level is measured with these hooks instead (their level and dictionary
// fields are filled in per level). Null restores the normal choice.
void overrideCodecHooks(const CodecHooks* hooks);

}  // namespace kwo::bench
