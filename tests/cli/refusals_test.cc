// refusals_test.cc - every refusal of the command line with its message and status, with the
// standard streams on a real pseudo-terminal where the console matters, and the default output
// names that depend on whether standard output is the console.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/kwo_run.h"

namespace kwo::test {
namespace {

// Runs the kwo binary on command lines it has to refuse, then on close neighbours it has to
// accept, and compares status, messages and files left behind. SetUp fills a fresh directory for
// each test, and the runs start in it, so the relative names in the arguments resolve there.
// Refused lines go through run(), which turns a table row into stream settings. Accepted lines set
// their options directly and compress with -l, so the result can be compared with
// expectedLegacy().
struct RefusalRow {
  const char* what;
  std::vector<std::string> args;
  StreamKind stdinKind;
  StreamKind stdoutKind;
  std::string message;
};

class Refusals : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writeFile(dir_.file("file"), "plain text\n"));
    // ".kwo" leaves an empty name once the extension is taken off, while "archive" has no
    // extension to take off. Both lead to the "Cannot determine" rows.
    ASSERT_TRUE(writeFile(dir_.file(".kwo"), "x"));
    ASSERT_TRUE(writeFile(dir_.file("archive"), "x"));
    ASSERT_EQ(mkdir(dir_.file("dir").c_str(), 0755), 0);
  }
  ProcessResult run(const RefusalRow& row, bool quiet) {
    std::vector<std::string> args = row.args;
    // Goes in front so that it can't come between an option and its value, as in "-D stdin".
    if (quiet) args.insert(args.begin(), "-qq");
    ProcessOptions options = kwoOptions(args, dir_.path());
    options.stdinKind = row.stdinKind;
    options.stdoutKind = row.stdoutKind;
    options.terminalEndOfInput = false;  // nothing may be read from the console
    // The terminal never signals end of input, so a run that did read from it would block. The
    // limit turns that into timedOut instead of a stuck test.
    options.timeoutSeconds = 20;
    return runProcess(options);
  }
  TempDir dir_;
};

TEST_F(Refusals, EveryRefusalWithMessageAndStatus) {
  const auto T = StreamKind::Terminal;
  const auto P = StreamKind::Pipe;
  // The error text is compared whole, so the usage text must follow these two lines exactly.
  const std::string cannot = "Cannot determine an output filename\nIncorrect parameters\n" + usageText("kwo");
  // The two kinds are standard input, then standard output. No row has a terminal on both, so a
  // console refusal can be put down to one stream.
  const std::vector<RefusalRow> rows = {
      {"no argument, console input", {}, T, P, "refusing to read from a console\n"},
      {"- with console input", {"-", "out"}, T, P, "refusing to read from a console\n"},
      {"stdin with console input", {"stdin", "out"}, T, P, "refusing to read from a console\n"},
      {"-m without names", {"-m"}, T, P, "refusing to read from a console\n"},
      {"dictionary from the console", {"-D", "stdin", "file", "out"}, T, P,
       "refusing to read from a console\n"},
      {"decompressing the console", {"-d"}, T, P, "refusing to read from a console\n"},
      {"missing input", {"missing", "out"}, P, P, "missing: is not a regular file \n"},
      {"directory input", {"dir", "out"}, P, P, "dir: is not a regular file \n"},
      {"list from stdin", {"--list"}, P, P, "refusing to read from standard input in --list mode\n"},
      {"list from -", {"--list", "-"}, P, P, "refusing to read from standard input in --list mode\n"},
      {"console output, named -", {"file", "-"}, P, T, "refusing to write to console without -c \n"},
      {"console output, stdout", {"file", "stdout"}, P, T, "refusing to write to console without -c \n"},
      {"pipe in, console out", {}, P, T, "refusing to write to console without -c \n"},
      {"decode to the console", {"-d", "file", "-"}, P, T, "refusing to write to console without -c \n"},
      {"no extension to remove", {"-d", "archive"}, P, T, cannot},
      {"nothing before the extension", {".kwo"}, P, T, cannot},
      {"decoding a name without the extension", {"-d", "file"}, P, T, cannot},
  };
  for (const RefusalRow& row : rows) {
    ProcessResult r = run(row, false);
    EXPECT_FALSE(r.timedOut) << row.what;
    EXPECT_EQ(r.exitStatus, 1) << row.what;
    EXPECT_EQ(r.err, row.message) << row.what;
    EXPECT_EQ(r.out, "") << row.what;
    // With standard output on a terminal, stray data would land here and not in r.out, so both are
    // checked.
    EXPECT_EQ(r.terminal, "") << row.what;
    // -qq takes away the message but must leave the status at 1.
    ProcessResult q = run(row, true);
    EXPECT_EQ(q.exitStatus, 1) << row.what << " (-qq)";
    EXPECT_EQ(q.err, "") << row.what << " (-qq)";
  }
  // Nothing was created by any refused run.
  EXPECT_FALSE(fileExists(dir_.file("out")));
  EXPECT_FALSE(fileExists(dir_.file("file.kwo")));
}

