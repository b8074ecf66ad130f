// endpoints_test.cc - opening destinations the way a user meets it: the overwrite prompt answered
// on a terminal, the refusal to prompt when the answer would come out of the data, and the
// refusal to write over the source itself under any of its names. Also the kwo::io::IoPrefs setters and
// the dictionary loader, in-process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/kwo_run.h"
#include "io/endpoints.h"
#include "io/prefs.h"

namespace kwo::test {
namespace {

class Destinations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(writeFile(dir_.file("in"), data_));
    ASSERT_TRUE(writeFile(dir_.file("out"), "precious"));
  }
  // kwo with standard input typed on a terminal and standard error captured.
  ProcessResult typed(std::vector<std::string> args, const std::string& answer, bool endOfInput) {
    ProcessOptions options = kwoOptions(std::move(args), dir_.path());
    options.stdinKind = StreamKind::Terminal;
    options.input = answer;
    options.terminalEndOfInput = endOfInput;
    options.timeoutSeconds = 30;
    return runProcess(options);
  }
  std::string decoded(const std::string& name) {
    ProcessResult r = kwoRun({"-d", "-c", name}, "", dir_.path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return r.out;
  }
  TempDir dir_;
  const std::string data_ = "line one\nline two\n";
};

TEST_F(Destinations, PromptAnswers) {
  const std::string prompt = "out already exists; do you wish to overwrite (y/N) ? ";
  struct Row {
    const char* answer;
    bool endOfInput;
    bool overwrites;
  };
  const Row rows[] = {
      {"y\n", false, true},  {"Y\n", false, true},    {"yes, please\n", false, true},
      {"n\n", false, false}, {"N\n", false, false},   {"\n", false, false},
      {"", true, false},     {"x\ny\n", false, false}, {" y\n", false, false},
  };
  for (const Row& row : rows) {
    for (bool legacy : {false, true}) {
      ASSERT_TRUE(writeFile(dir_.file("out"), "precious"));
      std::vector<std::string> args = {"in", "out"};
      if (legacy) args.insert(args.begin(), "-l");
      ProcessResult r = typed(args, row.answer, row.endOfInput);
      const std::string label = std::string(legacy ? "-l, " : "") + "answer '" + row.answer + "'";
      ASSERT_FALSE(r.timedOut) << label;
      EXPECT_EQ(r.err.rfind(prompt, 0), 0u) << label << "\n" << r.err;
      if (row.overwrites) {
        EXPECT_EQ(r.exitStatus, 0) << label << r.err;
        EXPECT_FALSE(contains(r.err, "not overwritten")) << label;
        if (legacy) {
          EXPECT_EQ(readFile(dir_.file("out")), expectedLegacy(data_, 1)) << label;
        } else {
          EXPECT_EQ(decoded("out"), data_) << label;
        }
      } else {
        EXPECT_EQ(readFile(dir_.file("out")), "precious") << label;
        if (legacy) {
          EXPECT_EQ(r.exitStatus, 20) << label;
          EXPECT_EQ(r.err, prompt + "    not overwritten  \nError 20 : in : open file error  \n") << label;
        } else {
          EXPECT_EQ(r.exitStatus, 1) << label;
          EXPECT_EQ(r.err, prompt + "    not overwritten  \n") << label;
        }
      }
    }
  }
}

TEST_F(Destinations, EachPromptReadsItsOwnLine) {
  // With several files, the rest of an answer line must not answer the next question.
  ASSERT_TRUE(writeFile(dir_.file("second"), "two"));
  ASSERT_TRUE(writeFile(dir_.file("in.kwo"), "precious"));
  ASSERT_TRUE(writeFile(dir_.file("second.kwo"), "precious"));
  // -v: with several inputs the default level drops to 1, which never asks.
  ProcessResult r = typed({"-v", "-m", "in", "second"}, "no\nyes\n", false);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_EQ(readFile(dir_.file("in.kwo")), "precious");
  EXPECT_EQ(decoded("second.kwo"), "two");
}

TEST_F(Destinations, QuietRunsNeverAsk) {
  for (const char* quiet : {"-q", "-qq"}) {
    ProcessResult r = typed({quiet, "in", "out"}, "y\n", false);
    EXPECT_EQ(r.exitStatus, 1) << quiet;
    EXPECT_EQ(r.err, "out already exists; not overwritten  \n") << quiet;
    EXPECT_EQ(readFile(dir_.file("out")), "precious") << quiet;
  }
  ProcessResult l = typed({"-qq", "-l", "in", "out"}, "y\n", false);
  EXPECT_EQ(l.exitStatus, 20);
  EXPECT_EQ(l.err, "out already exists; not overwritten  \n");
}

TEST_F(Destinations, AnswerIsNeverTakenFromStandardInputData) {
  // `cat data | kwo - out` with `out` present: the first line of the data must not be read as
  // the answer; the destination stays, and the run says why.
  const std::string piped = "y\nthe rest of the data\n";
  const std::string why =
      "out already exists; not overwritten (standard input is the source, so no answer can be "
      "read from it; use -f to overwrite) \n";
  for (const auto& args : std::vector<std::vector<std::string>>{{"-", "out"}, {"stdin", "out"}}) {
    ProcessResult r = kwoRun(args, piped, dir_.path());
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, why);
    EXPECT_EQ(readFile(dir_.file("out")), "precious");
  }
  ProcessResult legacy = kwoRun({"-l", "-", "out"}, piped, dir_.path());
  EXPECT_EQ(legacy.exitStatus, 20);
  EXPECT_EQ(legacy.err, why + "Error 20 : stdin : open file error  \n");
  EXPECT_EQ(readFile(dir_.file("out")), "precious");

