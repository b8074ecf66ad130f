// version.cc - the library's version and the sizes callers need before compressing.
#include <cstdint>
#include <cstring>

#include "kwo/kwo.h"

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
