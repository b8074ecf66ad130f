// bench.cc - the in-memory benchmark behind `kwo -b`.
//
// What is measured. All inputs are loaded into one buffer and cut into blocks (one per file,
// or blocks of the configured size). For each level, every block is compressed on its own
// (against the dictionary's last 64 KB when one is given) into its own slot of a compressed
// buffer, then decoded with the bounds-checked decoder into a result buffer. Both directions
// are repeated in cycles until each has been measured for the minimum time; the figure shown
// is the fastest cycle, divided by the number of passes it made, because the fastest pass is
// the one least disturbed by the rest of the machine.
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
//     processor's thermal throttling does not slow the later levels;
//   - the process asks for the best priority an ordinary process may have; never a real-time
//     class, which would let a spinning benchmark starve the machine.
//
// The decoded bytes are compared with the input through a 64-bit hash after every decoding
// cycle; on a mismatch the first differing position and its block are reported and the level
// ends. Output lines (progress lines ending in "\r", result lines, warnings) are fixed texts
// that scripts read, so their formats are kept exactly.
#include "bench/bench.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_internal.h"
#include "bench/generator.h"
#include "kwo/kwo.h"
#include "kwo/kwo_hc.h"
#include "kwo/vrn.h"
#include "io/report.h"
#include "platform/platform.h"

namespace kwo::bench {

namespace {

// ---- Settings -------------------------------------------------------------------------------

unsigned g_minSeconds = 3;
size_t g_blockBytes = 0;
int g_separateFiles = 0;
int g_additionalParam = 0;

const CodecHooks* g_hooksOverride = nullptr;

constexpr int kMaxLevel = 12;
constexpr size_t kSyntheticSize = 10000000;
constexpr uint64_t kMB = 1048576;

// ---- Messages -------------------------------------------------------------------------------

using report::display;
using report::Exit;

// ---- Timer ----------------------------------------------------------------------------------

uint64_t (*g_frequencySource)(void) = nullptr;
uint64_t g_frequency = 0;  // read once, on first use

// Not one of the benchmark's documented codes: the counter frequency is only missing on a
// broken system, and no time could be measured at all.
constexpr int kClockFailure = 35;

uint64_t counterFrequency() {
  if (g_frequency == 0) {
    g_frequency = g_frequencySource ? g_frequencySource() : PLATFORM_counterFrequency();
    if (g_frequency == 0) {
      std::fprintf(stderr, "ERROR: QueryPerformanceFrequency() failure\n");
      report::benchFatal(Exit::benchClockFailed, "the high-resolution clock cannot be read");
    }
  }
  return g_frequency;
}

inline uint64_t now() { return PLATFORM_counter(); }

// (b - a) * scale / frequency, split so that long spans do not overflow 64 bits; equal to the
// direct product whenever that fits.
inline uint64_t scaledSpan(uint64_t a, uint64_t b, uint64_t scale) {
  const uint64_t frequency = counterFrequency();
  const uint64_t ticks = b - a;
  return (ticks / frequency) * scale + (ticks % frequency) * scale / frequency;
}

inline uint64_t elapsedNs(uint64_t a, uint64_t b) { return scaledSpan(a, b, 1000000000); }
inline uint64_t elapsedMicros(uint64_t a, uint64_t b) { return scaledSpan(a, b, 1000000); }

void waitNextTick() {
  const uint64_t t = now();
  while (elapsedNs(t, now()) == 0) {
  }
}

// ---- Codec hooks ----------------------------------------------------------------------------

int accelerationFor(int level) {
  // 1 - level, computed wide: the command line allows --fast=N for any N.
  if (level >= 0) return 1;
  const int64_t acceleration = 1 - static_cast<int64_t>(level);
  return acceleration > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(acceleration);
}

[[noreturn]] void streamAllocationFailure() { report::benchFatal(Exit::benchStreamMemory, "allocation error : not enough memory"); }

void noStreams(CodecHooks* h) {
  h->fastStream = nullptr;
  h->fastDictionaryStream = nullptr;
  h->hcStream = nullptr;
  h->hcDictionaryStream = nullptr;
}
void nothing(CodecHooks*) {}

int fastBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWO_encodeFast(src, dst, size, room, accelerationFor(h->level));
}
int hcBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWOHC_encode(src, dst, size, room, h->level);
}

