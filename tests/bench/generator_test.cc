// generator_test.cc - the synthetic data generator's exact output.
//
// The generator's bytes are a contract (benchmark figures are compared on them), so these
// tests pin known vectors: the first draws, the literal tables (one of which only comes out
// right with extended-precision products), the start of the benchmark's synthetic input, and
// the edge cases of block generation. The streaming form is checked against the whole-buffer
// form where the two must agree, and against itself for every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/generator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// (character, count) for each run of equal entries of a literal table, in order.
std::vector<std::pair<uint8_t, int>> tableRuns(double probability) {
  uint8_t table[kwo::datagen::kLiteralTableSize];
  kwo::datagen::fillLiteralTable(table, probability);
  std::vector<std::pair<uint8_t, int>> runs;
  for (int i = 0; i < kwo::datagen::kLiteralTableSize; i++) {
    if (runs.empty() || runs.back().first != table[i]) {
      runs.push_back({table[i], 1});
    } else {
      runs.back().second++;
    }
  }
  return runs;
}

uint32_t advanced(uint32_t state, int draws) {
  for (int i = 0; i < draws; i++) kwo::datagen::random(&state);
  return state;
}

Bytes streamed(uint64_t size, double match, double literal, unsigned seed) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return {};
  EXPECT_EQ(kwo::datagen::writeStreamTo(f, size, match, literal, seed), 0);
  std::rewind(f);
  Bytes out(static_cast<size_t>(size) + 1);
  const size_t got = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  out.resize(got);
  return out;
}

Bytes filled(size_t size, double match, double literal, unsigned seed) {
  Bytes out(size);
  kwo::datagen::fillBuffer(out.data(), size, match, literal, seed);
  return out;
}

TEST(GeneratorRandom, FirstDrawsFromStatesZeroAndOne) {
  uint32_t state = 0;
  EXPECT_EQ(kwo::datagen::random(&state), 0x794EF0BDu);
  EXPECT_EQ(state, 0x794EF0BDu);
  EXPECT_EQ(kwo::datagen::random(&state), 0x61BB4102u);
  EXPECT_EQ(kwo::datagen::random(&state), 0x85C2B84Eu);
  state = 1;
  EXPECT_EQ(kwo::datagen::random(&state), 0x9678C37Bu);
  EXPECT_EQ(kwo::datagen::random(&state), 0x502F9057u);
}

TEST(GeneratorLiteralTable, HalfGivesHalvingWeights) {
  const auto runs = tableRuns(0.5);
  ASSERT_EQ(runs.size(), 13u);
  const int expected[] = {4097, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1};
  for (size_t i = 0; i < runs.size(); i++) {
    EXPECT_EQ(runs[i].first, '0' + i) << "run " << i;
    EXPECT_EQ(runs[i].second, expected[i]) << "run " << i;
  }
}

// 0.5/4.5 × 7281 lies just below 809; a product rounded to double first gives 809.0 and a
// weight of 810, which shifts every later boundary.
TEST(GeneratorLiteralTable, ExtendedPrecisionWeights) {
  const auto runs = tableRuns(0.5 / 4.5);
  ASSERT_EQ(runs.size(), 63u);
  const std::pair<uint8_t, int> start[] = {{'0', 911}, {'1', 809}, {'2', 720}, {'3', 640}, {'4', 568}};
  for (size_t i = 0; i < 5; i++) EXPECT_EQ(runs[i], start[i]) << "run " << i;
  int total = 0;
  for (const auto& run : runs) total += run.second;
  EXPECT_EQ(total, kwo::datagen::kLiteralTableSize);
}

// More runs than characters between '(' and '}': the character wraps to '(' after '}'.
TEST(GeneratorLiteralTable, CharacterWrapsInsidePrintableRange) {
  const auto runs = tableRuns(0.001);
  ASSERT_GT(runs.size(), 86u);  // '0'..'}' is 78 characters, '('..'}' is 86
  EXPECT_EQ(runs[77].first, '}');
  EXPECT_EQ(runs[78].first, '(');
  for (const auto& run : runs) {
    EXPECT_GE(run.first, '(');
    EXPECT_LE(run.first, '}');
  }
}