  // Decompression from standard input is guarded the same way.
  ASSERT_EQ(kwoRun({"-f", "in", "in.kwo"}, "", dir_.path()).exitStatus, 0);
  ProcessOptions d = kwoOptions({"-d", "-", "out"}, dir_.path());
  d.stdinKind = StreamKind::File;
  d.stdinPath = dir_.file("in.kwo");
  ProcessResult dr = runProcess(d);
  EXPECT_EQ(dr.exitStatus, 1);
  EXPECT_EQ(dr.err, why);
  EXPECT_EQ(readFile(dir_.file("out")), "precious");

  // A dictionary read from standard input leaves no answer to read either.
  ProcessResult dict = kwoRun({"-D", "stdin", "in", "out"}, piped, dir_.path());
  EXPECT_EQ(dict.exitStatus, 1);
  EXPECT_EQ(dict.err,
            "out already exists; not overwritten (standard input is the dictionary, so no answer "
            "can be read from it; use -f to overwrite) \n");
  EXPECT_EQ(readFile(dir_.file("out")), "precious");

  // With -f every byte of the input is compressed.
  ProcessResult forced = kwoRun({"-f", "-", "out"}, piped, dir_.path());
  EXPECT_EQ(forced.exitStatus, 0) << forced.err;
  EXPECT_EQ(decoded("out"), piped);
  ProcessResult forcedLegacy = kwoRun({"-f", "-l", "-", "out"}, piped, dir_.path());
  EXPECT_EQ(forcedLegacy.exitStatus, 0);
  EXPECT_EQ(readFile(dir_.file("out")), expectedLegacy(piped, 1));
}

TEST_F(Destinations, TheSourceIsNeverItsOwnDestination) {
  ASSERT_EQ(kwoRun({"-f", "in", "in.kwo"}, "", dir_.path()).exitStatus, 0);
  const std::string frame = readFile(dir_.file("in.kwo"));
  ASSERT_EQ(link(dir_.file("in").c_str(), dir_.file("hard").c_str()), 0);
  ASSERT_EQ(symlink("in", dir_.file("soft").c_str()), 0);
  ASSERT_EQ(symlink("in.kwo", dir_.file("soft.kwo").c_str()), 0);
  ASSERT_EQ(mkdir(dir_.file("sub").c_str(), 0755), 0);

  struct Row {
    std::vector<std::string> args;
    std::string destination;  // as named on the command line
    int status;
  };
  const std::vector<Row> rows = {
      {{"-f", "in", "in"}, "in", 1},
      {{"in", "in"}, "in", 1},  // refused before any prompt
      {{"-f", "in", "hard"}, "hard", 1},
      {{"-f", "hard", "in"}, "in", 1},
      {{"-f", "in", "soft"}, "soft", 1},
      {{"-f", "soft", "in"}, "in", 1},
      {{"-f", "in", "./sub/../in"}, "./sub/../in", 1},
      {{"-f", "-l", "in", "in"}, "in", 20},
      {{"-f", "-l", "in", "soft"}, "soft", 20},
      {{"-d", "-f", "in.kwo", "in.kwo"}, "in.kwo", 1},
      {{"-d", "-f", "soft.kwo", "in.kwo"}, "in.kwo", 1},
      {{"-d", "-f", "-m", "in.kwo"}, "", 0},  // decodes to "in", a different file: allowed
  };
  for (const Row& row : rows) {
    std::string label;
    for (const auto& a : row.args) label += a + " ";
    ProcessResult r = kwoRun(row.args, "", dir_.path());
    EXPECT_EQ(r.exitStatus, row.status) << label << r.err;
    if (!row.destination.empty()) {
      EXPECT_TRUE(contains(r.err, row.destination + ": is the source itself; refusing to overwrite it \n"))
          << label << r.err;
    }
    EXPECT_EQ(readFile(dir_.file("in")), data_) << label;
    EXPECT_EQ(readFile(dir_.file("in.kwo")), frame) << label;
  }

  // Standard input redirected from the destination is the source too.
  ProcessOptions redirected = kwoOptions({"-f", "-", "in"}, dir_.path());
  redirected.stdinKind = StreamKind::File;
  redirected.stdinPath = dir_.file("in");
  ProcessResult r = runProcess(redirected);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.err, "in: is the source itself; refusing to overwrite it \n");
  EXPECT_EQ(readFile(dir_.file("in")), data_);

  // The null device may be both ends.
  ProcessOptions null = kwoOptions({"-f", "-", "/dev/null"}, dir_.path());
  null.stdinKind = StreamKind::DevNull;
  EXPECT_EQ(runProcess(null).exitStatus, 0);
}