void fastDictionaryInit(CodecHooks* h) {
  noStreams(h);
  h->fastStream = KWO_createStream();
  h->fastDictionaryStream = KWO_createStream();
  if (h->fastStream == nullptr || h->fastDictionaryStream == nullptr) streamAllocationFailure();
  KWO_loadDictionary(h->fastDictionaryStream, h->dictionary, h->dictionarySize);
}
void fastDictionaryReset(CodecHooks* h) {
  KWO_resetStreamQuick(h->fastStream);
  KWO_attachDictionary(h->fastStream, h->fastDictionaryStream);
}
int fastDictionaryBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWO_encodeFastContinue(h->fastStream, src, dst, size, room, accelerationFor(h->level));
}
void fastDictionaryCleanup(CodecHooks* h) {
  KWO_freeStream(h->fastStream);
  KWO_freeStream(h->fastDictionaryStream);
  h->fastStream = h->fastDictionaryStream = nullptr;
}

void hcDictionaryInit(CodecHooks* h) {
  noStreams(h);
  h->hcStream = KWOHC_createStream();
  h->hcDictionaryStream = KWOHC_createStream();
  if (h->hcStream == nullptr || h->hcDictionaryStream == nullptr) streamAllocationFailure();
  KWOHC_loadDictionary(h->hcDictionaryStream, h->dictionary, h->dictionarySize);
}
void hcDictionaryReset(CodecHooks* h) {
  KWOHC_resetStreamQuick(h->hcStream, h->level);
  KWOHC_attachDictionary(h->hcStream, h->hcDictionaryStream);
}
int hcDictionaryBlock(CodecHooks* h, const char* src, char* dst, int size, int room) {
  return KWOHC_encodeContinue(h->hcStream, src, dst, size, room);
}
void hcDictionaryCleanup(CodecHooks* h) {
  KWOHC_freeStream(h->hcStream);
  KWOHC_freeStream(h->hcDictionaryStream);
  h->hcStream = h->hcDictionaryStream = nullptr;
}

// ---- One level ------------------------------------------------------------------------------

struct BlockSlot {
  size_t sourcePosition;
  size_t sourceSize;
  size_t compressedPosition;
  size_t compressedRoom;
  size_t compressedSize;
  size_t resultPosition;
  size_t resultSize;
};

const char* const kMarks[4] = {" |", " /", " =", "\\"};

// The first position where decoded and source bytes differ and the block that holds it.
void reportDamage(const char* source, const char* result, size_t size, const BlockSlot* slots,
                  unsigned slotCount) {
  size_t u = 0;
  while (u < size && source[u] == result[u]) u++;
  if (u == size) {
    display(2, "no difference detected\n");
    return;
  }
  display(2, "Decoding error at pos %u ", static_cast<unsigned>(u));
  size_t start = 0;
  for (unsigned b = 0; b < slotCount; b++) {
    if (u < start + slots[b].sourceSize) {
      const size_t offset = u - start;
      display(2, "(block %u, sub %u, pos %u) \n", b, static_cast<unsigned>(offset / 131072),
              static_cast<unsigned>(offset));
      return;
    }
    start += slots[b].sourceSize;
  }
}

// Updates the fastest-pass figure after a cycle of `loops` passes that took `span` ns, and
// picks the pass count of the next cycle so that it lasts about one second.
void adaptLoops(uint64_t span, uint32_t* loops, uint64_t* fastest) {
  const uint32_t ran = *loops;
  *loops *= 100;  // the cycle was too short to be seen by the clock: try many more passes
  if (span > 0) {
    if (span < *fastest * ran) *fastest = span / ran;
    const uint64_t perPass = *fastest > 0 ? *fastest : 1;
    *loops = static_cast<uint32_t>(1000000000 / perPass + 1);
  }
}

