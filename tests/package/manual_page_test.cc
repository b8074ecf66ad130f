// manual_page_test.cc - the manual page kwo(1): it renders without a warning, and it describes
// every option the command line accepts (the list the scanner's tests hold it to).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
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

// Every number of the program's table of exit statuses (src/common/report.h).
std::set<int> programStatuses() {
  std::ifstream in(std::string(KWO_SOURCE_DIR) + "/src/common/report.h");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t start = all.find("enum class Exit");
  const std::string table = all.substr(start, all.find("};", start) - start);
  std::set<int> statuses;
  const std::regex entry(R"(= ([0-9]+),)");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), entry); it != std::sregex_iterator(); ++it) {
    statuses.insert(std::stoi((*it)[1]));
  }
  return statuses;
}

TEST(ManualPage, ListsEachExitStatusExactly) {
  const std::string groff = findProgram("groff");
  if (groff.empty()) GTEST_SKIP() << "groff is not installed";
  const std::string page = renderedPage(groff);
  const size_t start = page.find("EXIT STATUS");
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start, page.find("ENVIRONMENT", start) - start);
  // Each row of the table opens with its statuses, listed one by one: a range would claim
  // numbers that are not of its kind, which is how two categories came to overlap.
  std::set<int> listed;
  const std::regex row(R"(\n {7}([0-9][0-9, ]*[0-9]|[0-9])  )");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), row); it != std::sregex_iterator(); ++it) {
    std::stringstream numbers((*it)[1]);
    for (std::string n; std::getline(numbers, n, ',');) listed.insert(std::stoi(n));
  }
  const std::regex range(R"([0-9]+-[0-9]+)");
  EXPECT_FALSE(std::regex_search(section, range)) << section;
  EXPECT_EQ(listed, programStatuses()) << section;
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
