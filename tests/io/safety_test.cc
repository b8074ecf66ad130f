// What happens to the user's files when something goes wrong: a destination that cannot take
// the data, a source that cannot be read or disappears, a declined overwrite, a destination that
// is the source itself. In every case the message and status say so and --rm never removes a
// source whose output is not complete. Also: --rm itself, and the file times and permission bits
// an output gets (and that standard output and the discard destination never get).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

struct Fixture {
  TempDir dir;
  std::string data = realData(200000);
  std::string a = dir.file("a");
  std::string akwo = dir.file("a.kwo");
  Fixture() {
    EXPECT_TRUE(writeFile(a, data));
    EXPECT_EQ(kwo({"-f", a, akwo}).exitStatus, 0);
  }
};

TEST(FullDisk, IsAFatalWriteErrorAndTheSourceSurvives) {
  Fixture f;
  const std::string big = mixedData(9000000, 17);
  ASSERT_TRUE(writeFile(f.dir.file("big"), big));
  ASSERT_EQ(kwo({"-f", f.dir.file("big"), f.dir.file("big.kwo")}).exitStatus, 0);
  const std::string small = f.dir.file("small");
  ASSERT_TRUE(writeFile(small, realData(1000)));
  ASSERT_EQ(kwo({"-f", small, small + ".kwo"}).exitStatus, 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string source;
    int code;
  };
  const Case cases[] = {
      {"compressWholeFrame", {"--rm", "-f", small, "/dev/full"}, small, 32},
      {"compressOneStep", {"--rm", "-f", f.a, "/dev/full"}, f.a, 32},
      {"compressStreaming", {"--rm", "-f", f.dir.file("big"), "/dev/full"}, f.dir.file("big"), 34},
      // With workers, which read the first step too, the header still fails first.
      {"compressStreamingOneWorker", {"-T1", "--rm", "-f", f.dir.file("big"), "/dev/full"}, f.dir.file("big"), 34},
      {"compressStreamingWorkers", {"-T4", "--rm", "-f", f.dir.file("big"), "/dev/full"}, f.dir.file("big"), 34},
      {"decompressSparse", {"--rm", "--sparse", "-d", "-f", small + ".kwo", "/dev/full"}, small + ".kwo", 73},
      {"decompressNoSparse", {"--rm", "--no-sparse", "-d", "-f", f.dir.file("big.kwo"), "/dev/full"},
       f.dir.file("big.kwo"), 70},
      // Standard output keeps small outputs in its buffer until it is flushed, which is where
      // they fail.
      {"compressToStdout", {"--rm", "-c", small}, small, 41},
      {"severalFilesToStdout", {"--rm", "-m", "-c", small}, small, 41},
      {"decompressToStdout", {"--rm", "-d", "-c", small + ".kwo"}, small + ".kwo", 76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = c.args;
    if (std::string(c.name).find("Stdout") != std::string::npos) {
      options.stdoutKind = StreamKind::File;
      options.stdoutPath = "/dev/full";
    }
    const ProcessResult r = runProcess(options);
    EXPECT_TRUE(isFatal(r, c.code, "Write error : "));
    EXPECT_TRUE(fileExists(c.source)) << "--rm removed the source of a failed write";
  }
}

// A destination that stops taking bytes in the middle of a large frame (the file size limit, with
// its signal ignored as a shell's `ulimit -f` under `trap '' XFSZ` leaves it): decoding stops at
// the failing write with its message and status, everything before it is in the output and
// nothing after it, with one worker (whose writes trail its decoding) as with several; a named
// output is not left behind.
TEST(FullDisk, AWriteThatFailsMidFrameEndsTheDecodeThereWithAnyWorkerCount) {
  if (!fileExists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit to limit the file size";
  Fixture f;
  const std::string big = mixedData(12000000, 5);
  ASSERT_TRUE(writeFile(f.dir.file("big"), big));
  ASSERT_EQ(kwo({"-f", f.dir.file("big"), f.dir.file("big.kwo")}).exitStatus, 0);
  constexpr std::size_t kLimit = 5000000;
  const auto limited = [&](const std::vector<std::string>& args, const std::string& stdoutPath) {
    ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "trap '' XFSZ; exec /usr/bin/prlimit --fsize=" + std::to_string(kLimit) + " \"$@\"",
                    "sh", KWO_BINARY};
    options.args.insert(options.args.end(), args.begin(), args.end());
    if (!stdoutPath.empty()) {
      options.stdoutKind = StreamKind::File;
      options.stdoutPath = stdoutPath;
    }
    return runProcess(options);
  };
  for (const char* workers : {"-T1", "-T6"}) {
    SCOPED_TRACE(workers);
    const std::string out = f.dir.file(std::string("out") + workers);
    ProcessResult r = limited({workers, "-d", "-c", f.dir.file("big.kwo")}, out);
    EXPECT_TRUE(isFatal(r, 70, "Write error : cannot write decoded block")) << r.err;
    EXPECT_EQ(r.err.find("Error ", r.err.find("Error ") + 1), std::string::npos) << "more than one error: " << r.err;
    const std::string written = readFile(out);
    EXPECT_EQ(written.size(), kLimit);
    EXPECT_TRUE(written == big.substr(0, written.size())) << "the output is not the start of the data";

    const std::string named = f.dir.file(std::string("named") + workers);
    r = limited({workers, "-d", "-f", "--no-sparse", f.dir.file("big.kwo"), named}, "");
    EXPECT_TRUE(isFatal(r, 70, "Write error : cannot write decoded block")) << r.err;
    EXPECT_FALSE(fileExists(named)) << "a partial output kept its final name";
  }
}

TEST(Sources, MissingOrUnreadableSourcesCountAsFailed) {
  Fixture f;
  ASSERT_EQ(::mkdir(f.dir.file("dir").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(f.dir.file("b"), "bbbb"));
  // Existing outputs of the failing names must stay untouched.
  ASSERT_TRUE(writeFile(f.dir.file("gone.kwo"), "keep me"));
  ProcessResult r = kwo({"-m", "-f", f.a, f.dir.file("gone"), f.dir.file("dir"), f.dir.file("b")});
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_NE(r.err.find(f.dir.file("gone") + ": No such file or directory \n"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(f.dir.file("gone.kwo")), "keep me");
  EXPECT_TRUE(fileExists(f.dir.file("b.kwo")));

  // Decoding: a missing source leaves an existing file of its output name alone.
  ASSERT_TRUE(writeFile(f.dir.file("missing"), "keep me too"));
  r = kwo({"-d", "-m", "-f", f.akwo, f.dir.file("missing.kwo")});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(readFile(f.dir.file("missing")), "keep me too");
  EXPECT_TRUE(readFile(f.a) == f.data);
}

TEST(Sources, ARepeatedNameWithRmIsGoneTheSecondTime) {
  Fixture f;
  ProcessResult r = kwo({"-m", "-f", "--rm", f.a, f.a});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_FALSE(fileExists(f.a));
  EXPECT_TRUE(decompressPiped(readFile(f.akwo)) == f.data) << "the second round must not touch a.kwo";

  r = kwo({"-d", "-m", "-f", "--rm", f.akwo, f.akwo});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_FALSE(fileExists(f.akwo));
  EXPECT_TRUE(readFile(f.a) == f.data);
}

// A file that shrinks while it is compressed is a read error, not a crash, and --rm keeps it.
TEST(Sources, ASourceThatShrinksWhileCompressedIsAReadError) {
  TempDir dir;
  const std::string source = dir.file("shrinking");
  ASSERT_TRUE(writeFile(source, realData(20000000)));
  ProcessOptions options;
  options.program = KWO_BINARY;
  options.args = {"-12", "-T1", "-f", "--rm", source, dir.file("out.kwo")};  // one worker: slow enough
  ProcessResult result;
  std::thread runner([&] { result = runProcess(options); });
  // Once the first step is written, the later steps are cut away.
  EXPECT_NE(waitForPartial(dir.file("out.kwo"), 0), "");
  EXPECT_EQ(::truncate(source.c_str(), 1000000), 0);
  runner.join();
  EXPECT_TRUE(isFatal(result, 37, "Error reading " + source));
  EXPECT_TRUE(fileExists(source));
  EXPECT_FALSE(fileExists(dir.file("out.kwo")));
  EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
}

// Overwriting through -f keeps what the destination name means: the file behind a symbolic
// link, or a file that has other names, is written in place. Each old file is longer than what
// replaces it, and nothing of it may be left behind the new bytes.
TEST(Overwrite, ForcedOverwriteWritesThroughLinks) {
  Fixture f;
  const std::string compressed = readFile(f.akwo);
  const std::string old = f.data + "old tail";  // longer than the compressed and the decoded data
  ASSERT_TRUE(writeFile(f.dir.file("target"), old));
  ASSERT_EQ(::symlink(f.dir.file("target").c_str(), f.dir.file("via-link").c_str()), 0);
  ASSERT_TRUE(writeFile(f.dir.file("named-twice"), old));
  ASSERT_EQ(::link(f.dir.file("named-twice").c_str(), f.dir.file("other-name").c_str()), 0);
  ASSERT_EQ(kwo({"-f", f.a, f.dir.file("via-link")}).exitStatus, 0);
  ASSERT_EQ(kwo({"-f", f.a, f.dir.file("named-twice")}).exitStatus, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(f.dir.file("via-link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(readFile(f.dir.file("target")) == compressed);
  EXPECT_TRUE(readFile(f.dir.file("other-name")) == compressed);
  // Decoded onto a second name of a longer file.
  ASSERT_TRUE(writeFile(f.dir.file("decoded"), old));
  ASSERT_EQ(::link(f.dir.file("decoded").c_str(), f.dir.file("decoded-too").c_str()), 0);
  ASSERT_EQ(kwo({"-d", "-f", f.akwo, f.dir.file("decoded")}).exitStatus, 0);
  EXPECT_TRUE(readFile(f.dir.file("decoded-too")) == f.data);
  // A plain file is replaced by a new one with the same content rules.
  ASSERT_TRUE(writeFile(f.dir.file("plain"), old));
  ASSERT_EQ(kwo({"-d", "-f", f.akwo, f.dir.file("plain")}).exitStatus, 0);
  EXPECT_TRUE(readFile(f.dir.file("plain")) == f.data);
}

TEST(Overwrite, DeclinedOverwriteKeepsBothFiles) {
  Fixture f;
  ASSERT_TRUE(writeFile(f.dir.file("existing"), "old"));
  // A symbolic link is written through in place, after the same question.
  ASSERT_EQ(::symlink(f.dir.file("existing").c_str(), f.dir.file("link").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"quiet", {"-q", "--rm", f.a, f.dir.file("existing")}, "", " already exists; not overwritten  \n"},
      {"answerNo", {"--rm", f.a, f.dir.file("existing")}, "n\n", "    not overwritten  \n"},
      {"emptyAnswer", {"--rm", f.a, f.dir.file("existing")}, "\n", "    not overwritten  \n"},
      {"decompressQuiet", {"-q", "-d", "--rm", f.akwo, f.dir.file("existing")}, "", " already exists; not overwritten  \n"},
      {"quietThroughALink", {"-q", "--rm", f.a, f.dir.file("link")}, "", " already exists; not overwritten  \n"},
      {"answerNoThroughALink", {"--rm", f.a, f.dir.file("link")}, "n\n", "    not overwritten  \n"},
      // No answer is read out of the data when standard input is the source.
      {"sourceIsStandardInput", {"-", f.dir.file("existing")}, "y\n" + f.data, "standard input is the source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = kwo(c.args, c.input);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(readFile(f.dir.file("existing")), "old");
    EXPECT_TRUE(fileExists(f.a));
    EXPECT_TRUE(fileExists(f.akwo));
  }
  // Yes overwrites, in place: an old file longer than the output keeps nothing of its own.
  ASSERT_TRUE(writeFile(f.dir.file("existing"), f.data));
  const ProcessResult r = kwo({f.a, f.dir.file("existing")}, "y\n");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(readFile(f.dir.file("existing")) == readFile(f.akwo));
}

TEST(SameFile, ADestinationThatIsTheSourceIsRefused) {
  Fixture f;
  ASSERT_EQ(::link(f.a.c_str(), f.dir.file("hard").c_str()), 0);
  ASSERT_EQ(::symlink(f.a.c_str(), f.dir.file("soft").c_str()), 0);
  ASSERT_EQ(::symlink(f.akwo.c_str(), f.dir.file("akwo-link").c_str()), 0);
  ASSERT_EQ(::symlink(f.akwo.c_str(), f.dir.file("x").c_str()), 0);
  ASSERT_EQ(::symlink(f.akwo.c_str(), f.dir.file("x.kwo").c_str()), 0);
  const std::string compressed = readFile(f.akwo);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"compressOntoItself", {"-f", f.a, f.a}, 1},
      {"compressOntoHardLink", {"-f", f.a, f.dir.file("hard")}, 1},
      {"compressOntoSymlink", {"-f", f.a, f.dir.file("soft")}, 1},
      {"decompressOntoItself", {"-d", "-f", f.akwo, f.akwo}, 1},
      {"decompressOntoSymlink", {"-d", "-f", f.akwo, f.dir.file("akwo-link")}, 1},
      {"legacyOntoItself", {"-l", "-f", f.a, f.a}, 20},
      // Several files: x.kwo decodes to x, which is a link to the source a.kwo.
      {"severalFilesThroughALink", {"-d", "-m", "-f", f.dir.file("x.kwo")}, 1},
      {"severalFilesWithRm", {"-d", "-m", "-f", "--rm", f.dir.file("x.kwo")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = kwo(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_NE(r.err.find("is the source itself"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(f.a) == f.data) << "the source was damaged";
    EXPECT_TRUE(readFile(f.akwo) == compressed) << "the compressed source was damaged";
  }
}

TEST(Rm, RemovesTheSourceOnlyAfterACompleteOutput) {
  Fixture f;
  ProcessResult r = kwo({"-f", "--rm", f.a, f.dir.file("out.kwo")});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(fileExists(f.a));
  r = kwo({"-d", "-f", "--rm", f.dir.file("out.kwo"), f.a});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(fileExists(f.dir.file("out.kwo")));
  EXPECT_TRUE(readFile(f.a) == f.data);

  // Test mode keeps the source; standard input has no file to remove.
  r = kwo({"-t", "--rm", f.akwo});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(fileExists(f.akwo));
  r = kwo({"-d", "-c", "--rm"}, readFile(f.akwo));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.out == f.data);

  // Undecodable bytes after the streams exist nowhere else: the source is kept.
  ASSERT_TRUE(writeFile(f.dir.file("tail.kwo"), readFile(f.akwo) + "trailing bytes"));
  r = kwo({"-d", "-f", "--rm", f.dir.file("tail.kwo"), f.dir.file("tail")});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(fileExists(f.dir.file("tail.kwo")));
  EXPECT_TRUE(readFile(f.dir.file("tail")) == f.data);

  // A fatal error in the middle keeps the source.
  ASSERT_TRUE(writeFile(f.dir.file("cut.kwo"), readFile(f.akwo).substr(0, 5000)));
  r = kwo({"-d", "-f", "--rm", f.dir.file("cut.kwo"), f.dir.file("cut")});
  EXPECT_TRUE(isFatal(r, 68, "Unfinished stream"));
  EXPECT_TRUE(fileExists(f.dir.file("cut.kwo")));
}

void setTimes(const std::string& path, long seconds, long microseconds) {
  const struct timeval times[2] = {{seconds, microseconds}, {seconds, microseconds}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

unsigned umaskBits() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666U & ~mask;
}

TEST(Attributes, OutputsGetTheSourcesTimeAndPermissions) {
  Fixture f;
  for (const unsigned mode : {0640U, 0600U, 0755U}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(f.a.c_str(), mode), 0);
    setTimes(f.a, 1000000000, 250000);
    ASSERT_EQ(kwo({"-f", f.a, f.akwo}).exitStatus, 0);
    struct stat st = statOf(f.akwo);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
    setTimes(f.akwo, 1200000000, 0);
    ASSERT_EQ(::chmod(f.akwo.c_str(), mode), 0);
    ASSERT_EQ(kwo({"-d", "-f", f.akwo, f.dir.file("back")}).exitStatus, 0);
    st = statOf(f.dir.file("back"));
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  }
}

TEST(Attributes, OutputsFromStandardInputGetTheUmasksBits) {
  Fixture f;
  // The destination exists with other bits: it ends with those of a new file.
  ASSERT_TRUE(writeFile(f.dir.file("out.kwo"), "x"));
  ASSERT_EQ(::chmod(f.dir.file("out.kwo").c_str(), 0700), 0);
  ProcessResult r = kwo({"-f", "-", f.dir.file("out.kwo")}, f.data);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(permissionsOf(f.dir.file("out.kwo")), umaskBits());
  r = kwo({"-d", "-f", "-", f.dir.file("out")}, readFile(f.dir.file("out.kwo")));
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(permissionsOf(f.dir.file("out")), umaskBits());
  EXPECT_TRUE(readFile(f.dir.file("out")) == f.data);
}

TEST(Attributes, StandardOutputAndTheDiscardDestinationAreNeverTouched) {
  Fixture f;
  ASSERT_EQ(::chmod(f.a.c_str(), 0600), 0);
  setTimes(f.a, 1000000000, 0);
  ASSERT_EQ(::chmod(f.akwo.c_str(), 0600), 0);
  setTimes(f.akwo, 1000000000, 0);
  const unsigned nullMode = permissionsOf("/dev/null");
  const std::vector<std::vector<std::string>> commands = {
      {"-c", f.a}, {"-f", f.a, "nul"}, {"-f", f.a, "null"}, {"-dc", f.akwo}, {"-d", "-f", f.akwo, "nul"}, {"-t", f.akwo},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = args;
    options.workingDirectory = f.dir.path();
    options.stdoutKind = StreamKind::File;
    options.stdoutPath = f.dir.file("stdout");
    ASSERT_TRUE(writeFile(f.dir.file("stdout"), ""));
    ASSERT_EQ(::chmod(f.dir.file("stdout").c_str(), 0644), 0);
    const ProcessResult r = runProcess(options);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const struct stat st = statOf(f.dir.file("stdout"));
    EXPECT_NE(st.st_mtim.tv_sec, 1000000000) << "the source's time went onto standard output";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(fileExists(f.dir.file("nul")));
    EXPECT_FALSE(fileExists(f.dir.file("null")));
    EXPECT_EQ(permissionsOf("/dev/null"), nullMode);
  }
}

// While an output is being written it is readable by its owner only: the private file a new
// output is written into before it gets its name (the name itself does not exist meanwhile),
// and an existing file written over in place (one with a second name, which a rename would
// detach). The source is a named pipe fed from here, so the program can be caught in the middle
// of its work.
TEST(Attributes, OutputsAreOwnerOnlyWhileWritten) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string data = mixedData(12000000, 41);
  const std::string compressed = compressPiped(data);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const std::string* feed;
    const std::string* expected;  // null: not checked
    bool existingWithTwoNames;
  };
  const Case cases[] = {
      {"compress", {"-f", "-", dir.file("out.kwo")}, &data, nullptr, false},
      {"decompress", {"-d", "--no-sparse", "-f", "-", dir.file("out")}, &compressed, &data, false},
      {"compress over a readable file", {"-f", "-", dir.file("linked.kwo")}, &data, nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = c.args.back();
    if (c.existingWithTwoNames) {
      ASSERT_TRUE(writeFile(output, "old"));
      ASSERT_EQ(::chmod(output.c_str(), 0644), 0);
      ASSERT_EQ(::link(output.c_str(), (output + ".other").c_str()), 0);
    }
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = c.args;
    options.stdinKind = StreamKind::File;
    options.stdinPath = fifo;
    ProcessResult result;
    std::thread runner([&] { result = runProcess(options); });
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    EXPECT_GE(writer, 0);
    // Feed the first part, then wait until the output has data in it.
    const std::size_t half = c.feed->size() / 2;
    EXPECT_EQ(::write(writer, c.feed->data(), half), static_cast<ssize_t>(half));
    const std::string written = c.existingWithTwoNames ? output : waitForPartial(output, 0);
    struct stat st {};
    for (int i = 0; i < 500 && !(::stat(written.c_str(), &st) == 0 && st.st_size > 0); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(st.st_size, 0) << "no output while the source was open";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (!c.existingWithTwoNames) {
      EXPECT_FALSE(fileExists(output)) << "the final name exists before the output is complete";
    }
    const std::size_t rest = c.feed->size() - half;
    EXPECT_EQ(::write(writer, c.feed->data() + half, rest), static_cast<ssize_t>(rest));
    ::close(writer);
    runner.join();
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(permissionsOf(output), umaskBits());
    EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
    if (c.expected != nullptr) {
      EXPECT_TRUE(readFile(output) == *c.expected);
    }
  }
}

}  // namespace
}  // namespace kwo::test::io