void measure(const char* source, size_t size, const char* name, int level, const size_t* fileSizes,
                   unsigned fileCount, const char* dictionary, int dictionarySize) {
  const size_t blockSize = (g_blockBytes >= 32 ? g_blockBytes : size) + (size == 0 ? 1 : 0);
  const uint32_t maxBlocks = static_cast<uint32_t>((size + blockSize - 1) / blockSize + fileCount);
  const size_t compressedCapacity = size + size / 255 + 16 + static_cast<size_t>(maxBlocks) * 1024;

  BlockSlot* const slots = static_cast<BlockSlot*>(std::malloc(maxBlocks * sizeof(BlockSlot)));
  char* const compressed = static_cast<char*>(std::malloc(compressedCapacity));
  char* const result = static_cast<char*>(std::malloc(size ? size : 1));
  if (slots == nullptr || compressed == nullptr || result == nullptr) report::benchFatal(Exit::benchStreamMemory, "allocation error : not enough memory");

  const size_t nameLength = std::strlen(name);
  if (nameLength > 17) name += nameLength - 17;

  CodecHooks hooks = g_hooksOverride ? *g_hooksOverride : chooseCodecHooks(level, dictionary, dictionarySize);
  hooks.level = level;
  hooks.dictionary = dictionary;
  hooks.dictionarySize = dictionarySize;
  hooks.init(&hooks);

  unsigned slotCount = 0;
  {
    size_t sourcePosition = 0, compressedPosition = 0;
    for (unsigned f = 0; f < fileCount; f++) {
      size_t remaining = fileSizes[f];
      while (remaining > 0) {
        const size_t thisBlock = remaining < blockSize ? remaining : blockSize;
        BlockSlot& s = slots[slotCount++];
        s.sourcePosition = sourcePosition;
        s.sourceSize = thisBlock;
        s.compressedPosition = compressedPosition;
        s.compressedRoom = static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(thisBlock)));
        s.compressedSize = 0;
        s.resultPosition = sourcePosition;
        s.resultSize = 0;
        sourcePosition += thisBlock;
        compressedPosition += s.compressedRoom;
        remaining -= thisBlock;
      }
    }
  }

  datagen::fillBuffer(compressed, compressedCapacity, 0.1, 0.5, 1);

  const uint64_t reference = VRN64_hash(source, size, 0);
  const uint64_t maxTime = static_cast<uint64_t>(g_minSeconds) * 1000000000ULL + 100;
  uint32_t compressLoops = static_cast<uint32_t>(5242880 / (size + 1) + 1);
  uint32_t decodeLoops = static_cast<uint32_t>(209715200 / (size + 1) + 1);
  uint64_t fastestCompress = UINT64_MAX, fastestDecode = UINT64_MAX;
  uint64_t compressTotal = 0, decodeTotal = 0;
  bool compressDone = false, decodeDone = false;
  unsigned mark = 0;
  size_t compressedTotalSize = 1;
  double ratio = 0;

  uint64_t coolStart = now();
  display(2, "\r%79s\r", "");
  while (!compressDone || !decodeDone) {
    if (elapsedMicros(coolStart, now()) > 70000000) {
      display(2, "\rcooling down ...    \r");
      PLATFORM_sleepMs(10000);
      coolStart = now();
    }

    display(2, "%2s-%-17.17s :%10u ->\r", kMarks[mark], name, static_cast<unsigned>(size));
    if (!compressDone) std::memset(compressed, 0xE5, compressedCapacity);
    PLATFORM_sleepMs(1);
    waitNextTick();

    if (!compressDone) {
      const uint64_t t0 = now();
      for (uint32_t loop = 0; loop < compressLoops; loop++) {
        for (unsigned b = 0; b < slotCount; b++) {
          BlockSlot& s = slots[b];
          hooks.reset(&hooks);
          const int r = hooks.block(&hooks, source + s.sourcePosition, compressed + s.compressedPosition,
                                    static_cast<int>(s.sourceSize), static_cast<int>(s.compressedRoom));
          if (r == 0) report::benchFatal(Exit::benchCompressionFailed, "KWO compression failed");
          s.compressedSize = static_cast<size_t>(r);
        }
      }
      const uint64_t span = elapsedNs(t0, now());
      adaptLoops(span, &compressLoops, &fastestCompress);
      compressTotal += span;
      compressDone = compressTotal > maxTime;
    }

    compressedTotalSize = 0;
    for (unsigned b = 0; b < slotCount; b++) compressedTotalSize += slots[b].compressedSize;
    if (compressedTotalSize == 0) compressedTotalSize = 1;
    ratio = static_cast<double>(size) / static_cast<double>(compressedTotalSize);
    mark = (mark + 1) % 4;
    display(2, "%2s-%-17.17s :%10u ->%10u (%5.3f),%6.1f MB/s\r", kMarks[mark], name, static_cast<unsigned>(size),
            static_cast<unsigned>(compressedTotalSize), ratio,
            static_cast<double>(size) / static_cast<double>(fastestCompress) * 1000);

    if (!decodeDone) std::memset(result, 0xD6, size);
    PLATFORM_sleepMs(5);
    waitNextTick();

    if (!decodeDone) {
      const uint64_t t0 = now();
      for (uint32_t loop = 0; loop < decodeLoops; loop++) {
        for (unsigned b = 0; b < slotCount; b++) {
          BlockSlot& s = slots[b];
          const int r = KWO_decompress_safe_usingDict(compressed + s.compressedPosition, result + s.resultPosition,
                                                      static_cast<int>(s.compressedSize),
                                                      static_cast<int>(s.sourceSize), dictionary, dictionarySize);
          if (r < 0) {
            std::fprintf(stderr, "KWO_decompress_safe_usingDict() failed on block %u \n", b);
            break;
          }
          s.resultSize = static_cast<size_t>(r);
        }
      }
      const uint64_t span = elapsedNs(t0, now());
      adaptLoops(span, &decodeLoops, &fastestDecode);
      decodeTotal += span;
      decodeDone = decodeTotal > maxTime;
    }

    mark = (mark + 1) % 4;
    display(2, "%2s-%-17.17s :%10u ->%10u (%5.3f),%6.1f MB/s ,%6.1f MB/s\r", kMarks[mark], name,
            static_cast<unsigned>(size), static_cast<unsigned>(compressedTotalSize), ratio,
            static_cast<double>(size) / static_cast<double>(fastestCompress) * 1000,
            static_cast<double>(size) / static_cast<double>(fastestDecode) * 1000);

    const uint64_t check = VRN64_hash(result, size, 0);
    if (check != reference) {
      display(2, "\n!!! WARNING !!! %17s : Invalid Checksum : %x != %x   \n", name, static_cast<unsigned>(reference),
              static_cast<unsigned>(check));
      reportDamage(source, result, size, slots, slotCount);
      break;
    }
  }

  const double compressSpeed = static_cast<double>(size) / static_cast<double>(fastestCompress) * 1000;
  const double decodeSpeed = static_cast<double>(size) / static_cast<double>(fastestDecode) * 1000;
  if (report::level() == 1) {
    if (g_additionalParam == 0) {
      std::fprintf(stderr, "-%-3i%11i (%5.3f) %6.2f MB/s %6.1f MB/s  %s\n", level,
                   static_cast<int>(compressedTotalSize), ratio, compressSpeed, decodeSpeed, name);
    } else {
      std::fprintf(stderr, "-%-3i%11i (%5.3f) %6.2f MB/s %6.1f MB/s  %s (param=%d)\n", level,
                   static_cast<int>(compressedTotalSize), ratio, compressSpeed, decodeSpeed, name, g_additionalParam);
    }
  }
  display(2, "%2i#\n", level);

  hooks.cleanup(&hooks);
  std::free(slots);
  std::free(compressed);
  std::free(result);
}

