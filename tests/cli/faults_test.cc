// faults_test.cc - faults found by using the program as a new user would, each checked through the
// real binary: its status, its messages, what it leaves on disk and that its sources survive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include <map>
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
    // At the step size, then below it: each checksum adds 4 bytes to a whole frame, so a buffer
    // sized without them fails from 4 (one checksum) or 8 (both) bytes below the step up.
    for (const std::size_t below : {0, 1, 3, 4, 7, 8}) {
      const std::size_t size = block.bytes - below;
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

// Two compressed files, their sources, a text file and a directory.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b"}) {
      sources_[name] = toString(makeData(DataKind::Text, 3000, name[0]));
      ASSERT_TRUE(writeFile(dir_.file(name), sources_[name]));
      ASSERT_EQ(kwoRun({"-q", name, std::string(name) + ".kwo"}, "", dir_.path()).exitStatus, 0);
      compressed_[name] = readFile(dir_.file(std::string(name) + ".kwo"));
    }
    ASSERT_TRUE(writeFile(dir_.file("notes.txt"), "a few words of plain text\n"));
    ASSERT_EQ(::mkdir(dir_.file("dir").c_str(), 0755), 0);
  }
  // The inputs are all still there, unchanged.
  void expectInputsKept() {
    for (const char* name : {"a", "b"}) {
      EXPECT_EQ(readFile(dir_.file(name)), sources_[name]) << name;
      EXPECT_EQ(readFile(dir_.file(std::string(name) + ".kwo")), compressed_[name]) << name;
    }
    EXPECT_EQ(readFile(dir_.file("notes.txt")), "a few words of plain text\n");
  }
  TempDir dir_;
  std::map<std::string, std::string> sources_, compressed_;
};

// Every name given to --list is listed; one that cannot be gets its message, the others are still
// listed, and the status tells that one failed.
TEST_F(Names, ListTakesEveryNameAndGoesOnPastFailures) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> listed;
    std::string err;
  };
  const std::string notRecognized = "kwo: notes.txt: File format not recognized \n";
  const Row rows[] = {
      {{"--list", "a.kwo", "b.kwo"}, 0, {"a.kwo", "b.kwo"}, ""},
      {{"a.kwo", "b.kwo", "a.kwo", "--list"}, 0, {"a.kwo", "b.kwo", "a.kwo"}, ""},
      {{"--list", "notes.txt", "a.kwo"}, 1, {"a.kwo"}, notRecognized},
      {{"--list", "a.kwo", "notes.txt"}, 1, {"a.kwo"}, notRecognized},
      {{"--list", "nosuch", "a.kwo", "dir", "b.kwo"}, 1, {"a.kwo", "b.kwo"},
       "kwo: nosuch is not a regular file \nkwo: dir is not a regular file \n"},
      {{"--list", "-m", "notes.txt", "b.kwo"}, 1, {"b.kwo"}, notRecognized},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    const ProcessResult r = kwoRun(row.args, "", dir_.path());
    EXPECT_EQ(r.exitStatus, row.status);
    EXPECT_EQ(r.err, row.err);
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 1 + row.listed.size()) << r.out;
    for (std::size_t i = 0; i < row.listed.size(); ++i)
      EXPECT_TRUE(contains(lines[1 + i], " KWOFrame ") && contains(lines[1 + i], row.listed[i])) << lines[1 + i];
    expectInputsKept();
  }
}

// With -m no name is tested before the operation: each is handled in its turn, and one that cannot
// be used does not keep the others from being processed.
TEST_F(Names, ManyInputsHandleEveryNameInTurn) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> written;  // each must hold the matching source (a, b) or frame
  };
  const std::string missing = "nosuch: No such file or directory \n";
  const Row rows[] = {
      {{"-m", "nosuch", "a", "b"}, missing, {"a.kwo", "b.kwo"}},
      {{"-m", "a", "nosuch", "b"}, missing, {"a.kwo", "b.kwo"}},
      {{"-m", "dir", "a"}, "dir: Is a directory \n", {"a.kwo"}},
      {{"-d", "-m", "nosuch.kwo", "a.kwo", "b.kwo"}, "nosuch.kwo: No such file or directory \n", {"a", "b"}},
      {{"-t", "-m", "nosuch.kwo", "b.kwo"}, "nosuch.kwo: No such file or directory \n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args));
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "-f");
    const ProcessResult r = kwoRun(args, "", dir_.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, row.err);
    for (const std::string& name : row.written) {
      const std::string source = name.substr(0, 1);
      const std::string expected = name.size() == 1 ? sources_[source] : compressed_[source];
      EXPECT_TRUE(readFile(dir_.file(name)) == expected) << name;
    }
    EXPECT_FALSE(fileExists(dir_.file("nosuch.kwo")));
    EXPECT_FALSE(fileExists(dir_.file("nosuch")));
    EXPECT_FALSE(fileExists(dir_.file("dir.kwo")));
    expectInputsKept();
  }
}

