// Round trips through the real program: every option that changes the compressed bytes, on
// empty, tiny, one-block and multi-block inputs, through files and through pipes, and the frame
// each option must produce (the header is read back here, independently of the decoder).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

// What the first frame of a compressed file says about itself.
struct FrameLayout {
  // Stays false when the magic number is wrong or the bytes run out before the frame does; check
  // it before trusting the other fields, which may then be only partly filled.
  bool valid = false;
  // The descriptor's flags byte, unmasked; the k... constants further down name the bits the tests
  // look at.
  unsigned flags = 0;
  // Three bits: 4 is 65536 bytes and each step up is four times larger, so 5 is 262144, 6 is
  // 1048576 and 7 is 4194304.
  unsigned blockSizeCode = 0;
  // Meaningful only when bit 8 of `flags` is set; otherwise it keeps its zero, which does not mean
  // an empty input.
  std::uint64_t contentSize = 0;
  unsigned blocks = 0;        // data blocks before the end mark
  std::size_t frameBytes = 0; // the frame's full length
};

// Little-endian, starting from the highest byte so that each shift makes room for the next lower
// one. The caller must have checked that four bytes exist at `at`. The cast matters: a plain char
// above 0x7F could sign-extend and overwrite the upper bits.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Walks one frame from offset `at` by its own lengths, without decompressing or verifying a
// checksum. For the 15-byte empty frame: 7 header bytes, a zero word taking p to 11, then the
// 4-byte content checksum taking it to 15, so frameBytes is 15 and blocks is 0. A caller finds a
// following frame by adding frameBytes to `at`.
FrameLayout readFrame(const std::string& s, std::size_t at = 0) {
  FrameLayout f;
  // Seven bytes are the shortest header: magic number, flags, block size byte and header check
  // byte.
  if (s.size() < at + 7 || le32(s, at) != 0x184D2204U) return f;
  f.flags = static_cast<unsigned char>(s[at + 4]);
  f.blockSizeCode = (static_cast<unsigned char>(s[at + 5]) >> 4) & 7;
  std::size_t p = at + 6;
  // The optional fields have a fixed order, content size before dictionary id, and both come
  // before the header check byte; skipping one wrongly would make the block walk start on the
  // wrong byte.
  if (f.flags & 8) {
    for (int i = 7; i >= 0; --i) f.contentSize = f.contentSize << 8 | static_cast<unsigned char>(s[p + i]);
    p += 8;
  }
  if (f.flags & 1) p += 4;
  p += 1;  // header check byte
  for (;;) {
    // Running out of bytes before the end mark returns with `valid` still false, which also ends
    // the loop on a truncated frame.
    if (p + 4 > s.size()) return f;
    const std::uint32_t word = le32(s, p);
    p += 4;
    if (word == 0) break;
    // The top bit of the word marks a block stored uncompressed and is not part of its length, so
    // it is masked off. The length leaves out the block's own checksum, hence the extra 4.
    p += (word & 0x7FFFFFFFU) + ((f.flags & 16) ? 4 : 0);
    ++f.blocks;
  }
  if (f.flags & 4) p += 4;
  f.frameBytes = p - at;
  // A block length or final checksum reaching past the end shows up here, since p is advanced
  // without looking at the bytes it skips.
  f.valid = p <= s.size();
  return f;
}

// One row per option set. `name` becomes the suffix of the gtest name, so it must be unique and
// made of letters, digits or underscores.
struct OptionCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t blockBytes;  // input bytes per compression step with these options
  bool slow;               // high-compression levels: spare them the largest input
  bool dictionary = false; // compressed and decoded with -D (a file written by the test)
};

// The options for one run in `dir`, with the dictionary file written there when needed.
std::vector<std::string> withDictionary(const OptionCase& option, const TempDir& dir, std::vector<std::string> args) {
  // The file is written on the first call for a directory and reused afterwards, so the
  // compressing and decoding runs of one test get identical dictionary bytes. -D goes in front,
  // leaving the file names at the end of the arguments.
  if (!option.dictionary) return args;
  const std::string path = dir.file("dictionary");
  if (!fileExists(path)) {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return one.
    EXPECT_TRUE(writeFile(path, realData(300000).substr(200000)));
  }
  args.insert(args.begin(), {"-D", path});
  return args;
}

