// codec_hooks.cc - the four codec paths of the benchmark (see codec_hooks.h): fast or high
// compression, each with or without a dictionary. With a dictionary, every block starts from a
// stream reset to the prepared dictionary stream, so each block is compressed on its own
// against the same history, as a decoder given the dictionary will read it.
#include "bench/codec_hooks.h"

#include "bench/settings.h"

namespace kwo::bench {
namespace {

int accelerationFor(int level) {
  // 1 - level, computed wide: the command line allows --fast=N for any N.
  if (level >= 0) return 1;
  const int64_t acceleration = 1 - static_cast<int64_t>(level);
  return acceleration > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(acceleration);
}

bool noStreams(CodecHooks* h) {
  h->fastStream = nullptr;
  h->fastDictionaryStream = nullptr;
  h->hcStream = nullptr;
  h->hcDictionaryStream = nullptr;
  return true;
}
void nothing(CodecHooks*) {}

int fastBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWO_encodeFast(src, dst, size, room, accelerationFor(h->level));
}
int hcBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWOHC_encode(src, dst, size, room, h->level);
}

bool fastDictionaryInit(CodecHooks* h) {
  noStreams(h);
  h->fastStream = KWO_createStream();
  h->fastDictionaryStream = KWO_createStream();
  if (h->fastStream == nullptr || h->fastDictionaryStream == nullptr) return false;
  KWO_loadDictionary(h->fastDictionaryStream, h->dictionary, h->dictionarySize);
  return true;
}
void fastDictionaryReset(CodecHooks* h) {
  KWO_resetStreamQuick(h->fastStream);
  KWO_attachDictionary(h->fastStream, h->fastDictionaryStream);
}
int fastDictionaryBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWO_encodeFastContinue(h->fastStream, src, dst, size, room, accelerationFor(h->level));
}
void fastDictionaryCleanup(CodecHooks* h) {
  KWO_freeStream(h->fastStream);
  KWO_freeStream(h->fastDictionaryStream);
  h->fastStream = h->fastDictionaryStream = nullptr;
}

bool hcDictionaryInit(CodecHooks* h) {
  noStreams(h);
  h->hcStream = KWOHC_createStream();
  h->hcDictionaryStream = KWOHC_createStream();
  if (h->hcStream == nullptr || h->hcDictionaryStream == nullptr) return false;
  KWOHC_loadDictionary(h->hcDictionaryStream, h->dictionary, h->dictionarySize);
  return true;
}
void hcDictionaryReset(CodecHooks* h) {
  KWOHC_resetStreamQuick(h->hcStream, h->level);
  KWOHC_attachDictionary(h->hcStream, h->hcDictionaryStream);
}
int hcDictionaryBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWOHC_encodeContinue(h->hcStream, src, dst, size, room);
}
void hcDictionaryCleanup(CodecHooks* h) {
  KWOHC_freeStream(h->hcStream);
  KWOHC_freeStream(h->hcDictionaryStream);
  h->hcStream = h->hcDictionaryStream = nullptr;
}

}  // namespace

CodecHooks chooseCodecHooks(int level, const char* dictionary, int dictionarySize) {
  CodecHooks h{};
  h.level = level;
  h.dictionary = dictionary;
  h.dictionarySize = dictionarySize;
  const bool fast = level < KWOHC_LEVEL_MIN;
  if (dictionary == nullptr) {
    h.init = noStreams;
    h.reset = nothing;
    h.block = fast ? fastBlock : hcBlock;
    h.cleanup = nothing;
  } else if (fast) {
    h.init = fastDictionaryInit;
    h.reset = fastDictionaryReset;
    h.block = fastDictionaryBlock;
    h.cleanup = fastDictionaryCleanup;
  } else {
    h.init = hcDictionaryInit;
    h.reset = hcDictionaryReset;
    h.block = hcDictionaryBlock;
    h.cleanup = hcDictionaryCleanup;
  }
  return h;
}

void overrideCodecHooks(const CodecHooks* hooks) { settings().hooksOverride = hooks; }

}  // namespace kwo::bench
