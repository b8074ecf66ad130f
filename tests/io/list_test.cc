// --list: the summary table on standard output, the per-frame table at -v, and where listing
// stops.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"
#include "kwo/vrn.h"

namespace kwo::test::io {
namespace {

// Builds compressed files with the real program, runs --list on them and compares the printed text
// with rows rebuilt here from the sizes on disk. Listed supplies the shared inputs: single streams
// come first, and the multi-stream files are then joined from their bytes. The summary table is
// expected on standard output and the -v table on the error stream. The last tests cover input the
// lister cannot read, where it either reports the file and goes on or stops with a fatal error.
const char kHeader[] = "    Frames           Type Block  Compressed  Uncompressed     Ratio   Filename\n";

// Pads the first five columns to the header's widths. The last argument is appended as it is, so
// it must bring its own padding for the ratio, the file name and the newline.
std::string summaryLine(unsigned long long frames, const char* type, const char* block, const char* compressed,
                        const char* uncompressed, const std::string& ratioAndName) {
  char line[256];
  std::snprintf(line, sizeof line, "%10llu %14s %5s %11s %13s ", frames, type, block, compressed, uncompressed);
  return line + ratioAndName;
}

// Compressed files to list, made in the test's own directory.
// Incompressible data, so that every size below follows from the formats alone: a frame holds
// each block stored (its bytes and a 4-byte size word), a legacy block the bytes as one literal
// run (a token and (5000 - 15) / 255 + 1 = 20 length bytes).
struct Listed {
  TempDir dir;
  std::string data = generated(DataKind::Random, 10000000, 13);
  std::string small = generated(DataKind::Random, 5000, 14);
  Listed() {
    EXPECT_TRUE(writeFile(dir.file("big"), data));
    EXPECT_TRUE(writeFile(dir.file("small"), small));
    EXPECT_EQ(kwo({"-f", dir.file("big"), dir.file("big.kwo")}).exitStatus, 0);
    EXPECT_EQ(kwo({"-f", "--content-size", dir.file("small"), dir.file("sized.kwo")}).exitStatus, 0);
    EXPECT_EQ(kwo({"-f", "-l", dir.file("small"), dir.file("legacy.kwo")}).exitStatus, 0);
    EXPECT_TRUE(writeFile(dir.file("mixed.kwo"),
                          readFile(dir.file("sized.kwo")) + skippableFrame("abc") + readFile(dir.file("legacy.kwo"))));
    EXPECT_TRUE(writeFile(dir.file("twice.kwo"), readFile(dir.file("sized.kwo")) + readFile(dir.file("sized.kwo"))));
    EXPECT_TRUE(writeFile(dir.file("legacyFirst.kwo"), readFile(dir.file("legacy.kwo")) + readFile(dir.file("sized.kwo"))));
  }
};

std::size_t sizeOf(const std::string& path) { return readFile(path).size(); }

TEST(List, SummaryLinesOnStandardOutput) {
  const Listed l;
  const std::string big = l.dir.file("big.kwo"), sized = l.dir.file("sized.kwo"), mixed = l.dir.file("mixed.kwo"),
                    twice = l.dir.file("twice.kwo"), legacyFirst = l.dir.file("legacyFirst.kwo");
  // big.kwo: 7 + 3 x 4 + 10000000 + 4 + 4 bytes; sized.kwo: 15 + 4 + 5000 + 4 + 4 = 5027;
  // legacy.kwo: 4 + 4 + 1 + 20 + 5000 = 5029; the skippable frame 11.
  ASSERT_EQ(sizeOf(big), 10000027u);
  ASSERT_EQ(sizeOf(sized), 5027u);
  ASSERT_EQ(sizeOf(l.dir.file("legacy.kwo")), 5029u);
  const ProcessResult r = kwo({"--list", "-m", big, sized, mixed, twice, legacyFirst});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string expected =
      std::string(kHeader) +
      // A file of 10 MB without a stored size: one frame of 4 MB independent blocks, no ratio.
      summaryLine(1, "KWOFrame", "B7I", "9.54M", "-", "        -   big.kwo\n") +
      summaryLine(1, "KWOFrame", "B4I", "4.91K", "4.88K", "   100.54%  sized.kwo \n") +
      summaryLine(3, "-", "-", "9.83K", "-", "        -   mixed.kwo\n") +
      summaryLine(2, "KWOFrame", "B4I", "9.82K", "9.77K", "   100.54%  twice.kwo \n") +
      // A legacy stream ends where a frame begins, and the two kinds make the type "-".
      summaryLine(2, "-", "-", "9.82K", "-", "        -   legacyFirst.kwo\n");
  EXPECT_EQ(r.out, expected);
}

// A frame with one stored block of `stored` bytes under a header that states `contentSize`
// (the listing reads headers and size words only, so the size stated is the size shown).
std::string frameStating(std::uint64_t contentSize, std::size_t stored) {
  std::string f = {0x04, 0x22, 0x4D, 0x18, 0x68, 0x70};  // independent 4 MB blocks, content size
  for (int i = 0; i < 8; ++i) f += static_cast<char>(contentSize >> (8 * i));
  f += static_cast<char>(VRN32_hash(f.data() + 4, f.size() - 4, 0) >> 8);
  const auto word = static_cast<std::uint32_t>(stored) | 0x80000000u;
  for (int i = 0; i < 4; ++i) f += static_cast<char>(word >> (8 * i));
  f += std::string(stored, 'x');
  return f + std::string(4, '\0');
}

// Sizes switch units at exact powers of 1024 and keep two decimals, rounded: one byte short of
// 1 MiB is 1024.00K.
TEST(List, SizesChangeUnitAtEachPowerOf1024) {
  TempDir dir;
  const struct {
    std::size_t fileBytes;  // of which 23 are the header, the size word and the end mark
    std::uint64_t contentSize;
    const char* compressed;
    const char* uncompressed;
    const char* ratio;
  } rows[] = {
      {1023, 1023, "1023.00", "1023.00", "100.00"},
      {1024, 1024, "1.00K", "1.00K", "100.00"},
      {1536, 1536, "1.50K", "1.50K", "100.00"},
      {1048575, 1048575, "1024.00K", "1024.00K", "100.00"},
      {1048576, 1048576, "1.00M", "1.00M", "100.00"},
      {1024, (1ULL << 30) - 1, "1.00K", "1024.00M", "0.00"},
      {1024, 1ULL << 30, "1.00K", "1.00G", "0.00"},
      {1024, 1ULL << 40, "1.00K", "1.00T", "0.00"},
      {1024, 1ULL << 50, "1.00K", "1.00P", "0.00"},
      {1024, 1ULL << 60, "1.00K", "1.00E", "0.00"},
      {1024, ~0ULL, "1.00K", "16.00E", "0.00"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.uncompressed);
    const std::string name = dir.file("listed.kwo");
    ASSERT_TRUE(writeFile(name, frameStating(row.contentSize, row.fileBytes - 23)));
    ASSERT_EQ(sizeOf(name), row.fileBytes);
    const ProcessResult r = kwo({"--list", name});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%9s%%  listed.kwo \n", row.ratio);
    EXPECT_EQ(r.out, kHeader + summaryLine(1, "KWOFrame", "B7I", row.compressed, row.uncompressed, ratio));
  }
}

TEST(List, VerboseTableHasOneLinePerStream) {
  const Listed l;
  const std::string mixed = l.dir.file("mixed.kwo");
  const ProcessResult r = kwo({"--list", "-v", mixed});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  const std::size_t sized = sizeOf(l.dir.file("sized.kwo")), legacy = sizeOf(l.dir.file("legacy.kwo"));
  char lines[1024];
  std::snprintf(lines, sizeof lines,
                "mixed.kwo(1/1)\n"
                "     Frame           Type Block Checksum           Compressed         Uncompressed     Ratio\n"
                "         1       KWOFrame   B4I    VRN32 %20zu %20zu %9.2f%%\n"
                "         2 SkippableFrame     -        - %20u %20s %9s\n"
                "         3    LegacyFrame     -        - %20zu %20s %9s\n"
                "\n",
                sized, l.small.size(), static_cast<double>(sized) * 100.0 / static_cast<double>(l.small.size()), 11u,
                "-", "-", legacy, "-", "-");
  EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
}

TEST(List, NoContentChecksumAndLinkedBlocksShowInTheTable) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedData(300000, 2)));
  ASSERT_EQ(kwo({"-f", "-BD", "-B4", "--no-frame-crc", dir.file("in"), dir.file("in.kwo")}).exitStatus, 0);
  const ProcessResult r = kwo({"--list", "-v", dir.file("in.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  char line[256];
  // B4D stands where independent blocks give B4I, and the checksum column falls back to "-".
  std::snprintf(line, sizeof line, "         1       KWOFrame   B4D        - %20zu %20s %9s \n",
                sizeOf(dir.file("in.kwo")), "-", "-");
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

TEST(List, BlockChecksumsAreSteppedOver) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedData(300000, 2)));
  ASSERT_EQ(kwo({"-f", "-BX", "-B4", dir.file("in"), dir.file("in.kwo")}).exitStatus, 0);
  // The second frame is found only if the lister moved over the first by its exact length,
  // including the checksum after each block.
  ASSERT_TRUE(writeFile(dir.file("twice.kwo"), readFile(dir.file("in.kwo")) + readFile(dir.file("in.kwo"))));
  const ProcessResult r = kwo({"--list", "-v", dir.file("twice.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  for (int frame : {1, 2}) {
    char line[256];
    std::snprintf(line, sizeof line, "%10d       KWOFrame   B4I    VRN32 %20zu %20s %9s \n", frame,
                  sizeOf(dir.file("in.kwo")), "-", "-");
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}

// A size word of an empty stored block (only its stored bit set) is a block, as the decoder reads
// it, not the end mark: the frame is listed to its real end.
TEST(List, EmptyStoredBlockIsABlock) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedData(300000, 2)));
  ASSERT_EQ(kwo({"-f", "-B4", dir.file("in"), dir.file("in.kwo")}).exitStatus, 0);
  std::string frame = readFile(dir.file("in.kwo"));
  frame.insert(7, std::string("\x00\x00\x00\x80", 4)); /* after the 7-byte header */
  ASSERT_TRUE(writeFile(dir.file("empty.kwo"), frame));
  ASSERT_EQ(kwo({"-t", dir.file("empty.kwo")}).exitStatus, 0);
  const ProcessResult r = kwo({"--list", "-v", dir.file("empty.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  char line[256];
  std::snprintf(line, sizeof line, "         1       KWOFrame   B4I    VRN32 %20zu %20s %9s \n", frame.size(), "-",
                "-");
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}

TEST(List, GoesOnPastAFileItCannotList) {
  const Listed l;
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("text.kwo"), "this is not compressed at all"));
  // The stream at the front is valid, yet the bytes after it cost the file its summary line.
  ASSERT_TRUE(writeFile(dir.file("tail.kwo"), readFile(l.dir.file("sized.kwo")) + "garbage!"));
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string message;
    int listedLines;  // summary lines printed (header excluded)
  };
  const Case cases[] = {
      {"notRegular", {l.dir.file("sized.kwo"), dir.path(), l.dir.file("big.kwo")},
       "kwo: " + dir.path() + " is not a regular file \n", 2},
      {"foreign", {dir.file("text.kwo"), l.dir.file("sized.kwo")},
       "kwo: " + dir.file("text.kwo") + ": File format not recognized \n", 1},
      {"trailingData", {l.dir.file("sized.kwo"), dir.file("tail.kwo"), l.dir.file("big.kwo")},
       "kwo: " + dir.file("tail.kwo") + ": File format not recognized \n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--list", "-m"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    const ProcessResult r = kwo(args);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // Equality, not a search: the one bad file must be the only thing reported.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(splitLines(r.out).size(), static_cast<std::size_t>(1 + c.listedLines)) << r.out;
  }
}

TEST(List, ShortMagicIsFatal) {
  TempDir dir;
  // Two bytes are too few for the four-byte magic number. Unlike the unrecognized text file above,
  // this ends the run.
  ASSERT_TRUE(writeFile(dir.file("short.kwo"), "\x04\x22"));
  const ProcessResult r = kwo({"--list", dir.file("short.kwo")});
  EXPECT_TRUE(isFatal(r, 40, "Unrecognized header : Magic Number unreadable"));
}

}  // namespace
}  // namespace kwo::test::io