// A legacy output gets, once complete, the permission bits the umask gives a new file (it copies
// nothing from its source, here 0640), like every other output.
TEST(LegacyOutputs, GetTheBitsOfTheUmask) {
  TempDir dir;
  const std::string data = toString(makeData(DataKind::Text, 20000, 5));
  for (const char* name : {"a", "b"}) {
    ASSERT_TRUE(writeFile(dir.file(name), data));
    ASSERT_EQ(::chmod(dir.file(name).c_str(), 0640), 0);
  }
  struct Row {
    mode_t mask;
    unsigned expected;
  };
  const Row rows[] = {{022, 0644}, {077, 0600}, {002, 0664}, {0, 0666}};
  struct Run {
    std::vector<std::string> args;
    std::vector<std::string> sources;  // each written to its name + ".kwo"
  };
  const Run runs[] = {{{"-l", "a", "a.kwo"}, {"a"}}, {{"-l", "-m", "a", "b"}, {"a", "b"}}};
  for (const Row& row : rows) {
    for (const Run& run : runs) {
      std::vector<std::string> args = run.args;
      args.insert(args.begin(), {"-q", "-f"});
      SCOPED_TRACE(joined(args) + " under umask " + std::to_string(row.mask));
      const mode_t previous = ::umask(row.mask);
      const ProcessResult r = kwoRun(args, "", dir.path());
      ::umask(previous);
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (const std::string& name : run.sources) {
        const std::string output = dir.file(name + ".kwo");
        struct stat st {};
        ASSERT_EQ(::stat(output.c_str(), &st), 0) << output;
        EXPECT_EQ(st.st_mode & 07777, row.expected) << output;
        EXPECT_TRUE(readFile(output) == expectedLegacy(data, 1)) << output;
        ASSERT_EQ(::stat(dir.file(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
        EXPECT_EQ(readFile(dir.file(name)), data);
        ASSERT_EQ(::unlink(output.c_str()), 0);
      }
    }
  }
}

// A destination that cannot seek (a named pipe, /dev/stdout or standard output on a pipe) gets
// every byte, zeros included, from each kind of stream; only an explicit --sparse tries to seek
// there, and fails as it must.
TEST(SparseDestinations, ThoseThatCannotSeekGetEveryByte) {
  TempDir dir;
  const std::string data = "head" + std::string(200000, '\0') + "middle" + std::string(100000, '\0');
  ASSERT_TRUE(writeFile(dir.file("data"), data));
  ASSERT_EQ(kwoRun({"-q", "data", "frame.kwo"}, "", dir.path()).exitStatus, 0);
  ASSERT_EQ(kwoRun({"-q", "-l", "data", "legacy.kwo"}, "", dir.path()).exitStatus, 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string kDestination = "DEST";  // replaced by each named destination in turn
  struct Row {
    std::vector<std::string> args;
    std::string expected;
  };
  const Row rows[] = {
      {{"-d", "frame.kwo", kDestination}, data},
      {{"-d", "legacy.kwo", kDestination}, data},
      {{"-dcf", "data"}, data},  // copied unchanged, to standard output
      {{"-d", "-m", "-c", "frame.kwo", "legacy.kwo"}, data + data},
  };
  for (const Row& row : rows) {
    const bool named = row.args.back() == kDestination;
    for (const std::string& destination : named ? std::vector<std::string>{fifo, "/dev/stdout"}
                                                : std::vector<std::string>{"standard output"}) {
      for (const bool forced : {false, true}) {
        std::vector<std::string> args = row.args;
        if (named) args.back() = destination;
        args.insert(args.begin(), {"-q", "-f"});
        if (forced) args.insert(args.begin(), "--sparse");
        SCOPED_TRACE(joined(args));
        std::string received;
        std::thread reader;
        const bool toFifo = destination == fifo;
        if (toFifo) {
          reader = std::thread([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            char buffer[65536];
            for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;)
              received.append(buffer, static_cast<std::size_t>(got));
            if (fd >= 0) ::close(fd);
          });
        }
        const ProcessResult r = kwoRun(args, "", dir.path());
        if (toFifo) {
          // Should the program never have opened the pipe, this lets the reader's open return.
          const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
          if (unblock >= 0) ::close(unblock);
          reader.join();
        }
        const std::string& out = toFifo ? received : r.out;
        if (forced) {
          EXPECT_EQ(r.exitStatus, 72);
          EXPECT_EQ(r.err, "Error 72 : Sparse skip error(29): Illegal seek ; try --no-sparse \n");
          EXPECT_LT(out.size(), row.expected.size());
          EXPECT_TRUE(row.expected.compare(0, out.size(), out) == 0);
        } else {
          EXPECT_EQ(r.exitStatus, 0) << r.err;
          EXPECT_EQ(r.err, "");
          EXPECT_TRUE(out == row.expected) << out.size() << " bytes";
        }
        EXPECT_TRUE(readFile(dir.file("data")) == data);
        EXPECT_GT(readFile(dir.file("frame.kwo")).size(), 0u);
        EXPECT_GT(readFile(dir.file("legacy.kwo")).size(), 0u);
      }
    }
  }
}

// A source of many small streams of every kind decodes to the same bytes whether it is read from
// a file or from a pipe, and the reader stops where the streams end: the undecodable bytes after
// them are reported at their position.
TEST(ManySmallStreams, DecodeAlikeFromAFileAndAPipe) {
  TempDir dir;
  const auto compressed = [&](const std::vector<std::string>& options, const std::string& data) {
    std::vector<std::string> args = {"-c"};
    args.insert(args.end(), options.begin(), options.end());
    const ProcessResult r = kwoRun(args, data);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  };
  std::string skippable = "\x5A\x2A\x4D\x18";
  appendLittleEndian32(skippable, 3);
  skippable += "abc";
  const std::string legacyMagic = "\x02\x21\x4C\x18";
  const std::string pieces[] = {compressed({}, "alpha"), compressed({"--no-frame-crc", "-BX"}, "b"), legacyMagic,
                                compressed({"-l"}, "gamma"), skippable, compressed({"--content-size"}, "")};
  const std::string plain[] = {"alpha", "b", "", "gamma", "", ""};
  std::string source, expected;
  for (int i = 0; i < 5000; ++i) {
    source += pieces[i % 6];
    expected += plain[i % 6];
  }
  const std::size_t streamsEnd = source.size();
  source += "garbage!";
  ASSERT_TRUE(writeFile(dir.file("many.kwo"), source));
  const std::string position = "Stream followed by undecodable data at position " + std::to_string(streamsEnd + 4) + " \n";

  struct Row {
    std::vector<std::string> args;
    bool fromPipe;
    bool toFile;
  };
  const Row rows[] = {
      {{"-d", "-f", "many.kwo", "out"}, false, true},
      {{"-d", "-f", "-", "out"}, true, true},
      {{"-d", "-c", "-v", "many.kwo"}, false, false},
      {{"-d", "-c", "-v"}, true, false},
      {{"-t", "-v", "many.kwo"}, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(joined(row.args) + (row.fromPipe ? " < pipe" : ""));
    const ProcessResult r = kwoRun(row.args, row.fromPipe ? source : "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    if (row.fromPipe) {
      EXPECT_TRUE(contains(r.err, "Stream followed by undecodable data \n")) << r.err;  // no position on a pipe
    } else {
      EXPECT_TRUE(contains(r.err, position)) << r.err;
    }
    const bool tested = row.args[0] == "-t";
    const std::string out = row.toFile ? readFile(dir.file("out")) : r.out;
    EXPECT_TRUE(out == (tested ? "" : expected)) << out.size() << " bytes";
    EXPECT_TRUE(readFile(dir.file("many.kwo")) == source);
    ASSERT_EQ(::unlink(dir.file("out").c_str()) == 0, row.toFile);
  }
}

}  // namespace
}  // namespace kwo::test
