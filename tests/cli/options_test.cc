// options_test.cc - the argument scan seen from outside: which level, block size and messages a
// command line produces, and which command lines are refused as incorrect.
//
// The level is observed through the legacy container (-l): its bytes are fully determined by the
// level (the fast compressor for levels below 3, the high-compression one at the level given),
// so comparing the output with what the library produces for that level shows the level the
// scan settled on. The data is chosen so that levels 3, 9 and 12 give different bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/kwo_run.h"
#include "cli/option_list.h"

namespace kwo::test {
namespace {

// Fixture that gives each test a fresh directory holding "in", 300000 repetitive bytes, with the
// same bytes kept in memory. The expected stream is computed from the copy and the program reads
// the file, so both must stay identical. The data fits in one legacy block (the limit is 8388608
// bytes), so an output is the 4-byte magic, a 4-byte block size and a single compressed block.
class LevelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = toString(makeData(DataKind::Repetitive, 300000, 7));
    ASSERT_TRUE(writeFile(dir_.file("in"), data_));
  }
  TempDir dir_;
  std::string data_;
};

TEST_F(LevelTest, LevelsReachTheLegacyWriter) {
  // The levels must be told apart by their output, or the table below proves nothing.
  ASSERT_NE(expectedLegacy(data_, 3), expectedLegacy(data_, 9));
  ASSERT_NE(expectedLegacy(data_, 9), expectedLegacy(data_, 12));
  // Separates the fast compressor from the high-compression one. Levels below 3 all reach
  // KWO_encodeFast with acceleration 1 in expectedLegacy, so the rows for 0, -1, -2, -3 and -5
  // share the expected bytes of level 1: they show that the level ended below 3, not its exact
  // value.
  ASSERT_NE(expectedLegacy(data_, 1), expectedLegacy(data_, 3));

  // One invocation: the name the program is run under, the options placed before the file names,
  // and the level whose bytes must come out.
  struct Row {
    std::string program;
    std::vector<std::string> args;
    int level;
  };
  // Letters and numbers may share one argument: in "-9f" the number ends at the f, which is then
  // read as its own option. Numbers that belong to -B and -e must not leak into the level, which
  // is why "-B5 -9" gives 9 and "-e5 -3" gives 3. "-1K" reads as 1 * 1024. Text after the number
  // of --fast= is tolerated, but a number must be there, as the refused "--fast=x" in UsageErrors
  // shows.
  const std::vector<Row> rows = {
      {"kwo", {"-l"}, 1},
      {"kwo", {"-l", "-9"}, 9},
      {"kwo", {"-l9"}, 9},
      {"kwo", {"-9f", "-l"}, 9},
      {"kwo", {"-l", "-12"}, 12},
      {"kwo", {"-l", "-3"}, 3},
      {"kwo", {"-l", "--best"}, 12},
      {"kwo", {"-l", "-1K"}, 1024},  // 1024 is a high-compression level clamped by that codec
      {"kwo", {"-l", "-0"}, 0},
      {"kwo", {"-l", "--fast"}, -1},
      {"kwo", {"-l", "--fast=5"}, -5},
      {"kwo", {"-l", "--fast=3junk"}, -3},
      {"kwo", {"-l", "-9", "-3"}, 3},       // the last level wins
      {"kwo", {"-l", "-12", "--fast=2"}, -2},
      {"kwo", {"-l", "-B5", "-9"}, 9},
      {"kwo", {"-l", "-e5", "-3"}, 3},      // -e takes its own number
      {"kwoc", {"-l", "-hc"}, 12},
      {"kwoc", {"-l", "-c2"}, 12},
      {"kwoc", {"-l", "-c1"}, 9},
      {"kwoc", {"-l", "-9", "-c0"}, 0},
      {"kwoc", {"-l", "-fc1"}, 9},
  };
  // The kwoc shortcuts depend on the name the program was started under, so a symbolic link to the
  // one binary is enough to turn them on.
  const std::string kwocLink = dir_.file("kwoc");
  ASSERT_EQ(symlink(KWO_BINARY, kwocLink.c_str()), 0);
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    // From the second row on, "out" already exists, and without -f the program would refuse to
    // overwrite it. The option comes after the row's own arguments, so it does not disturb their
    // relative order.
    args.push_back("-f");
    args.push_back("in");
    args.push_back("out");
    ProcessOptions options = kwoOptions(args, dir_.path());
    if (row.program == "kwoc") options.program = kwocLink;
    ProcessResult r = runProcess(options);
    std::string label = row.program;
    for (const auto& a : row.args) label += " " + a;
    ASSERT_EQ(r.exitStatus, 0) << label << "\n" << r.err;
    // Comparing the whole file also covers the magic number and the block size field, not just the
    // compressed bytes.
    EXPECT_EQ(readFile(dir_.file("out")), expectedLegacy(data_, row.level)) << label;
  }
}

