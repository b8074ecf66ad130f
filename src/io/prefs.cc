/*
 * prefs.cc - creating IoPrefs and its setters.
 *
 * The block-size setters keep blockSizeCode and blockBytes consistent: the frame header can only
 * announce one of four block sizes (the code), while compression may step through the input in
 * any size from 32 bytes up; the code is then the smallest one whose size holds a step, so a
 * decoder's buffer is always large enough.
 */
#include "io/prefs.h"

#include <new>

#include "io/display.h"

namespace {

constexpr std::uint64_t blockBytesOfCode(unsigned code) { return std::uint64_t{1} << (8 + 2 * code); }

}  // namespace

IoPrefs* KWOIO_createPrefs(void) {
  auto* prefs = new (std::nothrow) IoPrefs;
  if (prefs == nullptr) KWOIO_fatal(21, "Allocation error : not enough memory");
  return prefs;
}

void KWOIO_freePrefs(IoPrefs* prefs) { delete prefs; }

int KWOIO_setAllowOverwrite(IoPrefs* prefs, int value) { return prefs->allowOverwrite = value != 0; }
int KWOIO_setCopyUnrecognised(IoPrefs* prefs, int value) { return prefs->copyUnrecognised = value != 0; }
int KWOIO_setTestOnly(IoPrefs* prefs, int value) { return prefs->testOnly = value != 0; }
int KWOIO_setChecksumBlocks(IoPrefs* prefs, int value) { return prefs->checksumBlocks = value != 0; }
int KWOIO_setChecksumContent(IoPrefs* prefs, int value) { return prefs->checksumContent = value != 0; }
int KWOIO_setStoreContentSize(IoPrefs* prefs, int value) { return prefs->storeContentSize = value != 0; }
int KWOIO_setPreferDecodeSpeed(IoPrefs* prefs, int value) { return prefs->preferDecodeSpeed = value != 0; }
int KWOIO_setRemoveSource(IoPrefs* prefs, int value) { return prefs->removeSource = value != 0; }

int KWOIO_setIndependentBlocks(IoPrefs* prefs, int mode) { return prefs->independentBlocks = mode == 1; }

int KWOIO_setSparseMode(IoPrefs* prefs, int value) {
  return prefs->sparseMode = value != 0 ? SPARSE_FORCED : SPARSE_OFF;
}

void KWOIO_setDictionaryPath(IoPrefs* prefs, const char* name) {
  prefs->dictionaryPath = name;
  prefs->haveDictionary = name != nullptr;
}

std::size_t KWOIO_setBlockSizeCode(IoPrefs* prefs, unsigned code) {
  if (code < KWOIO_MIN_BLOCK_CODE || code > KWOIO_MAX_BLOCK_CODE) return 0;
  prefs->blockSizeCode = code;
  prefs->blockBytes = blockBytesOfCode(code);
  return static_cast<std::size_t>(prefs->blockBytes);
}

std::size_t KWOIO_setBlockBytes(IoPrefs* prefs, std::uint64_t bytes) {
  if (bytes < KWOIO_MIN_BLOCK_BYTES) bytes = KWOIO_MIN_BLOCK_BYTES;
  if (bytes > KWOIO_MAX_BLOCK_BYTES) bytes = KWOIO_MAX_BLOCK_BYTES;
  prefs->blockBytes = bytes;
  unsigned code = KWOIO_MIN_BLOCK_CODE;
  while (code < KWOIO_MAX_BLOCK_CODE && blockBytesOfCode(code) < bytes) ++code;
  prefs->blockSizeCode = code;
  return static_cast<std::size_t>(bytes);
}
