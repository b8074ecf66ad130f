// decode_block.cc - the block decoder's public entry points and the choice of variant.
//
// Each variant below is one instantiation of decodeSequences (decode_block.h): the history kind,
// partial decoding and the offset check are template parameters, so every entry point runs a
// loop specialised for its case and the hot path carries no test that cannot matter there.
// The entry points only pick the variant from what the caller declares:
//   - no dictionary: matches may not reach before dst;
//   - a dictionary that ends exactly at dst is a prefix; from 65535 bytes on no offset can
//     leave it, so the check disappears (the large-prefix variant);
//   - any other dictionary is an external history below dst, checked while it is shorter than
//     65536 bytes (with 65536 or more, no offset up to 65535 can leave it).
#include "codec/block/decode_block.h"
#include "codec/block/sequence_format.h"

#include "kwo/kwo.h"

namespace kwo::block {

namespace {

// From a prefix of the longest offset on no offset can leave it; an external history longer
// than that (a whole window or more) needs no check either.
constexpr size_t kLargePrefixSize = kMaxDistance;
constexpr size_t kUncheckedExternalSize = kWindowSize;

const uint8_t* asBytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
uint8_t* asBytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

}  // namespace

int decodeNoHistory(const uint8_t* src, uint8_t* dst, int srcSize, int capacity) {
  return decodeSequences<false, History::None, true>(src, dst, srcSize, capacity, dst, nullptr, 0);
}

int decodePartial(const uint8_t* src, uint8_t* dst, int srcSize, int capacity) {
  return decodeSequences<true, History::None, true>(src, dst, srcSize, capacity, dst, nullptr, 0);
}

int decodeWithPrefix(const uint8_t* src, uint8_t* dst, int srcSize, int capacity, size_t prefixSize) {
  return decodeSequences<false, History::Prefix, true>(src, dst, srcSize, capacity, dst - prefixSize, nullptr, 0);
}

int decodeWithLargePrefix(const uint8_t* src, uint8_t* dst, int srcSize, int capacity) {
  return decodeSequences<false, History::LargePrefix, false>(src, dst, srcSize, capacity, dst, nullptr, 0);
}

int decodeWithExternal(const uint8_t* src, uint8_t* dst, int srcSize, int capacity, const uint8_t* prefixStart,
                       const uint8_t* extStart, size_t extSize) {
  if (extSize < kUncheckedExternalSize) {
    return decodeSequences<false, History::External, true>(src, dst, srcSize, capacity, prefixStart, extStart,
                                                       extSize);
  }
  return decodeSequences<false, History::External, false>(src, dst, srcSize, capacity, prefixStart, extStart,
                                                      extSize);
}

// A dictionary at dictStart that either ends exactly at dst or lies elsewhere.
static int decodeUsingDictionary(const uint8_t* src, uint8_t* dst, int srcSize, int capacity,
                                 const uint8_t* dictStart, size_t dictSize) {
  if (dictStart + dictSize == dst) {
    if (dictSize >= kLargePrefixSize) return decodeWithLargePrefix(src, dst, srcSize, capacity);
    return decodeWithPrefix(src, dst, srcSize, capacity, dictSize);
  }
  return decodeWithExternal(src, dst, srcSize, capacity, dst, dictStart, dictSize);
}

}  // namespace kwo::block

using kwo::block::asBytes;

extern "C" {

int KWO_decodeSafe(const char* src, char* dst, int srcSize, int dstCapacity) {
  return kwo::block::decodeNoHistory(asBytes(src), asBytes(dst), srcSize, dstCapacity);
}

int KWO_decompress_safe_usingDict(const char* src, char* dst, int srcSize, int dstCapacity,
                                  const char* dictStart, int dictSize) {
  if (dictSize < 0) return -1;
  if (dictSize == 0) return kwo::block::decodeNoHistory(asBytes(src), asBytes(dst), srcSize, dstCapacity);
  if (dictStart == nullptr) return -1;
  return kwo::block::decodeUsingDictionary(asBytes(src), asBytes(dst), srcSize, dstCapacity, asBytes(dictStart),
                                           static_cast<size_t>(dictSize));
}

int KWO_decodeSafePartial(const char* src, char* dst, int srcSize, int targetOutputSize, int dstCapacity) {
  // A negative size leaves a negative capacity, which the decoder rejects.
  const int capacity = targetOutputSize < dstCapacity ? targetOutputSize : dstCapacity;
  return kwo::block::decodePartial(asBytes(src), asBytes(dst), srcSize, capacity);
}

}  // extern "C"
