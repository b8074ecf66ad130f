/*
 * prefs.h - IoPrefs, the preferences every file operation reads.
 *
 * The command line creates one record per process, fills it through the setters below while it
 * scans the arguments, and passes it by reference to the one operation it runs. The operations
 * only read it. The setters exist (rather than plain field writes) because some settings are
 * coupled: a block size code implies a byte count and a byte count implies the smallest code that
 * holds it, and the command line reports the value the setter settled on.
 */
#ifndef KWO_IO_PREFS_H
#define KWO_IO_PREFS_H

#include <cstddef>
#include <cstdint>

#include "kwo/kwo_frame.h"

namespace kwo::io {

/* Where runs of zeros become holes: nowhere, in named files only (the default), or also on
 * standard output. Nothing sets `automatic` again once --sparse or --no-sparse was given. */
enum class SparseMode { off = 0, automatic = 1, forced = 2 };

/* Block sizes by code (the frame codec's: KWOF_blockSizeOf): 4 is 64 KB, 5 is 256 KB, 6 is 1 MB,
 * 7 is 4 MB, the largest and the default. */
inline constexpr unsigned kMinBlockCode = KWOF_BLOCK_SIZE_64KB;
inline constexpr unsigned kMaxBlockCode = KWOF_BLOCK_SIZE_4MB;
inline constexpr unsigned kDefaultBlockCode = kMaxBlockCode;
inline constexpr std::uint64_t kMinBlockBytes = 32;
inline constexpr std::uint64_t kMaxBlockBytes = 4194304;

struct IoPrefs {
  int copyUnrecognised = 0;  /* decoding copies input of an unknown format unchanged */
  int allowOverwrite = 1;    /* the command line sets 0 at start */
  int testOnly = 0;          /* decode and discard */
  unsigned blockSizeCode = kDefaultBlockCode;
  std::uint64_t blockBytes = 0; /* input bytes per compression step; the command line sets code 7 */
  int checksumBlocks = 0;
  int checksumContent = 1;
  int independentBlocks = 1;
  SparseMode sparseMode = SparseMode::automatic;
  int storeContentSize = 0;
  int haveDictionary = 0;
  int preferDecodeSpeed = 0;
  const char* dictionaryPath = nullptr; /* referenced, not copied */
  int removeSource = 0;
  unsigned workers = 1; /* compression and decompression workers; 1: all on the calling thread */
};

/* A record with the defaults above; null when memory runs out (fatal error 21, reported). */
IoPrefs* createPrefs(void);
void freePrefs(IoPrefs* prefs); /* accepts null */

/* Flag setters: store value != 0. Each returns the stored flag. */
int setAllowOverwrite(IoPrefs* prefs, int value);
int setCopyUnrecognised(IoPrefs* prefs, int value);
int setTestOnly(IoPrefs* prefs, int value);
int setChecksumBlocks(IoPrefs* prefs, int value);
int setChecksumContent(IoPrefs* prefs, int value);
int setStoreContentSize(IoPrefs* prefs, int value);
int setPreferDecodeSpeed(IoPrefs* prefs, int value);
int setRemoveSource(IoPrefs* prefs, int value);

/* Stores mode == 1 (independent blocks); any other value means linked blocks. */
int setIndependentBlocks(IoPrefs* prefs, int mode);

/* The number of workers (at least 1; 0 counts as 1). Returns the stored number. */
unsigned setWorkers(IoPrefs* prefs, unsigned workers);

/* Nonzero gives SparseMode::forced, zero SparseMode::off. Returns the stored mode. */
SparseMode setSparseMode(IoPrefs* prefs, int value);

/* Stores the name (referenced) and haveDictionary = (name != null). */
void setDictionaryPath(IoPrefs* prefs, const char* name);

/* Codes 4 to 7 store the code and its block size and return the size; any other code changes
 * nothing and returns 0. */
std::size_t setBlockSizeCode(IoPrefs* prefs, unsigned code);

/* Clamps to 32 .. 4194304, stores the bytes and the smallest code whose size holds them, and
 * returns the clamped value. */
std::size_t setBlockBytes(IoPrefs* prefs, std::uint64_t bytes);

}  // namespace kwo::io

#endif /* KWO_IO_PREFS_H */
