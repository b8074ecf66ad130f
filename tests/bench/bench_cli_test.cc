// bench_cli_test.cc - `kwo -b` through the real binary: result lines, levels, names, blocks.
//
// Each run uses a minimum time of 0 seconds (-i0), so a level is one compression cycle and one
// decoding cycle; the tests read the display-level-1 output (-q), whose lines are fixed:
//   "bench 1.9.3 : input N bytes, S seconds, K KB blocks"   once per measured input
//   "-L  <compressed> (<ratio>) <c> MB/s <d> MB/s  <name>"  once per level
// The compressed sizes are compared with the library's own output for the same blocks, which
// shows both that the benchmark cut the input as configured and that it compressed each block
// on its own (with the dictionary when one is given).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "bench/generator.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"
#include "support/process_runner.h"

#ifdef KWO_BINARY

namespace {

using kwo::test::runProgram;
using kwo::test::splitLines;
using kwo::test::TempDir;

struct ResultLine {
  int level;
  long compressed;
  std::string name;
};

const std::regex kResultLine(R"(-(-?\d+) *(\d+) \(\d+\.\d{3}\) +\d+\.\d{2} MB/s +\d+\.\d MB/s  (.*)\n)");
const std::regex kHeaderLine(R"(bench 1\.9\.3 : input (\d+) bytes, (\d+) seconds, (\d+) KB blocks\n)");

struct BenchOutput {
  int status = -1;
  std::vector<std::string> headers;  // the input sizes of the header lines
  std::vector<ResultLine> results;
  std::vector<std::string> other;    // any other line
  std::string err;
};

BenchOutput bench(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-q", "-i0"};
  all.insert(all.end(), args.begin(), args.end());
  const auto r = runProgram(KWO_BINARY, all);
  BenchOutput out;
  out.status = r.exitStatus;
  out.err = r.err;
  for (const std::string& line : splitLines(r.err)) {
    std::smatch m;
    if (std::regex_match(line, m, kHeaderLine)) {
      out.headers.push_back(m[1]);
      EXPECT_EQ(m[2], "0") << line;
    } else if (std::regex_match(line, m, kResultLine)) {
      out.results.push_back({std::stoi(m[1]), std::stol(m[2]), m[3]});
    } else {
      out.other.push_back(line);
    }
  }
  return out;
}

std::string makeInput(size_t size, unsigned seed) {
  std::string data(size, '\0');
  kwo::datagen::fillBuffer(data.data(), size, 0.4, 0.0, seed);
  return data;
}

long fastSize(const std::string& data, size_t from, size_t size) {
  std::vector<char> out(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(size))));
  return KWO_encodeFast(data.data() + from, out.data(), static_cast<int>(size), static_cast<int>(out.size()), 1);
}

class BenchCli : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_.file(name);
    EXPECT_TRUE(kwo::test::writeFile(path, bytes));
    return path;
  }
  TempDir dir_;
};

TEST_F(BenchCli, LevelRangeGivesHeaderAndOneLinePerLevel) {
  const std::string data = makeInput(50000, 1);
  const std::string path = file("data.bin", data);
  const BenchOutput out = bench({"-b1e3", path});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.headers, std::vector<std::string>{"50000"}) << out.err;
  ASSERT_EQ(out.results.size(), 3u) << out.err;
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(out.results[i].level, i + 1);
    EXPECT_EQ(out.results[i].name, "data.bin");
  }
  // Levels 1 and 2 are the same fast compressor; the level field is left-aligned in 3 columns.
  EXPECT_EQ(out.results[0].compressed, fastSize(data, 0, data.size()));
  EXPECT_EQ(out.results[1].compressed, out.results[0].compressed);
  EXPECT_EQ(splitLines(out.err)[1].substr(0, 4), "-1  ");
  EXPECT_TRUE(out.other.empty()) << out.err;
}

