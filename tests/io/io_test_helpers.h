// io_test_helpers.h - small helpers shared by the tests that drive the real `kwo` binary on files.
//
// Every test here runs the built program (KWO_BINARY) the way a user would, on files in a fresh
// temporary directory, and looks at what it leaves behind: output bytes, messages, exit status,
// file modes and times. Fixtures are generated (tests/support/test_data.h) or taken from files of
// the build itself (the program binary, this project's sources), so they are real data without
// being shipped.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/test_data.h"

namespace kwo::test::io {

inline std::string bytesToString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline std::string generated(DataKind kind, std::size_t size, std::uint64_t seed = 1) {
  return bytesToString(makeData(kind, size, seed));
}

// A mixture that exercises every path of the codecs: text, repeats, a zero run, random bytes.
inline std::string mixedData(std::size_t size, std::uint64_t seed = 7) {
  std::string out;
  const DataKind kinds[] = {DataKind::Text, DataKind::Repetitive, DataKind::Zeros, DataKind::Random, DataKind::Period};
  std::size_t piece = 0;
  while (out.size() < size) {
    const std::size_t n = std::min<std::size_t>(size - out.size(), 300000 + 77777 * (piece % 5));
    out += generated(kinds[piece % 5], n, seed + piece);
    ++piece;
  }
  return out;
}

// Real bytes: the program itself followed by this project's sources, cut to `size`.
std::string realData(std::size_t size);

// The program with arguments, standard input on a pipe, both outputs captured.
inline ProcessResult kwo(const std::vector<std::string>& args, const std::string& input = "") {
  return runProgram(KWO_BINARY, args, input);
}

// A fatal error of the file operations: its status and its "Error N : " line on stderr.
inline ::testing::AssertionResult isFatal(const ProcessResult& r, int code, const std::string& message = "") {
  const std::string prefix = "Error " + std::to_string(code) + " : " + message;
  if (r.exitStatus != code)
    return ::testing::AssertionFailure() << "status " << r.exitStatus << ", expected " << code << "; stderr: " << r.err;
  if (r.err.find(prefix) == std::string::npos)
    return ::testing::AssertionFailure() << "stderr lacks \"" << prefix << "\": " << r.err;
  return ::testing::AssertionSuccess();
}

inline struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

inline unsigned permissionsOf(const std::string& path) { return statOf(path).st_mode & 07777; }

// The private file a run writes an output into before it gives it its name (".NAME.kwo-partial-"
// and six letters, beside it), or, where outputs are written as files without a name until
// complete, a path that reaches such a file of the output's folder while a run holds it
// ("/proc/PID/fd/N"); "" when there is none.
std::string partialOf(const std::string& output);

// Every such private file in `dir` (and every unnamed file a run is writing there), whatever
// output it is for.
std::vector<std::string> partialsIn(const std::string& dir);

// Waits (up to about 20 s) until the private file of `output` holds more than `bytes` bytes: the
// run has made progress. Its name, or "" when that did not happen.
std::string waitForPartial(const std::string& output, off_t bytes);

// A skippable frame with the given magic's low nibble and payload.
inline std::string skippableFrame(const std::string& payload, unsigned nibble = 0) {
  std::string s = {static_cast<char>(0x50 + nibble), 0x2A, 0x4D, 0x18};
  const auto n = static_cast<std::uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) s += static_cast<char>(n >> (8 * i));
  return s + payload;
}

// Compresses `data` through standard input and output with extra options; fails the test on a
// non-zero status.
inline std::string compressPiped(const std::string& data, std::vector<std::string> options = {}) {
  options.insert(options.begin(), "-c");
  const ProcessResult r = kwo(options, data);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return r.out;
}

inline std::string decompressPiped(const std::string& compressed, std::vector<std::string> options = {}) {
  options.insert(options.begin(), "-dc");
  const ProcessResult r = kwo(options, compressed);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  return r.out;
}

}  // namespace kwo::test::io
