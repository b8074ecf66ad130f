// help_test.cc - the help texts, line for line, under the program's own name and its aliases
// (invoked through symbolic links, as installed), and what each alias changes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/kwo_run.h"

namespace kwo::test {
namespace {

// Builds the short help as 16 entries, the innermost of three nested lists: advancedLines puts a
// banner before it and options after it, and longLines appends to that result. An entry is one
// output line with its newline, because expectLines compares by position with what splitLines
// returns. Trailing spaces therefore count, and an added or dropped entry shifts all that follow.
std::vector<std::string> usageLines(const std::string& name) {
  return {"Usage : \n",
          "      " + name + " [arg] [input] [output] \n",
          "\n",
          "input   : a filename \n",
          "          with no FILE, or when FILE is - or stdin, read standard input\n",
          "Arguments : \n",
          " -1     : Fast compression (default) \n",
          " -9     : High compression \n",
          " -d     : decompression (default for .kwo extension)\n",
          " -z     : force compression \n",
          " -D FILE: use FILE as dictionary \n",
          " -f     : overwrite output without prompting \n",
          " -k     : preserve source files(s)  (default) \n",
          "--rm    : remove source file(s) after successful de/compression \n",
          " -T#    : use # worker threads (0: one per usable processor) \n",
          " -h/-H  : display help/long help and exit \n"};
}

// The result is the banner, the 16 usage lines and 27 further entries, 44 in all. With legacy set,
// five shortcut lines follow, making 49. The caller chooses the flag, since nothing here derives
// it from the name.
std::vector<std::string> advancedLines(const std::string& name, bool legacy) {
  std::vector<std::string> lines = {kBanner};
  for (auto& l : usageLines(name)) lines.push_back(l);
  // The --list text is split over two literals with no comma between them, so the language joins
  // them into one entry. A comma there would make 28 entries and fail the size check at the start
  // of the help test.
  const std::vector<std::string> advanced = {
      "\n",
      "Advanced arguments :\n",
      " -V     : display Version number and exit \n",
      " -v     : verbose mode \n",
      " -q     : suppress warnings; specify twice to suppress errors too\n",
      " -c     : force write to standard output, even if it is the console\n",
      " -t     : test compressed file integrity\n",
      " -m     : multiple input files (implies automatic output filenames)\n",
      " -r     : operate recursively on directories (sets also -m) \n",
      " -l     : compress using Legacy format (Linux kernel compression)\n",
      " -B#    : cut file into blocks of size # bytes [32+] \n",
      "                     or predefined block size [4-7] (default: 7) \n",
      " -BI    : Block Independence (default) \n",
      " -BD    : Block dependency (improves compression ratio) \n",
      " -BX    : enable block checksum (default:disabled) \n",
      "--no-frame-crc : disable stream checksum (default:enabled) \n",
      "--content-size : compressed frame includes original size (default:not present)\n",
      "--list FILE : lists information about .kwo files (useful for files compressed with "
      "--content-size flag)\n",
      "--[no-]sparse  : sparse mode (default:enabled on file, disabled on stdout)\n",
      "--favor-decSpeed: compressed files decompress faster, but are less compressed \n",
      "--fast[=#]: switch to ultra fast compression level (default: 1)\n",
      "--best  : same as -12\n",
      "--threads=# : same as -T#; default: KWO_NBWORKERS, else one per processor (at most 8)\n",
      "Benchmark arguments : \n",
      " -b#    : benchmark file(s), using # compression level (default : 1) \n",
      " -e#    : test all compression levels from -bX to # (default : 1)\n",
      " -i#    : minimum evaluation time in seconds (default : 3s) \n"};
  lines.insert(lines.end(), advanced.begin(), advanced.end());
  if (legacy) {
    // These go after the benchmark options, so in the long help they stand in the middle, ahead of
    // the text that longLines appends.
    const std::vector<std::string> shortcuts = {"Legacy arguments : \n",
                                                " -c0    : fast compression \n",
                                                " -c1    : high compression \n",
                                                " -c2,-hc: very high compression \n",
                                                " -y     : overwrite output without prompting \n"};
    lines.insert(lines.end(), shortcuts.begin(), shortcuts.end());
  }
  return lines;
}

// Extends advancedLines with 44 entries of explanation. The legacy flag acts twice: it is passed
// on for the five shortcuts, and here it adds a nine-line warning at the very end. The totals are
// 44 + 44 = 88 lines without it and 49 + 44 + 9 = 102 with it.
std::vector<std::string> longLines(const std::string& name, bool legacy) {
  std::vector<std::string> lines = advancedLines(name, legacy);
  // The examples repeat the name exactly as passed in, so a program started through kwoc.exe is
  // expected to show kwoc.exe, extension included, in each of them.
  const std::vector<std::string> comment = {
      "\n",
      "****************************\n",
      "***** Advanced comment *****\n",
      "****************************\n",
      "\n",
      "Which values can [output] have ? \n",
      "---------------------------------\n",
      "[output] : a filename \n",
      "          'stdout', or '-' for standard output (pipe mode)\n",
      "          'null' to discard output (test mode) \n",
      "[output] can be left empty. In this case, it receives the following value :\n",
      "          - if stdout is not the console, then [output] = stdout \n",
      "          - if stdout is console : \n",
      "               + for compression, output to filename.kwo \n",
      "               + for decompression, output to filename without '.kwo'\n",
      "                    > if input filename has no '.kwo' extension : error \n",
      "\n",
      "Compression levels : \n",
      "---------------------\n",
      "-0 ... -2  => Fast compression, all identicals\n",
      "-3 ... -12 => High compression; higher number == more compression but slower\n",
      "\n",
      "stdin, stdout and the console : \n",
      "--------------------------------\n",
      "To protect the console from binary flooding (bad argument mistake)\n",
      name + " will refuse to read from console, or write to console \n",
      "except if '-c' command is specified, to force output to console \n",
      "\n",
      "Simple example :\n",
      "----------------\n",
      "1 : compress 'filename' fast, using default output name 'filename.kwo'\n",
      "          " + name + " filename\n",
      "\n",
      "Short arguments can be aggregated. For example :\n",
      "----------------------------------\n",
      "2 : compress 'filename' in high compression mode, overwrite output if exists\n",
      "          " + name + " -9 -f filename \n",
      "    is equivalent to :\n",
      "          " + name + " -9f filename \n",
      "\n",
      name + " can be used in 'pure pipe mode'. For example :\n",
      "-------------------------------------\n",
      "3 : compress data stream from 'generator', send result to 'consumer'\n",
      "          generator | " + name + " | consumer \n"};
  lines.insert(lines.end(), comment.begin(), comment.end());
  if (legacy) {
    const std::vector<std::string> warning = {
        "\n",
        "***** Warning  ***** \n",
        "Legacy arguments take precedence. Therefore : \n",
        "--------------------------------- \n",
        "          " + name + " -hc filename \n",
        "means 'compress filename in high compression mode' \n",
        "It is not equivalent to : \n",
        "          " + name + " -h -c filename \n",
        "which displays help text and exits \n"};
    lines.insert(lines.end(), warning.begin(), warning.end());
  }
  return lines;
}

// Lets a test start one binary under many names. The name under test is that of a symbolic link in
// the fixture's directory, which is also where the program runs, so tests can pass plain file
// names.
class Help : public ::testing::Test {
 protected:
  // Runs the binary through a link named `name` in a temporary directory.
  ProcessResult runAs(const std::string& name, std::vector<std::string> args,
                      const std::string& input = "") {
    const std::string link = dir_.file(name);
    // A test may use a name several times, as with -h and then -H. The link is made on first use
    // only, since symlink fails when the path already exists.
    if (!fileExists(link)) {
      // A fatal ASSERT needs a function returning void, so a failed link is recorded here and the
      // run is still attempted.
      EXPECT_EQ(symlink(KWO_BINARY, link.c_str()), 0);
    }
    ProcessOptions options = kwoOptions(std::move(args), dir_.path());
    // Replaces the program to start with the link, so the binary is reached under the tested name.
    options.program = link;
    options.input = input;
    return runProcess(options);
  }
  // Help is expected on standard error with status 0, leaving standard output empty.
  void expectLines(const ProcessResult& r, const std::vector<std::string>& expected,
                   const std::string& label) {
    EXPECT_EQ(r.exitStatus, 0) << label;
    EXPECT_EQ(r.out, "") << label;
    const std::vector<std::string> got = splitLines(r.err);
    // Stops on a different line count, which also keeps the loop below from indexing past the
    // shorter list. The fatal check leaves only this helper, so the calling test goes on to its
    // next name.
    ASSERT_EQ(got.size(), expected.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << label << " line " << i + 1;
  }
  // The framework builds a new fixture for each test, so links and files made in one test are not
  // seen by the other.
  TempDir dir_;
};

TEST_F(Help, AdvancedAndLongHelpLineForLine) {
  // Checks the expected lists themselves before any program runs, so a slip while editing the
  // texts above shows up here and not as a long series of mismatches.
  ASSERT_EQ(advancedLines("kwo", false).size(), 44u);  // banner, 16 usage lines, blank, 26 lines
  ASSERT_EQ(longLines("kwo", false).size(), 44u + 44u);
  ASSERT_EQ(longLines("kwo", true).size(), 49u + 53u);
  // Only the name printed in the text may differ between these, even for names that change
  // behaviour, such as unkwo. The suffix in kwo-1.9 must be printed too.
  for (const char* name : {"kwo", "kwocat.exe", "kwocatx", "unkwo", "kwo-1.9"}) {
    expectLines(runAs(name, {"-h"}), advancedLines(name, false), std::string(name) + " -h");
    expectLines(runAs(name, {"--help"}), advancedLines(name, false), std::string(name) + " --help");
    expectLines(runAs(name, {"-H"}), longLines(name, false), std::string(name) + " -H");
  }
  // The .exe form must also get the shortcuts and the warning, so the extension does not hide the
  // alias.
  for (const char* name : {"kwoc", "kwoc.exe"}) {
    expectLines(runAs(name, {"-h"}), advancedLines(name, true), std::string(name) + " -h");
    expectLines(runAs(name, {"-H"}), longLines(name, true), std::string(name) + " -H");
  }
  // Help is printed whatever the display level.
  expectLines(runAs("kwo", {"-qq", "-h"}), advancedLines("kwo", false), "-qq -h");
}

// The steps share files and depend on their order: the .kwo files made first feed the kwocat runs,
// and a.kwo is renamed only after those.
TEST_F(Help, AliasEffects) {
  const std::string data = toString(makeData(DataKind::Text, 50000, 3));
  ASSERT_TRUE(writeFile(dir_.file("a"), data));
  ASSERT_TRUE(writeFile(dir_.file("b"), "second file\n"));
  // Two legacy streams to decode (the legacy writer belongs to this program).
  ASSERT_EQ(runAs("kwo", {"-l", "a", "a.kwo"}).exitStatus, 0);
  ASSERT_EQ(runAs("kwo", {"-l", "b", "b.kwo"}).exitStatus, 0);

  // kwocat decodes every name to standard output, quietly.
  for (const char* name : {"kwocat", "kwocat.exe"}) {
    ProcessResult cat = runAs(name, {"a.kwo", "b.kwo"});
    EXPECT_EQ(cat.exitStatus, 0) << name << cat.err;
    // The two decoded contents must follow each other in argument order with nothing between them.
    EXPECT_EQ(cat.out, data + "second file\n") << name;
    EXPECT_EQ(cat.err, "") << name;
    // Input of no known format is copied unchanged.
    ProcessResult plain = runAs(name, {"b"});
    EXPECT_EQ(plain.exitStatus, 0) << name;
    EXPECT_EQ(plain.out, "second file\n") << name;
  }
  // kwocatx is no alias: standard input is compressed, as by kwo.
  ProcessResult notAlias = runAs("kwocatx", {"-l"}, "xyz");
  // No file is named, so the three bytes come from standard input. The legacy format at level 1
  // gives output that can be compared byte for byte.
  EXPECT_EQ(notAlias.out, expectedLegacy("xyz", 1));

  // unkwo decompresses, whatever the extension.
  ASSERT_EQ(rename(dir_.file("a.kwo").c_str(), dir_.file("a.packed").c_str()), 0);
  // With the .kwo extension gone, the name of the program is what selects decompression here.
  ProcessResult un = runAs("unkwo", {"a.packed", "a.out"});
  EXPECT_EQ(un.exitStatus, 0) << un.err;
  EXPECT_EQ(readFile(dir_.file("a.out")), data);

  // kwoc's -y overwrites without asking; under kwo -y is unknown.
  ASSERT_TRUE(writeFile(dir_.file("existing"), "old"));
  ProcessResult y = runAs("kwoc", {"-y", "-l", "b", "existing"});
  EXPECT_EQ(y.exitStatus, 0) << y.err;
  // Comparing the contents shows that "old" was really replaced, which the exit status alone would
  // not.
  EXPECT_EQ(readFile(dir_.file("existing")), expectedLegacy("second file\n", 1));
  // The same arguments under the plain name must fail, which ties the acceptance of -y to the
  // alias.
  EXPECT_EQ(runAs("kwo", {"-y", "-l", "b", "existing"}).exitStatus, 1);
}

}  // namespace
}  // namespace kwo::test
