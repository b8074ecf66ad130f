// Fuzz target: compress then decode.
//
// The first bytes choose an acceleration and an output capacity (ample, random, or a
// fill-to-capacity target); the rest is the input. Whatever the compressor writes must stay
// inside the capacity (buffers are sized exactly, so the address sanitizer sees any overrun),
// a block it reports must decode back to the input (or, when filling, to the prefix it claims),
// a limited call must give the ample call's bytes or nothing, and the cheap-reset state must
// give the one-shot bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo.h"

namespace {

using kwo::fuzz::check;

alignas(8) KWO_Stream quickState;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int acceleration = static_cast<int8_t>(data[0]);
  const uint8_t mode = data[1] % 3;
  const uint16_t capacityPick = static_cast<uint16_t>(data[2] | data[3] << 8);
  const char* src = reinterpret_cast<const char*>(data + 4);
  const int n = static_cast<int>(size - 4);
  const int bound = KWO_maxCompressedSize(n);

  std::vector<char> ample(static_cast<size_t>(bound));
  const int full = KWO_encodeFast(src, ample.data(), n, bound, acceleration);
  check(full > 0 && full <= bound);
  {
    std::vector<char> decoded(static_cast<size_t>(n));
    check(KWO_decodeSafe(ample.data(), decoded.data(), full, n) == n);
    check(n == 0 || std::memcmp(decoded.data(), src, static_cast<size_t>(n)) == 0);
  }
  {
    std::vector<char> again(static_cast<size_t>(bound));
    const int q = KWO_encodeFastWithStateQuickReset(&quickState, src, again.data(), n, bound, acceleration);
    check(q == full && std::memcmp(again.data(), ample.data(), static_cast<size_t>(full)) == 0);
  }

  const int capacity = 1 + capacityPick % (bound + 1);
  if (mode == 0) {
    // Limited output: the same bytes, or nothing.
    std::vector<char> out(static_cast<size_t>(capacity));
    const int r = KWO_encodeFast(src, out.data(), n, capacity, acceleration);
    if (capacity >= full) check(r == full && std::memcmp(out.data(), ample.data(), static_cast<size_t>(r)) == 0);
    else check(r == 0);
  } else {
    // Fill to capacity: a valid block of a prefix.
    std::vector<char> out(static_cast<size_t>(capacity));
    int consumed = n;
    const int r = KWO_encodeToFit(src, out.data(), &consumed, capacity);
    check(r > 0 && r <= capacity && consumed >= 0 && consumed <= n);
    std::vector<char> decoded(static_cast<size_t>(consumed));
    check(KWO_decodeSafe(out.data(), decoded.data(), r, consumed) == consumed);
    check(consumed == 0 || std::memcmp(decoded.data(), src, static_cast<size_t>(consumed)) == 0);
  }
  return 0;
}
