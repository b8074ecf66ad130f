// What a run leaves behind when it cannot finish as asked: --rm with standard output as the
// destination, fatal errors half-way through a named output, interruptions by signal, outputs
// replaced or sources changed while they are written, and a standard output that refuses data.
// Every case runs the real program and checks the status, the message, what is left on disk and
// that the source survives.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/child_process.h"
#include "io/io_test_helpers.h"

namespace kwo::test::io {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

off_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Waits (up to about 20 s) until `path` holds more than `bytes` bytes: the run has made progress.
bool waitForProgress(const std::string& path, off_t bytes) {
  for (int i = 0; i < 4000; ++i) {
    if (sizeOf(path) > bytes) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

const std::string kStdoutKeeps = "Warning : the output is stdout, so --rm keeps the source \n";
const std::string kDiscardKeeps = "Warning : the output is discarded, so --rm keeps the source \n";

// --rm keeps the source whenever the destination is standard output or thrown away ("null",
// "nul"), with one warning line at the default level; a named file still lets it go.
TEST(DataSafety, RemoveSourceOnlyWhenTheOutputIsAFile) {
  TempDir dir;
  const std::string data = generated(DataKind::Text, 300000, 3);
  const std::string frame = compressPiped(data);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "SRC" and "DIR/" are replaced
    bool compressed;                // the source is the frame rather than the data
    bool sourceRemoved;
    const std::string* warning;  // null: no warning
  };
  const Case cases[] = {
      {"defaultStdout", {"--rm", "SRC"}, false, false, &kStdoutKeeps},
      {"explicitC", {"-c", "--rm", "SRC"}, false, false, &kStdoutKeeps},
      {"dashOutput", {"--rm", "SRC", "-"}, false, false, &kStdoutKeeps},
      {"decompressToStdout", {"-d", "--rm", "SRC"}, true, false, &kStdoutKeeps},
      {"severalToStdout", {"-m", "-c", "--rm", "SRC"}, false, false, &kStdoutKeeps},
      {"namedFile", {"--rm", "SRC", "DIR/out"}, false, true, nullptr},
      {"decompressToNull", {"-d", "--rm", "SRC", "null"}, true, false, &kDiscardKeeps},
      {"decompressToNul", {"-d", "--rm", "SRC", "nul"}, true, false, &kDiscardKeeps},
      {"compressToNull", {"--rm", "-T3", "SRC", "null"}, false, false, &kDiscardKeeps},
      {"testMode", {"-t", "--rm", "SRC"}, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.file(std::string(c.name) + ".src");
    ASSERT_TRUE(writeFile(source, c.compressed ? frame : data));
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "SRC" ? source : a == "DIR/out" ? dir.file(std::string(c.name) + ".out") : a);
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = args;
    options.stdoutKind = StreamKind::File;
    options.stdoutPath = dir.file(std::string(c.name) + ".stdout");
    const ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(fileExists(source), !c.sourceRemoved);
    EXPECT_EQ(contains(r.err, kStdoutKeeps), c.warning == &kStdoutKeeps) << r.err;
    EXPECT_EQ(contains(r.err, kDiscardKeeps), c.warning == &kDiscardKeeps) << r.err;
    if (c.warning != nullptr) {
      // Exactly one line, whatever the number of sources.
      EXPECT_EQ(r.err.find(*c.warning), r.err.rfind(*c.warning));
    }
    if (c.warning == &kStdoutKeeps) {
      const std::string out = readFile(options.stdoutPath);
      EXPECT_TRUE(c.compressed ? out == data : decompressPiped(out) == data);
    }
  }
  // -qq silences the warning like the other warnings of a run to standard output.
  const std::string source = dir.file("quiet.src");
  ASSERT_TRUE(writeFile(source, data));
  const ProcessResult r = kwo({"-qq", "-c", "--rm", source});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fileExists(source));
}

// A fatal error while a named destination is written removes what it wrote; the message and the
// status are those of the error, the source stays, and an existing file of that name (which -f
// would have replaced) is left exactly as it was.
TEST(DataSafety, FatalErrorsLeaveNoNamedOutput) {
  const std::string data = mixedData(3000000, 5);
  const std::string frame = compressPiped(data, {"-B4"});
  std::string badChecksum = frame;
  badChecksum.back() = static_cast<char>(badChecksum.back() ^ 1);
  std::string legacy = compressPiped(data, {"-l"});
  legacy.resize(legacy.size() - 100);
  struct Case {
    const char* name;
    std::string source;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"contentChecksum", badChecksum, 66, "Decompression error : ERROR_contentChecksum_invalid"},
      {"truncatedFrame", frame.substr(0, frame.size() / 2), 68, "Unfinished stream"},
      {"truncatedLegacy", legacy, 52, "Read error : cannot access compressed block !"},
      {"unknownFormat", "not a compressed file at all", 44, "Unrecognized header : file cannot be decoded"},
  };
  for (const Case& c : cases) {
    for (const char* workers : {"-T1", "-T3"}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " " + workers + (existing ? " over an existing file" : ""));
        TempDir dir;
        ASSERT_TRUE(writeFile(dir.file("in.kwo"), c.source));
        if (existing) {
          ASSERT_TRUE(writeFile(dir.file("out"), "the old output"));
        }
        const ProcessResult r = kwo({"-d", "-f", "--rm", workers, dir.file("in.kwo"), dir.file("out")});
        EXPECT_TRUE(isFatal(r, c.status, c.message));
        EXPECT_EQ(fileExists(dir.file("out")), existing);
        if (existing) {
          EXPECT_EQ(readFile(dir.file("out")), "the old output");
        }
        EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
        EXPECT_TRUE(readFile(dir.file("in.kwo")) == c.source);
      }
    }
  }
}