// Checks each refused command line for status 1, an empty standard output and a standard error
// that holds exactly the message and the usage text, so any extra line fails the test.
TEST(UsageErrors, IncorrectParametersPrintTheShortUsage) {
  TempDir dir;
  // The file exists so that the row {"file", "-D"} can fail only for its missing dictionary name.
  ASSERT_TRUE(writeFile(dir.file("file"), "some data\n"));
  // The -B rows sit just outside the accepted values: 4 to 7 name a size and 32 upwards is a size
  // in bytes, so 3, 8 and 31 are refused. -D as the last thing on the line has no name to take,
  // whether alone or joined as "-fD". -y belongs to kwoc and is unknown here, and a long option
  // with extra characters, such as "--fastx", is not matched by its beginning.
  const std::vector<std::vector<std::string>> rows = {
      {"-Q"},        {"-y"},         {"-B3"},        {"-B8"},       {"-B31"},
      {"-BD9"},      {"-lBD9"},     {"--fastx"},    {"--fast=0"},  {"--fast="},
      {"--fast=x"},  {"--nope"},     {"--verbosex"}, {"--sparse=1"}, {"file", "-D"},
      {"-9x"},       {"-fD"},
  };
  for (const auto& args : rows) {
    std::string label;
    for (const auto& a : args) label += a + " ";
    ProcessResult r = kwoRun(args, "", dir.path());
    EXPECT_EQ(r.exitStatus, 1) << label;
    EXPECT_EQ(r.err, "Incorrect parameters\n" + usageText("kwo")) << label;
    EXPECT_EQ(r.out, "") << label;

    // Two -q silence both the message and the usage; the status stays.
    std::vector<std::string> quiet = {"-qq"};
    // The -qq has to come first: options take effect as they are scanned, so one placed after the
    // bad option would never be reached.
    quiet.insert(quiet.end(), args.begin(), args.end());
    ProcessResult q = kwoRun(quiet, "", dir.path());
    EXPECT_EQ(q.exitStatus, 1) << label;
    EXPECT_EQ(q.err, "") << label;
  }
}

// The list of options shared with the manual page's test is the scanner's list: every entry is
// accepted, and every short option letter missing from it is refused.
TEST(OptionList, EveryListedOptionIsAccepted) {
  // The directory holds nothing but the link, so the sample for -D names a dictionary that does
  // not exist. It still succeeds because -V ends the run first.
  TempDir dir;
  const std::string kwocLink = dir.file("kwoc");
  ASSERT_EQ(symlink(KWO_BINARY, kwocLink.c_str()), 0);
  for (const CliOption& option : cliOptions()) {
    ProcessOptions run = kwoOptions(option.sample, dir.path());
    // Under the plain name these entries would be refused or mean something else: -y is an error
    // there and -hc is read as -h.
    if (option.kwocOnly) run.program = kwocLink;
    const ProcessResult r = runProcess(run);
    EXPECT_EQ(r.exitStatus, 0) << option.spelling << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, "Incorrect parameters")) << option.spelling;
  }
}

