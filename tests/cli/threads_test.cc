// threads_test.cc - the real binary with several workers: -T#, --threads=# and KWO_NBWORKERS,
// the same bytes as one worker for every input and option, and the same messages, status and
// written output when a frame is damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cli/kwo_run.h"
#include "kwo/vrn.h"

namespace kwo::test {
namespace {

// Runs the binary on the same input with different worker counts and requires the same bytes,
// messages and status as with one worker. The identity test does this across compression options
// and then decodes the result back. The damage test compresses with one worker, lets walk() locate
// the blocks, has a kDamages entry break one spot, and compares how decoding fails. -T1 must stay
// first in this list, because the identity test takes its first output as the reference.
const char* const kWorkers[] = {"-T1", "-T2", "-T3", "-T7"};

// Input sizes are built from this, so that they end exactly on a step, one byte past it, or well
// beyond it.
constexpr size_t kStep = 4194304;  // the default step (-B7)

std::string textOf(size_t size, uint64_t seed) { return toString(makeData(DataKind::Text, size, seed)); }

// Text with an incompressible stretch, so that frames hold stored blocks too.
std::string mixedOf(size_t size, uint64_t seed) {
  // The noise replaces as many bytes as it brings, so the size stays as asked. For 458757 bytes,
  // 200000 random bytes start at 152919, which covers the fourth and fifth 64 KiB blocks
  // completely. Inputs up to 300000 bytes stay plain text.
  std::string s = textOf(size, seed);
  if (size > 300000) {
    const std::string noise = toString(makeData(DataKind::Random, size > 1000000 ? 600000 : 200000, seed + 1));
    s.replace(size / 3, noise.size(), noise);
  }
  return s;
}

ProcessResult run(const std::vector<std::string>& args, const std::string& cwd) { return kwoRun(args, "", cwd); }

// ---- Identity ---------------------------------------------------------------------------

struct OptionRow {
  const char* name;
  std::vector<std::string> args;
  bool smallOnly;  // the slowest levels run on the small inputs only
  bool legacy;
};

class ThreadIdentity : public ::testing::TestWithParam<OptionRow> {};

// For each input, the first worker count sets the reference and the others must match it. The
// reference is then decoded with each count and compared with the input.
TEST_P(ThreadIdentity, EveryWorkerCountWritesTheBytesOfOneAndDecodesThemBack) {
  const OptionRow& row = GetParam();
  TempDir dir;
  // Written for every row, though only rows with -D name it.
  ASSERT_TRUE(writeFile(dir.file("dict"), textOf(70000, 42)));
  struct Input {
    const char* name;
    std::string bytes;
  };
  // The block size of -B4. manySmallBlocks is then seven full blocks and a last one of 5 bytes.
  const size_t blockOf4 = 65536;
  std::vector<Input> inputs = {{"empty", ""},
                               {"oneByte", "x"},
                               {"oneBlock", mixedOf(kStep, 1)},
                               {"oneBlockPlusOne", mixedOf(kStep + 1, 2)},
                               {"manyBlocks", mixedOf(2 * kStep + 12345, 3)},
                               {"manySmallBlocks", mixedOf(7 * blockOf4 + 5, 4)}};
  for (const Input& input : inputs) {
    // The limit is 524288 bytes, so the slow rows keep empty, oneByte and manySmallBlocks (458757
    // bytes) and skip those of a step or more.
    if (row.smallOnly && input.bytes.size() > 8 * blockOf4) continue;
    SCOPED_TRACE(std::string(row.name) + " on " + input.name);
    ASSERT_TRUE(writeFile(dir.file("in"), input.bytes));
    std::string reference;
    for (const char* workers : kWorkers) {
      std::vector<std::string> args = row.args;
      args.insert(args.end(), {workers, "-c", "in"});
      const ProcessResult r = run(args, dir.path());
      ASSERT_EQ(r.exitStatus, 0) << workers << ": " << r.err;
      // Relies on the -T1 output not being empty, even for the empty input. An empty reference
      // would be replaced in the next round instead of compared.
      if (reference.empty()) {
        reference = r.out;
        continue;
      }
      // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
      EXPECT_TRUE(r.out == reference) << workers << " wrote other bytes than -T1";
    }
    ASSERT_TRUE(writeFile(dir.file("in.kwo"), reference));
    for (const char* workers : kWorkers) {
      std::vector<std::string> args = {"-d", workers, "-c", "in.kwo"};
      // Decoding needs the dictionary again but not the compression settings: {"-D", "dict", "-5",
      // "-BX"} passes on just "-D" and "dict".
      for (const std::string& a : row.args)
        if (a == "-D" || a == "dict") args.push_back(a);
      const ProcessResult r = run(args, dir.path());
      ASSERT_EQ(r.exitStatus, 0) << workers << ": " << r.err;
      EXPECT_TRUE(r.out == input.bytes) << workers << " did not decode back to the input";
    }
  }
}

// The row names become part of the test names, so they must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Options, ThreadIdentity,
    ::testing::Values(OptionRow{"fast", {"-1"}, false, false}, OptionRow{"fast5", {"--fast=5"}, false, false},
                      OptionRow{"hc3", {"-3"}, false, false}, OptionRow{"hc9", {"-9"}, false, false},
                      OptionRow{"hc12", {"-12"}, true, false}, OptionRow{"blocks64K", {"-B4"}, false, false},
                      OptionRow{"linked", {"-BD"}, false, false}, OptionRow{"linkedHc", {"-BD", "-4"}, false, false},
                      OptionRow{"blockChecksums", {"-BX"}, false, false},
                      OptionRow{"contentSize", {"--content-size"}, false, false},
                      OptionRow{"noFrameCrc", {"--no-frame-crc"}, false, false},
                      OptionRow{"dictionary", {"-D", "dict"}, false, false},
                      OptionRow{"dictionaryHcBlockChecksums", {"-D", "dict", "-5", "-BX"}, false, false},
                      OptionRow{"favorDecSpeed", {"-10", "--favor-decSpeed", "-B4"}, true, false},
                      OptionRow{"legacy", {"-l"}, false, true}, OptionRow{"legacyHc", {"-l", "-3"}, false, true}),
    [](const ::testing::TestParamInfo<OptionRow>& row) { return std::string(row.param.name); });

// Several inputs in one run, through the run's one engine: a large input, a small one, a larger
// one (the workers and their slots reused and grown), to standard output with -m, and the
// frames decoded back from one file.
TEST(Threads, SeveralInputsGiveTheSameFramesWithAnyWorkerCount) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), mixedOf(kStep + 99, 5)));
  ASSERT_TRUE(writeFile(dir.file("b"), textOf(1000, 6)));
  ASSERT_TRUE(writeFile(dir.file("c"), mixedOf(3 * kStep + 7, 8)));
  const ProcessResult one = run({"-T1", "-m", "-c", "a", "b", "c"}, dir.path());
  const ProcessResult many = run({"-T5", "-m", "-c", "a", "b", "c"}, dir.path());
  ASSERT_EQ(one.exitStatus, 0);
  ASSERT_EQ(many.exitStatus, 0);
  EXPECT_TRUE(one.out == many.out);
  ASSERT_TRUE(writeFile(dir.file("all.kwo"), one.out));
  const std::string all = readFile(dir.file("a")) + readFile(dir.file("b")) + readFile(dir.file("c"));
  for (const char* workers : {"-T1", "-T3"}) {
    const ProcessResult back = run({workers, "-d", "-c", "all.kwo"}, dir.path());
    EXPECT_EQ(back.exitStatus, 0) << workers;
    EXPECT_TRUE(back.out == all) << workers;
  }
}

