// hostile_test.cc - the program started or run under conditions a careless caller or a busy
// system makes: standard descriptors closed, standard output opened for appending, standard
// input a file already partly read, a source that shrinks while it is compressed, a limit on
// the size of files. Each case runs the real binary and checks its status, its messages, what is
// left on disk and that the source survives, with one worker and several.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/kwo_run.h"
#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

const char* const kWorkerCounts[] = {"-T1", "-T3"};

// `script` run by the shell, KWO naming the program.
ProcessResult shell(const std::string& script) {
  ProcessOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  options.environment = {std::string("KWO=") + KWO_BINARY};
  return runProcess(options);
}

// With standard output and error closed, the program's messages must not end up in a file it
// opens (which would take their numbers): the decoded output is byte for byte the data.
TEST(ClosedDescriptors, MessagesNeverGoIntoTheOutput) {
  TempDir dir;
  const std::string data = mixedData(3000000, 21);
  ASSERT_TRUE(writeFile(dir.file("s"), data));
  ASSERT_EQ(kwoRun({"-q", dir.file("s"), dir.file("s.kwo")}).exitStatus, 0);
  for (const char* workers : kWorkerCounts) {
    for (const bool decode : {true, false}) {
      SCOPED_TRACE(std::string(workers) + (decode ? " -d" : " compress"));
      const std::string output = dir.file(decode ? "out" : "out.kwo");
      ProcessOptions options = kwoOptions({"-v", "-f", workers, decode ? "-d" : "-z", dir.file(decode ? "s.kwo" : "s"), output});
      options.stdoutKind = StreamKind::Closed;
      options.stderrKind = StreamKind::Closed;
      const ProcessResult r = runProcess(options);
      EXPECT_EQ(r.exitStatus, 0);
      if (decode) {
        EXPECT_TRUE(readFile(output) == data) << readFile(output).size() << " bytes";
      } else {
        EXPECT_TRUE(readFile(output) == readFile(dir.file("s.kwo")));
      }
    }
  }
}

// With standard input closed, the overwrite question has no answer to read: it must not read one
// out of the source (here beginning with "y"), and the existing output stays. Writing data to a
// closed standard output still fails.
TEST(ClosedDescriptors, ThePromptNeverReadsTheSource) {
  TempDir dir;
  const std::string source = "y\n" + mixedData(1000000, 22);
  ASSERT_TRUE(writeFile(dir.file("ysrc"), source));
  ASSERT_TRUE(writeFile(dir.file("yout"), "old\n"));
  ProcessOptions options = kwoOptions({dir.file("ysrc"), dir.file("yout")});
  options.stdinKind = StreamKind::Closed;
  const ProcessResult r = runProcess(options);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_TRUE(contains(r.err, dir.file("yout") + " already exists; do you wish to overwrite (y/N) ?")) << r.err;
  EXPECT_TRUE(contains(r.err, "    not overwritten  \n")) << r.err;
  EXPECT_EQ(readFile(dir.file("yout")), "old\n");
  EXPECT_TRUE(readFile(dir.file("ysrc")) == source);

  ProcessOptions toStdout = kwoOptions({"-c", dir.file("ysrc")});
  toStdout.stdoutKind = StreamKind::Closed;
  const ProcessResult c = runProcess(toStdout);
  EXPECT_EQ(c.exitStatus, 32) << c.err;
  EXPECT_TRUE(contains(c.err, "Error 32 : Write error")) << c.err;
}

// Standard output opened for appending writes at its end wherever it is told to seek, so runs of
// zeros are written as zeros there, whatever the sparse option, in both containers.
TEST(AppendedStandardOutput, GetsEveryZero) {
  TempDir dir;
  const std::string data = "head" + std::string(300000, '\0') + "middle" + std::string(200000, '\0') + "end" +
                           std::string(100000, '\0');
  ASSERT_TRUE(writeFile(dir.file("z"), data));
  ASSERT_EQ(kwoRun({"-q", dir.file("z"), dir.file("z.kwo")}).exitStatus, 0);
  ASSERT_EQ(kwoRun({"-q", "-l", dir.file("z"), dir.file("zl.kwo")}).exitStatus, 0);
  for (const char* frame : {"z.kwo", "zl.kwo"}) {
    for (const char* sparse : {"--sparse", "--no-sparse", "-q"}) {
      for (const char* workers : kWorkerCounts) {
        SCOPED_TRACE(std::string(frame) + " " + sparse + " " + workers);
        ASSERT_TRUE(writeFile(dir.file("o"), "already here\n"));
        const ProcessResult r = shell("\"$KWO\" -q -d -c " + std::string(sparse) + " " + workers + " " +
                                      dir.file(frame) + " >> " + dir.file("o"));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(readFile(dir.file("o")) == "already here\n" + data) << readFile(dir.file("o")).size() << " bytes";
      }
    }
  }
}

