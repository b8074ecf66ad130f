/*
 * legacy.h - compression into the legacy container (-l).
 *
 * The container is the magic number 0x184C2102 (bytes 02 21 4C 18) followed by blocks, each a
 * 4-byte little-endian compressed size and a KWO block encoding exactly 8 MB of input (the last
 * one: whatever remains, 1 to 8 MB). Blocks are independent. There is no end mark, checksum or
 * content size: a stream ends with the file, or where a size field is too large to be a block
 * (above KWO_maxCompressedSize(8 MB)), which a reader takes as the next stream's magic number.
 * An empty input is the magic alone.
 */
#ifndef KWO_IO_LEGACY_H
#define KWO_IO_LEGACY_H

#include <cstdint>

#include "kwo/kwo.h"

namespace kwo::io {

struct IoPrefs;

inline constexpr std::uint32_t kLegacyMagic = 0x184C2102;
inline constexpr int kLegacyBlockBytes = 8388608;  // input bytes per block
// The largest block size field; a larger one is the next stream's magic number.
inline constexpr std::uint32_t kLegacyMaxBlock = static_cast<std::uint32_t>(KWO_MAX_COMPRESSED_SIZE(kLegacyBlockBytes));

/* Compresses one source into one legacy stream at `level` (below 3: the fast compressor at
 * acceleration 1; 3 and above: the high-compression compressor). Returns 0, or the status of a
 * fatal error after its message: every failure is one, including a source or destination that
 * cannot be opened, and the partial destination is removed. */
int compressFileLegacy(const char* source, const char* destination, int level,
                             const IoPrefs* prefs);

/* Compresses each name: to standard output one stream after the other when `suffix` is
 * "stdout", otherwise to the name followed by `suffix`. Stops at the first fatal error and
 * returns its status; otherwise 0. */
int compressFilesLegacy(const char* const* names, int count, const char* suffix, int level,
                              const IoPrefs* prefs);

}  // namespace kwo::io

#endif /* KWO_IO_LEGACY_H */