// ---- Levels, files, synthetic data ----------------------------------------------------------

void runLevels(const char* source, size_t size, const char* name, int firstLevel, int lastLevel,
                     const size_t* fileSizes, unsigned fileCount, const char* dictionary, int dictionarySize) {
  // The backslash rule comes first, so a name with both shows what follows the last backslash.
  const char* displayName = name;
  if (const char* backslash = std::strrchr(name, '\\')) {
    displayName = backslash + 1;
  } else if (const char* slash = std::strrchr(name, '/')) {
    displayName = slash + 1;
  }

  PLATFORM_raisePriority();

  if (report::level() == 1 && g_additionalParam == 0) {
    std::fprintf(stderr, "bench %s %s: input %u bytes, %u seconds, %u KB blocks\n", KWO_VERSION_STRING, "",
                 static_cast<unsigned>(size), g_minSeconds, static_cast<unsigned>(g_blockBytes >> 10));
  }

  if (lastLevel < firstLevel) lastLevel = firstLevel;
  for (int level = firstLevel; level <= lastLevel; level++) {
    measure(source, size, displayName, level, fileSizes, fileCount, dictionary, dictionarySize);
  }
}

void runSynthetic(int firstLevel, int lastLevel, const char* dictionary, int dictionarySize) {
  char* const buffer = static_cast<char*>(std::malloc(kSyntheticSize));
  if (buffer == nullptr) report::benchFatal(Exit::benchNoMemory, "not enough memory");
  datagen::fillBuffer(buffer, kSyntheticSize, 0.5, 0.0, 0);
  char name[20];
  std::snprintf(name, sizeof name, "Synthetic %2u%%", 50u);
  const size_t fileSizes[1] = {kSyntheticSize};
  runLevels(buffer, kSyntheticSize, name, firstLevel, lastLevel, fileSizes, 1, dictionary, dictionarySize);
  std::free(buffer);
}

