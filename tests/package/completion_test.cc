// completion_test.cc - the bash completion script: it loads in bash, completes every long option
// of the list the scanner's tests use, and offers compressed files where only those make sense.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/option_list.h"
#include "package/installed_tools.h"
#include "support/process_runner.h"

namespace kwo::test {
namespace {

// Loads the script in a fresh bash, then asks the function it registered for `words[0]` to
// complete the last of `words`; returns the completions, sorted. Outside a real completion
// bash refuses compopt, so a stand-in records how the script changes the completion's options
// (the arguments of each call, in `compopts` when given).
std::vector<std::string> complete(const std::string& bash, const std::vector<std::string>& words,
                                  const std::string& cwd, std::vector<std::string>* compopts = nullptr) {
  ProcessOptions run;
  run.program = bash;
  run.args = {"-c",
              "compopt() { calls+=(\"$*\"); }\n"
              "source \"$KWO_COMPLETION\" || exit 2\n"
              "spec=$(complete -p \"$1\") || exit 3\n"
              "function=${spec##*-F }; function=${function%% *}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
              "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"\n"
              "printf '#compopt %s\\n' \"${calls[@]}\"",
              "bash"};
  run.args.insert(run.args.end(), words.begin(), words.end());
  run.environment = {"KWO_COMPLETION=" + std::string(KWO_SOURCE_DIR) + "/completion/kwo.bash"};
  run.workingDirectory = cwd;
  const ProcessResult r = runProcess(run);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> replies;
  const std::string mark = "#compopt ";
  for (std::string line : splitLines(r.out)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.rfind(mark, 0) == 0) {
      if (compopts != nullptr && line.size() > mark.size()) compopts->push_back(line.substr(mark.size()));
    } else if (!line.empty()) {
      replies.push_back(line);
    }
  }
  std::sort(replies.begin(), replies.end());
  return replies;
}

using Words = std::vector<std::string>;

TEST(Completion, CompletesLongOptions) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  EXPECT_EQ(complete(bash, {"kwo", "--li"}, dir.path()), Words{"--list"});
  for (const CliOption& option : cliOptions()) {
    const std::string& name = option.spelling;
    if (name.size() < 3 || name.compare(0, 2, "--") != 0 || name.find('#') != std::string::npos) continue;
    const Words replies = complete(bash, {"kwo", name}, dir.path());
    EXPECT_NE(std::find(replies.begin(), replies.end(), name), replies.end())
        << name << " is not completed by completion/kwo.bash";
  }
}

// bash quotes the completions of a function registered with -o filenames as file names, which
// turns --threads= into --threads\=; an option is a word, so the script switches that off for
// options, and only for them.
TEST(Completion, CompletesOptionsAsWordsAndFilesAsNames) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a=b.txt"), "x"));
  const struct {
    Words words;
    Words expected;
    Words compopts;
  } rows[] = {
      {{"kwo", "--th"}, {"--threads="}, {"+o filenames", "-o nospace"}},
      {{"kwo", "--fast"}, {"--fast", "--fast="}, {"+o filenames"}},
      {{"kwo", "a"}, {"a=b.txt"}, {}},
  };
  for (const auto& row : rows) {
    Words compopts;
    EXPECT_EQ(complete(bash, row.words, dir.path(), &compopts), row.expected) << row.words.back();
    EXPECT_EQ(compopts, row.compopts) << row.words.back();
  }
}

TEST(Completion, OffersOnlyDecompressionOptionsToTheDecompressingNames) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  for (const char* name : {"kwocat", "unkwo"}) {
    const Words replies = complete(bash, {name, "-"}, dir.path());
    for (const char* wanted : {"-d", "-t", "--list", "-c", "-f", "-k", "-m", "-r", "-D", "--threads=", "-q", "-v"}) {
      EXPECT_NE(std::find(replies.begin(), replies.end(), wanted), replies.end()) << name << " " << wanted;
    }
    for (const char* compressing : {"-z", "--compress", "-1", "-9", "-12", "--fast", "--best", "--favor-decSpeed",
                                    "-B4", "-BD", "-BX", "--frame-crc", "--content-size", "-l", "-b", "-e", "-S"}) {
      EXPECT_EQ(std::find(replies.begin(), replies.end(), compressing), replies.end()) << name << " " << compressing;
    }
  }
  // Every option offered there is one the command line accepts.
  for (const std::string& offered : complete(bash, {"kwocat", "-"}, dir.path())) {
    const bool known = std::any_of(cliOptions().begin(), cliOptions().end(), [&](const CliOption& option) {
      const size_t hash = option.spelling.find('#');
      if (hash == std::string::npos) return option.spelling == offered;
      return offered.compare(0, hash, option.spelling, 0, hash) == 0 && offered.size() >= hash;
    });
    EXPECT_TRUE(known) << offered;
  }
}

TEST(Completion, OffersCompressedFilesToDecompress) {
  const std::string bash = findProgram("bash");
  if (bash.empty()) GTEST_SKIP() << "bash is not installed";
  TempDir dir;
  for (const char* name : {"plain.txt", "packed.kwo", "-odd.kwo"}) ASSERT_TRUE(writeFile(dir.file(name), "x"));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  const Words all = {"-odd.kwo", "folder", "packed.kwo", "plain.txt"};
  const Words compressed = {"-odd.kwo", "folder", "packed.kwo"};
  const struct {
    Words words;
    Words expected;
  } rows[] = {
      {{"kwo", ""}, all},
      {{"kwo", "-d", ""}, compressed},
      {{"kwo", "-t", ""}, compressed},
      {{"kwo", "--list", ""}, compressed},
      {{"kwo", "-vd", "packed.kwo", ""}, compressed},
      {{"kwo", "-d", "-z", ""}, all},  // the last operation wins
      {{"unkwo", ""}, compressed},
      {{"kwocat", ""}, compressed},
      {{"kwo", "-d", "-D", ""}, all},  // a dictionary is any file
      {{"kwo", "-Ddict", ""}, all},    // the d of a dictionary name is not -d
      {{"kwo", "p"}, {"packed.kwo", "plain.txt"}},
      {{"kwo", "--", "-"}, {"-odd.kwo"}},  // after --, file names only
  };
  for (const auto& row : rows) {
    std::string label;
    for (const std::string& word : row.words) label += "[" + word + "]";
    EXPECT_EQ(complete(bash, row.words, dir.path()), row.expected) << label;
  }
}

}  // namespace
}  // namespace kwo::test
