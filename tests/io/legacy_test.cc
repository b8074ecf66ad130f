// legacy_test.cc - the legacy container as the program writes it (-l): exact bytes at the block
// boundaries, blocks that decode back with the block decoder, the compressor chosen by level,
// several inputs, and the fatal errors of the writer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/kwo_run.h"
#include "io/io_test_helpers.h"

namespace kwo::test {
namespace {

constexpr size_t kBlock = 8388608;

// Splits a legacy stream into its blocks, checking the framing on the way.
std::vector<std::string> legacyBlocks(const std::string& stream) {
  std::vector<std::string> blocks;
  EXPECT_GE(stream.size(), 4u);
  EXPECT_EQ(stream.substr(0, 4), std::string("\x02\x21\x4C\x18", 4));
  size_t at = 4;
  while (at < stream.size()) {
    EXPECT_LE(at + 4, stream.size());
    const uint32_t size = readLittleEndian32(stream, at);
    EXPECT_GT(size, 0u);
    EXPECT_LE(size, static_cast<uint32_t>(KWO_maxCompressedSize(kBlock)));
    EXPECT_LE(at + 4 + size, stream.size());
    blocks.push_back(stream.substr(at + 4, size));
    at += 4 + size;
  }
  return blocks;
}

std::string decodeBlock(const std::string& block) {
  std::string out(kBlock, '\0');
  const int n = KWO_decodeSafe(block.data(), out.data(), static_cast<int>(block.size()),
                               static_cast<int>(out.size()));
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

TEST(Legacy, EmptyInputIsTheMagicAlone) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("empty"), ""));
  ProcessResult r = kwoRun({"-l", "empty", "empty.kwo"}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(readFile(dir.file("empty.kwo")), std::string("\x02\x21\x4C\x18", 4));
  EXPECT_EQ(r.err, "\r" + std::string(79, ' ') + "\rCompressed 0 bytes into 4 bytes ==> 400.00%\n");
  // From standard input to standard output: the same 4 bytes, and no summary at the level
  // output to standard output runs at.
  ProcessResult piped = kwoRun({"-l"}, "");
  EXPECT_EQ(piped.exitStatus, 0);
  EXPECT_EQ(piped.out, std::string("\x02\x21\x4C\x18", 4));
  EXPECT_EQ(piped.err, "");
}

TEST(Legacy, BlockBoundaries) {
  TempDir dir;
  const std::string data = toString(makeData(DataKind::Repetitive, kBlock + 1, 5));
  struct Row {
    size_t size;
    std::vector<size_t> blockInputs;
  };
  const Row rows[] = {{1, {1}}, {kBlock, {kBlock}}, {kBlock + 1, {kBlock, 1}}};
  for (const Row& row : rows) {
    const std::string input = data.substr(0, row.size);
    ASSERT_TRUE(writeFile(dir.file("in"), input));
    ProcessResult r = kwoRun({"-l", "-f", "in", "in.kwo"}, "", dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string stream = readFile(dir.file("in.kwo"));
    EXPECT_EQ(stream, expectedLegacy(input, 1)) << row.size;
    const std::vector<std::string> blocks = legacyBlocks(stream);
    ASSERT_EQ(blocks.size(), row.blockInputs.size()) << row.size;
    std::string decoded;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const std::string part = decodeBlock(blocks[i]);
      EXPECT_EQ(part.size(), row.blockInputs[i]) << row.size << " block " << i;
      decoded += part;
    }
    EXPECT_EQ(decoded, input) << row.size;
    const std::string summary = "Compressed " + std::to_string(row.size) + " bytes into " +
                                std::to_string(stream.size()) + " bytes ==> ";
    EXPECT_TRUE(contains(r.err, summary)) << r.err;
  }
}

TEST(Legacy, HighCompressionLevelsUseTheirCompressor) {
  TempDir dir;
  const std::string input = toString(makeData(DataKind::Text, 3000000, 9));
  ASSERT_TRUE(writeFile(dir.file("in"), input));
  for (const char* level : {"-9", "-12", "-3"}) {
    ProcessResult r = kwoRun({"-l", level, "-f", "in", "in.kwo"}, "", dir.path());
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string stream = readFile(dir.file("in.kwo"));
    EXPECT_EQ(stream, expectedLegacy(input, std::atoi(level + 1))) << level;
    std::string decoded;
    for (const auto& block : legacyBlocks(stream)) decoded += decodeBlock(block);
    EXPECT_EQ(decoded, input) << level;
  }
  // Every level below 3 is the fast compressor at its default acceleration.
  const std::string fast = expectedLegacy(input, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-0"}, {"-2"}, {"--fast=5"}, {"--fast"}}) {
    std::vector<std::string> full = {"-l", "-f"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"in", "in.kwo"});
    ASSERT_EQ(kwoRun(full, "", dir.path()).exitStatus, 0);
    EXPECT_EQ(readFile(dir.file("in.kwo")), fast) << args[0];
  }
}