// Size of a name as a regular file; 0 for anything else or a name that cannot be examined.
uint64_t regularFileSize(const char* name, bool* isDirectory = nullptr) {
  PLATFORM_FileStatus status;
  const bool known = PLATFORM_statName(name, &status);
  if (isDirectory) *isDirectory = known && status.isDirectory;
  return known && status.isRegular ? status.size : 0;
}

// How much memory can be had: tries sizes from a little above the wish downwards in 64 MB
// steps, and returns one step below the first that succeeds, to leave room for the rest.
uint64_t probeMemory(uint64_t wanted) {
  constexpr uint64_t step = 67108864;
  auto reduce = [](uint64_t r) { return r > step ? r - step : r / 2; };
  uint64_t r = (wanted & ~uint64_t{step - 1}) + step + 2 * step;
  if (r > 8589934592ULL) r = 8589934592ULL;
  void* probe = nullptr;
  do {
    r = reduce(r);
    probe = std::malloc(static_cast<size_t>(r));
  } while (probe == nullptr && r > 0);
  std::free(probe);
  return reduce(r);
}

void loadFiles(char* buffer, size_t capacity, size_t* fileSizes, const char* const* names, unsigned count) {
  size_t pos = 0;
  uint64_t loaded = 0;
  for (unsigned i = 0; i < count; i++) {
    bool isDirectory = false;
    uint64_t size = regularFileSize(names[i], &isDirectory);
    if (isDirectory) {
      display(2, "Ignoring %s directory...       \n", names[i]);
      fileSizes[i] = 0;
      continue;
    }
    std::FILE* const f = PLATFORM_openFile(names[i], "rb");
    if (f == nullptr) report::benchFatal(Exit::benchOpenFailed, "impossible to open file %s", names[i]);
    report::loadingLine("Loading %s...       \r", names[i]);
    bool lastOne = false;
    if (size > capacity - pos) {
      size = capacity - pos;
      lastOne = true;
    }
    const size_t read = std::fread(buffer + pos, 1, static_cast<size_t>(size), f);
    if (read != size) report::benchFatal(Exit::benchReadFailed, "could not read %s", names[i]);
    fileSizes[i] = static_cast<size_t>(size);
    pos += static_cast<size_t>(size);
    loaded += size;
    std::fclose(f);
    if (lastOne) break;
  }
  if (loaded == 0) report::benchFatal(Exit::benchNoData, "no data to bench");
}

void runFileSet(const char* const* names, unsigned count, int firstLevel, int lastLevel, const char* dictionary,
                      int dictionarySize) {
  size_t* const fileSizes = static_cast<size_t*>(std::calloc(count ? count : 1, sizeof(size_t)));
  if (fileSizes == nullptr) report::benchFatal(Exit::benchNoData, "not enough memory for fileSizes");
  uint64_t total = 0;
  for (unsigned i = 0; i < count; i++) total += regularFileSize(names[i]);

  uint64_t benched = probeMemory(3 * total) / 3;
  if (benched == 0) report::benchFatal(Exit::benchNoData, "not enough memory");
  if (benched > total) benched = total;
  if (benched > KWO_MAX_INPUT_SIZE) {
    benched = KWO_MAX_INPUT_SIZE;
    std::fprintf(stderr, "File(s) bigger than KWO's max input size; testing %u MB only...\n",
                 static_cast<unsigned>(KWO_MAX_INPUT_SIZE / kMB));
  } else if (benched < total) {
    std::fprintf(stderr, "Not enough memory; testing %u MB only...\n", static_cast<unsigned>(benched / kMB));
  }

  char* const buffer = static_cast<char*>(std::malloc(benched ? static_cast<size_t>(benched) : 1));
  if (buffer == nullptr) report::benchFatal(Exit::benchNoData, "not enough memory");
  loadFiles(buffer, static_cast<size_t>(benched), fileSizes, names, count);

  // " N files" for a set; a single file keeps its whole name (runLevels shortens it).
  char setName[20];
  const char* name = names[0];
  if (count > 1) {
    std::snprintf(setName, sizeof setName, " %u files", count);
    name = setName;
  }
  runLevels(buffer, static_cast<size_t>(benched), name, firstLevel, lastLevel, fileSizes, count, dictionary,
                  dictionarySize);
  std::free(buffer);
  std::free(fileSizes);
}

void clampLevels(int* firstLevel, int* lastLevel) {
  if (*firstLevel > kMaxLevel) *firstLevel = kMaxLevel;
  if (*lastLevel > kMaxLevel) *lastLevel = kMaxLevel;
  if (*lastLevel < *firstLevel) *lastLevel = *firstLevel;
  if (*firstLevel < *lastLevel) display(2, "Benchmarking levels from %d to %d\n", *firstLevel, *lastLevel);
}