TEST_F(BenchCli, LevelClamping) {
  const std::string path = file("data.bin", makeInput(20000, 2));
  struct Case {
    std::vector<std::string> args;
    std::vector<int> levels;
  };
  const Case cases[] = {
      {{"-b15e20", path}, {12}},
      {{"-b5e2", path}, {5}},
      {{"-b", "--fast=3", path}, {-3}},
  };
  for (const Case& c : cases) {
    const BenchOutput out = bench(c.args);
    ASSERT_EQ(out.status, 0) << c.args[0] << "\n" << out.err;
    std::vector<int> levels;
    for (const auto& r : out.results) levels.push_back(r.level);
    EXPECT_EQ(levels, c.levels) << c.args[0] << "\n" << out.err;
  }
  // At display level 2 a single level has no "Benchmarking levels" line; a range has one.
  auto r = runProgram(KWO_BINARY, {"-i0", "-b5e2", path});
  EXPECT_EQ(r.err.find("Benchmarking levels"), std::string::npos) << r.err;
  r = runProgram(KWO_BINARY, {"-i0", "-b1e2", path});
  EXPECT_NE(r.err.find("Benchmarking levels from 1 to 2\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" 1#\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" 2#\n"), std::string::npos) << r.err;
}

TEST_F(BenchCli, DisplayNames) {
  const std::string data = makeInput(5000, 3);
  // One directory named "dir\\sub" on POSIX, "sub" inside "dir" on Windows: the name shown is the same.
  ASSERT_TRUE(std::filesystem::create_directories(dir_.file("dir\\sub")));
  const std::string backslashed = file("dir\\sub/data.bin", data);
  const std::string longName = file("abcdefghijklmnopqrst", data);  // 20 characters
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  const Case cases[] = {
      {{"-b1", backslashed}, "sub/data.bin"},
      {{"-b1", longName}, "defghijklmnopqrst"},
      {{"-b1", longName, backslashed}, " 2 files"},
  };
  for (const Case& c : cases) {
    const BenchOutput out = bench(c.args);
    ASSERT_EQ(out.results.size(), 1u) << out.err;
    EXPECT_EQ(out.results[0].name, c.name) << out.err;
  }
}

TEST_F(BenchCli, SyntheticInputWithoutFiles) {
  const BenchOutput out = bench({"-b1"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.headers, std::vector<std::string>{"10000000"}) << out.err;
  ASSERT_EQ(out.results.size(), 1u) << out.err;
  EXPECT_EQ(out.results[0].name, "Synthetic 50%");
  std::string data(10000000, '\0');
  kwo::datagen::fillBuffer(data.data(), data.size(), 0.5, 0.0, 0);
  EXPECT_EQ(out.results[0].compressed, fastSize(data, 0, data.size()));
}

TEST_F(BenchCli, BlockSizes) {
  const std::string data = makeInput(100000, 4);
  const std::string path = file("data.bin", data);
  BenchOutput out = bench({"-b1", "-B65536", path});
  ASSERT_EQ(out.results.size(), 1u) << out.err;
  EXPECT_EQ(out.results[0].compressed, fastSize(data, 0, 65536) + fastSize(data, 65536, 34464));
  EXPECT_NE(out.err.find("input 100000 bytes, 0 seconds, 64 KB blocks\n"), std::string::npos) << out.err;
  // Without a block size every file is one block, also in a set of files.
  const std::string second = file("second.bin", makeInput(30000, 5));
  out = bench({"-b1", path, second});
  ASSERT_EQ(out.results.size(), 1u) << out.err;
  EXPECT_EQ(out.results[0].compressed,
            fastSize(data, 0, data.size()) + fastSize(kwo::test::readFile(second), 0, 30000));
  EXPECT_EQ(out.headers, std::vector<std::string>{"130000"});
}

TEST_F(BenchCli, SeparateFiles) {
  const std::string a = file("a.bin", makeInput(40000, 6));
  const std::string b = file("b.bin", makeInput(30000, 7));
  const BenchOutput out = bench({"-b1e2", "-S", a, b});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.headers, (std::vector<std::string>{"40000", "30000"})) << out.err;
  ASSERT_EQ(out.results.size(), 4u) << out.err;
  const char* names[] = {"a.bin", "a.bin", "b.bin", "b.bin"};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(out.results[i].name, names[i]);
    EXPECT_EQ(out.results[i].level, 1 + i % 2);
  }
}

// Only the dictionary's last 64 KB count: the input is a copy of them, so it compresses to
// almost nothing, which the dictionary's first bytes could not achieve.
TEST_F(BenchCli, DictionaryLargerThan64KB) {
  const std::string dictionary = makeInput(100000, 8);
  const std::string tail = dictionary.substr(100000 - 65536);
  const std::string dictPath = file("dict.bin", dictionary);
  const std::string input = file("data.bin", tail.substr(1000, 20000));

  KWO_Stream* dictStream = KWO_createStream();
  KWO_Stream* stream = KWO_createStream();
  ASSERT_EQ(KWO_loadDictionary(dictStream, tail.data(), 65536), 65536);
  KWO_resetStreamQuick(stream);
  KWO_attachDictionary(stream, dictStream);
  std::vector<char> out(KWO_maxCompressedSize(20000));
  const long expected = KWO_encodeFastContinue(stream, tail.data() + 1000, out.data(), 20000,
                                               static_cast<int>(out.size()), 1);
  KWO_freeStream(stream);
  KWO_freeStream(dictStream);
  ASSERT_GT(expected, 0);
  ASSERT_LT(expected, fastSize(tail, 1000, 20000) / 10);

  // The high-compression side: the dictionary loaded into one stream, attached to another.
  KWOHC_Stream* hcDict = KWOHC_createStream();
  KWOHC_Stream* hc = KWOHC_createStream();
  ASSERT_EQ(KWOHC_loadDictionary(hcDict, tail.data(), 65536), 65536);
  KWOHC_resetStreamQuick(hc, 9);
  KWOHC_attachDictionary(hc, hcDict);
  const long expectedHc = KWOHC_encodeContinue(hc, tail.data() + 1000, out.data(), 20000, static_cast<int>(out.size()));
  KWOHC_freeStream(hc);
  KWOHC_freeStream(hcDict);
  ASSERT_GT(expectedHc, 0);

  const BenchOutput result = bench({"-b1", "-D", dictPath, input});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.results.size(), 1u) << result.err;
  EXPECT_EQ(result.results[0].compressed, expected) << result.err;
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;

  const BenchOutput resultHc = bench({"-b9", "-D", dictPath, input});
  ASSERT_EQ(resultHc.results.size(), 1u) << resultHc.err;
  EXPECT_EQ(resultHc.results[0].compressed, expectedHc) << resultHc.err;
  EXPECT_EQ(resultHc.err.find("WARNING"), std::string::npos) << resultHc.err;
}