TEST_F(Refusals, RedirectedStreamsAreNotTheConsole) {
  // /dev/null and files are not the console: standard input from them is compressed, and
  // standard output into them receives the data.
  for (StreamKind in : {StreamKind::DevNull, StreamKind::File}) {
    ProcessOptions options = kwoOptions({"-l", "-c"}, dir_.path());
    options.stdinKind = in;
    // Set in both rounds, but the DevNull round expects the encoding of empty input, not of this
    // file.
    options.stdinPath = dir_.file("file");
    ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, expectedLegacy(in == StreamKind::File ? "plain text\n" : "", 1));
  }
  // Neither -c nor an output name is given. Because standard output is not a console, the data
  // goes there with a warning, and file.kwo is not created.
  ProcessOptions options = kwoOptions({"-l", "file"}, dir_.path());
  options.stdoutKind = StreamKind::File;
  options.stdoutPath = dir_.file("captured");
  ProcessResult r = runProcess(options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err,
            "Warning : using stdout as default output. Do not rely on this behavior: use explicit "
            "`-c` instead ! \n");
  EXPECT_EQ(readFile(dir_.file("captured")), expectedLegacy("plain text\n", 1));
  // Same arguments with another destination: /dev/null must not bring back the derived file name
  // either.
  options.stdoutKind = StreamKind::DevNull;
  r = runProcess(options);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_FALSE(fileExists(dir_.file("file.kwo")));
}

TEST_F(Refusals, ConsoleOutputWithC) {
  // -c and --stdout allow the console; the bytes arrive unchanged.
  for (const char* flag : {"-c", "--stdout", "--to-stdout"}) {
    ProcessOptions options = kwoOptions({"-l", flag, "file"}, dir_.path());
    options.stdoutKind = StreamKind::Terminal;
    ProcessResult r = runProcess(options);
    EXPECT_EQ(r.exitStatus, 0) << flag << r.err;
    EXPECT_EQ(r.terminal, expectedLegacy("plain text\n", 1)) << flag;
    // Asking for standard output by option gives no warning, unlike the implicit choice in the
    // test above.
    EXPECT_EQ(r.err, "") << flag;
  }
}

TEST_F(Refusals, ThirdFileArgumentWarns) {
  ProcessResult r = kwoRun({"-l", "file", "out", "extra"}, "", dir_.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(contains(r.err, "Warning : extra won't be used ! Do you want multiple input files (-m) ? \n"));
  EXPECT_EQ(readFile(dir_.file("out")), expectedLegacy("plain text\n", 1));
  EXPECT_FALSE(fileExists(dir_.file("extra")));
  // Uses the new name out2, because "out" exists by now and would bring overwriting into the
  // result.
  ProcessResult q = kwoRun({"-qq", "-l", "file", "out2", "extra"}, "", dir_.path());
  EXPECT_EQ(q.err, "");
}

TEST_F(Refusals, DerivedNamesOnTheConsole) {
  // The same arguments as in the redirected case, but on a terminal the output name is derived
  // from the input: file becomes file.kwo.
  ProcessOptions options = kwoOptions({"-l", "file"}, dir_.path());
  options.stdoutKind = StreamKind::Terminal;
  ProcessResult r = runProcess(options);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "Compressed filename will be : file.kwo \n")) << r.err;
  EXPECT_EQ(readFile(dir_.file("file.kwo")), expectedLegacy("plain text\n", 1));
  EXPECT_EQ(r.terminal, "");

  // "null" and "nul" are the discard destination; no file of either name appears.
  for (const char* discard : {"null", "nul"}) {
    ProcessResult d = kwoRun({"-l", "file", discard}, "", dir_.path());
    EXPECT_EQ(d.exitStatus, 0) << d.err;
    EXPECT_FALSE(fileExists(dir_.file("null")));
    EXPECT_FALSE(fileExists(dir_.file("nul")));
  }

  // After --, names that look like options are files, "-" included.
  ASSERT_TRUE(writeFile(dir_.file("-odd"), "odd"));
  ASSERT_TRUE(writeFile(dir_.file("-"), "dash"));
  ProcessResult odd = kwoRun({"-l", "--", "-odd", "odd.out"}, "", dir_.path());
  EXPECT_EQ(odd.exitStatus, 0) << odd.err;
  EXPECT_EQ(readFile(dir_.file("odd.out")), expectedLegacy("odd", 1));
  // The file holds "dash" and standard input holds "ignored", so the output shows which of the two
  // was read.
  ProcessResult dash = kwoRun({"-l", "--", "-", "dash.out"}, "ignored", dir_.path());
  EXPECT_EQ(dash.exitStatus, 0) << dash.err;
  EXPECT_EQ(readFile(dir_.file("dash.out")), expectedLegacy("dash", 1));
}

}  // namespace
}  // namespace kwo::test
