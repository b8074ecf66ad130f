// faults_test.cc - faults found by using the program as a new user would, each checked through the
// real binary: its status, its messages, what it leaves on disk and that its sources survive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/kwo_run.h"

namespace kwo::test {
namespace {

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + arg;
  return text;
}

std::string randomBytes(std::size_t size, std::uint64_t seed) { return toString(makeData(DataKind::Random, size, seed)); }

// A source just below one step is compressed in one call into a whole frame, whose size depends on
// the checksums; one of exactly one step takes the streaming path. Incompressible data is the
// worst case for the output's size.
TEST(OutputSizing, EveryBlockOptionWithEveryChecksumOption) {
  struct Block {
    const char* option;
    std::size_t bytes;
  };
  const Block blocks[] = {{"-B4", 65536}, {"-B5", 262144}, {"-B6", 1048576}, {"-B7", 4194304},
                          {"-B32", 32},   {"-B1000", 1000}};
  const std::vector<std::vector<std::string>> checksums = {
      {}, {"-BX"}, {"--no-frame-crc"}, {"-BX", "--no-frame-crc"}};
  const std::string data = randomBytes(4194304, 8);
  TempDir dir;
  const std::string source = dir.file("in");
  const std::string output = dir.file("in.kwo");
  for (const Block& block : blocks) {
    ASSERT_TRUE(writeFile(source, data.substr(0, block.bytes)));
    // At the step size, then each size below it down to 8 bytes less.
    for (std::size_t size = block.bytes; size + 8 >= block.bytes; --size) {
      ASSERT_EQ(::truncate(source.c_str(), static_cast<off_t>(size)), 0);
      for (const std::vector<std::string>& checksum : checksums) {
        std::vector<std::string> args = {"-q", "-f", block.option};
        args.insert(args.end(), checksum.begin(), checksum.end());
        args.insert(args.end(), {source, output});
        const std::string what = joined(args) + " (" + std::to_string(size) + " bytes)";
        const ProcessResult c = kwoRun(args);
        ASSERT_EQ(c.exitStatus, 0) << what << ": " << c.err;
        EXPECT_EQ(c.err, "") << what;
        const ProcessResult d = kwoRun({"-dc", output});
        ASSERT_EQ(d.exitStatus, 0) << what << ": " << d.err;
        ASSERT_TRUE(d.out == data.substr(0, size)) << what;
      }
      ASSERT_EQ(readFile(source).size(), size);  // the source is still there
    }
  }
}

// The option scanner's numbers: a level that no int holds is a bad number (usage error, nothing
// written); the largest that fits is a level like any other.
TEST(OptionNumbers, LevelsStayInRange) {
  TempDir dir;
  const std::string data = toString(makeData(DataKind::Text, 5000, 3));
  ASSERT_TRUE(writeFile(dir.file("in"), data));
  const ProcessResult best = kwoRun({"-c", "-12", "in"}, "", dir.path());
  ASSERT_EQ(best.exitStatus, 0) << best.err;
  const std::string badUsage = "Incorrect parameters\n" + usageText("kwo");
  struct Row {
    std::vector<std::string> options;
    bool accepted;
    const std::string* expected;  // the compressed bytes, when they are known
  };
  const Row rows[] = {
      {{"--fast=2147483648"}, false, nullptr},
      {{"--fast=4294967295"}, false, nullptr},
      {{"-2147483648"}, false, nullptr},
      {{"-3000000000"}, false, nullptr},
      {{"-e2147483648", "-b"}, false, nullptr},
      {{"--fast=2147483647"}, true, nullptr},
      {{"-2147483647"}, true, &best.out},  // above 12 is 12
      {{"-2047M"}, true, &best.out},
      {{"-2048M"}, false, nullptr},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.options;
    args.insert(args.end(), {"in", "out.kwo"});
    SCOPED_TRACE(joined(args));
    const ProcessResult r = kwoRun(args, "", dir.path());
    EXPECT_EQ(readFile(dir.file("in")), data);
    if (!row.accepted) {
      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_EQ(r.err, badUsage);
      EXPECT_FALSE(fileExists(dir.file("out.kwo")));
      continue;
    }
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const ProcessResult d = kwoRun({"-dc", "out.kwo"}, "", dir.path());
    EXPECT_TRUE(d.out == data) << d.err;
    if (row.expected != nullptr) {
      EXPECT_TRUE(readFile(dir.file("out.kwo")) == *row.expected);
    }
    ASSERT_EQ(::unlink(dir.file("out.kwo").c_str()), 0);
  }
}

}  // namespace
}  // namespace kwo::test
