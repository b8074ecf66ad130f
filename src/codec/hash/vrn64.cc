// vrn64.cc - VRN64, the 64-bit hash the benchmark uses to check decoded data against its
// source.
//
// The input runs through four 64-bit lanes in 32-byte stripes (vrn_lanes.h), twice the bytes
// per step of VRN32 for about the same work, so it is the faster of the two on 64-bit cores.
// Folding the lanes is not enough at this width: each lane is scrambled once more and merged
// into the value one after another, so that a change confined to one lane still reaches every
// bit. The tail of 0 to 31 bytes goes in as whole 64-bit words, at most one 32-bit word and
// then single bytes, and an avalanche finishes the value.
//
// The total length is a full 64-bit count that cannot wrap in practice, so the digest decides
// between the lanes and the seed-only start by testing it directly; no flag is needed.
#include <cstdlib>

#include "codec/bytes.h"
#include "codec/hash/vrn_lanes.h"
#include "kwo/vrn.h"

namespace kwo::vrn {
namespace {

constexpr size_t kStripe64 = LaneWidth<uint64_t>::kStripe;

KWO_FORCE_INLINE uint64_t mergeLane(uint64_t h, uint64_t lane) {
  return (h ^ laneStep<uint64_t>(0, lane)) * VRN_PRIME64_1 + VRN_PRIME64_4;
}

KWO_FORCE_INLINE uint64_t convergeLanes(const Lanes<uint64_t>& lanes) {
  uint64_t h = foldLanes(lanes);
  h = mergeLane(h, lanes.v1);
  h = mergeLane(h, lanes.v2);
  h = mergeLane(h, lanes.v3);
  h = mergeLane(h, lanes.v4);
  return h;
}

// Mixes the last 0 to 31 bytes into h, then avalanches; used by one-shot and digest alike.
KWO_FORCE_INLINE uint64_t finish64(uint64_t h, const uint8_t* p, size_t length) {
  for (; length >= 8; length -= 8, p += 8) {
    h ^= laneStep<uint64_t>(0, bytes::load64(p));
    h = std::rotl(h, 27) * VRN_PRIME64_1 + VRN_PRIME64_4;
  }
  if (length >= 4) {
    h ^= static_cast<uint64_t>(bytes::load32(p)) * VRN_PRIME64_1;
    h = std::rotl(h, 23) * VRN_PRIME64_2 + VRN_PRIME64_3;
    length -= 4;
    p += 4;
  }
  for (; length != 0; length--, p++) {
    h ^= *p * VRN_PRIME64_5;
    h = std::rotl(h, 11) * VRN_PRIME64_1;
  }
  h ^= h >> 33;
  h *= VRN_PRIME64_2;
  h ^= h >> 29;
  h *= VRN_PRIME64_3;
  h ^= h >> 32;
  return h;
}

}  // namespace
}  // namespace kwo::vrn

using kwo::vrn::kStripe64;

extern "C" {

uint64_t VRN64_hash(const void* input, size_t length, uint64_t seed) {
  // A null input names no bytes: it hashes as the empty input.
  if (input == nullptr) length = 0;
  const uint8_t* p = static_cast<const uint8_t*>(input);
  uint64_t h;
  if (length >= kStripe64) {
    kwo::vrn::Lanes<uint64_t> lanes = kwo::vrn::seededLanes(seed);
    p = kwo::vrn::absorbStripes(lanes, p, length);
    h = kwo::vrn::convergeLanes(lanes);
  } else {
    h = seed + VRN_PRIME64_5;
  }
  h += static_cast<uint64_t>(length);
  return kwo::vrn::finish64(h, p, length % kStripe64);
}

VRN64_State* VRN64_createState(void) { return static_cast<VRN64_State*>(std::malloc(sizeof(VRN64_State))); }

VRN_Result VRN64_freeState(VRN64_State* state) {
  std::free(state);
  return VRN_OK;
}

void VRN64_copyState(VRN64_State* destination, const VRN64_State* source) {
  if (destination != nullptr && source != nullptr) *destination = *source;
}

VRN_Result VRN64_reset(VRN64_State* state, uint64_t seed) {
  if (state == nullptr) return VRN_ERROR;
  kwo::vrn::seedState<uint64_t>(*state, seed);
  return VRN_OK;
}

VRN_Result VRN64_update(VRN64_State* state, const void* input, size_t length) {
  if (state == nullptr || input == nullptr) return VRN_ERROR;
  state->totalLength += static_cast<uint64_t>(length);
  kwo::vrn::absorbStream<uint64_t>(*state, static_cast<const uint8_t*>(input), length);
  return VRN_OK;
}

uint64_t VRN64_digest(const VRN64_State* state) {
  if (state == nullptr) return 0;
  uint64_t h;
  if (state->totalLength >= kStripe64) {
    h = kwo::vrn::convergeLanes(
        kwo::vrn::Lanes<uint64_t>{state->lane1, state->lane2, state->lane3, state->lane4});
  } else {
    h = state->lane3 + VRN_PRIME64_5;
  }
  h += state->totalLength;
  return kwo::vrn::finish64(h, state->buffer, state->bufferedSize);
}

void VRN64_toCanonical(VRN64_Canonical* destination, uint64_t hash) {
  if (destination == nullptr) return;
  for (int i = 0; i < 8; i++) destination->digest[i] = static_cast<unsigned char>(hash >> (56 - 8 * i));
}

uint64_t VRN64_fromCanonical(const VRN64_Canonical* source) {
  if (source == nullptr) return 0;
  uint64_t hash = 0;
  for (int i = 0; i < 8; i++) hash = (hash << 8) | source->digest[i];
  return hash;
}

}  // extern "C"