TEST_F(Destinations, SeveralInputsWithARepeatedOrLinkedName) {
  // A repeated name compresses twice to the same destination; the source survives both.
  ProcessResult twice = kwoRun({"-m", "-f", "in", "in"}, "", dir_.path());
  EXPECT_EQ(twice.exitStatus, 0) << twice.err;
  EXPECT_EQ(readFile(dir_.file("in")), data_);
  EXPECT_EQ(decoded("in.kwo"), data_);
  // Without -f (and at the level several inputs run at) neither overwrites: two failures.
  const std::string first = readFile(dir_.file("in.kwo"));
  ProcessResult again = kwoRun({"-m", "in", "in"}, "", dir_.path());
  EXPECT_EQ(again.exitStatus, 2) << again.err;
  EXPECT_EQ(again.err, "in.kwo already exists; not overwritten  \nin.kwo already exists; not overwritten  \n");
  EXPECT_EQ(readFile(dir_.file("in.kwo")), first);

  // A derived destination that is a link to its own source is refused, the others proceed.
  ASSERT_TRUE(writeFile(dir_.file("b"), "bee"));
  ASSERT_EQ(std::remove(dir_.file("in.kwo").c_str()), 0);
  ASSERT_EQ(symlink("in", dir_.file("in.kwo").c_str()), 0);
  ProcessResult linked = kwoRun({"-m", "-f", "in", "b"}, "", dir_.path());
  EXPECT_EQ(linked.exitStatus, 1) << linked.err;
  EXPECT_TRUE(contains(linked.err, "in.kwo: is the source itself; refusing to overwrite it \n"));
  EXPECT_EQ(readFile(dir_.file("in")), data_);
  EXPECT_EQ(decoded("b.kwo"), "bee");

  // Decoding several names where one's destination is another's source: each is checked
  // against its own source only, so x.kwo.kwo decodes onto x.kwo, which is then decoded.
  ASSERT_TRUE(writeFile(dir_.file("x"), "ex"));
  ASSERT_EQ(kwoRun({"-f", "x", "x.kwo"}, "", dir_.path()).exitStatus, 0);
  ASSERT_EQ(kwoRun({"-z", "-f", "x.kwo", "x.kwo.kwo"}, "", dir_.path()).exitStatus, 0);
  ProcessResult chain = kwoRun({"-d", "-m", "-f", "x.kwo.kwo", "x.kwo"}, "", dir_.path());
  EXPECT_EQ(chain.exitStatus, 0) << chain.err;
  EXPECT_EQ(readFile(dir_.file("x")), "ex");
}