// Standard output that takes nothing (a full device): the final flush is checked, for the
// listing and the version banner as for the operations.
TEST(DataSafety, StandardOutputThatRefusesDataIsAFailure) {
  if (!fileExists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  TempDir dir;
  const std::string data = generated(DataKind::Text, 100000, 9);
  ASSERT_TRUE(writeFile(dir.file("a"), data));
  ASSERT_TRUE(writeFile(dir.file("a.kwo"), compressPiped(data)));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"-V"}, 1, "Write error : cannot write to stdout: No space left on device \n"},
      {{"--version"}, 1, "Write error : cannot write to stdout: No space left on device \n"},
      {{"--list", dir.file("a.kwo")}, 1, "Write error : cannot write to stdout: No space left on device \n"},
      {{"-c", dir.file("a")}, 32, "Error 32 : Write error : failed writing single-block compressed frame \n"},
      {{"-dc", dir.file("a.kwo")}, 70, "Error 70 : Write error : cannot write decoded block \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = c.args;
    options.stdoutKind = StreamKind::File;
    options.stdoutPath = "/dev/full";
    const ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  EXPECT_TRUE(readFile(dir.file("a")) == data);
}

// An interrupted run removes the partial output it was writing and nothing else, and ends by the
// signal: the final name never appears, and an existing file of that name (that -f was going to
// replace) stays as it was. The source is standard input, a named pipe fed by the test: the run
// is half done, by construction, when the signal comes (its output has grown), whatever the
// speed of the machine.
TEST(DataSafety, InterruptionRemovesOnlyThePartialOutput) {
  const std::string data = mixedData(6000000, 11);
  // SIGQUIT ends with a core by default; none is wanted from this test.
  struct rlimit noCore {0, 0}, previousCore {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &previousCore), 0);
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  enum class Output { stdoutStream, newFile, existingFile };
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
    for (Output kind : {Output::stdoutStream, Output::newFile, Output::existingFile}) {
      SCOPED_TRACE(std::string(strsignal(signalNumber)) + " " + std::to_string(static_cast<int>(kind)));
      TempDir dir;
      const std::string fifo = dir.file("source");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      ASSERT_TRUE(writeFile(dir.file("bystander.kwo"), "another file"));
      const bool toStdout = kind == Output::stdoutStream;
      const std::string output = toStdout ? dir.file("stdout") : dir.file("out.kwo");
      if (kind == Output::existingFile) {
        ASSERT_TRUE(writeFile(output, "the old output"));
      }
      std::vector<std::string> args{"-f", "-B4", "-"};
      args.push_back(toStdout ? "-c" : output);
      Child child(args, fifo, dir.file("stdout"), dir.file("stderr"), {signalNumber});
      ASSERT_GT(child.pid, 0);
      std::FILE* feed = std::fopen(fifo.c_str(), "wb");
      ASSERT_NE(feed, nullptr);
      ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), feed), data.size());
      std::fflush(feed);
      // The run stays half done: the pipe is open and more may come.
      if (toStdout) {
        EXPECT_TRUE(waitForProgress(output, 65536));
      } else {
        EXPECT_NE(waitForPartial(output, 65536), "");
        EXPECT_EQ(fileExists(output), kind == Output::existingFile);
      }
      ::kill(child.pid, signalNumber);
      child.wait();
      std::fclose(feed);
      EXPECT_TRUE(WIFSIGNALED(child.status));
      if (WIFSIGNALED(child.status)) {
        EXPECT_EQ(WTERMSIG(child.status), signalNumber);
      }
      EXPECT_EQ(fileExists(output), kind != Output::newFile);  // standard output is never removed
      if (kind == Output::existingFile) {
        EXPECT_EQ(readFile(output), "the old output");
      }
      EXPECT_EQ(partialsIn(dir.path()).size(), 0u);
      EXPECT_EQ(readFile(dir.file("bystander.kwo")), "another file");
      EXPECT_TRUE(fileExists(fifo));
    }
  }
  ::setrlimit(RLIMIT_CORE, &previousCore);
}

