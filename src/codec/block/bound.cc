// bound.cc - the worst-case size of a block, which every caller of the block codec needs.
//
// It also ties the static archive together. A program may ask at run time whether the
// high-compression codec is there by declaring its entry weak; a weak reference alone never
// pulls a member out of an archive, so libkwo.a would look as if it had no such codec while
// libkwo.so has it. The one reference below, from the object every user of the block codec
// links (the bound), makes the two forms of the library offer the same operations.
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace {
[[gnu::used]] int (*const kLinkHighCompression)(const char*, char*, int, int, int) = KWOHC_encode;
}  // namespace

extern "C" {

int KWO_maxCompressedSize(int n) { return KWO_MAX_COMPRESSED_SIZE(n); }

}  // extern "C"
