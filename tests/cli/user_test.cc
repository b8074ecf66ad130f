// user_test.cc - what a new user types, in a terminal and in pipes, and every message it shows;
// plus the dispatch rules that decide which names become outputs (-t, --list, -m).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/kwo_run.h"

namespace kwo::test {
namespace {

const char* const kStdoutWarning =
    "Warning : using stdout as default output. Do not rely on this behavior: use explicit `-c` "
    "instead ! \n";

class User : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(writeFile(dir_.file("file"), data_)); }
  // Everything on one terminal, as in a terminal window.
  ProcessResult inTerminal(std::vector<std::string> args, const std::string& typed = "") {
    ProcessOptions options = kwoOptions(std::move(args), dir_.path());
    options.stdinKind = StreamKind::Terminal;
    options.stdoutKind = StreamKind::Terminal;
    options.stderrKind = StreamKind::Terminal;
    options.input = typed;
    options.terminalEndOfInput = !typed.empty();
    options.timeoutSeconds = 30;
    return runProcess(options);
  }
  std::string decoded(const std::string& name) {
    return kwoRun({"-d", "-c", name}, "", dir_.path()).out;
  }
  TempDir dir_;
  const std::string data_ = toString(makeData(DataKind::Text, 100000, 1));
};

TEST_F(User, CompressAndDecompressInATerminal) {
  ProcessResult c = inTerminal({"file"});
  EXPECT_EQ(c.exitStatus, 0) << c.terminal;
  const std::string compressed = readFile(dir_.file("file.kwo"));
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ(c.terminal.rfind("Compressed filename will be : file.kwo \n", 0), 0u) << c.terminal;
  EXPECT_TRUE(contains(c.terminal, "Compressed 100000 bytes into " + std::to_string(compressed.size()) +
                                       " bytes ==> "))
      << c.terminal;

  // Decompressing next to the original asks first; the answer keeps or replaces it.
  ASSERT_TRUE(writeFile(dir_.file("file"), "older"));
  ProcessResult keep = inTerminal({"-d", "file.kwo"}, "n\n");
  EXPECT_EQ(keep.exitStatus, 1);
  EXPECT_EQ(keep.terminal,
            "Decoding file file \nfile already exists; do you wish to overwrite (y/N) ?     not overwritten  \n");
  EXPECT_EQ(readFile(dir_.file("file")), "older");
  ProcessResult replace = inTerminal({"file.kwo"}, "y\n");
  EXPECT_EQ(replace.exitStatus, 0) << replace.terminal;
  EXPECT_EQ(replace.terminal.rfind("Decoding file file \nfile already exists; do you wish to overwrite (y/N) ? ", 0), 0u)
      << replace.terminal;
  EXPECT_EQ(readFile(dir_.file("file")), data_);

  // The terminal never receives compressed data, nor is it read as data.
  ProcessResult bare = inTerminal({});
  EXPECT_EQ(bare.exitStatus, 1);
  EXPECT_EQ(bare.terminal, "refusing to read from a console\n");
  ProcessResult toConsole = inTerminal({"file", "-"});
  EXPECT_EQ(toConsole.terminal, "refusing to write to console without -c \n");
}

TEST_F(User, Pipes) {
  // cat file | kwo | kwo -d
  ProcessResult c = kwoRun({}, data_);
  EXPECT_EQ(c.exitStatus, 0);
  EXPECT_EQ(c.err, "");
  ProcessResult d = kwoRun({"-d"}, c.out);
  EXPECT_EQ(d.exitStatus, 0);
  EXPECT_EQ(d.err, "");
  EXPECT_EQ(d.out, data_);
  // The same through "-" on both sides, and through the explicit names.
  EXPECT_EQ(kwoRun({"-d", "-", "-"}, kwoRun({"-", "-"}, data_).out).out, data_);
  EXPECT_EQ(kwoRun({"-d", "stdin", "stdout"}, kwoRun({"stdin", "stdout"}, data_).out).out, data_);
  // Megabytes each way at once: incompressible input comes out as large as it went in.
  const std::string big = toString(makeData(DataKind::Random, 9000000, 2));
  ProcessResult bigFrame = kwoRun({}, big);
  EXPECT_EQ(bigFrame.exitStatus, 0);
  EXPECT_GT(bigFrame.out.size(), big.size());
  EXPECT_EQ(kwoRun({"-d"}, bigFrame.out).out, big);
  // At -v the summary appears even on standard output.
  ProcessResult v = kwoRun({"-v"}, data_);
  EXPECT_TRUE(contains(v.err, "Compressed 100000 bytes into ")) << v.err;

  // A file named without an output while standard output is a pipe: a warning, and the data
  // goes to the pipe.
  ProcessResult named = kwoRun({"file"}, "", dir_.path());
  EXPECT_EQ(named.exitStatus, 0);
  EXPECT_EQ(named.err, kStdoutWarning);
  EXPECT_EQ(kwoRun({"-d"}, named.out).out, data_);
  ASSERT_TRUE(writeFile(dir_.file("file.kwo"), named.out));
  ProcessResult back = kwoRun({"-d", "file.kwo"}, "", dir_.path());
  EXPECT_EQ(back.err, kStdoutWarning);
  EXPECT_EQ(back.out, data_);
  EXPECT_FALSE(fileExists(dir_.file("file.kwo.kwo")));
}