// A file of several gigabytes, nearly all holes, through pipes both ways.
TEST(Threads, AMultiGigabyteSparseFileThroughAPipe) {
  TempDir dir;
  const std::string sparse = dir.file("sparse");
  {
    std::FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string marks = textOf(100000, 7);
    // The last mark lies beyond 2147483647, the largest signed 32-bit offset. Seeking past the end
    // before writing leaves holes between the marks.
    for (long long at : {0LL, 1234567890LL, 2300000000LL}) {
      ASSERT_EQ(fseeko(f, at, SEEK_SET), 0);
      ASSERT_EQ(std::fwrite(marks.data(), 1, marks.size(), f), marks.size());
    }
    // Writing one byte at the last position fixes the size at exactly 2500000000.
    ASSERT_EQ(fseeko(f, 2500000000LL - 1, SEEK_SET), 0);
    ASSERT_EQ(std::fputc(1, f), 1);
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string k = KWO_BINARY;
  // The shell does the redirections, so the gigabytes never pass through the test process. With
  // set -e a failing cmp ends the script, and "same" is printed only if both comparisons succeed.
  const std::string script = "set -e; cd '" + dir.path() + "'; '" + k + "' -T1 -c < sparse > one.kwo; '" + k +
                             "' -T4 -c < sparse > four.kwo; cmp one.kwo four.kwo; '" + k +
                             "' -d -T3 -c < four.kwo | cmp - sparse; echo same";
  const ProcessResult r = runProgram("/bin/sh", {"-c", script});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "same\n");
}

