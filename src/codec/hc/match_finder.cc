// match_finder.cc - the out-of-line part of the match finder: clearing the tables and placing
// windows and segments in the index space.
//
// A new window starts 65536 above the end index of everything used before, so every old entry
// lies beyond the 65535-byte reach and below lowestIndex. While a stream has no window,
// prefixBase is null and inputEnd carries that end index as an address-sized integer, so
// inputEnd - prefixBase means the same in both states. Only once the index space passes 1 GB
// does a new window clear the tables and start again at 65536, far from the 4 GB where 32-bit
// indexes would wrap. A new segment keeps the current one as the older segment, as a linked
// block that does not follow the previous one in memory needs.
#include "codec/hc/match_finder.h"

#include <cstring>

#include "kwo/kwo_hc.h"

namespace kwo::hc {

void clearTables(KWOHC_Stream* s) {
  std::memset(s->hashHeads, 0, sizeof s->hashHeads);
  std::memset(s->chainDeltas, 0xFF, sizeof s->chainDeltas);
}

void beginWindow(KWOHC_Stream* s, const uint8_t* start) {
  uintptr_t offset = endIndexOf(s);
  if (offset > KWOHC_RESCALE_LIMIT) {
    clearTables(s);
    offset = 0;
  }
  offset += KWOHC_WINDOW_GAP;
  const uint32_t first = static_cast<uint32_t>(offset);
  s->insertCursor = first;
  s->prefixStartIndex = first;
  s->lowestIndex = first;
  s->prefixBase = addressBefore(start, offset);
  s->extDictBase = s->prefixBase;
  s->inputEnd = start;
}

void switchToNewSegment(KWOHC_Stream* s, const uint8_t* newStart) {
  const uint32_t endIndex = static_cast<uint32_t>(endIndexOf(s));
  if (endIndex >= s->prefixStartIndex + 4u) insertPositions(s, endIndex - 3);
  s->lowestIndex = s->prefixStartIndex;
  s->prefixStartIndex = endIndex;
  s->extDictBase = s->prefixBase;
  s->prefixBase = addressBefore(newStart, endIndex);
  s->inputEnd = newStart;
  s->insertCursor = endIndex;
  s->attachedDictionary = nullptr;
}

}  // namespace kwo::hc
