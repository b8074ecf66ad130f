// vrn32_loops.h - VRN32's two stripe loops for long inputs, and the choice between them.
//
// A 16-byte stripe costs eight 32-bit multiplies (a word by the second prime, then a lane by
// the first, in each of four lanes), and each lane's chain per stripe is an add, a rotate and
// a multiply. Two loops give the same lanes to the bit and differ only in speed:
//   - the scalar loop keeps the four lanes in general registers (vrn_lanes.h stops the
//     compiler from packing them into a vector register). A core with two integer
//     multipliers issues the eight multiplies in four cycles, under the five cycles of one
//     lane's chain, so the loop runs at the latency floor: about 11.5 GB/s on the development
//     machine. A core with one multiplier is held to eight cycles a stripe.
//   - the vector loop keeps the four lanes in one 128-bit register: two vector multiplies, an
//     add and a rotate a stripe. Its 32-bit lane multiply (pmulld, SSE4.1, not in the x86-64
//     baseline) has a longer latency than the scalar one, so it runs about 7 GB/s there, but
//     it beats the scalar loop on a core with one scalar multiplier.
// Which is faster depends on the core and cannot be read from the feature bits, so the first
// long input times both loops on a few kilobytes (a few microseconds, once per process) and
// keeps the faster one. Where the processor lacks SSE4.1 only the scalar loop exists. The
// choice only ever changes the speed: every hash is the same whichever loop runs.
//
// The content checksum of a frame is the one part of a run that does not spread over workers,
// and a fifth of a one-worker decompression, which is why it gets this care.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/hash/vrn_lanes.h"

namespace kwo::vrn {

enum class Vrn32Loop { Scalar, Vector };

// Absorbs every whole stripe of [p, p + length) into the lanes with the loop chosen for this
// processor (choosing it at the first call); returns the first byte not absorbed.
const uint8_t* absorbStripes32Fast(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length);

// The same with a given loop; Vector falls back to Scalar where the processor has none.
const uint8_t* absorbStripes32With(Vrn32Loop loop, Lanes<uint32_t>& lanes, const uint8_t* p, size_t length);

// Whether this processor has the vector loop, and which loop absorbStripes32Fast runs.
bool vectorLanesAvailable();
Vrn32Loop chosenVrn32Loop();

// Inputs shorter than this are not worth the call: the scalar loop is inlined.
constexpr size_t kOutOfLineMinBytes = 256;

KWO_FORCE_INLINE const uint8_t* absorbStripes32(Lanes<uint32_t>& lanes, const uint8_t* p, size_t length) {
  if (length >= kOutOfLineMinBytes) return absorbStripes32Fast(lanes, p, length);
  return absorbStripes(lanes, p, length);
}

}  // namespace kwo::vrn
