// vrn32_vector.h - VRN32's stripe loop with its four lanes in one vector register.
//
// The scalar loop does eight 32-bit multiplies per 16-byte stripe (a word by the second prime,
// then a lane by the first, in each of four lanes), and a core with one scalar multiplier
// issues one per cycle: about 6 GB/s here, whatever the lanes' independence offers. With the
// four lanes side by side in a 128-bit register the stripe is two vector multiplies, an add and
// a rotate, limited only by the latency of one lane's chain, and runs about a third faster.
// That matters because the content checksum of a frame is the one part of a run that does not
// spread over workers.
//
// The vector multiply of four 32-bit lanes (pmulld) arrived with SSE4.1, which is not in the
// x86-64 baseline, so the loop is compiled for it on its own and chosen at run time when the
// processor has it. The lanes, and so every hash, are the scalar loop's to the bit; only the
// speed differs. Elsewhere, and below a few stripes, the scalar loop runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/hash/vrn_lanes.h"

namespace kwo::vrn {

// Absorbs every whole stripe of [p, p + length) into the lanes with the vector loop when the
// processor has it, else with the scalar one; returns the first byte not absorbed.
const uint8_t* absorbStripes32Fast(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length);

// Whether absorbStripes32Fast uses the vector loop on this processor.
bool vectorLanesAvailable();

// Inputs shorter than this are not worth the call: the scalar loop is inlined.
constexpr size_t kVectorMinBytes = 256;

KWO_FORCE_INLINE const uint8_t* absorbStripes32(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  if (length >= kVectorMinBytes) return absorbStripes32Fast(lanes, p, length);
  return absorbStripes(lanes, p, length);
}

}  // namespace kwo::vrn
