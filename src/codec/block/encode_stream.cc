// encode_stream.cc - the fast compressor's stream: its memory, linked blocks and dictionaries.
//
// A stream compresses a series of blocks whose matches may reach back into the 64 KiB before
// each block: the blocks compressed before it, or a dictionary. The stream never owns those
// bytes. It only remembers where the history lies (`history`, `historySize`) and keeps the
// table of the one-shot compressor alive between calls, with indices that run on from block
// to block, so that a slot left by an earlier block names a byte of the history by its
// distance from the history end. Each call then picks one of three ways of reaching it,
// and runs the one compressor body of compress_fast.h specialised for it:
//   - prefix: the input starts exactly where the history ends (the caller compresses one
//     buffer piece by piece), so history and input are one run of memory;
//   - external: the history is somewhere else (the caller moved it with KWO_saveDictionary,
//     or the input was written elsewhere in a ring buffer);
//   - attached: a dictionary loaded once into another stream is consulted read-only, so many
//     working streams can share it. For small inputs both tables are consulted; above 4 KiB
//     the one-time copy of the dictionary's 16 KiB record is cheaper than a second table load
//     per probe, and the block is then compressed as external history.
//
// Safety of old slots. Indices only grow, so a slot is harmless once it is more than 65535
// indices back (the distance test). Two situations need more: a history shorter than 64 KiB
// (a saved or partly overwritten one) rejects every index before its first byte, and a
// history of 1 to 3 bytes that is not contiguous with the input is dropped, since no 4-byte
// candidate fits in it. When an input overwrites the oldest part of its own history (a ring
// buffer wrapping round), only the bytes after the input's end are kept.
//
// Renormalisation. Indices are 32-bit; before they would pass 2^31 the table is moved down so
// that the history end has index 65536 again. Slots keep their distances to the history end,
// which is all that the output depends on, so renormalising never changes a block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/block/compress_fast.h"
#include "kwo/kwo.h"

namespace kwo::block {
namespace {

constexpr uint64_t kRenormaliseAbove = 0x80000000ULL;
constexpr uint32_t kQuickResetIndexLimit = 0x40000000U;
constexpr int kAttachedTablesUpTo = 4096;         // larger inputs copy the dictionary's record

bool sizeInRange(int srcSize) {
  return static_cast<unsigned>(srcSize) <= static_cast<unsigned>(KWO_MAX_INPUT_SIZE);
}

uintptr_t address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }

void clearTable(KWO_Stream* s) {
  std::memset(&s->positionTable, 0, sizeof s->positionTable);
  s->nextIndex = 0;
  s->tableMode = KWO_TABLE_CLEARED;
}

// Moves every index down so that the history end gets index 65536; slots that would fall
// below 0 are more than a window back anyway and become 0.
void renormalise(KWO_Stream* s) {
  const uint32_t delta = s->nextIndex - kWindowSize;
  for (uint32_t& slot : s->positionTable.index32) slot = slot < delta ? 0 : slot - delta;
  const uint8_t* const end = s->history + s->historySize;
  s->nextIndex = kWindowSize;
  if (s->historySize > kWindowSize) s->historySize = kWindowSize;
  s->history = end - s->historySize;
}

template <HistoryKind kHistory>
int compressLinked(const CompressArgs& a) {
  return compressFast<TableKind::Index32, OutputMode::Limited, false, kHistory>(a);
}

}  // namespace
}  // namespace kwo::block

using namespace kwo::block;

extern "C" {

int KWO_streamStateSize(void) { return KWO_STREAM_STATE_SIZE; }

KWO_Stream* KWO_initStreamInPlace(void* memory, size_t size) {
  if (memory == nullptr || size < sizeof(KWO_Stream)) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) % alignof(KWO_Stream) != 0) return nullptr;
  std::memset(memory, 0, sizeof(KWO_Stream));
  return static_cast<KWO_Stream*>(memory);
}

