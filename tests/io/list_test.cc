// --list: the summary table on standard output, the per-frame table at -v, and where listing
// stops.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"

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

// Sizes are counted in bytes; the listing prints them as decimals.
double asDouble(std::size_t bytes) { return static_cast<double>(bytes); }

// Divides by 1024 until the value is below it and counts the divisions to choose the suffix: 5000
// becomes 4.88 after one step, so "4.88K". Rounding comes after the choice, so 1048575 gives
// "1024.00K" and not "1.00M".
std::string human(double value) {
  // The leading zero byte holds the place of "no suffix", so the index equals the number of
  // divisions.
  const char* units = "\0KMGT";
  int steps = 0;
  while (value >= 1024) {
    value /= 1024;
    ++steps;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  std::string s = text;
  if (steps > 0) s += units[steps];
  return s;
}

// Compressed files to list, made in the test's own directory.
struct Listed {
  TempDir dir;
  std::string data = mixedData(10000000, 13);
  std::string small = realData(5000);
  Listed() {
    // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow. A failed setup is reported and the test still runs on.
    EXPECT_TRUE(writeFile(dir.file("big"), data));
    EXPECT_TRUE(writeFile(dir.file("small"), small));
    EXPECT_EQ(kwo({"-f", dir.file("big"), dir.file("big.kwo")}).exitStatus, 0);
    EXPECT_EQ(kwo({"-f", "--content-size", dir.file("small"), dir.file("sized.kwo")}).exitStatus, 0);
    EXPECT_EQ(kwo({"-f", "-l", dir.file("small"), dir.file("legacy.kwo")}).exitStatus, 0);
    EXPECT_TRUE(writeFile(dir.file("mixed.kwo"),
                          readFile(dir.file("sized.kwo")) + skippableFrame("abc") + readFile(dir.file("legacy.kwo"))));
    // Two equal streams agree in type and block column and both store their size, so the summary
    // can add them up.
    EXPECT_TRUE(writeFile(dir.file("twice.kwo"), readFile(dir.file("sized.kwo")) + readFile(dir.file("sized.kwo"))));
    EXPECT_TRUE(writeFile(dir.file("legacyFirst.kwo"), readFile(dir.file("legacy.kwo")) + readFile(dir.file("sized.kwo"))));
  }
};

std::size_t sizeOf(const std::string& path) { return readFile(path).size(); }

TEST(List, SummaryLinesOnStandardOutput) {
  const Listed l;
  const std::string big = l.dir.file("big.kwo"), sized = l.dir.file("sized.kwo"), mixed = l.dir.file("mixed.kwo"),
                    twice = l.dir.file("twice.kwo"), legacyFirst = l.dir.file("legacyFirst.kwo");
  // The order of the names fixes the order of the expected rows, and the header is expected once
  // for all five files.
  const ProcessResult r = kwo({"--list", "-m", big, sized, mixed, twice, legacyFirst});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  char ratio[64];
  // Compressed size as a percentage of the original. Rows with a ratio end in a space before the
  // newline, while rows with "-" do not.
  std::snprintf(ratio, sizeof ratio, "%9.2f%%  sized.kwo \n", asDouble(sizeOf(sized)) * 100.0 / asDouble(l.small.size()));
  char ratioTwice[64];
  // Both sizes are doubled, 10000 bytes being the original total, so the percentage equals that of
  // sized.kwo.
  std::snprintf(ratioTwice, sizeof ratioTwice, "%9.2f%%  twice.kwo \n", asDouble(sizeOf(twice)) * 100.0 / (2.0 * asDouble(l.small.size())));
  const std::string expected =
      std::string(kHeader) +
      // A file of 10 MB without a stored size: one frame of 4 MB independent blocks, no ratio.
      summaryLine(1, "KWOFrame", "B7I", human(asDouble(sizeOf(big))).c_str(), "-", "        -   big.kwo\n") +
      summaryLine(1, "KWOFrame", "B4I", human(asDouble(sizeOf(sized))).c_str(), human(asDouble(l.small.size())).c_str(), ratio) +
      summaryLine(3, "-", "-", human(asDouble(sizeOf(mixed))).c_str(), "-", "        -   mixed.kwo\n") +
      summaryLine(2, "KWOFrame", "B4I", human(asDouble(sizeOf(twice))).c_str(), human(2.0 * asDouble(l.small.size())).c_str(), ratioTwice) +
      // A legacy stream ends where a frame begins, and the two kinds make the type "-".
      summaryLine(2, "-", "-", human(asDouble(sizeOf(legacyFirst))).c_str(), "-", "        -   legacyFirst.kwo\n");
  EXPECT_EQ(r.out, expected);
}

TEST(List, VerboseTableHasOneLinePerStream) {
  const Listed l;
  const std::string mixed = l.dir.file("mixed.kwo");
  const ProcessResult r = kwo({"--list", "-v", mixed});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  // The rows for frames 1 and 3 must show the sizes of the files that mixed.kwo was joined from,
  // which proves that the lister found the borders between streams.
  const std::size_t sized = sizeOf(l.dir.file("sized.kwo")), legacy = sizeOf(l.dir.file("legacy.kwo"));
  char lines[1024];
  // The 11 bytes of the second row are the 3 of "abc" and 8 in front of them.
  std::snprintf(lines, sizeof lines,
                "mixed.kwo(1/1)\n"
                "     Frame           Type Block Checksum           Compressed         Uncompressed     Ratio\n"
                "         1       KWOFrame   B4I    VRN32 %20zu %20zu %9.2f%%\n"
                "         2 SkippableFrame     -        - %20u %20s %9s\n"
                "         3    LegacyFrame     -        - %20zu %20s %9s\n"
                "\n",
                sized, l.small.size(), asDouble(sized) * 100.0 / asDouble(l.small.size()), 11u, "-", "-", legacy, "-", "-");
  // One search for the whole text also checks that the rows follow each other in order with
  // nothing between them.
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