// Tries the printable characters that the list does not account for and expects a usage error for
// each. An option added to the scanner but not to the list is accepted here, and so fails the
// test.
TEST(OptionList, UnlistedShortOptionsAreRefused) {
  std::string listed;
  for (const CliOption& option : cliOptions()) {
    // Only the character after a single dash is collected, so "-BD" and "-B#" both add B; repeats
    // do no harm to the lookup. Entries for kwoc are left out because the runs below use the plain
    // name. "-#" adds the character #, which is therefore not tried.
    if (!option.kwocOnly && option.spelling.size() >= 2 && option.spelling[1] != '-') {
      listed.push_back(option.spelling[1]);
    }
  }
  // Digits are skipped because they set the level, and the dash because "--1" would be read as a
  // long option.
  for (char letter = '!'; letter <= '~'; ++letter) {
    if (letter == '-' || (letter >= '0' && letter <= '9') || listed.find(letter) != std::string::npos) {
      continue;
    }
    // A number after the letter, in case the new option wants one.
    const ProcessResult r = kwoRun({std::string("-") + letter + "1", "-V"});
    EXPECT_EQ(r.exitStatus, 1) << "-" << letter << " is accepted but missing from tests/cli/option_list.h";
    EXPECT_EQ(r.err, "Incorrect parameters\n" + usageText("kwo")) << "-" << letter;
  }
}

// Picks every long option name out of the -H text and looks it up in the list, which catches an
// option that is documented in the help but was never listed.
TEST(OptionList, LongOptionsOfTheHelpTextsAreListed) {
  TempDir dir;
  const std::string kwocLink = dir.file("kwoc");
  ASSERT_EQ(symlink(KWO_BINARY, kwocLink.c_str()), 0);
  ProcessOptions run = kwoOptions({"-H"});
  run.program = kwocLink;
  const std::string help = runProcess(run).err;
  // Without this check an empty or wrong help text would leave the loop nothing to look at, and
  // the test would pass without proving anything.
  ASSERT_TRUE(contains(help, "--best")) << help;
  for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    size_t end = at + 2;
    // The cast is needed because isalnum is undefined for a negative char, which a byte above 127
    // can be. The scan stops at "=", so "--threads=#" yields the name "--threads".
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
      ++end;
    }
    const std::string name = help.substr(at, end - at);
    // The length test must come first, since name[2] is read right after it. "--[no-]" yields just
    // the two dashes, and a rule of dashes has another dash in third place.
    if (name.size() < 3 || !std::isalpha(static_cast<unsigned char>(name[2]))) continue;  // rules, "--[no-]"
    bool found = false;
    // "--threads=#" in the help text stands for the listed "--threads=#".
    for (const CliOption& option : cliOptions())
      found = found || option.spelling == name || option.spelling.rfind(name + "=", 0) == 0;
    EXPECT_TRUE(found) << name << " is in the help texts but missing from tests/cli/option_list.h";
    // Compensates for the + 2 in the loop header, so that the next search starts right at the end
    // of this name. For "--best" at position 0, end is 6, at becomes 4 and the search resumes at
    // 6; dashes inside a name are not searched again.
    at = end - 2;
  }
}

TEST(UsageErrors, OptionsBeforeTheErrorStillCount) {
  // -B4 is reported before the bad option is met.
  ProcessResult r = kwoRun({"-B4", "-Q"});
  EXPECT_EQ(r.exitStatus, 1);
  // Exact equality also fixes the order: the block size line comes out as -B4 is scanned, ahead of
  // the error.
  EXPECT_EQ(r.err, "using blocks of size 64 KB \nIncorrect parameters\n" + usageText("kwo"));
}