TEST(Legacy, SeveralInputs) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "first input, first input\n"));
  ASSERT_TRUE(writeFile(dir.file("b"), "second\n"));
  ProcessResult files = kwoRun({"-l", "-m", "a", "b"}, "", dir.path());
  EXPECT_EQ(files.exitStatus, 0) << files.err;
  EXPECT_EQ(readFile(dir.file("a.kwo")), expectedLegacy("first input, first input\n", 1));
  EXPECT_EQ(readFile(dir.file("b.kwo")), expectedLegacy("second\n", 1));

  ProcessResult joined = kwoRun({"-l", "-m", "-c", "a", "b"}, "", dir.path());
  EXPECT_EQ(joined.exitStatus, 0);
  EXPECT_EQ(joined.out, expectedLegacy("first input, first input\n", 1) + expectedLegacy("second\n", 1));
  // Several legacy streams in one file decode as one output.
  ASSERT_TRUE(writeFile(dir.file("joined.kwo"), joined.out));
  ProcessResult decoded = kwoRun({"-d", "-c", "joined.kwo"}, "", dir.path());
  EXPECT_EQ(decoded.out, "first input, first input\nsecond\n");

  // A source that cannot be opened ends the run with fatal error 20 after the ones before it.
  ProcessResult missing = kwoRun({"-l", "-m", "-f", "a", "missing", "b"}, "", dir.path());
  EXPECT_EQ(missing.exitStatus, 20);
  EXPECT_EQ(missing.err, "missing: No such file or directory \nError 20 : missing : open file error  \n");
}

TEST(Legacy, LegacyOnlyAffectsCompression) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "payload payload payload\n"));
  ASSERT_EQ(kwoRun({"-f", "a", "a.kwo"}, "", dir.path()).exitStatus, 0);
  ProcessResult r = kwoRun({"-l", "-d", "-c", "a.kwo"}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "payload payload payload\n");
  ProcessResult t = kwoRun({"-l", "-t", "a.kwo"}, "", dir.path());
  EXPECT_EQ(t.exitStatus, 0) << t.err;
}

#if defined(__SANITIZE_ADDRESS__)
#define KWO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KWO_TEST_ASAN 1
#endif
#endif

TEST(Legacy, CompressorWithoutMemoryIsFatalAndLeavesNoOutput) {
#ifdef KWO_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer cannot run under an address-space limit";
#endif
  if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit to limit the address space";
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), toString(makeData(DataKind::Text, 100000, 4))));
  // The high-compression state is the last allocation of the run. Find the smallest address
  // space the run needs; just below it everything but that state fits.
  auto runWithin = [&](long long bytes) {
    ProcessOptions options = kwoOptions(
        {"--as=" + std::to_string(bytes), KWO_BINARY, "-l", "-9", "-f", "in", "out"}, dir.path());
    options.program = "/usr/bin/prlimit";
    return runProcess(options);
  };
  const long long step = 16384;
  long long failing = 4 << 20, passing = 1024LL << 20;
  ASSERT_NE(runWithin(failing).exitStatus, 0);
  ASSERT_EQ(runWithin(passing).exitStatus, 0);
  while (passing - failing > step) {
    const long long middle = (failing + passing) / 2 / step * step;
    (runWithin(middle).exitStatus == 0 ? passing : failing) = middle;
  }
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "over an existing file" : "a new file");
    (void)::unlink(dir.file("out").c_str()); /* the last probe may have left one */
    if (existing) {
      ASSERT_TRUE(writeFile(dir.file("out"), "the old output"));
    }
    ProcessResult r = runWithin(failing);
    EXPECT_EQ(r.exitStatus, 23) << r.err;
    EXPECT_EQ(r.err,
              "Error 23 : Compression error : the high-compression compressor could not get its "
              "working memory (level 9); out is incomplete \n");
    // Nothing is left that could be taken for a finished stream; an old file stays as it was.
    EXPECT_EQ(fileExists(dir.file("out")), existing);
    if (existing) {
      EXPECT_EQ(readFile(dir.file("out")), "the old output");
    }
    EXPECT_EQ(io::partialsIn(dir.path()).size(), 0u);
  }
}

}  // namespace
}  // namespace kwo::test