void runEachFile(const char* const* names, unsigned count, int firstLevel, int lastLevel, const char* dictionary,
                       int dictionarySize) {
  clampLevels(&firstLevel, &lastLevel);
  for (unsigned i = 0; i < count; i++) {
    runFileSet(names + i, 1, firstLevel, lastLevel, dictionary, dictionarySize);
  }
}

// Reads the dictionary's last 64 KB (or all of it); every failure is fatal error 25.
char* loadDictionary(const char* fileName, int* size) {
  const uint64_t fileSize = regularFileSize(fileName);
  if (fileSize == 0) report::benchFatal(Exit::dictionaryFailed, "Dictionary error : could not stat dictionary file");
  std::FILE* const f = PLATFORM_openFile(fileName, "rb");
  if (f == nullptr) report::benchFatal(Exit::dictionaryFailed, "Dictionary error : could not open dictionary file");
  size_t wanted = static_cast<size_t>(fileSize);
  if (fileSize > size_t{KWO_WINDOW_SIZE}) {
    if (PLATFORM_seek(f, -static_cast<int64_t>(size_t{KWO_WINDOW_SIZE}), SEEK_END) != 0) {
      report::benchFatal(Exit::dictionaryFailed, "Dictionary error : could not seek dictionary file");
    }
    wanted = size_t{KWO_WINDOW_SIZE};
  }
  char* const bytes = static_cast<char*>(std::malloc(wanted));
  if (bytes == nullptr) report::benchFatal(Exit::dictionaryFailed, "Allocation error : not enough memory");
  if (std::fread(bytes, 1, wanted, f) != wanted) report::benchFatal(Exit::dictionaryFailed, "Dictionary error : could not read dictionary file");
  std::fclose(f);
  *size = static_cast<int>(wanted);
  return bytes;
}

}  // namespace

// ---- Hooks ----------------------------------------------------------------------------------

CodecHooks chooseCodecHooks(int level, const char* dictionary, int dictionarySize) {
  CodecHooks h{};
  h.level = level;
  h.dictionary = dictionary;
  h.dictionarySize = dictionarySize;
  const bool fast = level < KWOHC_LEVEL_MIN;
  if (dictionary == nullptr) {
    h.init = noStreams;
    h.reset = nothing;
    h.block = fast ? fastBlock : hcBlock;
    h.cleanup = nothing;
  } else if (fast) {
    h.init = fastDictionaryInit;
    h.reset = fastDictionaryReset;
    h.block = fastDictionaryBlock;
    h.cleanup = fastDictionaryCleanup;
  } else {
    h.init = hcDictionaryInit;
    h.reset = hcDictionaryReset;
    h.block = hcDictionaryBlock;
    h.cleanup = hcDictionaryCleanup;
  }
  return h;
}

void overrideCodecHooks(const CodecHooks* hooks) { g_hooksOverride = hooks; }

void overrideCounterFrequency(uint64_t (*frequency)(void)) {
  g_frequencySource = frequency;
  g_frequency = 0;
}

// ---- Settings and entry ---------------------------------------------------------------------

void setMinSeconds(unsigned seconds) {
  g_minSeconds = seconds;
  display(3, "- test >= %u seconds per compression / decompression -\n", seconds);
}

void setBlockBytes(size_t blockBytes) { g_blockBytes = blockBytes; }

void setSeparateFiles(int separate) { g_separateFiles = separate ? 1 : 0; }

void setAdditionalParam(int param) { g_additionalParam = param; }

int run(const char* const* fileNames, unsigned fileCount, int firstLevel, int lastLevel,
              const char* dictionaryFileName) {
  clampLevels(&firstLevel, &lastLevel);

  char* dictionary = nullptr;
  int dictionarySize = 0;
  if (dictionaryFileName != nullptr) dictionary = loadDictionary(dictionaryFileName, &dictionarySize);

  if (fileCount == 0) {
    runSynthetic(firstLevel, lastLevel, dictionary, dictionarySize);
  } else if (g_separateFiles) {
    runEachFile(fileNames, fileCount, firstLevel, lastLevel, dictionary, dictionarySize);
  } else {
    runFileSet(fileNames, fileCount, firstLevel, lastLevel, dictionary, dictionarySize);
  }

  std::free(dictionary);
  return 0;
}

}  // namespace kwo::bench