// A command line with the fragments that standard error must contain and those it must not. The
// order of the fragments is not checked.
struct MessageRow {
  std::vector<std::string> args;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(Messages, BlockSizesBannersAndBuildReports) {
  const std::string& banner = kBanner;
  // Built from the value this test was compiled with, so the expectation follows the system
  // headers instead of a fixed number.
  const std::string posix = "PLATFORM_POSIX_VERSION defined: " + std::to_string(_POSIX_VERSION) + "L\n";
  const std::string offsets = "_FILE_OFFSET_BITS defined: 64L\n";
  const std::string legacyNote = "! Generating KWO Legacy format (deprecated) ! \n";
  // Each v raises the display level by one and each q lowers it: "-vvq" ends one step up, with the
  // banner but no build report, while "-vv -v -q" ends two steps up. The "Blocks size" line needs
  // two steps and an explicit -z. For the legacy format it reads 8192 KB, which is 8388608 / 1024.
  // A size given in bytes is shown in KB from 1024 upwards, and 5000000 is cut down to the 4096 KB
  // maximum.
  const std::vector<MessageRow> rows = {
      {{"-l"}, {}, {banner, posix, legacyNote, "Blocks size"}},
      {{"-v", "-l"}, {banner, legacyNote}, {posix, "Blocks size"}},
      {{"--verbose", "-l"}, {banner, legacyNote}, {posix}},
      {{"-vv", "-l"}, {banner, posix, offsets, legacyNote}, {"Blocks size"}},
      {{"-vv", "-z", "-l"}, {"Blocks size : 8192 KB\n"}, {}},
      {{"-vvv", "-l", "-z"}, {"Blocks size : 8192 KB\n"}, {}},
      {{"-v", "-z", "-l"}, {}, {"Blocks size"}},
      {{"-vv", "-v", "-q", "-z", "-l"}, {"Blocks size : 8192 KB\n"}, {}},
      {{"-vvq", "-z", "-l"}, {banner}, {posix, "Blocks size"}},
      {{"-B4", "-l"}, {"using blocks of size 64 KB \n"}, {}},
      {{"-B5", "-l"}, {"using blocks of size 256 KB \n"}, {}},
      {{"-B6", "-l"}, {"using blocks of size 1024 KB \n"}, {}},
      {{"-B7", "-l"}, {"using blocks of size 4096 KB \n"}, {}},
      {{"-B32", "-l"}, {"using blocks of size 32 bytes \n"}, {}},
      {{"-B1023", "-l"}, {"using blocks of size 1023 bytes \n"}, {}},
      {{"-B1024", "-l"}, {"using blocks of size 1 KB \n"}, {}},
      {{"-B5000000", "-l"}, {"using blocks of size 4096 KB \n"}, {}},
      {{"-B64K", "-l"}, {"using blocks of size 64 KB \n"}, {}},
      {{"-B4DXI", "-l"}, {"using blocks of size 64 KB \n"}, {}},
      {{"-q", "-B4", "-l"}, {}, {"using blocks"}},
  };
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), "abcabcabcabcabcabcabcabc\n"));
  for (const MessageRow& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-f", "in", "out"});
    std::string label;
    for (const auto& a : row.args) label += a + " ";
    ProcessResult r = kwoRun(args, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << label << r.err;
    for (const auto& text : row.present) EXPECT_TRUE(contains(r.err, text)) << label << "lacks " << text;
    for (const auto& text : row.absent) EXPECT_FALSE(contains(r.err, text)) << label << "has " << text;
  }
}

// The frame format reports its own default of 4096 KB, or the size chosen with -B.
TEST(Messages, FrameBlockSizeLine) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), "abcabcabcabcabcabcabcabc\n"));
  ProcessResult r = kwoRun({"-vv", "-z", "-f", "in", "out"}, "", dir.path());
  EXPECT_TRUE(contains(r.err, "Blocks size : 4096 KB\n")) << r.err;
  r = kwoRun({"-B4", "-vv", "-z", "-f", "in", "out"}, "", dir.path());
  EXPECT_TRUE(contains(r.err, "Blocks size : 64 KB\n")) << r.err;
  // The file is still compressed here, but without -z the line does not appear even at this
  // display level.
  r = kwoRun({"-vv", "-f", "in", "out"}, "", dir.path());
  EXPECT_FALSE(contains(r.err, "Blocks size")) << r.err;
}

// The fields of the one frame line of `kwo --list -v`: number, type, block, checksum,
// compressed size, uncompressed size or "-", ratio or "-".
std::vector<std::string> listedFrame(const std::string& dir, const std::string& name) {
  // The listing is written to standard error, so that is the stream to search.
  ProcessResult r = kwoRun({"--list", "-v", name}, "", dir);
  for (const std::string& line : splitLines(r.err)) {
    if (!contains(line, "KWOFrame")) continue;
    std::vector<std::string> fields;
    std::string field;
    for (char c : line) {
      if (c == ' ' || c == '\n') {
        // Only fields with content are stored, so the runs of spaces that align the columns add no
        // empty entries and the indexes stay fixed.
        if (!field.empty()) fields.push_back(field);
        field.clear();
      } else {
        field.push_back(c);
      }
    }
    // Stores the last field when the line does not end with a space or a newline.
    if (!field.empty()) fields.push_back(field);
    return fields;
  }
  // ASSERT macros cannot be used in a function that returns a value. The failure is recorded here
  // instead, and the empty result then stops the caller at its field count check before it indexes
  // anything.
  ADD_FAILURE() << "no frame listed:\n" << r.err;
  return {};
}