KWO_Stream* KWO_createStream(void) {
  // calloc gives zeroed memory aligned for any scalar type, 8 bytes included.
  return static_cast<KWO_Stream*>(std::calloc(1, sizeof(KWO_Stream)));
}

int KWO_freeStream(KWO_Stream* stream) {
  std::free(stream);
  return 0;
}

void KWO_resetStream(KWO_Stream* stream) {
  if (stream != nullptr) std::memset(stream, 0, sizeof *stream);
}

void KWO_resetStreamQuick(KWO_Stream* s) {
  if (s == nullptr) return;
  if (s->tableMode != KWO_TABLE_CLEARED && (s->tableMode != KWO_TABLE_INDEX32 || s->nextIndex > kQuickResetIndexLimit)) {
    clearTable(s);
  }
  if (s->nextIndex != 0) s->nextIndex += kWindowSize;
  s->attachedDictionary = nullptr;
  s->history = nullptr;
  s->historySize = 0;
}

int KWO_loadDictionary(KWO_Stream* s, const char* dictionary, int size) {
  if (s == nullptr) return 0;
  std::memset(s, 0, sizeof *s);
  // Even an unusable dictionary leaves the indices one window above 0, where no zero slot can
  // name a byte of the next input.
  s->nextIndex = kWindowSize;
  if (size < 8 || dictionary == nullptr) return 0;

  const uint8_t* const end = reinterpret_cast<const uint8_t*>(dictionary) + size;
  const uint32_t used = static_cast<uint32_t>(size) > kWindowSize ? kWindowSize : static_cast<uint32_t>(size);
  const uint8_t* const start = end - used;
  s->tableMode = KWO_TABLE_INDEX32;
  s->history = start;
  s->historySize = used;
  // Every third position is enough to find most repeats, and keeps loading cheap. The hash
  // reads 8 bytes, so the last positions are left out.
  for (const uint8_t* p = start; p <= end - 8; p += 3) {
    s->positionTable.index32[hashFive(p)] = kWindowSize - static_cast<uint32_t>(end - p);
  }
  return static_cast<int>(used);
}

void KWO_attachDictionary(KWO_Stream* s, const KWO_Stream* dictionaryStream) {
  if (s == nullptr) return;
  if (dictionaryStream != nullptr) {
    // From index 0 no slot value could name a byte before the input, so the dictionary would
    // never be consulted.
    if (s->nextIndex == 0) s->nextIndex = kWindowSize;
    if (dictionaryStream->historySize == 0) dictionaryStream = nullptr;
  }
  s->attachedDictionary = dictionaryStream;
}

