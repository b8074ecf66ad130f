// bench.h - the in-memory benchmark of the block codecs (`kwo -b`).
//
// The benchmark loads files (or generates synthetic data when none is named) into one buffer,
// cuts it into blocks and, for each compression level of a range, compresses every block
// again and again until a minimum time has passed, keeping the fastest pass; then it does the
// same for decoding, and verifies with a 64-bit hash that the decoded bytes equal the input.
// Levels below 3 use the fast compressor, 3 and above the high-compression one; with a
// dictionary every block is compressed on its own against the dictionary's last 64 KB.
//
// The settings are process-wide and set by the command line before run; run does
// not change them. Everything is printed on standard error; fatal errors print
// "Error N : message" (from display level 1) and run returns status N.
#pragma once

#include <cstddef>

namespace kwo::bench {

// Minimum seconds each of compression and decompression is measured (default
// kDefaultMinSeconds). At display level 3 and above it is announced.
inline constexpr unsigned kDefaultMinSeconds = 3;
void setMinSeconds(unsigned seconds);

// Block size in bytes; below 32 (the default 0) every file is one block.
void setBlockBytes(size_t blockBytes);

// Nonzero: benchmark each file on its own instead of all files together.
void setSeparateFiles(int separate);

// An extra number shown on the level-1 result lines when nonzero (default 0).
void setAdditionalParam(int param);

// Benchmarks levels firstLevel..lastLevel (both clamped to 12; a lastLevel below firstLevel
// means firstLevel alone) over the named files, or over 10,000,000 synthetic bytes when
// fileCount is 0. dictionaryFileName may be null. Returns 0, or the status of the fatal error
// that ended the run after its message.
int run(const char* const* fileNames, unsigned fileCount, int firstLevel, int lastLevel,
              const char* dictionaryFileName);

}  // namespace kwo::bench