TEST(GeneratorLiteralTable, NonPositiveProbabilityGivesEveryByteValue) {
  for (double p : {0.0, -0.5}) {
    uint8_t table[kwo::datagen::kLiteralTableSize];
    kwo::datagen::fillLiteralTable(table, p);
    for (int i = 0; i < kwo::datagen::kLiteralTableSize; i++) ASSERT_EQ(table[i], i % 256) << "p " << p << " entry " << i;
  }
}

TEST(GeneratorFillBuffer, SyntheticBenchmarkInput) {
  const Bytes data = filled(10000000, 0.5, 0.0, 0);
  const uint8_t start[16] = {0x36, 0x34, 0x3E, 0x3F, 0x3B, 0x37, 0x35, 0x33,
                             0x34, 0x39, 0x36, 0x3B, 0x3C, 0x3A, 0x40, 0x35};
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 16), Bytes(start, start + 16));
  EXPECT_EQ(std::set<uint8_t>(data.begin(), data.end()).size(), 63u);
}

TEST(GeneratorFillBuffer, SameArgumentsSameBytesOtherSeedOtherBytes) {
  EXPECT_EQ(filled(100000, 0.3, 0.2, 7), filled(100000, 0.3, 0.2, 7));
  EXPECT_NE(filled(100000, 0.3, 0.2, 7), filled(100000, 0.3, 0.2, 8));
}

TEST(GeneratorBlock, SizeOneTakesOneEntryAndOneDraw) {
  uint8_t table[kwo::datagen::kLiteralTableSize];
  kwo::datagen::fillLiteralTable(table, 0.0);  // entry i holds i % 256, so the entry shows the draw
  for (uint32_t seed : {0u, 1u, 12345u}) {
    uint8_t buffer[2] = {0xAA, 0xAA};
    uint32_t state = seed;
    kwo::datagen::generateBlock(buffer, 1, 0, 0.5, table, &state);
    uint32_t expected = seed;
    EXPECT_EQ(buffer[0], table[kwo::datagen::random(&expected) & 8191]) << "seed " << seed;
    EXPECT_EQ(state, expected) << "seed " << seed;
    EXPECT_EQ(buffer[1], 0xAA) << "seed " << seed;
  }
}

// With match probability 0 every step writes literals. A state whose second draw picks the
// short class and whose third gives length 0 must make an empty step of exactly three draws:
// what follows is then exactly what the state three draws on produces.
TEST(GeneratorBlock, EmptyLiteralRunTakesThreeDraws) {
  uint8_t table[kwo::datagen::kLiteralTableSize];
  kwo::datagen::fillLiteralTable(table, 0.0);
  int found = 0;
  for (uint32_t seed = 0; found < 3 && seed < 100000; seed++) {
    uint32_t s = seed;
    kwo::datagen::random(&s);
    const uint32_t lengthClass = kwo::datagen::random(&s);
    const uint32_t length = kwo::datagen::random(&s);
    if ((lengthClass & 0x380) == 0 || (length & 15) != 0) continue;
    found++;
    uint8_t a[64] = {0x11}, b[64] = {0x11};
    uint32_t stateA = seed, stateB = advanced(seed, 3);
    kwo::datagen::generateBlock(a, sizeof a, 1, 0.0, table, &stateA);
    kwo::datagen::generateBlock(b, sizeof b, 1, 0.0, table, &stateB);
    EXPECT_EQ(Bytes(a, a + sizeof a), Bytes(b, b + sizeof b)) << "seed " << seed;
    EXPECT_EQ(stateA, stateB) << "seed " << seed;
  }
  EXPECT_EQ(found, 3);
}

