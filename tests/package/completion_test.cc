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
// complete the last of `words`; returns the completions, sorted.
std::vector<std::string> complete(const std::string& bash, const std::vector<std::string>& words,
                                  const std::string& cwd) {
  ProcessOptions run;
  run.program = bash;
  run.args = {"-c",
              "source \"$KWO_COMPLETION\" || exit 2\n"
              "spec=$(complete -p \"$1\") || exit 3\n"
              "function=${spec##*-F }; function=${function%% *}\n"
              "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
              "\"$function\" \"$1\" \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD - 1]}\"\n"
              "printf '%s\\n' \"${COMPREPLY[@]}\"",
              "bash"};
  run.args.insert(run.args.end(), words.begin(), words.end());
  run.environment = {"KWO_COMPLETION=" + std::string(KWO_SOURCE_DIR) + "/completion/kwo.bash"};
  run.workingDirectory = cwd;
  const ProcessResult r = runProcess(run);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> replies;
  for (std::string line : splitLines(r.out)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty()) replies.push_back(line);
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