// Level 2 shows progress lines that overwrite each other and a closing line per level; level
// 3 adds the minimum time; level 0 shows nothing at all.
TEST_F(BenchCli, DisplayLevels) {
  const std::string path = file("data.bin", makeInput(50000, 10));
  auto r = runProgram(KWO_BINARY, {"-i0", "-b1", path});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::regex progress(
      R"(\r {79}\r( [|/=]|\\)-data\.bin {9} :     50000 ->\r( [|/=]|\\)-data\.bin {9} :     50000 ->)"
      R"( +\d+ \(\d\.\d{3}\), *\d+\.\d MB/s\r( [|/=]|\\)-data\.bin {9} :     50000 -> +\d+ \(\d\.\d{3}\),)"
      R"( *\d+\.\d MB/s , *\d+\.\d MB/s\r 1#\n)");
  EXPECT_TRUE(std::regex_match(r.err, progress)) << r.err;

  r = runProgram(KWO_BINARY, {"-v", "-i0", "-b1", path});
  EXPECT_NE(r.err.find("- test >= 0 seconds per compression / decompression -\n"), std::string::npos) << r.err;

  r = runProgram(KWO_BINARY, {"-qq", "-i0", "-b1e2", path});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  // Errors are silent at level 0 too, but the status still tells.
  r = runProgram(KWO_BINARY, {"-qq", "-i0", "-b1", file("empty.bin", "")});
  EXPECT_EQ(r.exitStatus, 12);
  EXPECT_EQ(r.err, "");
}

#if defined(__SANITIZE_ADDRESS__)
#define KWO_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KWO_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// Under an address-space limit the benchmark takes what memory allows: the first file whole,
// the second (sparse, 3 GB of zeros) partly, the third not at all.
TEST_F(BenchCli, FilesBeyondTheMemoryLimitAreCut) {
#if defined(KWO_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#elif defined(_WIN32)
  GTEST_SKIP() << "the address-space limit is set by a POSIX shell";
#else
  const std::string first = makeInput(1048576, 11);
  const std::string a = file("a.bin", first);
  const std::string b = dir_.file("b.bin");
  ASSERT_EQ(truncate(file("b.bin", "").c_str(), 3LL << 30), 0);
  const std::string c = file("c.bin", makeInput(1048576, 12));
  const auto r = runProgram("/bin/sh", {"-c", "ulimit -v 700000 && exec \"$0\" -q -i0 -b1 \"$@\"", KWO_BINARY, a, b, c});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(^Not enough memory; testing (\d+) MB only\.\.\.\n)"))) << r.err;
  const unsigned long shownMB = std::stoul(m[1]);
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex(R"(input (\d+) bytes)"))) << r.err;
  const size_t benched = std::stoul(m[1]);
  EXPECT_EQ(shownMB, benched / 1048576);
  ASSERT_GT(benched, first.size());
  ASSERT_LT(benched, first.size() + (3ULL << 30));
  const std::string zeros(benched - first.size(), '\0');
  ASSERT_TRUE(std::regex_search(r.err, m, kResultLine)) << r.err;
  EXPECT_EQ(std::stol(m[2]), fastSize(first, 0, first.size()) + fastSize(zeros, 0, zeros.size())) << r.err;
  EXPECT_EQ(m[3], " 3 files");
#endif
}

TEST_F(BenchCli, FatalErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string empty = file("empty.bin", "");
  const std::string data = file("data.bin", makeInput(1000, 9));
  const Case cases[] = {
      {{"-b1", empty}, 12, "Error 12 : no data to bench\n"},
      {{"-b1", "-D", empty, data}, 25, "Error 25 : Dictionary error : could not stat dictionary file\n"},
      {{"-b1", dir_.file("missing.bin")}, 10, "Error 10 : impossible to open file " + dir_.file("missing.bin") + "\n"},
  };
  for (const Case& c : cases) {
    const BenchOutput out = bench(c.args);
    EXPECT_EQ(out.status, c.status) << out.err;
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
  }
  // A directory is skipped with a note; alone it leaves nothing to measure.
  const auto r = runProgram(KWO_BINARY, {"-i0", "-b1", dir_.path(), data});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Ignoring " + dir_.path() + " directory...       \n"), std::string::npos) << r.err;
  const BenchOutput onlyDirectory = bench({"-b1", dir_.path()});
  EXPECT_EQ(onlyDirectory.status, 12) << onlyDirectory.err;
}

}  // namespace

#else
TEST(BenchCli, NeedsTheProgram) { GTEST_SKIP() << "the kwo program is not part of this build"; }
#endif