// A run started with the hangup signal ignored (under nohup) keeps ignoring it and finishes.
TEST(DataSafety, AHangupIgnoredFromTheStartStaysIgnored) {
  const std::string data = mixedData(6000000, 12);
  TempDir dir;
  const std::string output = dir.file("out.kwo");
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &previous), 0);
  Child child({"-f", "-B4", "-", output}, "", dir.file("stdout"), dir.file("stderr"), {SIGINT, SIGTERM});
  ::sigaction(SIGHUP, &previous, nullptr);
  ASSERT_GT(child.pid, 0);
  ASSERT_GE(child.feed, 0);
  const std::size_t half = data.size() / 2;
  ASSERT_EQ(::write(child.feed, data.data(), half), static_cast<ssize_t>(half));
  EXPECT_NE(waitForPartial(output, 65536), "");
  ::kill(child.pid, SIGHUP);
  // Should the hangup end the run, the rest is refused rather than ending the test.
  struct sigaction pipeIgnored {}, pipePrevious {};
  pipeIgnored.sa_handler = SIG_IGN;
  sigemptyset(&pipeIgnored.sa_mask);
  ::sigaction(SIGPIPE, &pipeIgnored, &pipePrevious);
  const ssize_t rest = ::write(child.feed, data.data() + half, data.size() - half);
  ::sigaction(SIGPIPE, &pipePrevious, nullptr);
  EXPECT_EQ(rest, static_cast<ssize_t>(data.size() - half));
  ::close(child.feed);
  child.feed = -1;
  child.wait();
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << child.status;
  EXPECT_TRUE(decompressPiped(readFile(output)) == data);
}

// A big source compressed slowly, so that the test can act while the output is written.
struct SlowRun {
  TempDir dir;
  std::string source = dir.file("big");
  std::string output = dir.file("big.kwo");
  std::string content = realData(20000000);
  ProcessResult result;
  std::thread runner;

