/*
 * Builds byte sequences fixed by a kind, a size and a seed. makeData seeds one Rng and hands it,
 * with an empty vector, to the fill function of the kind, which appends until the vector holds
 * exactly the size asked for. The number and order of draws are therefore part of the output: one
 * draw added or moved changes the bytes after it. makeDistinct runs on an Rng of its own, and
 * digestOf needs none.
 */
#include "support/test_data.h"

#include <algorithm>
#include <set>

namespace kwo::test {

// The state moves by an odd constant, so it passes through every 64-bit value before it repeats.
// Only the copy z is mixed; unsigned overflow wraps and is wanted.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

const char* kindName(DataKind kind) {
  switch (kind) {
    case DataKind::Random: return "random";
    case DataKind::Repetitive: return "repetitive";
    case DataKind::Text: return "text";
    case DataKind::Runs: return "runs";
    case DataKind::Period: return "period";
    case DataKind::Zeros: return "zeros";
  }
  return "?";
}

// Written out by hand: a new DataKind has to be added here as well as in kindName and makeData.
std::vector<DataKind> allKinds() {
  return {DataKind::Random, DataKind::Repetitive, DataKind::Text,
          DataKind::Runs,   DataKind::Period,     DataKind::Zeros};
}

static void fillRandom(Bytes& out, size_t size, Rng& rng) {
  while (out.size() < size) out.push_back(rng.byte());
}

static void fillRepetitive(Bytes& out, size_t size, Rng& rng) {
  while (out.size() < size) {
    const size_t chunk = 1 + rng.below(64);
    // The first 16 bytes are always random, so a copy has something to reach back to and maxBack
    // is never 0.
    if (out.size() < 16 || rng.below(4) == 0) {
      for (size_t i = 0; i < chunk && out.size() < size; i++) out.push_back(rng.byte());
      continue;
    }
    // Copy from a random earlier place: mostly near, sometimes far beyond the window.
    const size_t maxBack = rng.below(8) == 0 ? out.size() : std::min<size_t>(out.size(), 70000);
    // With 100 bytes present, from lies between 0 and 99. The copy may overlap its own output:
    // from 99, a chunk of 5 repeats the last byte five times.
    const size_t from = out.size() - 1 - rng.below(maxBack);
    for (size_t i = 0; i < chunk && out.size() < size; i++) out.push_back(out[from + i]);
  }
}

static void fillText(Bytes& out, size_t size, Rng& rng) {
  static const char* const words[] = {
      "the",    "of",     "and",     "to",       "a",     "in",      "is",     "that",  "for",
      "it",     "as",     "with",    "be",       "on",    "not",     "this",   "by",    "are",
      "or",     "from",   "at",      "which",    "but",   "compression", "block", "stream",
      "frame",  "match",  "literal", "offset",   "decoder", "encoder", "history", "window",
      "buffer", "length", "token",   "sequence", "hash",  "table",   "index",  "input",
      "output", "fast",   "safe",    "bound",    "copy",  "license", "software", "permission"};
  constexpr size_t wordCount = sizeof words / sizeof words[0];
  size_t column = 0;
  while (out.size() < size) {
    // Two draws, in a fixed order: as operands of one operator their order would be the
    // compiler's choice, and the text would differ between builds.
    const size_t pick = rng.below(wordCount);
    // One word in three comes from the whole list; otherwise the pick is folded onto the first 20,
    // so 43 becomes 3, "to".
    const char* w = words[pick % (rng.below(3) == 0 ? wordCount : 20)];
    for (const char* c = w; *c && out.size() < size; c++) out.push_back(static_cast<uint8_t>(*c));
    column += std::char_traits<char>::length(w) + 1;
    if (out.size() < size) out.push_back(column > 70 ? '\n' : ' ');
    if (column > 70) column = 0;
  }
}

static void fillRuns(Bytes& out, size_t size, Rng& rng) {
  while (out.size() < size) {
    const uint8_t b = rng.below(4) == 0 ? rng.byte() : static_cast<uint8_t>('a' + rng.below(3));
    // One run in eight may reach 5000 bytes, the others 300. The inner draw is an argument of the
    // outer, which fixes their order.
    const size_t run = 1 + rng.below(rng.below(8) == 0 ? 5000 : 300);
    for (size_t i = 0; i < run && out.size() < size; i++) out.push_back(b);
  }
}

static void fillPeriod(Bytes& out, size_t size, Rng& rng) {
  const size_t period = 2 + rng.below(6);
  Bytes pattern(period);
  for (auto& b : pattern) b = rng.byte();
  while (out.size() < size) {
    out.push_back(pattern[out.size() % period]);
    // About once in 5000 bytes one pattern byte changes, and it stays changed in later repeats.
    if (rng.below(5000) == 0) pattern[rng.below(period)] = rng.byte();
  }
}

Bytes makeData(DataKind kind, size_t size, uint64_t seed) {
  Rng rng(seed * 0x100000001B3ULL + static_cast<uint64_t>(kind));
  Bytes out;
  out.reserve(size);
  switch (kind) {
    case DataKind::Random: fillRandom(out, size, rng); break;
    case DataKind::Repetitive: fillRepetitive(out, size, rng); break;
    case DataKind::Text: fillText(out, size, rng); break;
    case DataKind::Runs: fillRuns(out, size, rng); break;
    case DataKind::Period: fillPeriod(out, size, rng); break;
    case DataKind::Zeros: out.assign(size, 0); break;
  }
  return out;
}

Bytes makeDistinct(size_t size, uint64_t seed) {
  Rng rng(seed);
  Bytes out;
  std::set<uint32_t> seen;
  while (out.size() < size) {
    out.push_back(rng.byte());
    if (out.size() >= 4) {
      const size_t n = out.size();
      const uint32_t quad = uint32_t(out[n - 4]) | uint32_t(out[n - 3]) << 8 | uint32_t(out[n - 2]) << 16 |
                            uint32_t(out[n - 1]) << 24;
      // Each append creates one new 4-byte string, so checking the last four bytes is enough; a
      // repeat drops the last byte and draws again.
      if (!seen.insert(quad).second) out.pop_back();
    }
  }
  return out;
}

uint64_t digestOf(const Bytes& bytes) {
  uint64_t h = 0xCBF29CE484222325ULL;
  for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ULL;
  return h;
}

}  // namespace kwo::test
