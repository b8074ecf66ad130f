// vrn32.cc - VRN32, the 32-bit hash the frame codec uses for its header byte, its block
// checksums and the content checksum of a whole frame.
//
// The input runs through four 32-bit lanes in 16-byte stripes (vrn_lanes.h; long inputs with
// the faster of two loops for the processor, vrn32_loops.h). What is left over, fewer than
// 16 bytes, is mixed into the folded value word by word and then byte by byte, and a final
// avalanche of shifts and multiplies spreads every input bit over the whole result. An input
// too short for a single stripe never touches the lanes; its value starts from the seed instead.
//
// The streaming state needs one bit more than the lanes and the length to reproduce that
// choice: its total length is only 32 bits wide and wraps, so "at least one stripe was fed"
// cannot be read back from it. The large flag remembers it until the next reset.
#include <cstdlib>

#include "codec/bytes.h"
#include "codec/hash/vrn32_loops.h"
#include "codec/hash/vrn_lanes.h"
#include "kwo/vrn.h"

namespace kwo::vrn {
namespace {

constexpr size_t kStripe32 = LaneWidth<uint32_t>::kStripe;

// Mixes the last 0 to 15 bytes into h, then avalanches. Shared by one-shot and digest, which
// differ only in where the tail bytes are: in the caller's buffer or in the state's.
KWO_FORCE_INLINE uint32_t finish32(uint32_t h, const uint8_t* p, size_t length) {
  for (; length >= 4; length -= 4, p += 4) {
    h = std::rotl(h + bytes::load32(p) * VRN_PRIME32_3, 17) * VRN_PRIME32_4;
  }
  for (; length != 0; length--, p++) {
    h = std::rotl(h + *p * VRN_PRIME32_5, 11) * VRN_PRIME32_1;
  }
  h ^= h >> 15;
  h *= VRN_PRIME32_2;
  h ^= h >> 13;
  h *= VRN_PRIME32_3;
  h ^= h >> 16;
  return h;
}

}  // namespace
}  // namespace kwo::vrn

using kwo::vrn::kStripe32;

extern "C" {

unsigned VRN_versionNumber(void) { return VRN_VERSION_NUMBER; }

uint32_t VRN32_hash(const void* input, size_t length, uint32_t seed) {
  // A null input names no bytes: it hashes as the empty input.
  if (input == nullptr) length = 0;
  const uint8_t* p = static_cast<const uint8_t*>(input);
  uint32_t h;
  if (length >= kStripe32) {
    kwo::vrn::Lanes<uint32_t> lanes = kwo::vrn::seededLanes(seed);
    p = kwo::vrn::absorbStripes32(lanes, p, length);
    h = kwo::vrn::foldLanes(lanes);
  } else {
    h = seed + VRN_PRIME32_5;
  }
  h += static_cast<uint32_t>(length);
  return kwo::vrn::finish32(h, p, length % kStripe32);
}

VRN32_State* VRN32_createState(void) { return static_cast<VRN32_State*>(std::malloc(sizeof(VRN32_State))); }

VRN_Result VRN32_freeState(VRN32_State* state) {
  std::free(state);
  return VRN_OK;
}

void VRN32_copyState(VRN32_State* destination, const VRN32_State* source) {
  if (destination != nullptr && source != nullptr) *destination = *source;
}

VRN_Result VRN32_reset(VRN32_State* state, uint32_t seed) {
  if (state == nullptr) return VRN_ERROR;
  kwo::vrn::seedState<uint32_t>(*state, seed);
  state->largeFlag = 0;
  return VRN_OK;
}

VRN_Result VRN32_update(VRN32_State* state, const void* input, size_t length) {
  if (state == nullptr || input == nullptr) return VRN_ERROR;
  state->totalLength += static_cast<uint32_t>(length);
  if (length >= kStripe32 || state->totalLength >= kStripe32) state->largeFlag = 1;
  kwo::vrn::absorbStream<uint32_t, VRN32_State, &kwo::vrn::absorbStripes32>(*state, static_cast<const uint8_t*>(input),
                                                                          length);
  return VRN_OK;
}

uint32_t VRN32_digest(const VRN32_State* state) {
  if (state == nullptr) return 0;
  uint32_t h;
  if (state->largeFlag != 0) {
    h = kwo::vrn::foldLanes(kwo::vrn::Lanes<uint32_t>{state->lane1, state->lane2, state->lane3, state->lane4});
  } else {
    h = state->lane3 + VRN_PRIME32_5;
  }
  h += state->totalLength;
  return kwo::vrn::finish32(h, state->buffer, state->bufferedSize);
}

void VRN32_toCanonical(VRN32_Canonical* destination, uint32_t hash) {
  if (destination == nullptr) return;
  for (int i = 0; i < 4; i++) destination->digest[i] = static_cast<unsigned char>(hash >> (24 - 8 * i));
}

uint32_t VRN32_fromCanonical(const VRN32_Canonical* source) {
  if (source == nullptr) return 0;
  uint32_t hash = 0;
  for (int i = 0; i < 4; i++) hash = (hash << 8) | source->digest[i];
  return hash;
}

}  // extern "C"