  // `force`: with -f. `inPlace`: the output exists already with a second name, so it is written
  // in place rather than under a private name.
  explicit SlowRun(bool force = true, bool inPlace = false) {
    EXPECT_TRUE(writeFile(source, content));
    if (inPlace) {
      EXPECT_TRUE(writeFile(output, "old"));
      EXPECT_EQ(::link(output.c_str(), dir.file("second name").c_str()), 0);
    }
    ProcessOptions options;
    options.program = KWO_BINARY;
    options.args = {"-12", "-T1", "--rm", "-q"};
    if (force) options.args.push_back("-f");
    options.args.push_back(source);
    options.args.push_back(output);
    runner = std::thread([this, options] { result = runProcess(options); });
  }
  // Waits until the run has written something.
  bool started(bool inPlace = false) const {
    return inPlace ? waitForProgress(output, 3) /* past "old": truncated and written again */
                   : !waitForPartial(output, 0).empty();
  }
  void join() { runner.join(); }
};

// A file that another program puts at the output's name while the output is written: with -f
// the run's complete output replaces it and the source goes (the last complete output wins);
// without -f it is an existing file like any other: the run refuses it, keeps its source and
// leaves nothing of its own.
TEST(DataSafety, AFileThatAppearsAtTheOutputsNameWhileItIsWritten) {
  for (const bool force : {true, false}) {
    SCOPED_TRACE(force ? "-f" : "without -f");
    SlowRun run(force);
    EXPECT_TRUE(run.started());
    ASSERT_TRUE(writeFile(run.dir.file("other"), "the other run's output"));
    ASSERT_EQ(::rename(run.dir.file("other").c_str(), run.output.c_str()), 0);
    run.join();
    if (force) {
      EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
      EXPECT_FALSE(fileExists(run.source));
      EXPECT_TRUE(decompressPiped(readFile(run.output)) == run.content);
    } else {
      EXPECT_EQ(run.result.exitStatus, 1) << run.result.err;
      EXPECT_EQ(run.result.err, run.output + " already exists; not overwritten  \n");
      EXPECT_TRUE(readFile(run.source) == run.content);
      EXPECT_EQ(readFile(run.output), "the other run's output");
    }
    EXPECT_EQ(partialsIn(run.dir.path()).size(), 0u);
  }
}

// An output written in place (it has a second name) that another program replaces while it is
// written: the other file wins, the source is kept and the run fails with a message.
TEST(DataSafety, AnOutputReplacedWhileWrittenKeepsTheSource) {
  SlowRun run(true, true);
  EXPECT_TRUE(run.started(true));
  ASSERT_TRUE(writeFile(run.dir.file("other"), "the other run's output"));
  ASSERT_EQ(::rename(run.dir.file("other").c_str(), run.output.c_str()), 0);
  run.join();
  EXPECT_EQ(run.result.exitStatus, 1) << run.result.err;
  EXPECT_TRUE(contains(run.result.err, run.source + ": " + run.output + " was replaced while it was written; source kept"))
      << run.result.err;
  EXPECT_TRUE(readFile(run.source) == run.content);
  EXPECT_EQ(readFile(run.output), "the other run's output");
}

