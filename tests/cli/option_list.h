// option_list.h - every option the command line accepts, in one list shared by the tests of the
// argument scan (tests/cli/options_test.cc) and of the manual page (tests/package).
//
// The scan's tests run every entry's sample and refuse any short option letter that is not
// listed here; the manual page's test looks for every spelling listed here. So an option added
// to the scanner fails the tests until it is listed, and once listed, until the manual page
// describes it.
#pragma once

#include <string>
#include <vector>

namespace kwo::test {

struct CliOption {
  // As the manual page writes it: "-d", "--list", "-B#" (# a number), "-D".
  std::string spelling;
  // Arguments that use the option and then end the run at once with status 0 (most end with
  // -V, which prints the banner and stops the scan).
  std::vector<std::string> sample;
  // Recognised only under the program name kwoc.
  bool kwocOnly = false;
};

inline const std::vector<CliOption>& cliOptions() {
  static const std::vector<CliOption> options = {
      // operations
      {"-z", {"-zV"}},
      {"--compress", {"--compress", "-V"}},
      {"-d", {"-dV"}},
      {"--decompress", {"--decompress", "-V"}},
      {"--uncompress", {"--uncompress", "-V"}},
      {"-t", {"-tV"}},
      {"--test", {"--test", "-V"}},
      {"--list", {"--list", "-V"}},
      {"-b#", {"-b1V"}},
      {"-h", {"-h"}},
      {"--help", {"--help"}},
      {"-H", {"-H"}},
      {"-V", {"-V"}},
      {"--version", {"--version"}},
      // levels
      {"-#", {"-9V"}},
      {"--fast", {"--fast", "-V"}},
      {"--fast=#", {"--fast=3", "-V"}},
      {"--best", {"--best", "-V"}},
      {"--favor-decSpeed", {"--favor-decSpeed", "-V"}},
      // frames and blocks
      {"-B#", {"-B4V"}},
      {"-BD", {"-BDV"}},
      {"-BI", {"-BIV"}},
      {"-BX", {"-BXV"}},
      {"--frame-crc", {"--frame-crc", "-V"}},
      {"--no-frame-crc", {"--no-frame-crc", "-V"}},
      {"--content-size", {"--content-size", "-V"}},
      {"--no-content-size", {"--no-content-size", "-V"}},
      {"-l", {"-lV"}},
      {"-D", {"-D", "dictionary", "-V"}},
      // workers
      {"-T#", {"-T2V"}},
      {"--threads=#", {"--threads=2", "-V"}},
      // files
      {"-c", {"-cV"}},
      {"--stdout", {"--stdout", "-V"}},
      {"--to-stdout", {"--to-stdout", "-V"}},
      {"-f", {"-fV"}},
      {"--force", {"--force", "-V"}},
      {"--no-force", {"--no-force", "-V"}},
      {"-k", {"-kV"}},
      {"--keep", {"--keep", "-V"}},
      {"--rm", {"--rm", "-V"}},
      {"-m", {"-mV"}},
      {"--multiple", {"--multiple", "-V"}},
      {"-r", {"-rV"}},
      {"--sparse", {"--sparse", "-V"}},
      {"--no-sparse", {"--no-sparse", "-V"}},
      {"--", {"--"}},  // with nothing after it: standard input to standard output
      // messages
      {"-v", {"-vV"}},
      {"--verbose", {"--verbose", "-V"}},
      {"-q", {"-qV"}},
      {"--quiet", {"--quiet", "-V"}},
      {"-p", {"-pV"}},
      // benchmark
      {"-e#", {"-e3V"}},
      {"-i#", {"-i1V"}},
      {"-S", {"-SV"}},
      // the shortcuts of kwoc
      {"-c0", {"-c0", "-V"}, true},
      {"-c1", {"-c1", "-V"}, true},
      {"-c2", {"-c2", "-V"}, true},
      {"-hc", {"-hc", "-V"}, true},
      {"-y", {"-y", "-V"}, true},
  };
  return options;
}

}  // namespace kwo::test