// At position 1 no offset can reach further than 1: the match repeats the first byte.
TEST(GeneratorBlock, OffsetReducedToPosition) {
  uint8_t table[kwo::datagen::kLiteralTableSize];
  kwo::datagen::fillLiteralTable(table, 0.0);
  const double match = 0.99999;  // every selection below 32767 copies
  int found = 0;
  for (uint32_t seed = 0; found < 3 && seed < 1000; seed++) {
    uint32_t s = seed;
    const uint32_t selection = kwo::datagen::random(&s);
    kwo::datagen::random(&s);
    kwo::datagen::random(&s);
    const uint32_t offsetDraw = kwo::datagen::random(&s);
    if (((selection >> 3) & 32767) >= 32767 || ((offsetDraw >> 3) & 32767) + 1 < 500) continue;
    found++;
    uint8_t buffer[5] = {'X', 0, 0, 0, 0};
    uint32_t state = seed;
    kwo::datagen::generateBlock(buffer, sizeof buffer, 1, match, table, &state);
    EXPECT_EQ(std::string(buffer, buffer + 5), "XXXXX") << "seed " << seed;
  }
  EXPECT_EQ(found, 3);
}

// Match probability 1: zero runs of 64 KB to 8 MB - 1, each ending in one table byte (never
// zero with these tables), and a zero tail too short for the next run.
TEST(GeneratorBlock, MatchProbabilityOneMakesZeroRunsWithMarkers) {
  const size_t size = 40000000;
  const Bytes data = filled(size, 1.0, 0.0, 3);
  size_t runStart = 0, markers = 0;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) continue;
    const size_t run = i + 1 - runStart;
    EXPECT_GE(run, 65536u) << "marker at " << i;
    EXPECT_LE(run, 8388607u) << "marker at " << i;
    markers++;
    runStart = i + 1;
  }
  EXPECT_GE(markers, 4u);
  EXPECT_LT(size - runStart, 8388607u);
}

TEST(GeneratorStream, UpToOneHistoryLengthEqualsWholeBuffer) {
  for (uint64_t size : {uint64_t{1}, uint64_t{1000}, uint64_t{kwo::datagen::kStreamPrefix}}) {
    EXPECT_EQ(streamed(size, 0.5, 0.0, 0), filled(static_cast<size_t>(size), 0.5, 0.0, 0)) << "size " << size;
    EXPECT_EQ(streamed(size, 0.2, 0.3, 9), filled(static_cast<size_t>(size), 0.2, 0.3, 9)) << "size " << size;
  }
}

// Every chunk is generated the same way whatever the total size, so a shorter stream is a
// prefix of a longer one; and it always starts like the whole-buffer form.
TEST(GeneratorStream, ShorterStreamIsPrefixOfLonger) {
  const Bytes longer = streamed(1000000, 0.5, 0.0, 4);
  ASSERT_EQ(longer.size(), 1000000u);
  for (uint64_t size : {uint64_t{0}, uint64_t{kwo::datagen::kStreamChunk}, uint64_t{kwo::datagen::kStreamChunk + 1}, uint64_t{654321}}) {
    const Bytes shorter = streamed(size, 0.5, 0.0, 4);
    ASSERT_EQ(shorter.size(), size);
    EXPECT_EQ(shorter, Bytes(longer.begin(), longer.begin() + static_cast<ptrdiff_t>(size))) << "size " << size;
  }
  const Bytes whole = filled(kwo::datagen::kStreamPrefix, 0.5, 0.0, 4);
  EXPECT_EQ(Bytes(longer.begin(), longer.begin() + kwo::datagen::kStreamPrefix), whole);
}

TEST(GeneratorStream, MatchProbabilityOneStreamsZeroRuns) {
  const Bytes data = streamed(3 * kwo::datagen::kStreamChunk, 1.0, 0.0, 0);
  ASSERT_EQ(data.size(), 3u * kwo::datagen::kStreamChunk);
  // The first run is at least 64 KB of zeros.
  for (size_t i = 0; i < 65535; i++) ASSERT_EQ(data[i], 0) << "at " << i;
}

}  // namespace