TEST_F(User, SeveralFiles) {
  // kwo -m *.txt
  ASSERT_TRUE(writeFile(dir_.file("a.txt"), "alpha\n"));
  ASSERT_TRUE(writeFile(dir_.file("b.txt"), "beta\n"));
  ProcessResult r = kwoRun({"-m", "a.txt", "b.txt"}, "", dir_.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(decoded("a.txt.kwo"), "alpha\n");
  EXPECT_EQ(decoded("b.txt.kwo"), "beta\n");
  // A missing name counts as one failure; the others are done.
  ProcessResult missing = kwoRun({"-m", "-f", "a.txt", "gone", "b.txt"}, "", dir_.path());
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_EQ(missing.err, "gone: No such file or directory \n");
  // The status counts the failures, and 256 of them still do not read as success.
  std::vector<std::string> many = {"-qq", "-m", "a.txt"};
  for (int i = 0; i < 256; ++i) many.push_back("gone" + std::to_string(i));
  EXPECT_EQ(kwoRun(many, "", dir_.path()).exitStatus, 255);
  // -m with -c: the frames follow one another on standard output.
  ProcessResult joined = kwoRun({"-m", "-c", "a.txt", "b.txt"}, "", dir_.path());
  EXPECT_EQ(kwoRun({"-d"}, joined.out).out, "alpha\nbeta\n");
  // Decoding several names back.
  ASSERT_EQ(std::remove(dir_.file("a.txt").c_str()), 0);
  ProcessResult d = kwoRun({"-d", "-m", "a.txt.kwo", "b.txt.kwo"}, "", dir_.path());
  EXPECT_EQ(d.exitStatus, 1);  // b.txt exists and is not overwritten at this level
  EXPECT_EQ(d.err, "b.txt already exists; not overwritten  \n");
  EXPECT_EQ(readFile(dir_.file("a.txt")), "alpha\n");
}

TEST_F(User, TestModeAndListingChooseTheirNames) {
  ASSERT_EQ(kwoRun({"-f", "file", "a.kwo"}, "", dir_.path()).exitStatus, 0);
  ASSERT_EQ(kwoRun({"-f", "file", "b.kwo"}, "", dir_.path()).exitStatus, 0);
  // -t ignores an output name and writes nothing, for one input or several.
  ProcessResult t = kwoRun({"-t", "a.kwo", "out"}, "", dir_.path());
  EXPECT_EQ(t.exitStatus, 0) << t.err;
  EXPECT_FALSE(fileExists(dir_.file("out")));
  ProcessResult tm = kwoRun({"-t", "-m", "a.kwo", "b.kwo"}, "", dir_.path());
  EXPECT_EQ(tm.exitStatus, 0) << tm.err;
  EXPECT_FALSE(fileExists(dir_.file("a")));
  EXPECT_FALSE(fileExists(dir_.file("b")));
  // --list lists every name, with or without -m.
  ProcessResult one = kwoRun({"--list", "a.kwo", "b.kwo"}, "", dir_.path());
  EXPECT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_EQ(splitLines(one.out).size(), 3u) << one.out;  // header, a.kwo and b.kwo
  EXPECT_TRUE(contains(one.out, "a.kwo"));
  EXPECT_TRUE(contains(one.out, "b.kwo"));
  ProcessResult both = kwoRun({"--list", "-m", "a.kwo", "b.kwo"}, "", dir_.path());
  EXPECT_EQ(splitLines(both.out).size(), 3u) << both.out;
  EXPECT_FALSE(fileExists(dir_.file("b.kwo.kwo")));
}

TEST_F(User, BenchmarkIsDispatched) {
  // A short benchmark of one level over a small file: one result line per level.
  ASSERT_TRUE(writeFile(dir_.file("small"), data_.substr(0, 20000)));
  ProcessResult b = kwoRun({"-b1", "-i0", "small"}, "", dir_.path());
  EXPECT_EQ(b.exitStatus, 0) << b.err;
  EXPECT_TRUE(contains(b.err, "small")) << b.err;
}

}  // namespace
}  // namespace kwo::test