// Rows that leave out the last field get `dictionary = false`. `blockBytes` must match what the
// options really select: the one-block inputs are sized from it, and a wrong figure would move
// them off the step boundary without failing.
const std::vector<OptionCase>& optionCases() {
  static const std::vector<OptionCase> cases = {
      {"default", {}, 4194304, false},
      {"level1", {"-1"}, 4194304, false},
      {"level3", {"-3"}, 4194304, true},
      {"level9", {"-9"}, 4194304, true},
      {"level12", {"-12"}, 4194304, true},
      {"fast5", {"--fast=5"}, 4194304, false},
      {"B4", {"-B4"}, 65536, false},
      {"B5", {"-B5"}, 262144, false},
      {"B6", {"-B6"}, 1048576, false},
      {"B7", {"-B7"}, 4194304, false},
      {"B32", {"-B32"}, 32, false},
      {"linked", {"-BD"}, 4194304, false},
      {"linkedB4level9", {"-BD", "-B4", "-9"}, 65536, true},
      {"blockChecksums", {"-BX"}, 4194304, false},
      {"noFrameCrc", {"--no-frame-crc"}, 4194304, false},
      {"contentSize", {"--content-size"}, 4194304, false},
      {"favorDecSpeed", {"-12", "--favor-decSpeed"}, 4194304, true},
      {"legacy", {"-l"}, 8388608, false},
      {"legacyLevel9", {"-l", "-9"}, 8388608, true},
      {"dictionary", {}, 4194304, false, true},
      {"dictionaryLinkedB4", {"-BD", "-B4"}, 65536, false, true},
      {"dictionaryLevel9", {"-9"}, 4194304, true, true},
  };
  return cases;
}

struct InputCase {
  const char* name;
  std::size_t size;  // 0 with `oneBlock`: the option's step size
  bool oneBlock;
  bool large;
};

// The sizes sit on either side of the boundaries: nothing, one byte, exactly one step, one byte
// more, and 9000000 bytes, which is more than two 4194304-byte steps and more than one legacy step
// of 8388608.
const InputCase kInputs[] = {
    {"empty", 0, false, false},     {"oneByte", 1, false, false},   {"tiny", 100, false, false},
    {"oneBlock", 0, true, false},   {"oneBlockPlus1", 1, true, false}, {"multiBlock", 9000000, false, true},
};

// With -B4, oneBlock gives 0 + 65536 bytes and oneBlockPlus1 gives 65537, the smallest input
// needing a second step. The generator depends on the final size, so the same input case can use
// realData() for -B4 and mixedData() for -B5, whose step of 262144 is over the 200000 limit.
std::string inputFor(const InputCase& input, const OptionCase& option) {
  std::size_t size = input.size;
  if (input.oneBlock) size += option.blockBytes;
  if (input.oneBlock && option.blockBytes == 32) size = 32 + input.size;
  return size < 200000 ? realData(size) : mixedData(size);
}

