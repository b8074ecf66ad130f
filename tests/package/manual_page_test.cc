// manual_page_test.cc - the manual page kwo(1): it renders without a warning, and it describes
// every option the command line accepts (the list the scanner's tests hold it to).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "cli/option_list.h"
#include "package/installed_tools.h"
#include "support/process_runner.h"

namespace kwo::test {
namespace {

const std::string kPage = std::string(KWO_SOURCE_DIR) + "/doc/kwo.1";

// The page as plain text, one paragraph per line (no filling into short lines, no hyphenation),
// so that every option stands whole.
std::string renderedPage(const std::string& groff) {
  const ProcessResult r = runProgram(
      groff, {"-t", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-rLL=5000n", "-rHY=0", kPage});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return r.out;
}

bool isOptionChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether `text` holds `word` with no letter, digit or dash right before or after it.
bool mentions(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool startsWord = at == 0 || !isOptionChar(text[at - 1]);
    const size_t end = at + word.size();
    const bool endsWord = end == text.size() || !isOptionChar(text[end]);
    if (startsWord && endsWord) return true;
  }
  return false;
}

TEST(ManualPage, RendersWithoutWarnings) {
  const std::string groff = findProgram("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  const ProcessResult r = runProgram(groff, {"-t", "-man", "-ww", "-z", kPage});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ManualPage, DescribesEveryOption) {
  const std::string groff = findProgram("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  const std::string page = renderedPage(groff);
  ASSERT_TRUE(mentions(page, "OPTIONS")) << page;
  for (const CliOption& option : cliOptions()) {
    EXPECT_TRUE(mentions(page, option.spelling)) << option.spelling << " is not in doc/kwo.1";
  }
  for (const char* name : {"kwo", "unkwo", "kwocat", "kwoc", "KWO_NBWORKERS"}) {
    EXPECT_TRUE(mentions(page, name)) << name;
  }
}

TEST(ManualPage, MentionsOnlyWholeWords) {
  // The matcher itself: an option inside a longer one does not count.
  EXPECT_TRUE(mentions("use --list to list", "--list"));
  EXPECT_TRUE(mentions("-B# block size", "-B#"));
  EXPECT_FALSE(mentions("--list-all", "--list"));
  EXPECT_FALSE(mentions("--no-sparse", "--sparse"));
  EXPECT_FALSE(mentions("-c0", "-c"));
  EXPECT_FALSE(mentions("--list", "--"));
}

}  // namespace
}  // namespace kwo::test
