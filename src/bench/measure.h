// measure.h - one level of the benchmark: every block compressed and decoded again and again,
// the fastest pass kept, the decoded bytes verified.
//
// What is measured. The input is cut into blocks (one per file, or blocks of the configured
// size). Every block is compressed on its own (against the dictionary's last 64 KB when one is
// given) into its own slot of a compressed buffer, then decoded with the bounds-checked decoder
// into a result buffer. Both directions are repeated in cycles until each has been measured for
// the minimum time; the figure shown is the fastest cycle, divided by the number of passes it
// made, because the fastest pass is the one least disturbed by the rest of the machine.
//
// Keeping the measurement honest:
//   - a timed loop contains only codec calls: every buffer is allocated and filled before the
//     clock starts (the compressed buffer even with generated data, so that its pages exist),
//     and the buffers are overwritten with 0xE5 / 0xD6 before each cycle so that a cycle can
//     never profit from the previous one's output;
//   - each cycle starts on a fresh tick of the high-resolution counter after a short sleep, so
//     it does not inherit the tail of a scheduler slice;
//   - the number of passes per cycle adapts so that one cycle lasts about a second (few clock
//     readings, small relative error), and never drops below one pass;
//   - after 70 seconds of continuous work the benchmark pauses 10 seconds so that the
//     processor's thermal throttling does not slow the later levels.
//
// The decoded bytes are compared with the input through a 64-bit hash after every decoding
// cycle; on a mismatch the first differing position and its block are reported and the level
// ends. Output lines (progress lines ending in "\r", result lines, warnings) are fixed texts
// that scripts read, so their formats are kept exactly.
#pragma once

#include <cstddef>

#include "common/report.h"

namespace kwo::bench {

// The loaded input: `size` bytes made of `fileCount` files of the given sizes, one after the other.
struct Input {
  const char* bytes = nullptr;
  size_t size = 0;
  const size_t* fileSizes = nullptr;
  unsigned fileCount = 0;
};

// A dictionary's bytes (null and 0 without one).
struct Dictionary {
  const char* bytes = nullptr;
  int size = 0;
};

// Measures `level` over the input; `name` is shown on its lines (its last 17 characters).
// Returns success, or the fatal status after its message.
report::Exit measureLevel(const Input& input, const char* name, int level, const Dictionary& dictionary);

}  // namespace kwo::bench