// Compresses with each set of options, reads the settings back from the frame listing and then
// decompresses the file. The input of 5000000 bytes is larger than the biggest block, 4194304
// bytes, so it needs more than one block at every size.
TEST(Options, FrameSettingsReachTheFrame) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), toString(makeData(DataKind::Text, 5000000, 2))));
  struct Row {
    std::vector<std::string> args;
    const char* block;
    const char* checksum;
    bool contentSize;
  };
  // A size in bytes selects the smallest block kind that holds it: 65537 is one byte over 64 KB
  // and so gives B5, 1M gives B6, and 32 gives the smallest, B4. The last option wins in each
  // group, so "-BDI" ends as independent blocks. X leaves these columns unchanged.
  const std::vector<Row> rows = {
      {{}, "B7I", "VRN32", false},
      {{"-B4"}, "B4I", "VRN32", false},
      {{"-B5"}, "B5I", "VRN32", false},
      {{"-B6"}, "B6I", "VRN32", false},
      {{"-BD"}, "B7D", "VRN32", false},
      {{"-B4D"}, "B4D", "VRN32", false},
      {{"-BDI"}, "B7I", "VRN32", false},
      {{"-B4X"}, "B4I", "VRN32", false},
      {{"-B32"}, "B4I", "VRN32", false},
      {{"-B65537"}, "B5I", "VRN32", false},
      {{"-B1M"}, "B6I", "VRN32", false},
      {{"-B5", "-B7"}, "B7I", "VRN32", false},
      {{"--no-frame-crc"}, "B7I", "-", false},
      {{"--no-frame-crc", "--frame-crc"}, "B7I", "VRN32", false},
      {{"--content-size"}, "B7I", "VRN32", true},
      {{"--content-size", "--no-content-size"}, "B7I", "VRN32", false},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-f", "in", "out.kwo"});
    std::string label;
    for (const auto& a : row.args) label += a + " ";
    ASSERT_EQ(kwoRun(args, "", dir.path()).exitStatus, 0) << label;
    const std::vector<std::string> fields = listedFrame(dir.path(), "out.kwo");
    // Guards the fixed indexes below; a shorter line would make them read past the end.
    ASSERT_EQ(fields.size(), 7u) << label;
    EXPECT_EQ(fields[2], row.block) << label;
    EXPECT_EQ(fields[3], row.checksum) << label;
    EXPECT_EQ(fields[5], row.contentSize ? "5000000" : "-") << label;
    ProcessResult back = kwoRun({"-d", "-c", "out.kwo"}, "", dir.path());
    EXPECT_EQ(back.out, readFile(dir.file("in"))) << label;
  }
}