// ---- Options ------------------------------------------------------------------------------

TEST(Threads, UnreadableWorkerCountsAreUsageErrors) {
  // Covers a missing number, a non-number and a number with trailing text, in the short and the
  // long form.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-T", "-c"}, {"-Tx", "-c"}, {"--threads=", "-c"}, {"--threads=2x", "-c"}, {"--threads", "-c"}}) {
    const ProcessResult r = kwoRun(args, "abc");
    EXPECT_EQ(r.exitStatus, 1) << args[0];
    EXPECT_TRUE(contains(r.err, "Incorrect parameters\n")) << args[0];
  }
  for (const std::string value : {"two", "4x"}) {
    ProcessOptions options = kwoOptions({"-c"});
    options.input = "abc";
    options.environment = {"KWO_NBWORKERS=" + value};
    const ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, 1) << value;
    EXPECT_TRUE(contains(r.err, "KWO_NBWORKERS : not a number of workers : " + value + " \n")) << value;
  }
  // Readable values work, the option over the environment.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-T0", "-c"}, {"-T2", "-c"}, {"--threads=3", "-c"}, {"-T4f", "-c"}}) {
    ProcessOptions o = kwoOptions(args);
    o.input = "abc";
    // Junk here would be an error by itself, as the loop above shows, so success means the option
    // won. -T4f passes too: letters may follow the number in the short form, while --threads=2x is
    // refused.
    o.environment = {"KWO_NBWORKERS=junk"};
    EXPECT_EQ(runProcess(o).exitStatus, 0) << args[0];
  }
}

// ---- Damaged frames -------------------------------------------------------------------------

struct Frame {
  std::string bytes;
  size_t headerSize = 7;
  std::vector<size_t> words;  // offsets of the block size words
  bool checksums = false;
};

// Steps from one size word to the next and records their offsets until it meets the zero word that
// ends the blocks. It needs a complete, undamaged frame, so it must run before any damage is done.
// The caller says whether block checksums are present.
Frame walk(const std::string& bytes, bool checksums) {
  Frame f;
  f.bytes = bytes;
  f.checksums = checksums;
  // The flags byte comes right after the four magic bytes.
  const uint8_t flags = static_cast<uint8_t>(bytes[4]);
  // Bit 0x08 means an 8-byte content size is in the header, which makes it 15 bytes instead of 7.
  f.headerSize = 7 + ((flags & 0x08) ? 8 : 0);
  size_t pos = f.headerSize;
  for (;;) {
    const uint32_t word = readLittleEndian32(bytes, pos);
    if (word == 0) break;
    f.words.push_back(pos);
    // The top bit marks a stored block and is not part of the length. A word of 0x80010000 is
    // 65536 stored bytes, so the next word is 65540 bytes on, or 65544 with a block checksum.
    pos += 4 + (word & 0x7FFFFFFFu) + (checksums ? 4 : 0);
  }
  return f;
}

// Returns the raw word with the stored bit still in it. Mask with 0x7FFFFFFF before using it as a
// length.
uint32_t sizeAt(const Frame& f, size_t block) { return readLittleEndian32(f.bytes, f.words[block]); }

