// encode_to_fit.cc - compressing as much of an input as fits a fixed output size.
//
// The question of the ordinary compressor turned around: rather than compressing everything
// and failing when it does not fit, compress a prefix of the input that does fit, and say how
// long that prefix is. The compressor body is the same; in its fill mode the three places that
// would make a limited-output call fail instead end the block early: a sequence whose literals
// would leave no room for a match and the closing literals is dropped, a match too long for
// the remaining room is shortened, and the closing literal run is cut to what fits. The result
// is always a complete, valid block of the prefix.
#include <cstring>

#include "codec/block/compress_fast.h"
#include "kwo/kwo.h"

using namespace kwo::block;

extern "C" int KWO_encodeToFit(const char* src, char* dst, int* srcSize, int targetDstSize) {
  KWO_Stream state;
  if (srcSize == nullptr || dst == nullptr || (src == nullptr && *srcSize != 0)) return 0;
  const int inputSize = *srcSize;
  if (targetDstSize >= KWO_maxCompressedSize(inputSize)) {
    return KWO_encodeFastWithState(&state, src, dst, inputSize, targetDstSize, 1);
  }
  std::memset(&state, 0, sizeof state);
  if (static_cast<unsigned>(inputSize) > static_cast<unsigned>(KWO_MAX_INPUT_SIZE)) return 0;
  if (targetDstSize < 1) return 0;
  if (inputSize == 0) {
    dst[0] = 0;
    *srcSize = 0;
    return 1;
  }

  const bool small = usesSmallTable(inputSize);
  int consumed = 0;
  CompressArgs a{};
  a.state = &state;
  a.src = reinterpret_cast<const uint8_t*>(src);
  a.dst = reinterpret_cast<uint8_t*>(dst);
  a.srcSize = inputSize;
  a.dstCapacity = targetDstSize;
  a.acceleration = 1;
  a.startIndex = 0;
  a.rejectBelowStart = false;
  a.consumed = &consumed;

  state.historySize = static_cast<uint32_t>(inputSize);
  state.nextIndex = static_cast<uint32_t>(inputSize);
  state.tableMode = small ? KWO_TABLE_INDEX16 : KWO_TABLE_INDEX32;

  const int written = small ? compressFast<TableKind::Index16, OutputMode::Fill, true>(a)
                            : compressFast<TableKind::Index32, OutputMode::Fill, true>(a);
  *srcSize = consumed;
  return written;
}