// Shows which operation a command line selects by looking at what reaches standard output.
TEST(Options, ModeOptions) {
  TempDir dir;
  const std::string data = "some text, some text, some text\n";
  ASSERT_TRUE(writeFile(dir.file("plain"), data));
  ASSERT_EQ(kwoRun({"-f", "plain", "x.kwo"}, "", dir.path()).exitStatus, 0);
  const std::string frame = readFile(dir.file("x.kwo"));
  enum Effect { compresses, decompresses, tests };
  struct Row {
    std::vector<std::string> args;
    Effect effect;
  };
  // With no mode option the file extension decides. When several are given the last one counts,
  // also inside one argument: "-z -d" decompresses and "-dz" compresses. The file name must stay
  // last in each row, because the check below takes it from there.
  const std::vector<Row> rows = {
      {{"x.kwo"}, decompresses},          {{"plain"}, compresses},
      {{"-z", "x.kwo"}, compresses},      {{"--compress", "x.kwo"}, compresses},
      {{"-d", "x.kwo"}, decompresses},    {{"--decompress", "x.kwo"}, decompresses},
      {{"--uncompress", "x.kwo"}, decompresses}, {{"-z", "-d", "x.kwo"}, decompresses},
      {{"-dz", "x.kwo"}, compresses},     {{"-t", "x.kwo"}, tests},
      {{"--test", "x.kwo"}, tests},       {{"-t", "-c", "x.kwo"}, tests},
  };
  for (const Row& row : rows) {
    // Sends the result to standard output, so no row changes the files that later rows read. In
    // the test rows it also shows that -t writes nothing even when -c is given.
    std::vector<std::string> args = {"-c"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string label;
    for (const auto& a : row.args) label += a + " ";
    ProcessResult r = kwoRun(args, "", dir.path());
    EXPECT_EQ(r.exitStatus, 0) << label << r.err;
    switch (row.effect) {
      case compresses:
        // The result is checked by decompressing it again and comparing it with the row's input.
        // For "-z x.kwo" that input is itself a frame, so exactly one layer must come off.
        EXPECT_EQ(kwoRun({"-d"}, r.out).out, readFile(dir.file(row.args.back()))) << label;
        break;
      case decompresses:
        EXPECT_EQ(r.out, data) << label;
        break;
      case tests:
        EXPECT_EQ(r.out, "") << label;
        break;
    }
  }
}

// Of --rm and -k, the one given last decides whether the source survives a successful run.
TEST(Options, KeepRemoveAndForce) {
  TempDir dir;
  struct Row {
    std::vector<std::string> args;
    bool sourceRemains;
  };
  const std::vector<Row> rows = {
      {{}, true},           {{"--rm"}, false},           {{"--rm", "-k"}, true},
      {{"--rm", "--keep"}, true}, {{"-k", "--rm"}, false},
  };
  for (const Row& row : rows) {
    // Written again for each row, because a row with --rm deletes it.
    ASSERT_TRUE(writeFile(dir.file("src"), "source bytes"));
    std::vector<std::string> args = row.args;
    args.insert(args.end(), {"-f", "src", "src.kwo"});
    ASSERT_EQ(kwoRun(args, "", dir.path()).exitStatus, 0);
    EXPECT_EQ(fileExists(dir.file("src")), row.sourceRemains) << row.args.size();
  }
  // --no-force takes back an earlier -f; --force and -f allow the overwrite.
  ASSERT_TRUE(writeFile(dir.file("src"), "source bytes"));
  // src.kwo is left over from the rows above, which is what makes this run a question of
  // overwriting.
  ProcessResult noForce = kwoRun({"-f", "--no-force", "-q", "src", "src.kwo"}, "", dir.path());
  EXPECT_EQ(noForce.exitStatus, 1);
  EXPECT_EQ(noForce.err, "src.kwo already exists; not overwritten  \n");
  for (const char* force : {"-f", "--force"}) {
    EXPECT_EQ(kwoRun({"--no-force", force, "src", "src.kwo"}, "", dir.path()).exitStatus, 0) << force;
  }
}

// -V prints the banner to standard output, unlike -v, which sends it to standard error. Even -qq
// does not silence it, and the unknown option and the missing file after it are never looked at.
TEST(EarlyEnd, VersionAndHelpEndTheScan) {
  const std::string& banner = kBanner;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-V"}, {"--version"}, {"-V", "-Q", "missing"}, {"-qqV"}, {"-fV"}}) {
    ProcessResult r = kwoRun(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0];
    EXPECT_EQ(r.out, banner) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  // -h ends the scan too: what follows is not examined.
  ProcessResult h = kwoRun({"-h", "-Q", "missing"});
  EXPECT_EQ(h.exitStatus, 0);
  EXPECT_EQ(h.out, "");
  EXPECT_TRUE(contains(h.err, "Advanced arguments :\n"));
  // Under kwo (not kwoc) -hc is -h.
  ProcessResult hc = kwoRun({"-hc"});
  EXPECT_EQ(hc.exitStatus, 0);
  EXPECT_TRUE(contains(hc.err, "Advanced arguments :\n"));
}

// -p counts only if it is scanned before the option that ends the run. The newline on standard
// input answers the prompt so that the program can finish.
TEST(EarlyEnd, PauseOnlyWhenAskedBeforeTheEnd) {
  ProcessResult before = kwoRun({"-p", "-h"}, "\n");
  EXPECT_EQ(before.exitStatus, 0);
  EXPECT_TRUE(contains(before.err, "Press enter to continue...\n"));
  ProcessResult after = kwoRun({"-h", "-p"}, "\n");
  EXPECT_EQ(after.exitStatus, 0);
  EXPECT_FALSE(contains(after.err, "Press enter"));
}

// Standard input is empty here, so the end of the input is enough to finish the pause. The output
// must be complete all the same.
TEST(EarlyEnd, PauseAfterAnOperation) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("in"), "data"));
  ProcessResult r = kwoRun({"-p", "-l", "in", "out"}, "", dir.path());
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(contains(r.err, "Press enter to continue...\n"));
  EXPECT_EQ(readFile(dir.file("out")), expectedLegacy("data", 1));
}