// The first stored (or compressed) block from `from` on; the fixture always has one.
size_t firstBlock(const Frame& f, bool stored, size_t from) {
  for (size_t i = from; i < f.words.size(); ++i)
    if (((sizeAt(f, i) & 0x80000000u) != 0) == stored) return i;
  // Marks the test as failed but lets it go on, so the caller still gets an index it can use.
  ADD_FAILURE() << "no " << (stored ? "stored" : "compressed") << " block";
  return 0;
}

// Each damage function gets the intact frame and returns a changed copy. The member is a plain
// function pointer, so the lambdas in the table can't capture anything.
struct DamageRow {
  const char* name;
  std::vector<std::string> compressArgs;
  std::string (*damage)(const Frame& f);
};

// Flips one bit of the block's data, where `at` counts from behind the size word and must be less
// than the block's length. The sizes stay true, so the rest of the frame can still be found.
std::string flipIn(const Frame& f, size_t block, size_t at) {
  std::string b = f.bytes;
  b[f.words[block] + 4 + at] ^= 0x10;
  return b;
}

// The first stored block (a full one) less its last `less` bytes, its size word told so.
std::string shortenStored(const Frame& f, size_t less) {
  std::string b = f.bytes;
  const size_t block = firstBlock(f, true, 0);
  const uint32_t word = sizeAt(f, block);
  EXPECT_EQ(word & 0x7FFFFFFFu, 65536u);
  const uint32_t shorter = word - static_cast<uint32_t>(less);
  std::memcpy(&b[f.words[block]], &shorter, 4);
  b.erase(f.words[block] + 4 + (word & 0x7FFFFFFFu) - less, less);
  return b;
}

// Overwrites the data but keeps its size word, so the block has a valid length and contents that
// make no sense.
std::string fillBlock(const Frame& f, size_t block) {
  std::string b = f.bytes;
  const size_t n = sizeAt(f, block) & 0x7FFFFFFFu;
  std::memset(&b[f.words[block] + 4], 0xFF, n);
  return b;
}