// Holds no state; the tests make their own TempDir, so the option sets cannot see one another's
// files.
class OptionRoundTrip : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionRoundTrip, FileToFileRestoresEveryInput) {
  const OptionCase& option = GetParam();
  for (const InputCase& input : kInputs) {
    // Slow options still cross a step boundary through oneBlockPlus1.
    if (input.large && option.slow) continue;
    SCOPED_TRACE(input.name);
    TempDir dir;
    const std::string data = inputFor(input, option);
    ASSERT_TRUE(writeFile(dir.file("in"), data));
    std::vector<std::string> args = withDictionary(option, dir, option.options);
    args.insert(args.end(), {"-f", dir.file("in"), dir.file("in.kwo")});
    ProcessResult r = kwo(args);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The compression options are deliberately not repeated: the decoder has to learn block size,
    // linking and checksums, and even the legacy format, from the file. The dictionary is the
    // exception, as its contents are not in the frame.
    r = kwo(withDictionary(option, dir, {"-d", "-f", dir.file("in.kwo"), dir.file("out")}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data, as EXPECT_EQ
    // would.
    EXPECT_TRUE(readFile(dir.file("out")) == data) << "decoded bytes differ";
  }
}

TEST_P(OptionRoundTrip, PipeToPipeRestoresInput) {
  const OptionCase& option = GetParam();
  TempDir dir;
  // 5000000 bytes is more than one 4194304-byte step, so the default block size also yields two
  // blocks here; slow options get less to keep the run short.
  const std::string data = mixedData(option.slow ? 700000 : 5000000, 3);
  const std::string compressed = compressPiped(data, withDictionary(option, dir, option.options));
  EXPECT_LT(compressed.size(), data.size());
  EXPECT_TRUE(decompressPiped(compressed, withDictionary(option, dir, {})) == data) << "decoded bytes differ";
}

// The suite prefix, test name and row name together form the full name, for example
// Options/OptionRoundTrip.PipeToPipeRestoresInput/B4, which can be used as a filter.
INSTANTIATE_TEST_SUITE_P(Options, OptionRoundTrip, ::testing::ValuesIn(optionCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// The frame header says what the options asked for.
struct LayoutCase {
  const char* name;
  std::vector<std::string> options;
  std::size_t inputSize;
  // All bits of flagsSet must be on and all bits of flagsClear off; a bit in neither mask is not
  // checked, so a row states only what it is about.
  unsigned flagsSet, flagsClear;
  unsigned blockSizeCode;
  unsigned blocks;  // 0: not checked
};

class FrameLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FrameLayoutTest, HeaderAndBlocksFollowTheOptions) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const std::string data = mixedData(c.inputSize, 11);
  ASSERT_TRUE(writeFile(dir.file("in"), data));
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"-f", dir.file("in"), dir.file("in.kwo")});
  const ProcessResult r = kwo(args);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string compressed = readFile(dir.file("in.kwo"));
  const FrameLayout f = readFrame(compressed);
  ASSERT_TRUE(f.valid);
  // The walk must end exactly at the end of the file; a second frame or stray bytes would make the
  // file longer than frameBytes.
  EXPECT_EQ(f.frameBytes, compressed.size()) << "one frame and nothing else";
  EXPECT_EQ(f.flags & c.flagsSet, c.flagsSet);
  EXPECT_EQ(f.flags & c.flagsClear, 0u);
  EXPECT_EQ(f.blockSizeCode, c.blockSizeCode);
  if (c.blocks != 0) {
    EXPECT_EQ(f.blocks, c.blocks);
  }
  if (f.flags & 8) {
    EXPECT_EQ(f.contentSize, data.size());
  }
}

// Bits of FrameLayout::flags. The empty frame's 0x64 is 64 + 32 + 4, so it has kIndependent and
// kContentChecksum, and neither of the other two.
constexpr unsigned kIndependent = 32, kBlockChecksum = 16, kContentSize = 8, kContentChecksum = 4;

// Block counts are the input divided by the step, rounded up: 600000 / 262144 gives 3, 200000 /
// 65536 gives 4. B32 reads 100 bytes as 32 + 32 + 32 + 4, hence 4 blocks, while its header carries
// code 4, the smallest used here, because 32 bytes has no code of its own.
INSTANTIATE_TEST_SUITE_P(
    Options, FrameLayoutTest,
    ::testing::Values(
        // A source shorter than one step is one call: the block size is fitted down to it.
        LayoutCase{"smallFileFitsBlockSize", {}, 100, kIndependent | kContentChecksum, kContentSize, 4, 1},
        // Exactly one step takes the streaming path and keeps the asked-for block size.
        LayoutCase{"exactStepStreams", {}, 4194304, kIndependent | kContentChecksum, 0, 7, 1},
        LayoutCase{"twoSteps", {}, 4194305, kIndependent, 0, 7, 2},
        LayoutCase{"B32ReadsInSteps", {"-B32"}, 100, kIndependent, 0, 4, 4},
        LayoutCase{"B5", {"-B5"}, 600000, kIndependent, 0, 5, 3},
        LayoutCase{"B6", {"-B6"}, 2100000, kIndependent, 0, 6, 3},
        LayoutCase{"linkedBlocks", {"-BD", "-B4"}, 200000, 0, kIndependent, 4, 4},
        LayoutCase{"blockChecksums", {"-BX", "-B4"}, 100000, kBlockChecksum, 0, 4, 2},
        LayoutCase{"noContentChecksum", {"--no-frame-crc"}, 5000, 0, kContentChecksum, 4, 1},
        LayoutCase{"contentSizeWhole", {"--content-size"}, 5000, kContentSize, 0, 4, 1},
        LayoutCase{"contentSizeStreamed", {"--content-size", "-B4"}, 150000, kContentSize, 0, 4, 3}),
    [](const auto& c) { return std::string(c.param.name); });