// Standard input that is a regular file is read from where it stands (a caller may have read a
// header from it), with one worker and several; --content-size stores what remains, which the
// decoder checks.
TEST(StandardInputFile, IsReadFromWhereItStands) {
  TempDir dir;
  std::string small;
  for (int i = 1; i <= 200; ++i) small += std::to_string(i) + "\n";
  const std::string sizes[] = {small, mixedData(6000000, 23)};
  for (const std::string& data : sizes) {
    ASSERT_TRUE(writeFile(dir.file("f"), data));
    for (const char* workers : kWorkerCounts) {
      for (const char* contentSize : {"--content-size", "--no-content-size"}) {
        SCOPED_TRACE(std::to_string(data.size()) + " bytes " + workers + " " + contentSize);
        const ProcessResult r = shell("{ dd bs=100 count=1 of=/dev/null 2>/dev/null; \"$KWO\" -q -c " +
                                      std::string(workers) + " " + contentSize + "; } < " + dir.file("f") + " > " +
                                      dir.file("o.kwo"));
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const ProcessResult d = kwoRun({"-dc", workers, dir.file("o.kwo")});
        EXPECT_EQ(d.exitStatus, 0) << d.err;
        EXPECT_TRUE(d.out == data.substr(100)) << d.out.size() << " bytes";
      }
    }
  }
  // Decoding, too, starts where standard input stands.
  const std::string data = mixedData(6000000, 24);
  ASSERT_TRUE(writeFile(dir.file("f"), std::string(100, 'x') + compressPiped(data)));
  for (const char* workers : kWorkerCounts) {
    SCOPED_TRACE(std::string("decoding ") + workers);
    const ProcessResult r = shell("{ dd bs=100 count=1 of=/dev/null 2>/dev/null; \"$KWO\" -q -d -c " +
                                  std::string(workers) + "; } < " + dir.file("f") + " > " + dir.file("o"));
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(readFile(dir.file("o")) == data);
  }
}

// A file cut short while it is compressed (a log rotated meanwhile) fails with every worker count
// exactly as with one: the read error, the source kept, no output left. Several workers once
// spun forever here.
TEST(ShrinkingSource, FailsWithEveryWorkerCountAsWithOne) {
  const std::string content = realData(40000000);
  for (const char* workers : {"-T1", "-T2", "-T8"}) {
    SCOPED_TRACE(workers);
    TempDir dir;
    const std::string source = dir.file("src");
    const std::string output = dir.file("src.kwo");
    ASSERT_TRUE(writeFile(source, content));
    ProcessOptions options = kwoOptions({"-q", "-12", "-B4", workers, "-f", "--rm", source, output});
    options.timeoutSeconds = 60;
    ProcessResult result;
    std::thread runner([&] { result = runProcess(options); });
    EXPECT_NE(waitForPartial(output, 0), "");
    EXPECT_EQ(::truncate(source.c_str(), 1000000), 0);
    runner.join();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 37) << result.err;
    EXPECT_EQ(result.err, "Error 37 : Error reading " + source + "  \n");
    EXPECT_EQ(readFile(source).size(), 1000000u);
    EXPECT_FALSE(fileExists(output));
    EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
  }
}

// A limit on the size of files (ulimit -f) makes the write that crosses it fail, instead of
// killing the program with its output half written: the error is reported, nothing partial is
// left, and an existing output that -f would have replaced stays as it was.
TEST(FileSizeLimit, IsAWriteErrorThatLeavesNothingPartial) {
  TempDir dir;
  const std::string data = mixedData(6000000, 25);
  ASSERT_TRUE(writeFile(dir.file("s"), data));
  ASSERT_EQ(kwoRun({"-q", "--no-frame-crc", dir.file("s"), dir.file("s.kwo")}).exitStatus, 0);
  for (const bool decode : {true, false}) {
    for (const char* workers : kWorkerCounts) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string(decode ? "-d " : "") + workers + (existing ? " over an existing file" : ""));
        const std::string output = dir.file(decode ? "out" : "out.kwo");
        (void)::unlink(output.c_str());
        if (existing) {
          ASSERT_TRUE(writeFile(output, "the old output"));
        }
        ProcessOptions options = kwoOptions({"--fsize=1000000", KWO_BINARY, "-q", "-f", workers, decode ? "-d" : "-z",
                                             dir.file(decode ? "s.kwo" : "s"), output});
        options.program = "/usr/bin/prlimit";
        const ProcessResult r = runProcess(options);
        EXPECT_EQ(r.signal, 0);
        EXPECT_GT(r.exitStatus, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "Write error")) << r.err;
        EXPECT_EQ(fileExists(output), existing);
        if (existing) {
          EXPECT_EQ(readFile(output), "the old output");
        }
        EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
        EXPECT_TRUE(readFile(dir.file("s")) == data);
      }
    }
  }
}

// A folder where the run may not create files, around an existing file it may write: there is no
// room for a private file beside it, so the file is written in place, as before, and the run
// succeeds. Run as an ordinary user (root may create files anywhere).
TEST(UnwritableFolder, AnExistingWritableFileIsWrittenInPlace) {
  if (::geteuid() != 0 || !fileExists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("locked");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string data = mixedData(300000, 26);
  ASSERT_TRUE(writeFile(dir.file("src"), data));
  ASSERT_TRUE(writeFile(folder + "/out.kwo", "old"));
  ASSERT_TRUE(writeFile(folder + "/other.kwo", "old"));
  ASSERT_EQ(::chmod((folder + "/out.kwo").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.file("src").c_str(), 0644), 0);
  struct Row {
    const char* output;
    int status;
    const char* message;
  };
  const Row rows[] = {{"out.kwo", 0, ""}, {"other.kwo", 1, "other.kwo: Permission denied\n"},
                      {"new.kwo", 1, "new.kwo: Permission denied\n"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.output);
    ProcessOptions options = kwoOptions({"--reuid=65534", "--regid=65534", "--clear-groups", KWO_BINARY, "-q", "-f",
                                         dir.file("src"), folder + "/" + row.output});
    options.program = "/usr/bin/setpriv";
    const ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, row.status) << r.err;
    EXPECT_EQ(r.err, row.status == 0 ? "" : folder + "/" + row.message);
  }
  EXPECT_TRUE(decompressPiped(readFile(folder + "/out.kwo")) == data);
  EXPECT_EQ(readFile(folder + "/other.kwo"), "old");
  EXPECT_FALSE(fileExists(folder + "/new.kwo"));
  EXPECT_TRUE(readFile(dir.file("src")) == data);
}

}  // namespace
}  // namespace kwo::test::io