// Needs a frame made with --content-size, because it writes over the 8 bytes at offset 6, lowest
// byte first.
std::string withContentSize(const Frame& f, uint64_t size) {
  std::string b = f.bytes;
  for (int i = 0; i < 8; ++i) b[6 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  // The header checksum is the second byte of the hash over the 10 bytes from the flags to the end
  // of the size. It is computed anew so that the header is accepted and the wrong size itself
  // causes the failure.
  b[14] = static_cast<char>((VRN32_hash(b.data() + 4, 10, 0) >> 8) & 0xFF);
  return b;
}

const DamageRow kDamages[] = {
    {"compressedBlockChecksum", {"-B4", "-BX"}, [](const Frame& f) { return flipIn(f, firstBlock(f, false, 3), 7); }},
    {"storedBlockChecksum64K", {"-B4", "-BX"}, [](const Frame& f) { return flipIn(f, firstBlock(f, true, 0), 9); }},
    {"storedBlockChecksum256K", {"-B5", "-BX"}, [](const Frame& f) { return flipIn(f, firstBlock(f, true, 0), 9); }},
    // A stored block whose data and checksum fill exactly one 64 KB piece: 65532 bytes of a full
    // stored block, under the checksum of all 65536.
    {"storedBlockChecksumWholePiece", {"-B4", "-BX"}, [](const Frame& f) { return shortenStored(f, 4); }},
    {"undecodableBlock64K", {"-B4"}, [](const Frame& f) { return fillBlock(f, firstBlock(f, false, 3)); }},
    {"undecodableBlock4M", {"-B7"}, [](const Frame& f) { return fillBlock(f, 1); }},
    {"oversizedWordAfterCompressed64K", {"-B4"},
     [](const Frame& f) {
       std::string b = f.bytes;
       const size_t i = firstBlock(f, false, 3) + 1;
       b[f.words[i] + 2] = 0x7F;
       return b;
     }},
    {"oversizedWordAfterCompressed1M", {"-B6"},
     [](const Frame& f) {
       std::string b = f.bytes;
       b[f.words[2] + 3] = 0x70;
       return b;
     }},
    // The stored block's data and the word after it end a 64 KB piece exactly.
    {"oversizedWordAfterStoredWholePiece", {"-B4"},
     [](const Frame& f) {
       std::string b = shortenStored(f, 4);
       b[f.words[firstBlock(f, true, 0) + 1] - 4 + 2] = 0x7F;
       return b;
     }},
    {"oversizedWordAfterStored", {"-B5"},
     [](const Frame& f) {
       std::string b = f.bytes;
       b[f.words[firstBlock(f, true, 0) + 1] + 2] = 0x7F;
       return b;
     }},
    {"contentSizeTooSmall", {"-B6", "--content-size"},
     [](const Frame& f) { return withContentSize(f, 3 * kStep - 1000); }},
    {"contentChecksum", {"-B4"},
     [](const Frame& f) {
       std::string b = f.bytes;
       b[b.size() - 2] ^= 1;
       return b;
     }},
    {"cutInStoredBlock", {"-B5"},
     [](const Frame& f) { return f.bytes.substr(0, f.words[firstBlock(f, true, 0)] + 4 + 100000); }},
    {"cutInCompressedBlock", {"-B4"}, [](const Frame& f) { return f.bytes.substr(0, f.words[5] + 4 + 100); }},
    {"cutInBlockChecksum", {"-B4", "-BX"},
     [](const Frame& f) { return f.bytes.substr(0, f.words[5] + 4 + (sizeAt(f, 5) & 0x7FFFFFFFu) + 2); }},
    {"cutInSizeWord", {"-B5"}, [](const Frame& f) { return f.bytes.substr(0, f.words[4] + 2); }},
    {"cutInHeader", {"-B4", "--content-size"}, [](const Frame& f) { return f.bytes.substr(0, 9); }},
};

// A file that ends before the size it had when opened: a frame holds it to that size (a cut
// file is a read error), the legacy container reads it to its end; either way the workers
// change nothing. A file system's status file that says 4096 bytes and holds a line is one
// that ends there at the first read.
TEST(Threads, ASourceShorterThanItsSizeAtTheFirstReadGivesWhatOneWorkerGives) {
  const char* const candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/mm/transparent_hugepage/defrag",
                                    "/sys/devices/system/cpu/online", "/sys/power/state"};
  std::string source;
  for (const char* name : candidates) {
    struct stat st {};
    // The content is really read and compared with the reported size, so a listed file that
    // doesn't behave this way here is passed over.
    if (::stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && fileExists(name) &&
        readFile(name).size() < static_cast<size_t>(st.st_size)) {
      source = name;
      break;
    }
  }
  if (source.empty()) GTEST_SKIP() << "no status file shorter than its size here";
  TempDir dir;
  const struct {
    const char* format;
    bool fails;
  } rows[] = {{"-z", true}, {"-l", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format);
    const ProcessResult one = run({"-q", row.format, "-T1", "-c", source}, dir.path());
    const ProcessResult three = run({"-q", row.format, "-T3", "-c", source}, dir.path());
    // One worker's result is checked against the row. The other run is then just compared with it.
    EXPECT_EQ(one.exitStatus != 0, row.fails);
    EXPECT_EQ(three.exitStatus, one.exitStatus);
    EXPECT_EQ(three.err, one.err);
    EXPECT_TRUE(three.out == one.out);
  }
}

// A test with workers takes the content checksum of good frames as one worker does, from a
// file and from a pipe: frames of 4 MB and of 64 KB blocks, with stored blocks among them, with
// and without block checksums, and without a content checksum.
TEST(Threads, ATestOfGoodFramesPassesWithAnyWorkerCount) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedOf(2 * kStep + 777, 12)));
  const std::vector<std::vector<std::string>> formats = {{"-B7"}, {"-B4"}, {"-B7", "-BX"}, {"-B4", "--no-frame-crc"}};
  for (const std::vector<std::string>& format : formats) {
    SCOPED_TRACE(format.back());
    std::vector<std::string> args = format;
    args.insert(args.end(), {"-q", "-f", "-T1", "in", "in.kwo"});
    ASSERT_EQ(run(args, dir.path()).exitStatus, 0);
    const std::string frame = readFile(dir.file("in.kwo"));
    for (const char* workers : {"-T1", "-T2", "-T5"}) {
      SCOPED_TRACE(workers);
      const ProcessResult named = run({"-v", "-t", workers, "in.kwo"}, dir.path());
      EXPECT_EQ(named.exitStatus, 0) << named.err;
      EXPECT_NE(named.err.find("decoded " + std::to_string(2 * kStep + 777) + " bytes"), std::string::npos) << named.err;
      const ProcessResult piped = kwoRun({"-q", "-t", workers}, frame, dir.path());
      EXPECT_EQ(piped.exitStatus, 0) << piped.err;
      EXPECT_EQ(piped.err, "");
    }
  }
}

