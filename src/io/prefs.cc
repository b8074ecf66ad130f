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

#include "common/report.h"

namespace kwo::io {

using report::Exit;

namespace {

std::uint64_t blockBytesOfCode(unsigned code) { return KWOF_blockSizeOf(code); }

}  // namespace

IoPrefs* createPrefs(void) {
  auto* prefs = new (std::nothrow) IoPrefs;
  if (prefs == nullptr) (void)report::fail(Exit::prefsNoMemory, "Allocation error : not enough memory");
  return prefs;
}

void freePrefs(IoPrefs* prefs) { delete prefs; }

int setAllowOverwrite(IoPrefs* prefs, int value) { return prefs->allowOverwrite = value != 0; }
int setCopyUnrecognised(IoPrefs* prefs, int value) { return prefs->copyUnrecognised = value != 0; }
int setTestOnly(IoPrefs* prefs, int value) { return prefs->testOnly = value != 0; }
int setChecksumBlocks(IoPrefs* prefs, int value) { return prefs->checksumBlocks = value != 0; }
int setChecksumContent(IoPrefs* prefs, int value) { return prefs->checksumContent = value != 0; }
int setStoreContentSize(IoPrefs* prefs, int value) { return prefs->storeContentSize = value != 0; }
int setPreferDecodeSpeed(IoPrefs* prefs, int value) { return prefs->preferDecodeSpeed = value != 0; }
int setRemoveSource(IoPrefs* prefs, int value) { return prefs->removeSource = value != 0; }

int setIndependentBlocks(IoPrefs* prefs, int mode) { return prefs->independentBlocks = mode == 1; }

unsigned setWorkers(IoPrefs* prefs, unsigned workers) { return prefs->workers = workers == 0 ? 1 : workers; }

SparseMode setSparseMode(IoPrefs* prefs, int value) {
  return prefs->sparseMode = value != 0 ? SparseMode::forced : SparseMode::off;
}

void setDictionaryPath(IoPrefs* prefs, const char* name) {
  prefs->dictionaryPath = name;
  prefs->haveDictionary = name != nullptr;
}

std::size_t setBlockSizeCode(IoPrefs* prefs, unsigned code) {
  if (code < kMinBlockCode || code > kMaxBlockCode) return 0;
  prefs->blockSizeCode = code;
  prefs->blockBytes = blockBytesOfCode(code);
  return static_cast<std::size_t>(prefs->blockBytes);
}

std::size_t setBlockBytes(IoPrefs* prefs, std::uint64_t bytes) {
  if (bytes < kMinBlockBytes) bytes = kMinBlockBytes;
  if (bytes > kMaxBlockBytes) bytes = kMaxBlockBytes;
  prefs->blockBytes = bytes;
  unsigned code = kMinBlockCode;
  while (code < kMaxBlockCode && blockBytesOfCode(code) < bytes) ++code;
  prefs->blockSizeCode = code;
  return static_cast<std::size_t>(bytes);
}

}  // namespace kwo::io