TEST(Prefs, BlockSizeSetters) {
  kwo::io::IoPrefs* prefs = kwo::io::createPrefs();
  struct Row {
    uint64_t bytes;
    size_t stored;
    unsigned code;
  };
  const Row rows[] = {{0, 32, 4},           {31, 32, 4},           {32, 32, 4},
                      {65536, 65536, 4},    {65537, 65537, 5},     {262144, 262144, 5},
                      {262145, 262145, 6},  {1048576, 1048576, 6}, {1048577, 1048577, 7},
                      {4194304, 4194304, 7}, {5000000, 4194304, 7}, {uint64_t{1} << 40, 4194304, 7}};
  for (const Row& row : rows) {
    EXPECT_EQ(kwo::io::setBlockBytes(prefs, row.bytes), row.stored) << row.bytes;
    EXPECT_EQ(prefs->blockBytes, row.stored) << row.bytes;
    EXPECT_EQ(prefs->blockSizeCode, row.code) << row.bytes;
  }
  const size_t sizes[] = {65536, 262144, 1048576, 4194304};
  for (unsigned code = 4; code <= 7; ++code) {
    EXPECT_EQ(kwo::io::setBlockSizeCode(prefs, code), sizes[code - 4]);
    EXPECT_EQ(prefs->blockSizeCode, code);
    EXPECT_EQ(prefs->blockBytes, sizes[code - 4]);
  }
  for (unsigned bad : {0u, 3u, 8u, 100u}) {
    EXPECT_EQ(kwo::io::setBlockSizeCode(prefs, bad), 0u);
    EXPECT_EQ(prefs->blockSizeCode, 7u);
    EXPECT_EQ(prefs->blockBytes, 4194304u);
  }
  EXPECT_EQ(kwo::io::setIndependentBlocks(prefs, 2), 0);
  EXPECT_EQ(kwo::io::setIndependentBlocks(prefs, 1), 1);
  EXPECT_EQ(kwo::io::setSparseMode(prefs, 5), kwo::io::SparseMode::forced);
  EXPECT_EQ(kwo::io::setSparseMode(prefs, 0), kwo::io::SparseMode::off);
  kwo::io::setDictionaryPath(prefs, "dict");
  EXPECT_EQ(prefs->haveDictionary, 1);
  kwo::io::setDictionaryPath(prefs, nullptr);
  EXPECT_EQ(prefs->haveDictionary, 0);
  kwo::io::freePrefs(prefs);
}

TEST(Dictionary, TheLastSixtyFourKilobytes) {
  TempDir dir;
  for (size_t size : {size_t{0}, size_t{1000}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{100000}}) {
    const std::string bytes = toString(makeData(DataKind::Random, size, size));
    ASSERT_TRUE(writeFile(dir.file("dict"), bytes));
    kwo::io::DictionaryBytes loaded;
    ASSERT_EQ(kwo::io::loadDictionary(dir.file("dict").c_str(), &loaded), kwo::report::Exit::success);
    ASSERT_NE(loaded.bytes, nullptr);
    const size_t expected = std::min<size_t>(size, 65536);
    ASSERT_EQ(loaded.size, expected) << size;
    EXPECT_EQ(std::string(loaded.bytes.get(), loaded.size), bytes.substr(size - expected)) << size;
  }
}

TEST(Dictionary, FailuresAreFatal) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"/nonexistent/dictionary", "Error 25 : Dictionary error : could not open dictionary file \n"},
      {nullptr, "Error 25 : Dictionary error : no filename provided \n"},
  };
  for (const Case& c : cases) {
    kwo::io::DictionaryBytes loaded;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kwo::io::loadDictionary(c.name, &loaded), kwo::report::Exit::dictionaryFailed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(loaded.bytes, nullptr);
  }
}

TEST(Dictionary, FromStandardInputKeepsTheEndOfTheStream) {
  // The program reads a dictionary from standard input when it is named "stdin"; a frame made
  // with it decodes only with the same dictionary bytes, so a round trip shows what was kept.
  TempDir dir;
  const std::string dictionary = toString(makeData(DataKind::Text, 150000, 11));
  const std::string data = dictionary.substr(100000, 20000);
  ASSERT_TRUE(writeFile(dir.file("dict"), dictionary.substr(150000 - 65536)));
  ASSERT_TRUE(writeFile(dir.file("data"), data));
  ProcessResult c = kwoRun({"-f", "-D", "stdin", "data", "data.kwo"}, dictionary, dir.path());
  ASSERT_EQ(c.exitStatus, 0) << c.err;
  ProcessResult d = kwoRun({"-d", "-c", "-D", "dict", "data.kwo"}, "", dir.path());
  EXPECT_EQ(d.exitStatus, 0) << d.err;
  EXPECT_EQ(d.out, data);
}

}  // namespace
}  // namespace kwo::test