// A file of frames of every kind one after the other: the workers take the large ones and hand
// the file back exactly after each, so the small frames, the skippable frame and the large frame
// after them decode as one worker decodes them, whatever the worker count.
TEST(Threads, FramesAfterAFrameOfTheWorkersDecodeFromWhereItEnds) {
  TempDir dir;
  const std::string large = mixedOf(2 * kStep + 4321, 13);
  const std::string other = mixedOf(3 * 65536 + 9, 14);
  ASSERT_TRUE(writeFile(dir.file("large"), large));
  ASSERT_TRUE(writeFile(dir.file("tiny"), "tiny"));
  ASSERT_TRUE(writeFile(dir.file("other"), other));
  ASSERT_EQ(run({"-q", "-f", "-T1", "large", "large.kwo"}, dir.path()).exitStatus, 0);
  ASSERT_EQ(run({"-q", "-f", "-T1", "tiny", "tiny.kwo"}, dir.path()).exitStatus, 0);
  ASSERT_EQ(run({"-q", "-f", "-T1", "-B4", "other", "other.kwo"}, dir.path()).exitStatus, 0);
  const std::string skippable = std::string("\x50\x2A\x4D\x18\x05\x00\x00\x00", 8) + "skip!";
  const std::string stream = readFile(dir.file("large.kwo")) + readFile(dir.file("tiny.kwo")) + skippable +
                             readFile(dir.file("other.kwo")) + readFile(dir.file("large.kwo"));
  ASSERT_TRUE(writeFile(dir.file("all.kwo"), stream));
  const std::string expected = large + "tiny" + other + large;
  for (const char* workers : {"-T1", "-T2", "-T5"}) {
    SCOPED_TRACE(workers);
    const ProcessResult named = run({"-q", "-d", workers, "-c", "all.kwo"}, dir.path());
    EXPECT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_TRUE(named.out == expected) << "decoded " << named.out.size() << " bytes, not " << expected.size();
    const ProcessResult tested = run({"-q", "-t", workers, "all.kwo"}, dir.path());
    EXPECT_EQ(tested.exitStatus, 0) << tested.err;
  }
}

// The same message, status and written output with one worker and with six, decoded into a
// file and to standard output.
TEST(Threads, ADamagedFrameFailsTheSameWayWithOneWorkerAndWithSix) {
  TempDir dir;
  const std::string input = mixedOf(3 * kStep, 8);
  ASSERT_TRUE(writeFile(dir.file("in"), input));
  for (const DamageRow& row : kDamages) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.compressArgs;
    args.insert(args.end(), {"-T1", "-c", "in"});
    const ProcessResult c = run(args, dir.path());
    ASSERT_EQ(c.exitStatus, 0);
    const bool checksums = std::find(args.begin(), args.end(), "-BX") != args.end();
    const Frame f = walk(c.out, checksums);
    ASSERT_GE(f.words.size(), 3u);
    ASSERT_TRUE(writeFile(dir.file("bad.kwo"), row.damage(f)));
    ProcessResult results[2];
    std::string written[2];
    const char* workers[2] = {"-T1", "-T6"};
    for (int i = 0; i < 2; ++i) {
      // -q: no progress lines, whose pace depends on the clock; errors are still shown.
      results[i] = run({"-q", "-d", "-f", workers[i], "bad.kwo", "out"}, dir.path());
      written[i] = fileExists(dir.file("out")) ? readFile(dir.file("out")) : "(none)";
      std::remove(dir.file("out").c_str());
    }
    EXPECT_NE(results[0].exitStatus, 0);
    EXPECT_EQ(results[1].exitStatus, results[0].exitStatus);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(written[1].size(), written[0].size());
    EXPECT_TRUE(written[1] == written[0]);
    const ProcessResult piped1 = run({"-d", "-T1", "-c", "bad.kwo"}, dir.path());
    const ProcessResult piped6 = run({"-d", "-T6", "-c", "bad.kwo"}, dir.path());
    EXPECT_EQ(piped6.exitStatus, piped1.exitStatus);
    EXPECT_EQ(piped6.err, piped1.err);
    EXPECT_EQ(piped6.out.size(), piped1.out.size());
    EXPECT_TRUE(piped6.out == piped1.out);
    const ProcessResult tested1 = run({"-q", "-t", "-T1", "bad.kwo"}, dir.path());
    const ProcessResult tested6 = run({"-q", "-t", "-T6", "bad.kwo"}, dir.path());
    EXPECT_EQ(tested6.exitStatus, tested1.exitStatus);
    EXPECT_EQ(tested6.err, tested1.err);
    // From a pipe, where the blocks are read ahead in order rather than at their places.
    const std::string bad = readFile(dir.file("bad.kwo"));
    const ProcessResult fromPipe1 = kwoRun({"-q", "-d", "-T1", "-c"}, bad, dir.path());
    const ProcessResult fromPipe6 = kwoRun({"-q", "-d", "-T6", "-c"}, bad, dir.path());
    EXPECT_EQ(fromPipe6.exitStatus, fromPipe1.exitStatus);
    EXPECT_EQ(fromPipe6.err, fromPipe1.err);
    EXPECT_EQ(fromPipe6.out.size(), fromPipe1.out.size());
    EXPECT_TRUE(fromPipe6.out == fromPipe1.out);
  }
}

