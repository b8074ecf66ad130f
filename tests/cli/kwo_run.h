// kwo_run.h - shorthand for running the built kwo binary in tests, and the expected bytes of
// legacy streams computed with the library itself.
//
// Tests describe an invocation with kwoOptions (the binary, its arguments, a working directory)
// and adjust the stream kinds before runProcess. The legacy helpers rebuild, block by block,
// what the program must write, so a test can compare whole outputs byte for byte.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"
#include "support/process_runner.h"
#include "support/test_data.h"

namespace kwo::test {

inline ProcessOptions kwoOptions(std::vector<std::string> args, const std::string& cwd = "") {
  ProcessOptions options;
  options.program = KWO_BINARY;
  options.args = std::move(args);
  options.workingDirectory = cwd;
  return options;
}

// Runs kwo with standard input from `input` (a pipe) and both outputs captured.
inline ProcessResult kwoRun(std::vector<std::string> args, const std::string& input = "",
                            const std::string& cwd = "") {
  ProcessOptions options = kwoOptions(std::move(args), cwd);
  options.input = input;
  return runProcess(options);
}

// The short usage text that follows "Incorrect parameters", for the program name it was run as.
// The banner of -V and of the higher display levels, with the version of the header.
inline const std::string kBanner =
    std::string("*** KWO command line interface 64-bits v") + KWO_VERSION_STRING + ", by the kwo authors ***\n";

inline std::string usageText(const std::string& programName) {
  return "Usage : \n"
         "      " + programName + " [arg] [input] [output] \n"
         "\n"
         "input   : a filename \n"
         "          with no FILE, or when FILE is - or stdin, read standard input\n"
         "Arguments : \n"
         " -1     : Fast compression (default) \n"
         " -9     : High compression \n"
         " -d     : decompression (default for .kwo extension)\n"
         " -z     : force compression \n"
         " -D FILE: use FILE as dictionary \n"
         " -f     : overwrite output without prompting \n"
         " -k     : preserve source files(s)  (default) \n"
         "--rm    : remove source file(s) after successful de/compression \n"
         " -T#    : use # worker threads (0: one per usable processor) \n"
         " -h/-H  : display help/long help and exit \n";
}

inline void appendLittleEndian32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline uint32_t readLittleEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// The legacy stream the program must produce for `data` at `level`.
inline std::string expectedLegacy(const std::string& data, int level) {
  const int blockSize = 8388608;
  const int bound = KWO_maxCompressedSize(blockSize);
  std::string out;
  appendLittleEndian32(out, 0x184C2102);
  std::vector<char> block(static_cast<size_t>(bound));
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const int size = static_cast<int>(std::min<size_t>(blockSize, data.size() - at));
    const int compressed = level < 3 ? KWO_encodeFast(data.data() + at, block.data(), size, bound, 1)
                                     : KWOHC_encode(data.data() + at, block.data(), size, bound, level);
    appendLittleEndian32(out, static_cast<uint32_t>(compressed));
    out.append(block.data(), static_cast<size_t>(compressed));
  }
  return out;
}

inline std::string toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace kwo::test
