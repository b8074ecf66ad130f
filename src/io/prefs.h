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

/* sparseMode values. Nothing sets SPARSE_AUTO again once --sparse or --no-sparse was given. */
enum { SPARSE_OFF = 0, SPARSE_AUTO = 1, SPARSE_FORCED = 2 };

/* Block sizes by code: 4 is 64 KB, 5 is 256 KB, 6 is 1 MB, 7 is 4 MB. */
inline constexpr unsigned KWOIO_MIN_BLOCK_CODE = 4;
inline constexpr unsigned KWOIO_MAX_BLOCK_CODE = 7;
inline constexpr std::uint64_t KWOIO_MIN_BLOCK_BYTES = 32;
inline constexpr std::uint64_t KWOIO_MAX_BLOCK_BYTES = 4194304;

struct IoPrefs {
  int copyUnrecognised = 0;  /* decoding copies input of an unknown format unchanged */
  int allowOverwrite = 1;    /* the command line sets 0 at start */
  int testOnly = 0;          /* decode and discard */
  unsigned blockSizeCode = 7;
  std::uint64_t blockBytes = 0; /* input bytes per compression step; the command line sets code 7 */
  int checksumBlocks = 0;
  int checksumContent = 1;
  int independentBlocks = 1;
  int sparseMode = SPARSE_AUTO;
  int storeContentSize = 0;
  int haveDictionary = 0;
  int preferDecodeSpeed = 0;
  const char* dictionaryPath = nullptr; /* referenced, not copied */
  int removeSource = 0;
};

/* A record with the defaults above; running out of memory is fatal error 21. */
IoPrefs* KWOIO_createPrefs(void);
void KWOIO_freePrefs(IoPrefs* prefs); /* accepts null */

/* Flag setters: store value != 0. Each returns the stored flag. */
int KWOIO_setAllowOverwrite(IoPrefs* prefs, int value);
int KWOIO_setCopyUnrecognised(IoPrefs* prefs, int value);
int KWOIO_setTestOnly(IoPrefs* prefs, int value);
int KWOIO_setChecksumBlocks(IoPrefs* prefs, int value);
int KWOIO_setChecksumContent(IoPrefs* prefs, int value);
int KWOIO_setStoreContentSize(IoPrefs* prefs, int value);
int KWOIO_setPreferDecodeSpeed(IoPrefs* prefs, int value);
int KWOIO_setRemoveSource(IoPrefs* prefs, int value);

/* Stores mode == 1 (independent blocks); any other value means linked blocks. */
int KWOIO_setIndependentBlocks(IoPrefs* prefs, int mode);

/* Nonzero gives SPARSE_FORCED, zero SPARSE_OFF. Returns the stored mode. */
int KWOIO_setSparseMode(IoPrefs* prefs, int value);

/* Stores the name (referenced) and haveDictionary = (name != null). */
void KWOIO_setDictionaryPath(IoPrefs* prefs, const char* name);

/* Codes 4 to 7 store the code and its block size and return the size; any other code changes
 * nothing and returns 0. */
std::size_t KWOIO_setBlockSizeCode(IoPrefs* prefs, unsigned code);

/* Clamps to 32 .. 4194304, stores the bytes and the smallest code whose size holds them, and
 * returns the clamped value. */
std::size_t KWOIO_setBlockBytes(IoPrefs* prefs, std::uint64_t bytes);

#endif /* KWO_IO_PREFS_H */
