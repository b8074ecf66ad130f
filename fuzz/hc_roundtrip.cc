// Fuzz target: high-compression compress then decode, at a random level, output mode and
// capacity.
//
// The first bytes choose a level (-1 to 12, so the clamping is exercised too), an output mode
// (limited, fill, or a reused cheap-reset stream with the decoding-speed flag) and a capacity;
// the rest is the input. Every block must decode back to the input (or, when filling, to the
// prefix it claims); a limited call must give the ample call's bytes or nothing and set the
// full-reset flag when it gives nothing; a fill call must stay inside its target. Output
// buffers are sized exactly, so the address sanitizer sees any write past a capacity.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace {

using kwo::fuzz::check;

alignas(8) KWOHC_Stream reused;
alignas(8) KWOHC_Stream scratch;

void expectDecodes(const char* block, int blockSize, const char* original, int size) {
  std::vector<char> decoded(static_cast<size_t>(size) + 1);
  check(KWO_decodeSafe(block, decoded.data(), blockSize, size) == size);
  check(size == 0 || std::memcmp(decoded.data(), original, static_cast<size_t>(size)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 200000) return 0;
  const int level = static_cast<int>(data[0] % 14) - 1;
  const uint8_t mode = data[1] % 3;
  const uint16_t capacityPick = static_cast<uint16_t>(data[2] | data[3] << 8);
  const char* src = reinterpret_cast<const char*>(data + 4);
  const int n = static_cast<int>(size - 4);
  const int bound = KWO_maxCompressedSize(n);

  std::vector<char> ample(static_cast<size_t>(bound));
  const int full = KWOHC_encode(src, ample.data(), n, bound, level);
  check(full > 0 && full <= bound);
  expectDecodes(ample.data(), full, src, n);

  const int capacity = 1 + capacityPick % (bound + 1);
  std::vector<char> out(static_cast<size_t>(capacity));
  if (mode == 0) {
    const int r = KWOHC_encodeWithStateQuickReset(&scratch, src, out.data(), n, capacity, level);
    if (capacity >= full) {
      check(r == full && std::memcmp(out.data(), ample.data(), static_cast<size_t>(r)) == 0);
    } else {
      check(r == 0 && scratch.needsFullReset == 1);
    }
  } else if (mode == 1) {
    int consumed = n;
    const int r = KWOHC_encodeToFit(&scratch, src, out.data(), &consumed, capacity, level);
    check(r > 0 && r <= capacity && consumed >= 0 && consumed <= n);
    expectDecodes(out.data(), r, src, consumed);
  } else {
    // A stream reused across calls gives the one-shot bytes; with the decoding-speed flag the
    // bytes may differ at levels 10 to 12 but must still decode.
    // An empty input without a buffer in between must not disturb the next block.
    std::vector<char> again(static_cast<size_t>(bound));
    KWOHC_setFavorDecSpeed(&reused, 0);
    if (capacityPick & 1) check(KWOHC_encodeWithStateQuickReset(&reused, nullptr, again.data(), 0, bound, level) == 1);
    int r = KWOHC_encodeWithStateQuickReset(&reused, src, again.data(), n, bound, level);
    check(r == full && std::memcmp(again.data(), ample.data(), static_cast<size_t>(r)) == 0);
    KWOHC_resetStreamQuick(&reused, level);
    KWOHC_setFavorDecSpeed(&reused, 1);
    r = KWOHC_encodeWithStateQuickReset(&reused, src, again.data(), n, bound, level);
    check(r > 0);
    expectDecodes(again.data(), r, src, n);
  }
  return 0;
}
