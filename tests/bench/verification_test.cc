// verification_test.cc - the benchmark notices damaged output, and fails cleanly without a clock.
//
// The benchmark trusts nothing it measures: after every decoding cycle the decoded bytes are
// hashed and compared with the input. These tests run the benchmark in-process with a codec
// that damages its output on purpose (one wrong byte in one block, or a block the decoder must
// reject) and check that the damage is reported with its exact position. The blocks are real
// compressed blocks of slightly different data, so the decoder succeeds and only the
// comparison can tell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/bench.h"
#include "common/report.h"
#include "bench/codec_hooks.h"
#include "bench/timer.h"
#include "bench/generator.h"
#include "kwo/kwo.h"
#include "support/process_runner.h"

namespace {

// Which block call (counted modulo the number of blocks, i.e. which slot) gets its byte at
// `offset` flipped before compression.
struct Damage {
  unsigned blocks = 1;
  unsigned slot = 0;
  int offset = 0;
  unsigned calls = 0;
};
Damage g_damage;

int damagingBlock(kwo::bench::CodecHooks*, const char* src, char* dst, int size, int room) {
  const unsigned slot = g_damage.calls++ % g_damage.blocks;
  std::vector<char> copy(src, src + size);
  if (slot == g_damage.slot) copy[static_cast<size_t>(g_damage.offset)] ^= 0x01;
  return KWO_encodeFast(copy.data(), dst, size, room, 1);
}

// A block that claims 15 or more literals and then ends: malformed for any decoder.
int truncatedBlock(kwo::bench::CodecHooks*, const char*, char* dst, int, int) {
  dst[0] = static_cast<char>(0xF0);
  return 1;
}

void noHooks(kwo::bench::CodecHooks*) {}
bool noStreams(kwo::bench::CodecHooks*) { return true; }

class BenchVerification : public ::testing::Test {
 protected:
  void SetUp() override {
    kwo::report::setLevel(2);
    kwo::bench::setMinSeconds(0);
    kwo::bench::setBlockBytes(0);
    kwo::bench::setSeparateFiles(0);
    path_ = dir_.file("input.bin");
    std::string data(400000, '\0');
    kwo::datagen::fillBuffer(data.data(), data.size(), 0.3, 0.0, 5);
    ASSERT_TRUE(kwo::test::writeFile(path_, data));
  }
  void TearDown() override {
    kwo::bench::overrideCodecHooks(nullptr);
    kwo::bench::setBlockBytes(0);
    kwo::report::setLevel(2);
  }

  // Runs level 1 over the input with the given block operation; returns standard error.
  std::string runWith(int (*block)(kwo::bench::CodecHooks*, const char*, char*, int, int)) {
    kwo::bench::CodecHooks hooks{};
    hooks.init = noStreams;
    hooks.reset = noHooks;
    hooks.block = block;
    hooks.cleanup = noHooks;
    kwo::bench::overrideCodecHooks(&hooks);
    const char* names[] = {path_.c_str()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(kwo::bench::run(names, 1, 1, 1, nullptr), 0);
    return testing::internal::GetCapturedStderr();
  }

  kwo::test::TempDir dir_;
  std::string path_;
};

TEST_F(BenchVerification, OneWrongByteIsReportedWithItsBlock) {
  struct Case {
    size_t blockBytes;
    unsigned blocks, slot;
    int offset;
    const char* report;
  };
  const Case cases[] = {
      // one block: the position inside it is also the position in the input
      {0, 1, 0, 300000, "Decoding error at pos 300000 (block 0, sub 2, pos 300000) \n"},
      // 64 KB blocks: the third block starts at 131072
      {65536, 7, 2, 18928, "Decoding error at pos 150000 (block 2, sub 0, pos 18928) \n"},
  };
  for (const Case& c : cases) {
    kwo::bench::setBlockBytes(c.blockBytes);
    g_damage = Damage{c.blocks, c.slot, c.offset, 0};
    const std::string err = runWith(damagingBlock);
    EXPECT_NE(err.find("\n!!! WARNING !!! "), std::string::npos) << err;
    EXPECT_NE(err.find(" : Invalid Checksum : "), std::string::npos) << err;
    EXPECT_NE(err.find(c.report), std::string::npos) << err;
    EXPECT_EQ(err.find("no difference detected"), std::string::npos) << err;
    // The level still ends with its closing line.
    EXPECT_NE(err.find(" 1#\n"), std::string::npos) << err;
  }
}

TEST_F(BenchVerification, UndecodableBlockIsReportedAndTheLevelEnds) {
  const std::string err = runWith(truncatedBlock);
  EXPECT_NE(err.find("KWO_decompress_safe_usingDict() failed on block 0 \n"), std::string::npos) << err;
  EXPECT_NE(err.find("Invalid Checksum"), std::string::npos) << err;
  EXPECT_NE(err.find("Decoding error at pos 0 (block 0, sub 0, pos 0) \n"), std::string::npos) << err;
}

TEST_F(BenchVerification, IntactCodecGivesNoWarning) {
  const std::string err = runWith(
      [](kwo::bench::CodecHooks*, const char* src, char* dst, int size, int room) { return KWO_encodeFast(src, dst, size, room, 1); });
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
  EXPECT_NE(err.find(" 1#\n"), std::string::npos) << err;
}

TEST(BenchClock, UnreadableFrequencyIsFatal) {
  kwo::report::setLevel(1);
  kwo::bench::setMinSeconds(0);
  kwo::bench::overrideCounterFrequency([]() -> uint64_t { return 0; });
  const char* none[] = {nullptr};
  testing::internal::CaptureStderr();
  const int status = kwo::bench::run(none, 0, 1, 1, nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  kwo::bench::overrideCounterFrequency(nullptr);
  kwo::report::setLevel(2);
  EXPECT_EQ(status, 35);
  EXPECT_NE(err.find("ERROR: QueryPerformanceFrequency() failure\nError 35 : "), std::string::npos) << err;
}

}  // namespace