// The header is written before the end of a pipe is known, so the size cannot be in it. The run
// must still succeed, with a warning and the flag clear rather than a made-up size.
TEST(ContentSize, StandardInputCannotStoreItAndWarnsAtVerbose) {
  const ProcessResult r = kwo({"-c", "-v", "--content-size"}, realData(5000));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Warning : cannot determine input content size \n"), std::string::npos) << r.err;
  const FrameLayout f = readFrame(r.out);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.flags & kContentSize, 0u);
}

TEST(EmptyInput, IsAFrameWithoutBlocks) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("empty"), ""));
  const ProcessResult r = kwo({"-f", dir.file("empty"), dir.file("empty.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Written as a list of characters because a string literal would be cut at the first zero byte.
  // The casts are needed for values above 0x7F, which do not fit a signed char and are an error in
  // a braced list.
  const std::string expected = {0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, static_cast<char>(0xA7), 0, 0, 0, 0,
                                0x05, 0x5D, static_cast<char>(0xCC), 0x02};
  EXPECT_EQ(readFile(dir.file("empty.kwo")), expected);
  // The percentage for an empty input is worked out as if it had one byte, 15 / 1 * 100, so there
  // is no division by zero.
  EXPECT_NE(r.err.find("Compressed 0 bytes into 15 bytes ==> 1500.00%\n"), std::string::npos) << r.err;
}

TEST(Summary, CompressionReportsBothTotals) {
  TempDir dir;
  const std::string data = realData(300000);
  ASSERT_TRUE(writeFile(dir.file("in"), data));
  const ProcessResult r = kwo({"-f", dir.file("in"), dir.file("in.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::size_t size = readFile(dir.file("in.kwo")).size();
  char line[128];
  // The compressed size is taken from the file itself, so the test checks that the message agrees
  // with the output without fixing a particular ratio.
  std::snprintf(line, sizeof line, "Compressed 300000 bytes into %zu bytes ==> %.2f%%\n", size,
                static_cast<double>(size) / 300000.0 * 100.0);
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

// Only the constant parts of the messages are matched, as the times differ from run to run. The
// wording differs too: "Completed in" when compressing, "Done in" when decoding.
TEST(Timing, VerbosityFourReportsTheWholeOperation) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), realData(10000)));
  ProcessResult r = kwo({"-vv", "-f", dir.file("in"), dir.file("in.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Completed in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(cpu load : "), std::string::npos) << r.err;
  r = kwo({"-vv", "-d", "-f", dir.file("in.kwo"), dir.file("out")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Done in "), std::string::npos) << r.err;
}

TEST(Dictionary, FramesNeedTheSameDictionaryToDecode) {
  TempDir dir;
  // Incompressible on its own, so only the dictionary can shrink the data: pieces of the
  // dictionary's last 64 KB.
  const std::string dictionary = generated(DataKind::Random, 100000, 77);
  std::string data;
  // The last piece starts at 40000 + 39 * 1400 = 94600 and ends at 95500, inside the dictionary;
  // the first starts after 34464, where its last 64 KB begin. Pieces are 1400 apart but 900 long,
  // so none overlap and the data does not repeat itself, which would let it shrink without the
  // dictionary.
  for (int i = 0; i < 40; ++i) data += dictionary.substr(40000 + static_cast<std::size_t>(i) * 1400, 900) + "#";
  ASSERT_TRUE(writeFile(dir.file("dict"), dictionary));
  ASSERT_TRUE(writeFile(dir.file("in"), data));
  // The first element is spelled out in full because the list's element type is deduced from it;
  // the bare braces after it have no type of their own.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-BD", "-B4"}, {"-9"}, {"-BD", "-9", "-B4"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-D", dir.file("dict"), "-f", dir.file("in"), dir.file("with.kwo")});
    ASSERT_EQ(kwo(args).exitStatus, 0);
    args = options;
    args.insert(args.end(), {"-f", dir.file("in"), dir.file("without.kwo")});
    ASSERT_EQ(kwo(args).exitStatus, 0);
    EXPECT_LT(readFile(dir.file("with.kwo")).size(), readFile(dir.file("without.kwo")).size() / 2);
    // The name attached to -D is the same dictionary.
    args = options;
    args.insert(args.end(), {"-D" + dir.file("dict"), "-f", dir.file("in"), dir.file("attached.kwo")});
    ASSERT_EQ(kwo(args).exitStatus, 0);
    EXPECT_TRUE(readFile(dir.file("attached.kwo")) == readFile(dir.file("with.kwo")));

    ProcessResult r = kwo({"-d", "-D", dir.file("dict"), "-f", dir.file("with.kwo"), dir.file("out")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("out")) == data);
    // Emptied so that the comparison after the next run cannot pass on the bytes left by the
    // previous one.
    ASSERT_TRUE(writeFile(dir.file("out"), ""));
    // Here D ends a group of short options and takes the rest of the argument as its file name.
    r = kwo({"-d", "-fD" + dir.file("dict"), dir.file("with.kwo"), dir.file("out")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("out")) == data);
    // Without any dictionary the frame must fail with an error, not decode to wrong bytes.
    r = kwo({"-d", "-f", dir.file("with.kwo"), dir.file("out")});
    EXPECT_TRUE(isFatal(r, 66, "Decompression error : "));
  }
}

TEST(SeveralFiles, EachSourceGetsItsOwnFrame) {
  TempDir dir;
  // `c` stays empty, so a list of sources that includes an empty file is covered as well.
  const std::string a = realData(70000), b = mixedData(5000000, 5), c;
  ASSERT_TRUE(writeFile(dir.file("a"), a));
  ASSERT_TRUE(writeFile(dir.file("b"), b));
  ASSERT_TRUE(writeFile(dir.file("c"), c));
  ProcessResult r = kwo({"-m", dir.file("a"), dir.file("b"), dir.file("c")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(fileExists(dir.file(std::string(name) + ".kwo"))) << name;
  // The original a, b and c are still there under the names the decoder writes to, hence -f.
  r = kwo({"-d", "-m", "-f", dir.file("a.kwo"), dir.file("b.kwo"), dir.file("c.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(readFile(dir.file("a")) == a);
  EXPECT_TRUE(readFile(dir.file("b")) == b);
  EXPECT_TRUE(readFile(dir.file("c")) == c);
}

TEST(SeveralFiles, ToStandardOutputFramesFollowOneAnother) {
  TempDir dir;
  const std::string a = realData(1000), b = mixedData(4500000, 9);
  ASSERT_TRUE(writeFile(dir.file("a"), a));
  ASSERT_TRUE(writeFile(dir.file("b"), b));
  ProcessResult r = kwo({"-m", "-c", dir.file("a"), dir.file("b")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const FrameLayout first = readFrame(r.out);
  ASSERT_TRUE(first.valid);
  // The second frame must start on the byte right after the first, with no padding between them.
  EXPECT_TRUE(readFrame(r.out, first.frameBytes).valid);
  EXPECT_FALSE(fileExists(dir.file("a.kwo")));
  EXPECT_TRUE(decompressPiped(r.out) == a + b);

  // And decoding several sources to standard output concatenates them in order.
  ASSERT_TRUE(writeFile(dir.file("ab.kwo"), r.out));
  ASSERT_EQ(kwo({"-f", dir.file("a"), dir.file("a.kwo")}).exitStatus, 0);
  // ab.kwo already holds two frames, so the three sources decode to a, then a + b, then a.
  r = kwo({"-d", "-m", "-c", dir.file("a.kwo"), dir.file("ab.kwo"), dir.file("a.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out == a + a + b + a);
}

// One file sits directly in the tree and one a level down, so the walk has to descend; the outputs
// must appear beside their sources rather than in the directory named on the command line.
TEST(SeveralFiles, RecursiveWalkCompressesEveryFile) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("tree").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("tree/sub").c_str(), 0755), 0);
  const std::string x = realData(3000), y = mixedData(100000, 2);
  ASSERT_TRUE(writeFile(dir.file("tree/x"), x));
  ASSERT_TRUE(writeFile(dir.file("tree/sub/y"), y));
  ProcessResult r = kwo({"-r", "-m", dir.file("tree")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_TRUE(fileExists(dir.file("tree/x.kwo")));
  ASSERT_TRUE(fileExists(dir.file("tree/sub/y.kwo")));
  EXPECT_TRUE(decompressPiped(readFile(dir.file("tree/sub/y.kwo"))) == y);
  EXPECT_TRUE(decompressPiped(readFile(dir.file("tree/x.kwo"))) == x);
}

}  // namespace
}  // namespace kwo::test::io
