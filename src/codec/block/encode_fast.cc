// encode_fast.cc - the one-shot fast compression entries.
//
// Each entry settles three things and then runs the one compressor body of compress_fast.h:
// the table kind (16-bit slots for inputs of at most 65546 bytes, whose every index fits 16
// bits and whose every match is within reach; 32-bit slots otherwise), the output mode
// (unlimited when the capacity covers the worst case, limited otherwise), and how the state
// is prepared. A full reset zeroes the whole 16 KiB record. The cheap reset of
// KWO_encodeFastWithStateQuickReset keeps the table whenever its old slots are harmless:
//   - 16-bit mode keeps a 16-bit table while the new indices still fit below 65535 and the
//     input is small (at most 4095 bytes), and then rejects every slot below the first index;
//   - 32-bit mode moves the first index 65536 past the last one used, so that every old slot
//     lies beyond the 65535-byte reach and fails the distance test.
// Both leave exactly the bytes a fresh state gives, which the tests hold them to.
#include <cstdint>
#include <cstring>

#include "codec/block/compress_fast.h"
#include "kwo/kwo.h"

namespace kwo::block {
namespace {

void clearTable(KWO_Stream* s) {
  std::memset(&s->positionTable, 0, sizeof s->positionTable);
  s->nextIndex = 0;
  s->tableMode = KWO_TABLE_CLEARED;
}

// Cheap preparation of a valid stream for an independent block of srcSize bytes.
void quickReset(KWO_Stream* s, int srcSize) {
  if (usesSmallTable(srcSize)) {
    const bool keep = s->tableMode == KWO_TABLE_CLEARED ||
                      (s->tableMode == KWO_TABLE_INDEX16 &&
                       static_cast<uint64_t>(s->nextIndex) + static_cast<uint64_t>(srcSize) <= 65534 &&
                       srcSize <= 4095);
    if (!keep) clearTable(s);
  } else {
    if (s->tableMode != KWO_TABLE_CLEARED) clearTable(s);
    if (s->nextIndex != 0) s->nextIndex += kWindowSize;
  }
  s->history = nullptr;
  s->attachedDictionary = nullptr;
  s->historySize = 0;
}

// Kept out of line: each table kind is one function holding its four loops, whatever the code
// around the call. Inlined into the entry, the 32-bit loops were allocated differently and ran
// about a sixth slower.
template <TableKind kTable>
[[gnu::noinline]] int compressWithMode(const CompressArgs& a, bool limited) {
  const bool fromZero = a.startIndex == 0 && !a.rejectBelowStart;
  if (limited) {
    return fromZero ? compressFast<kTable, OutputMode::Limited, true>(a)
                    : compressFast<kTable, OutputMode::Limited, false>(a);
  }
  return fromZero ? compressFast<kTable, OutputMode::Unlimited, true>(a)
                  : compressFast<kTable, OutputMode::Unlimited, false>(a);
}

// Compresses into a prepared state: the argument checks, the bookkeeping, then the block.
int compressPrepared(KWO_Stream* s, const char* src, char* dst, int srcSize, int dstCapacity,
                     int acceleration) {
  // A negative room is no room: the output limit is formed from it, so it must never stand
  // below dst (nor, converted, above everything).
  if (dstCapacity < 0) dstCapacity = 0;
  const bool limited = dstCapacity < KWO_maxCompressedSize(srcSize);
  if (srcSize == 0) {
    if (limited && dstCapacity < 1) return 0;
    dst[0] = 0;
    return 1;
  }
  const bool small = usesSmallTable(srcSize);
  CompressArgs a{};
  a.state = s;
  a.src = reinterpret_cast<const uint8_t*>(src);
  a.dst = reinterpret_cast<uint8_t*>(dst);
  a.srcSize = srcSize;
  a.dstCapacity = dstCapacity;
  a.acceleration = clampAcceleration(acceleration);
  a.startIndex = s->nextIndex;
  a.rejectBelowStart = small && s->nextIndex != 0;

  s->historySize += static_cast<uint32_t>(srcSize);
  s->nextIndex += static_cast<uint32_t>(srcSize);
  s->tableMode = small ? KWO_TABLE_INDEX16 : KWO_TABLE_INDEX32;

  if (small) return compressWithMode<TableKind::Index16>(a, limited);
  return compressWithMode<TableKind::Index32>(a, limited);
}

bool sizeInRange(int srcSize) { return static_cast<unsigned>(srcSize) <= static_cast<unsigned>(KWO_MAX_INPUT_SIZE); }

// A null output, or a null input with bytes to read, gives 0 like any input that cannot be
// compressed into the room given.
bool buffersUsable(const char* src, const char* dst, int srcSize) {
  return dst != nullptr && (src != nullptr || srcSize == 0);
}

// Caller memory for a state: present and 8-byte aligned (its size cannot be checked).
bool stateUsable(const void* state) {
  return state != nullptr && reinterpret_cast<uintptr_t>(state) % alignof(KWO_Stream) == 0;
}

}  // namespace
}  // namespace kwo::block

using namespace kwo::block;

extern "C" {

int KWO_encodeFastWithState(void* state, const char* src, char* dst, int srcSize, int dstCapacity,
                            int acceleration) {
  if (!stateUsable(state)) return 0;
  KWO_Stream* s = static_cast<KWO_Stream*>(state);
  std::memset(s, 0, sizeof *s);
  if (!sizeInRange(srcSize) || !buffersUsable(src, dst, srcSize)) return 0;
  return compressPrepared(s, src, dst, srcSize, dstCapacity, acceleration);
}

int KWO_encodeFastWithStateQuickReset(void* state, const char* src, char* dst, int srcSize,
                                      int dstCapacity, int acceleration) {
  if (!sizeInRange(srcSize) || !stateUsable(state) || !buffersUsable(src, dst, srcSize)) return 0;
  KWO_Stream* s = static_cast<KWO_Stream*>(state);
  quickReset(s, srcSize);
  return compressPrepared(s, src, dst, srcSize, dstCapacity, acceleration);
}

int KWO_encodeFast(const char* src, char* dst, int srcSize, int dstCapacity, int acceleration) {
  KWO_Stream state;
  return KWO_encodeFastWithState(&state, src, dst, srcSize, dstCapacity, acceleration);
}

int KWO_encode(const char* src, char* dst, int srcSize, int dstCapacity) {
  return KWO_encodeFast(src, dst, srcSize, dstCapacity, 1);
}

}  // extern "C"
