// generator.cc - the synthetic data generator (see generator.h for what the data looks like).
//
// Every byte comes from a fixed sequence of draws of one 32-bit state, in a fixed order: for
// each step a selection draw (match or literals), a length-class draw, a length draw, then one
// offset draw for a match or one draw per literal byte. Changing that order, or the precision
// of any product, changes the data, and the data is what benchmark figures and test vectors
// are compared on; so this file is written for exact reproducibility first and speed second
// (it still produces a few hundred MB/s, far more than its callers need).
#include "bench/generator.h"

#include <cstring>
#include <new>

#include "kwo/vrn.h"
#include "platform/platform.h"

namespace kwo::datagen {

namespace {

constexpr uint32_t kMatchWindow = 32768;  // offsets 1..32768
constexpr uint32_t kTableMask = kLiteralTableSize - 1;

inline uint32_t rotateLeft(uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); }

// p × n in 80-bit extended precision, truncated toward zero. The long double operands keep
// the compiler from rounding the product to double first.
inline long long truncatedProduct(double p, long double n) {
  const long double product = static_cast<long double>(p) * n;
  return static_cast<long long>(product);
}

}  // namespace

uint32_t random(uint32_t* state) {
  uint32_t x = *state * VRN_PRIME32_1;
  x ^= VRN_PRIME32_2;
  x = rotateLeft(x, 13);
  *state = x;
  return x;
}

void fillLiteralTable(uint8_t* table, double literalProbability) {
  uint8_t first = 0x28, last = 0x7D, character = 0x30;
  if (literalProbability <= 0) {
    first = 0;
    last = 255;
    character = 0;
  }
  uint32_t u = 0;
  while (u != kLiteralTableSize) {
    long long weight = truncatedProduct(literalProbability, kLiteralTableSize - u) + 1;
    // A negative probability would give a negative weight; like 0 it means one entry each.
    if (weight < 1) weight = 1;
    uint32_t end = u + static_cast<uint32_t>(weight);
    if (end > kLiteralTableSize) end = kLiteralTableSize;
    std::memset(table + u, character, end - u);
    u = end;
    character = static_cast<uint8_t>(character + 1);
    // With the full byte range the wrap happens by itself (255 + 1 is 0 as a byte).
    if (character > last) character = first;
  }
}

void generateBlock(void* buffer, size_t size, size_t prefixSize, double matchProbability,
                       const uint8_t* table, uint32_t* state) {
  uint8_t* const out = static_cast<uint8_t*>(buffer);
  size_t pos = prefixSize;

  // Match probability 1 or more: zero runs of 64 KB to 8 MB, each ending in one table byte.
  while (matchProbability >= 1.0) {
    size_t run = size_t{1} << (16 + 2 * (random(state) & 3));
    run += random(state) & (run - 1);
    if (pos + run > size) {
      if (pos < size) std::memset(out + pos, 0, size - pos);
      return;
    }
    std::memset(out + pos, 0, run);
    pos += run;
    out[pos - 1] = table[random(state) & kTableMask];
  }

  if (pos >= size) return;
  if (pos == 0) {
    out[0] = table[random(state) & kTableMask];
    pos = 1;
  }

  long long threshold = truncatedProduct(matchProbability, kMatchWindow);
  if (threshold < 0) threshold = 0;

  while (pos < size) {
    const uint32_t selection = random(state);
    if (((selection >> 3) & (kMatchWindow - 1)) < threshold) {
      const uint32_t lengthClass = random(state);
      const size_t length = (lengthClass & 0x380) ? (random(state) & 15) + 4 : (random(state) & 511) + 19;
      size_t offset = ((random(state) >> 3) & (kMatchWindow - 1)) + 1;
      if (offset > pos) offset = pos;
      const size_t end = (size - pos < length) ? size : pos + length;
      // Byte by byte on purpose: an offset shorter than the length repeats a pattern.
      for (; pos < end; pos++) out[pos] = out[pos - offset];
    } else {
      const uint32_t lengthClass = random(state);
      const size_t length = (lengthClass & 0x380) ? (random(state) & 15) : (random(state) & 511) + 15;
      const size_t end = (size - pos < length) ? size : pos + length;
      for (; pos < end; pos++) out[pos] = table[random(state) & kTableMask];
    }
  }
}

namespace {

inline double effectiveLiteralProbability(double matchProbability, double literalProbability) {
  return literalProbability == 0.0 ? matchProbability / 4.5 : literalProbability;
}

}  // namespace

void fillBuffer(void* buffer, size_t size, double matchProbability, double literalProbability,
                    unsigned seed) {
  uint8_t table[kLiteralTableSize];
  fillLiteralTable(table, effectiveLiteralProbability(matchProbability, literalProbability));
  uint32_t state = seed;
  generateBlock(buffer, size, 0, matchProbability, table, &state);
}

int writeStreamTo(std::FILE* out, uint64_t size, double matchProbability, double literalProbability,
                      unsigned seed) {
  uint8_t table[kLiteralTableSize];
  fillLiteralTable(table, effectiveLiteralProbability(matchProbability, literalProbability));
  uint32_t state = seed;

  // 160 KB is more than a small thread stack should hold, so the buffer lives on the heap.
  static constexpr size_t kBufferSize = kStreamPrefix + kStreamChunk;
  uint8_t* const buffer = new (std::nothrow) uint8_t[kBufferSize];
  if (buffer == nullptr) return 1;

  generateBlock(buffer, kStreamPrefix, 0, matchProbability, table, &state);
  uint64_t written = 0;
  size_t chunk = kStreamChunk;
  int result = 0;
  while (written < size) {
    generateBlock(buffer, kBufferSize, kStreamPrefix, matchProbability, table, &state);
    if (size - written < kStreamChunk) chunk = static_cast<size_t>(size - written);
    written += chunk;
    if (std::fwrite(buffer, 1, chunk, out) != chunk) {
      result = 1;
      break;
    }
    // The bytes generated beyond this write become the history of the next chunk, so the
    // stream stays contiguous.
    std::memmove(buffer, buffer + kStreamChunk, kStreamPrefix);
  }
  delete[] buffer;
  if (std::fflush(out) != 0) result = 1;
  return result;
}

int writeStream(uint64_t size, double matchProbability, double literalProbability, unsigned seed) {
  PLATFORM_setBinaryMode(stdout);
  return writeStreamTo(stdout, size, matchProbability, literalProbability, seed);
}

}  // namespace kwo::datagen
