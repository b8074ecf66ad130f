/*
 * legacy.h - compression into the legacy container (-l).
 *
 * The container (its magic number, blocks of 8 MB of input, each after its size word, and no
 * end mark) is described and written by the library, kwo/kwo_legacy.h; the names below are its
 * facts under the names the tool uses.
 */
#ifndef KWO_IO_LEGACY_H
#define KWO_IO_LEGACY_H

#include <cstdint>

#include "kwo/kwo_legacy.h"

namespace kwo::io {

struct IoPrefs;

inline constexpr std::uint32_t kLegacyMagic = KWOL_MAGIC;
inline constexpr int kLegacyBlockBytes = KWOL_BLOCK_BYTES;  // input bytes per block
// The largest block size field; a larger one is the next stream's magic number.
inline constexpr std::uint32_t kLegacyMaxBlock = KWOL_MAX_BLOCK;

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