// Standard output that goes away: the run fails as one worker's does, and does not hang.
TEST(Threads, StandardOutputClosedEarly) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedOf(3 * kStep, 9)));
  ProcessResult closed[2];
  const char* workers[2] = {"-T1", "-T4"};
  for (int i = 0; i < 2; ++i) {
    ProcessOptions o = kwoOptions({workers[i], "-c", "in"}, dir.path());
    o.stdoutKind = StreamKind::Closed;
    closed[i] = runProcess(o);
    EXPECT_FALSE(closed[i].timedOut);
  }
  EXPECT_NE(closed[0].exitStatus, 0);
  EXPECT_EQ(closed[1].exitStatus, closed[0].exitStatus);
  EXPECT_EQ(closed[1].err, closed[0].err);
  // A reader that stops after a few bytes.
  const std::string k = KWO_BINARY;
  for (const char* w : workers) {
    const std::string script = "cd '" + dir.path() + "'; '" + k + "' " + w + " -c in | head -c 10 > /dev/null; echo done";
    const ProcessResult r = runProgram("/bin/sh", {"-c", script});
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.out, "done\n") << w;
  }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KWO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KWO_TEST_SANITIZED 1
#endif
#endif

// Under an address-space limit of 64 MB the workers take fewer slots, or the run goes on with one
// worker, rather than fail: a 100 MB file compresses, tests and decodes, with the bytes of one
// worker, with the default worker count and with eight.
TEST(Threads, AnAddressSpaceLimitGivesFewerSlotsNotAFailure) {
#ifdef KWO_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#endif
  if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit to limit the address space";
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), mixedOf(100u << 20, 11)));
  ASSERT_EQ(run({"-T1", "-q", "in", "one.kwo"}, dir.path()).exitStatus, 0);
  const std::string one = readFile(dir.file("one.kwo"));
  auto limited = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--as=" + std::to_string(64 << 20), KWO_BINARY});
    ProcessOptions options = kwoOptions(args, dir.path());
    options.program = "/usr/bin/prlimit";
    return runProcess(options);
  };
  for (const char* workers : {"", "-T8"}) {
    SCOPED_TRACE(workers);
    std::vector<std::string> w;
    if (*workers != '\0') w.push_back(workers);
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.begin(), w.begin(), w.end());
      return limited(args);
    };
    ProcessResult r = with({"-q", "-f", "in", "many.kwo"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("many.kwo")) == one);
    r = with({"-q", "-t", "one.kwo"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    r = with({"-q", "-d", "-f", "one.kwo", "back"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("back")) == readFile(dir.file("in")));
  }
}

}  // namespace
}  // namespace kwo::test
