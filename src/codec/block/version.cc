// version.cc - the library's version and the sizes callers need before compressing.
//
// It also ties the static archive together. A program may ask at run time whether the
// high-compression codec is there by declaring its entry weak; a weak reference alone never
// pulls a member out of an archive, so libkwo.a would look as if it had no such codec while
// libkwo.so has it. The one reference below, from the object every user of the block codec
// links (the bound), makes the two forms of the library offer the same operations.
#include <cstdint>
#include <cstring>

#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace {
[[gnu::used]] int (*const kLinkHighCompression)(const char*, char*, int, int, int) = KWOHC_encode;
}  // namespace

extern "C" {

int KWO_libraryVersion(void) { return KWO_VERSION_NUMBER; }

const char* KWO_libraryVersionText(void) { return KWO_VERSION_STRING; }

int KWO_maxCompressedSize(int n) { return KWO_MAX_COMPRESSED_SIZE(n); }

int KWO_streamStateSize(void) { return KWO_STREAM_STATE_SIZE; }

KWO_Stream* KWO_initStreamInPlace(void* memory, size_t size) {
  if (memory == nullptr || size < sizeof(KWO_Stream)) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) % alignof(KWO_Stream) != 0) return nullptr;
  std::memset(memory, 0, sizeof(KWO_Stream));
  return static_cast<KWO_Stream*>(memory);
}

}  // extern "C"