// A second run given the same output name while the first one writes it in place, even with -f,
// neither removes nor truncates nor replaces the file: it refuses that output, and the first run
// ends as usual. That holds too when the file's second name is removed meanwhile, so that the
// second run would otherwise take it for a plain file and rename its own output over it. Written
// under a private name, the output is not there to refuse: the second run writes its own, and
// the first run's complete output replaces it at the end.
TEST(DataSafety, AnOutputBeingWrittenIsNotOverwritten) {
  struct Case {
    const char* name;
    bool inPlace;
    bool secondNameRemoved;
  };
  const Case cases[] = {
      {"in place", true, false},
      {"in place, its second name removed meanwhile", true, true},
      {"under a private name", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowRun run(true, c.inPlace);
    EXPECT_TRUE(run.started(c.inPlace));
    if (c.secondNameRemoved) {
      ASSERT_EQ(::unlink(run.dir.file("second name").c_str()), 0);
    }
    ASSERT_TRUE(writeFile(run.dir.file("small"), "small input"));
    const ProcessResult second = kwo({"-f", run.dir.file("small"), run.output});
    if (c.inPlace) {
      EXPECT_EQ(second.exitStatus, 1) << second.err;
      EXPECT_TRUE(contains(second.err, run.output + ": is being written by another run; not overwritten \n"))
          << second.err;
    } else {
      EXPECT_EQ(second.exitStatus, 0) << second.err;
      EXPECT_EQ(decompressPiped(readFile(run.output)), "small input");
    }
    run.join();
    EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
    EXPECT_FALSE(fileExists(run.source));
    EXPECT_TRUE(decompressPiped(readFile(run.output)) == run.content);
    EXPECT_TRUE(readFile(run.dir.file("small")) == "small input");
    if (c.inPlace && !c.secondNameRemoved) {
      EXPECT_TRUE(readFile(run.dir.file("second name")) == readFile(run.output));
    }
  }
}

// A failing run removes its partial output and leaves the file at the output's name alone.
TEST(DataSafety, AFailingRunLeavesAReplacedOutputAlone) {
  SlowRun run;
  EXPECT_TRUE(run.started());
  ASSERT_TRUE(writeFile(run.dir.file("other"), "the other run's output"));
  ASSERT_EQ(::rename(run.dir.file("other").c_str(), run.output.c_str()), 0);
  ASSERT_EQ(::truncate(run.source.c_str(), 1000000), 0);  // the run now ends in a read error
  run.join();
  EXPECT_TRUE(isFatal(run.result, 37, "Error reading " + run.source));
  EXPECT_EQ(readFile(run.output), "the other run's output");
  EXPECT_TRUE(fileExists(run.source));
  EXPECT_EQ(partialsIn(run.dir.path()).size(), 0u);
}

// A source edited in place while it is compressed: every step is read once into the program's
// own buffer, so the frame verifies (its checksum covers the bytes compressed), and --rm keeps
// the source, which no longer is what was compressed. The output is a named pipe read by the
// test, so the run waits, half done, until the edits are made.
TEST(DataSafety, ASourceEditedWhileCompressedGivesAFrameThatVerifies) {
  const std::string data = mixedData(8000000, 13);
  for (const char* level : {"-1", "-9"}) {
    for (const char* workers : {"-T1", "-T3"}) {
      SCOPED_TRACE(std::string(level) + " " + workers);
      TempDir dir;
      const std::string source = dir.file("src");
      const std::string output = dir.file("out.kwo");
      ASSERT_TRUE(writeFile(source, data));
      ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
      ProcessOptions options;
      options.program = KWO_BINARY;
      options.args = {level, workers, "-B4", "-f", "--rm", source, output};
      ProcessResult result;
      std::thread runner([&] { result = runProcess(options); });
      std::FILE* drain = std::fopen(output.c_str(), "rb");
      ASSERT_NE(drain, nullptr);
      std::string frame(100000, '\0');
      frame.resize(std::fread(frame.data(), 1, frame.size(), drain));
      const int fd = ::open(source.c_str(), O_WRONLY);
      EXPECT_GE(fd, 0);
      const std::string edit(4096, 'E');
      for (off_t at = 2000000; at < 8000000; at += 500009) EXPECT_EQ(::pwrite(fd, edit.data(), edit.size(), at), 4096);
      ::close(fd);
      char buffer[65536];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, drain)) != 0;) frame.append(buffer, got);
      std::fclose(drain);
      runner.join();
      EXPECT_EQ(result.exitStatus, 1) << result.err;
      EXPECT_TRUE(contains(result.err, source + ": changed while it was compressed; source kept")) << result.err;
      EXPECT_TRUE(fileExists(source));
      const ProcessResult test = kwo({"-t"}, frame);
      EXPECT_EQ(test.exitStatus, 0) << test.err;
    }
  }
}

}  // namespace
}  // namespace kwo::test::io
