// dictionary.cc - preparing a dictionary once for any number of frames.
//
// Only the last 64 KB of a dictionary can ever be reached by a match, so that is all the
// record keeps. It is loaded into a fast state and into a high-compression state at level 9
// here, once; afterwards contexts attach whichever they need by reference before a block or a
// frame. Nothing writes to the record after this point, which is what lets several contexts,
// on several threads, share it.
#include "codec/frame/dictionary.h"

#include <cstdlib>
#include <cstring>

#include "codec/frame/frame_format.h"

using kwo::frame::kHistoryWindow;

extern "C" {

void KWOF_freeDictionary(KWOF_Dictionary* dictionary) {
  if (dictionary == nullptr) return;
  std::free(dictionary->content);
  KWO_freeStream(dictionary->fastState);
  KWOHC_freeStream(dictionary->hcState);
  std::free(dictionary);
}

KWOF_Dictionary* KWOF_createDictionary(const void* dictionary, size_t dictSize) {
  auto* d = static_cast<KWOF_Dictionary*>(std::calloc(1, sizeof(KWOF_Dictionary)));
  if (d == nullptr) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(dictionary);
  if (bytes == nullptr) dictSize = 0;
  if (dictSize > kHistoryWindow) {
    bytes += dictSize - kHistoryWindow;
    dictSize = kHistoryWindow;
  }
  d->size = dictSize;
  d->content = static_cast<uint8_t*>(std::malloc(dictSize != 0 ? dictSize : 1));
  d->fastState = KWO_createStream();
  d->hcState = KWOHC_createStream();
  if (d->content == nullptr || d->fastState == nullptr || d->hcState == nullptr) {
    KWOF_freeDictionary(d);
    return nullptr;
  }
  if (dictSize != 0) std::memcpy(d->content, bytes, dictSize);
  const char* content = reinterpret_cast<const char*>(d->content);
  KWO_loadDictionary(d->fastState, content, static_cast<int>(dictSize));
  KWOHC_setLevel(d->hcState, 9);
  KWOHC_loadDictionary(d->hcState, content, static_cast<int>(dictSize));
  return d;
}

}  // extern "C"