int KWO_encodeFastContinue(KWO_Stream* s, const char* source, char* dest, int srcSize, int dstCapacity,
                           int acceleration) {
  // An out-of-range size, or a missing stream or buffer, leaves the stream as it was: it names
  // no block that could follow.
  if (!sizeInRange(srcSize) || s == nullptr || dest == nullptr || (source == nullptr && srcSize != 0)) return 0;
  // A negative room is no room (the output limit is formed from it).
  if (dstCapacity < 0) dstCapacity = 0;
  const uint8_t* const src = reinterpret_cast<const uint8_t*>(source);
  uint8_t* const dst = reinterpret_cast<uint8_t*>(dest);
  // A stream last used by a one-shot call counts its input as history but has no pointer to
  // it; there is nothing to reach into.
  if (s->history == nullptr) s->historySize = 0;

  if (static_cast<uint64_t>(s->nextIndex) + static_cast<uint64_t>(srcSize) > kRenormaliseAbove) renormalise(s);
  acceleration = clampAcceleration(acceleration);

  const uint8_t* historyEnd = s->history + s->historySize;
  if (s->historySize >= 1 && s->historySize <= 3 && historyEnd != src) {
    s->historySize = 0;
    s->history = src;
    historyEnd = src;
  }
  // The input overwrites the older part of the history: keep what lies after its end.
  const uint8_t* const inputEnd = src + srcSize;
  if (address(inputEnd) > address(s->history) && address(inputEnd) < address(historyEnd)) {
    uint32_t kept = static_cast<uint32_t>(address(historyEnd) - address(inputEnd));
    if (kept > kWindowSize) kept = kWindowSize;
    if (kept < 4) kept = 0;
    s->historySize = kept;
    s->history = historyEnd - kept;
  }

  HistoryKind kind = historyEnd == src           ? HistoryKind::Prefix
                     : s->attachedDictionary != nullptr ? HistoryKind::Attached
                                                        : HistoryKind::External;
  bool smallHistory = s->historySize < kWindowSize && s->historySize < s->nextIndex;
  const KWO_Stream* const dictionary = s->attachedDictionary;
  if (kind == HistoryKind::Attached && srcSize > kAttachedTablesUpTo) {
    std::memcpy(s, dictionary, sizeof *s);
    historyEnd = s->history + s->historySize;
    kind = HistoryKind::External;
    smallHistory = false;
  }

  CompressArgs a{};
  a.state = s;
  a.src = src;
  a.dst = dst;
  a.srcSize = srcSize;
  a.dstCapacity = dstCapacity;
  a.acceleration = acceleration;
  a.startIndex = s->nextIndex;
  a.lowestIndex = kind != HistoryKind::Attached && smallHistory ? s->nextIndex - s->historySize : 0;
  if (kind == HistoryKind::Prefix) a.prefixStart = src - s->historySize;
  if (kind == HistoryKind::External) {
    a.historyStart = s->history;
    a.historyEnd = historyEnd;
  }
  if (kind == HistoryKind::Attached) {
    a.historyStart = dictionary->history;
    a.historyEnd = dictionary->history + dictionary->historySize;
    a.dictionarySlots = dictionary->positionTable.index32;
    a.dictionaryShift = s->nextIndex - dictionary->nextIndex;
  }

  if (kind == HistoryKind::Attached) {
    s->attachedDictionary = nullptr;
    s->historySize = static_cast<uint32_t>(srcSize);
  } else {
    s->historySize += static_cast<uint32_t>(srcSize);
  }
  s->nextIndex += static_cast<uint32_t>(srcSize);
  s->tableMode = KWO_TABLE_INDEX32;

  int result = 0;
  if (srcSize == 0) {
    if (dstCapacity >= 1) {
      dst[0] = 0;
      result = 1;
    }
  } else {
    switch (kind) {
      case HistoryKind::Prefix: result = compressLinked<HistoryKind::Prefix>(a); break;
      case HistoryKind::External: result = compressLinked<HistoryKind::External>(a); break;
      case HistoryKind::Attached: result = compressLinked<HistoryKind::Attached>(a); break;
      case HistoryKind::None: break;
    }
  }

  // Whatever the result, this input is the history of the next call; a prefix just grew.
  if (kind != HistoryKind::Prefix) {
    s->history = src;
    s->historySize = static_cast<uint32_t>(srcSize);
  }
  return result;
}

int KWO_saveDictionary(KWO_Stream* s, char* buffer, int maxSize) {
  if (s == nullptr) return 0;
  // Without a buffer nothing can be kept: the stream is left with no history.
  if (buffer == nullptr) maxSize = 0;
  uint32_t kept = static_cast<unsigned>(maxSize) > kWindowSize ? kWindowSize : static_cast<uint32_t>(maxSize);
  if (s->history == nullptr) s->historySize = 0;
  if (kept > s->historySize) kept = s->historySize;
  if (kept > 0) std::memmove(buffer, s->history + s->historySize - kept, kept);
  s->history = reinterpret_cast<const uint8_t*>(buffer);
  s->historySize = kept;
  return static_cast<int>(kept);
}

}  // extern "C"