// readNumber returns the value and moves the caller's cursor past what it used, so each row checks
// both; the scanner relies on the cursor to find the next letter.
TEST(NumberReader, DigitsAndSuffixes) {
  struct Row {
    const char* text;
    unsigned value;
    size_t consumed;
  };
  // K and M may be followed by i, B or iB, in that order, so "1KBi" stops before the i, and a B
  // straight after the digits is not a suffix. A suffix with no digits is consumed with the value
  // 0. Values wrap at 32 bits while the cursor still passes all the text: 4294967296 is 2^32 and
  // gives 0, as does 4194304K, which is 2^22 * 2^10.
  const Row rows[] = {
      {"0", 0, 1},           {"9", 9, 1},          {"123x", 123, 3},       {"1K", 1024, 2},
      {"1KB", 1024, 3},      {"1Ki", 1024, 3},     {"1KiB", 1024, 4},      {"2M", 2097152, 2},
      {"2MB", 2097152, 3},   {"2Mi", 2097152, 3},  {"2MiB", 2097152, 4},   {"1B", 1, 1},
      {"1iB", 1, 1},         {"1KBi", 1024, 3},    {"", 0, 0},             {"x", 0, 0},
      {"K", 0, 1},           {"MiB", 0, 3},        {"4294967295", 4294967295u, 10},
      {"4294967296", 0, 10}, {"4194304K", 0, 8},   {"64K5", 65536, 3},
  };
  for (const Row& row : rows) {
    const char* cursor = row.text;
    EXPECT_EQ(kwo::cli::readNumber(&cursor), row.value) << row.text;
    EXPECT_EQ(static_cast<size_t>(cursor - row.text), row.consumed) << row.text;
  }
}

// A name matches an alias when it is equal to it or continues with a dot, so "kwoc.exe" is kwoc
// but "kwocat" is not. Case matters, and the match must begin at the first character.
TEST(ProgramNames, AliasTestAndExtension) {
  struct Row {
    const char* name;
    const char* alias;
    bool matches;
  };
  const Row rows[] = {
      {"kwocat", "kwocat", true}, {"kwocat.exe", "kwocat", true}, {"kwocatx", "kwocat", false},
      {"kwocat", "kwoc", false},  {"kwoc", "kwoc", true},         {"kwoc.exe", "kwoc", true},
      {"kwo", "kwoc", false},     {"unkwo.", "unkwo", true},      {"Kwocat", "kwocat", false},
      {"xkwocat", "kwocat", false},
  };
  for (const Row& row : rows) EXPECT_EQ(kwo::cli::nameMatches(row.name, row.alias), row.matches) << row.name;

  // Both kinds of slash separate components, even mixed in one path, and a name without any is
  // returned whole.
  EXPECT_STREQ(kwo::cli::lastComponent("/usr/local/bin/kwocat"), "kwocat");
  EXPECT_STREQ(kwo::cli::lastComponent("C:\\tools\\kwoc.exe"), "kwoc.exe");
  EXPECT_STREQ(kwo::cli::lastComponent("a/b\\c/d\\kwo"), "kwo");
  EXPECT_STREQ(kwo::cli::lastComponent("kwo"), "kwo");

  // Only a final ".kwo" in lower case selects decompression. A name that is nothing but the
  // extension counts, while "kwo" without the dot does not.
  EXPECT_EQ(kwo::cli::modeFromExtension("a.kwo"), kwo::cli::Mode::decompress);
  EXPECT_EQ(kwo::cli::modeFromExtension(".kwo"), kwo::cli::Mode::decompress);
  EXPECT_EQ(kwo::cli::modeFromExtension("a.KWO"), kwo::cli::Mode::compress);
  EXPECT_EQ(kwo::cli::modeFromExtension("a.kwo.txt"), kwo::cli::Mode::compress);
  EXPECT_EQ(kwo::cli::modeFromExtension("kwo"), kwo::cli::Mode::compress);
}

}  // namespace
}  // namespace kwo::test
