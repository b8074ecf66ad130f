// Fuzz target: linked high-compression blocks, decoded with the linked-block decoder.
//
// The first bytes choose the level, how blocks are placed in memory and whether a dictionary is
// used (none, loaded into the working stream, or attached from a second stream), and seed the
// choice of block sizes; the next bytes (up to the dictionary size taken from the header) are
// the dictionary and the rest is the data. Placements: every block adjacent to the previous
// one; each block copied into one reused buffer after the history was saved with
// KWOHC_saveDictionary; or a small ring buffer that overwrites old history. The blocks,
// decoded one after another (after the dictionary), must give the data back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"

namespace {

using kwo::fuzz::check;

alignas(8) KWOHC_Stream working;
alignas(8) KWOHC_Stream dictionaryStream;

enum Placement { kAdjacent = 0, kSavedAndMoved = 1, kRing = 2 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6 || size > 300000) return 0;
  const int level = 1 + data[0] % 12;
  const Placement placement = static_cast<Placement>(data[1] % 3);
  const int dictKind = (data[1] / 3) % 3;  // 0 none, 1 loaded, 2 attached
  uint32_t rng = data[2] | data[3] << 8 | 0x10000u;
  size_t dictSize = dictKind == 0 ? 0 : static_cast<size_t>(data[4] | data[5] << 8);
  const uint8_t* rest = data + 6;
  size_t restSize = size - 6;
  if (dictSize > restSize) dictSize = restSize;
  const std::vector<char> dict(rest, rest + dictSize);
  const char* input = reinterpret_cast<const char*>(rest + dictSize);
  const size_t n = restSize - dictSize;

  KWOHC_initStreamInPlace(&working, sizeof working);
  KWOHC_setLevel(&working, level);
  if (dictKind == 1) {
    KWOHC_loadDictionary(&working, dict.data(), static_cast<int>(dict.size()));
  } else if (dictKind == 2) {
    KWOHC_initStreamInPlace(&dictionaryStream, sizeof dictionaryStream);
    KWOHC_setLevel(&dictionaryStream, 9);
    KWOHC_loadDictionary(&dictionaryStream, dict.data(), static_cast<int>(dict.size()));
    KWOHC_resetStreamQuick(&working, level);
    KWOHC_attachDictionary(&working, &dictionaryStream);
  }

  const size_t ringSize = 12000;
  std::vector<char> buffer(placement == kAdjacent ? 1 : ringSize);
  std::vector<char> history(65536);
  std::vector<char> decoded(n + 1);
  KWO_DecodeStream decoder{};
  if (!dict.empty()) KWO_setDecodeHistory(&decoder, dict.data(), static_cast<int>(dict.size()));

  size_t pos = 0;
  size_t ringPos = 0;
  while (pos < n) {
    rng = rng * 1103515245u + 12345u;
    size_t blockSize = 1 + (rng >> 8) % 5000;
    if (blockSize > n - pos) blockSize = n - pos;
    const char* src = input + pos;
    if (placement == kSavedAndMoved) {
      if (blockSize > ringSize) blockSize = ringSize;
      KWOHC_saveDictionary(&working, history.data(), 65536);
      std::memcpy(buffer.data(), input + pos, blockSize);
      src = buffer.data();
    } else if (placement == kRing) {
      if (blockSize > ringSize) blockSize = ringSize;
      if (ringPos + blockSize > ringSize) ringPos = 0;
      std::memcpy(buffer.data() + ringPos, input + pos, blockSize);
      src = buffer.data() + ringPos;
      ringPos += blockSize;
    }
    const int bound = KWO_maxCompressedSize(static_cast<int>(blockSize));
    std::vector<char> block(static_cast<size_t>(bound));
    const int r = KWOHC_encodeContinue(&working, src, block.data(), static_cast<int>(blockSize), bound);
    check(r > 0);
    const int got = KWO_decodeSafeContinue(&decoder, block.data(), decoded.data() + pos, r,
                                           static_cast<int>(decoded.size() - pos));
    check(got == static_cast<int>(blockSize));
    check(std::memcmp(decoded.data() + pos, input + pos, blockSize) == 0);
    pos += blockSize;
  }
  return 0;
}
