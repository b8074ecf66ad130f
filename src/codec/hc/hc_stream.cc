// hc_stream.cc - the life of a high-compression stream: creation, the full and the cheap
// reset, and the level.
//
// A full reset zeroes the field bytes (a zero chain entry is never read before its position
// is inserted, so the tables need no other preparation). The cheap reset keeps the 256 KB of
// tables and only remembers where the previous input ended in index space, as an address-sized
// integer in inputEnd with prefixBase null: the next window (match_finder.cc) starts above it.
#include <cstdlib>
#include <cstring>

#include "codec/hc/levels.h"
#include "codec/hc/match_finder.h"
#include "kwo/kwo_hc.h"

namespace kwo::hc {
namespace {

// Full reset of the field bytes, level 9 (the body of KWOHC_initStreamInPlace).
void initFields(KWOHC_Stream* s) {
  std::memset(static_cast<void*>(s), 0, KWOHC_STREAM_FIELD_BYTES);
  s->level = KWOHC_LEVEL_DEFAULT;
}

}  // namespace
}  // namespace kwo::hc

using namespace kwo::hc;

extern "C" {

int KWOHC_streamStateSize(void) { return KWOHC_STREAM_STATE_SIZE; }

KWOHC_Stream* KWOHC_createStream(void) {
  void* memory = std::calloc(1, KWOHC_STREAM_STATE_SIZE);
  if (memory == nullptr) return nullptr;
  KWOHC_Stream* s = static_cast<KWOHC_Stream*>(memory);
  s->level = KWOHC_LEVEL_DEFAULT;
  return s;
}

int KWOHC_freeStream(KWOHC_Stream* stream) {
  std::free(stream);
  return 0;
}

KWOHC_Stream* KWOHC_initStreamInPlace(void* memory, size_t size) {
  if (memory == nullptr || size < KWOHC_STREAM_STATE_SIZE) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) % alignof(KWOHC_Stream) != 0) return nullptr;
  KWOHC_Stream* s = static_cast<KWOHC_Stream*>(memory);
  initFields(s);
  return s;
}

void KWOHC_setLevel(KWOHC_Stream* stream, int level) {
  if (stream != nullptr) stream->level = static_cast<int16_t>(clampLevel(level));
}

void KWOHC_setFavorDecSpeed(KWOHC_Stream* stream, int flag) {
  if (stream != nullptr) stream->favorDecodeSpeed = flag != 0 ? 1 : 0;
}

void KWOHC_resetStream(KWOHC_Stream* stream, int level) {
  KWOHC_initStreamInPlace(stream, KWOHC_STREAM_STATE_SIZE);
  KWOHC_setLevel(stream, level);
}

void KWOHC_resetStreamQuick(KWOHC_Stream* stream, int level) {
  if (stream == nullptr) return;
  if (stream->needsFullReset) {
    initFields(stream);
  } else {
    // The end index survives whatever inputEnd holds: a window begun at a null buffer for an
    // empty input has a null inputEnd but a real end index, which must not be lost, or the
    // next window would start below entries still in the tables.
    stream->inputEnd = reinterpret_cast<const uint8_t*>(endIndexOf(stream));
    stream->prefixBase = nullptr;
    stream->attachedDictionary = nullptr;
  }
  KWOHC_setLevel(stream, level);
}

}  // extern "C"
