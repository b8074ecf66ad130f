// measure.cc - one level of the benchmark (see measure.h for what is measured and why).
#include "bench/measure.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bench/codec_hooks.h"
#include "bench/generator.h"
#include "bench/settings.h"
#include "bench/timer.h"
#include "common/owned.h"
#include "kwo/kwo.h"
#include "kwo/vrn.h"
#include "platform/platform.h"

namespace kwo::bench {
namespace {

using report::display;
using report::Exit;

// One block's place in the source, compressed and result buffers, held as offsets. planSlots()
// fixes the positions and the room, compressCycle() fills in compressedSize, and decodeCycle()
// reads that and sets resultSize.
struct BlockSlot {
  size_t sourcePosition;
  size_t sourceSize;
  size_t compressedPosition;
  size_t compressedRoom;
  size_t compressedSize;
  size_t resultPosition;
  size_t resultSize;
};

// The last mark is a single character; the %2s in the progress lines pads it to the width of the
// others.
const char* const kMarks[4] = {" |", " /", " =", "\\"};

// Runs the hooks' cleanup when the level ends, whichever way it ends.
struct HooksInUse {
  CodecHooks& hooks;
  ~HooksInUse() { hooks.cleanup(&hooks); }
};

// Cuts every file into blocks of at most `blockSize` bytes, each with its own compressed slot of
// the worst-case size. Returns the number of slots.
unsigned planSlots(const Input& input, size_t blockSize, BlockSlot* slots) {
  unsigned slotCount = 0;
  size_t sourcePosition = 0, compressedPosition = 0;
  for (unsigned f = 0; f < input.fileCount; f++) {
    size_t remaining = input.fileSizes[f];
    while (remaining > 0) {
      // Blocks never span two files, and an empty file gets no slot. With 64-byte blocks, files of
      // 100 and 30 bytes give slots of 64, 36 and 30.
      const size_t thisBlock = remaining < blockSize ? remaining : blockSize;
      BlockSlot& s = slots[slotCount++];
      s.sourcePosition = sourcePosition;
      s.sourceSize = thisBlock;
      s.compressedPosition = compressedPosition;
      s.compressedRoom = static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(thisBlock)));
      s.compressedSize = 0;
      // Decoded blocks land at their source offsets, so the whole result buffer can be hashed and
      // compared directly with the input.
      s.resultPosition = sourcePosition;
      s.resultSize = 0;
      sourcePosition += thisBlock;
      compressedPosition += s.compressedRoom;
      remaining -= thisBlock;
    }
  }
  return slotCount;
}

// The first position where decoded and source bytes differ and the block that holds it.
void reportDamage(const char* source, const char* result, size_t size, const BlockSlot* slots,
                  unsigned slotCount) {
  size_t u = 0;
  while (u < size && source[u] == result[u]) u++;
  if (u == size) {
    // Reached when the hashes differed although a byte-by-byte comparison finds the buffers equal.
    display(2, "no difference detected\n");
    return;
  }
  display(2, "Decoding error at pos %u ", static_cast<unsigned>(u));
  size_t start = 0;
  for (unsigned b = 0; b < slotCount; b++) {
    // Slots cover the source without gaps, so summing their sizes gives each block's start. With
    // blocks of 64 and 36 bytes, position 70 falls in block 1 at offset 6; "sub" is the 128 KB
    // piece within the block.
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
    // Compares without dividing first. Initially *fastest is UINT64_MAX and the product wraps to
    // 2^64 - ran, still far above a real span, so the first visible cycle is accepted.
    if (span < *fastest * ran) *fastest = span / ran;
    // A span shorter than the pass count divides to 0, which must not become the divisor below. A
    // pass of 250,000,000 ns gives 5 passes next time; one of 3 seconds gives 1.
    const uint64_t perPass = *fastest > 0 ? *fastest : 1;
    *loops = static_cast<uint32_t>(1000000000 / perPass + 1);
  }
}

// One timed compression cycle of `loops` passes over every block. False when a block failed.
bool compressCycle(CodecHooks& hooks, const char* source, char* compressed, BlockSlot* slots, unsigned slotCount,
                   uint32_t loops) {
  for (uint32_t loop = 0; loop < loops; loop++) {
    for (unsigned b = 0; b < slotCount; b++) {
      BlockSlot& s = slots[b];
      // The reset before each block keeps blocks independent, as decodeCycle() decodes each one
      // with nothing but the dictionary as history.
      hooks.reset(&hooks);
      const int r = hooks.block(&hooks, source + s.sourcePosition, compressed + s.compressedPosition,
                                static_cast<int>(s.sourceSize), static_cast<int>(s.compressedRoom));
      if (r == 0) return false;
      s.compressedSize = static_cast<size_t>(r);
    }
  }
  return true;
}

// One timed decoding cycle; a block that does not decode is reported and ends the pass.
void decodeCycle(const char* compressed, char* result, BlockSlot* slots, unsigned slotCount, uint32_t loops,
                 const Dictionary& dictionary) {
  for (uint32_t loop = 0; loop < loops; loop++) {
    for (unsigned b = 0; b < slotCount; b++) {
      BlockSlot& s = slots[b];
      const int r = KWO_decompress_safe_usingDict(compressed + s.compressedPosition, result + s.resultPosition,
                                                  static_cast<int>(s.compressedSize), static_cast<int>(s.sourceSize),
                                                  dictionary.bytes, dictionary.size);
      if (r < 0) {
        std::fprintf(stderr, "KWO_decompress_safe_usingDict() failed on block %u \n", b);
        // Leaves only the block loop, so the next pass starts again at block 0. Blocks not decoded
        // keep the 0xD6 fill, which the hash check in measureLevel() is there to notice.
        break;
      }
      s.resultSize = static_cast<size_t>(r);
    }
  }
}

// The compact result line of display level 1.
void printResultLine(int level, size_t compressedTotalSize, double ratio, double compressSpeed, double decodeSpeed,
                     const char* name) {
  const int additionalParam = settings().additionalParam;
  if (additionalParam == 0) {
    PLATFORM_printText(stderr, "-%-3i%11i (%5.3f) %6.2f MB/s %6.1f MB/s  %s\n", level,
                       static_cast<int>(compressedTotalSize), ratio, compressSpeed, decodeSpeed, name);
  } else {
    PLATFORM_printText(stderr, "-%-3i%11i (%5.3f) %6.2f MB/s %6.1f MB/s  %s (param=%d)\n", level,
                       static_cast<int>(compressedTotalSize), ratio, compressSpeed, decodeSpeed, name, additionalParam);
  }
}

}  // namespace

// Alternates one compression cycle with one decoding cycle until both time totals exceed the
// minimum. Compression goes first because decoding needs the slot sizes and bytes it leaves
// behind; when one direction finishes early, its buffer is kept while the other continues.
Exit measureLevel(const Input& input, const char* name, int level, const Dictionary& dictionary) {
  const Settings& set = settings();
  const char* const source = input.bytes;
  const size_t size = input.size;
  // Sizes below 32 select the total input size, which no single file exceeds. The added 1 for
  // empty input keeps the divisor on the next line nonzero.
  const size_t blockSize = (set.blockBytes >= 32 ? set.blockBytes : size) + (size == 0 ? 1 : 0);
  // Rounding up over the whole input is not enough, since each file may end in a partial block;
  // one extra slot per file covers that. Files of 100 and 30 bytes with 64-byte blocks allow 5
  // slots, and 3 are used.
  const uint32_t maxBlocks = static_cast<uint32_t>((size + blockSize - 1) / blockSize + input.fileCount);
  const size_t compressedCapacity = size + size / 255 + 16 + static_cast<size_t>(maxBlocks) * 1024;

  const Owned<BlockSlot> slotsOwner = allocate<BlockSlot>(maxBlocks);
  const Owned<char> compressedOwner = allocate<char>(compressedCapacity);
  const Owned<char> resultOwner = allocate<char>(size ? size : 1);
  BlockSlot* const slots = slotsOwner.get();
  char* const compressed = compressedOwner.get();
  char* const result = resultOwner.get();
  if (slots == nullptr || compressed == nullptr || result == nullptr)
    return report::benchFail(Exit::benchStreamMemory, "allocation error : not enough memory");

  const size_t nameLength = std::strlen(name);
  if (nameLength > 17) name += nameLength - 17;

  // The hooks are copied, so setting the level and dictionary below does not alter the override.
  CodecHooks hooks = set.hooksOverride ? *set.hooksOverride : chooseCodecHooks(level, dictionary.bytes, dictionary.size);
  hooks.level = level;
  hooks.dictionary = dictionary.bytes;
  hooks.dictionarySize = dictionary.size;
  // Declared before init() runs, so cleanup() is also called after a failed init and has to cope
  // with that state. Being declared after the buffers, it runs before they are freed.
  const HooksInUse inUse{hooks};
  if (!hooks.init(&hooks)) return report::benchFail(Exit::benchStreamMemory, "allocation error : not enough memory");

  const unsigned slotCount = planSlots(input, blockSize, slots);
  datagen::fillBuffer(compressed, compressedCapacity, 0.1, 0.5, 1);

  const uint64_t reference = VRN64_hash(source, size, 0);
  // The extra 100 ns keeps the limit above zero when minSeconds is 0, so a direction still needs a
  // measurable span to finish.
  const uint64_t maxTime = static_cast<uint64_t>(set.minSeconds) * 1000000000ULL + 100;
  // First guesses of about 5 MB of compression and 200 MB of decoding per cycle, which
  // adaptLoops() then corrects. An input of 1,048,576 bytes starts with 5 and 200 passes; the + 1
  // in the divisor allows for empty input.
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
  // Must come before the loop, because the elapsed-time functions and waitNextTick() divide by the
  // counter frequency.
  if (!clockReadable()) return report::benchFail(Exit::benchClockFailed, "the high-resolution clock cannot be read");
  while (!compressDone || !decodeDone) {
    if (elapsedMicros(coolStart, now()) > 70000000) {
      display(2, "\rcooling down ...    \r");
      PLATFORM_sleepMs(10000);
      coolStart = now();
    }

    display(2, "%2s-%-17.17s :%10u ->\r", kMarks[mark], name, static_cast<unsigned>(size));
    // Skipped once compression is done, because later decoding cycles still read the last
    // compressed output.
    if (!compressDone) std::memset(compressed, 0xE5, compressedCapacity);
    PLATFORM_sleepMs(1);
    waitNextTick();

    if (!compressDone) {
      const uint64_t t0 = now();
      if (!compressCycle(hooks, source, compressed, slots, slotCount, compressLoops))
        return report::benchFail(Exit::benchCompressionFailed, "KWO compression failed");
      const uint64_t span = elapsedNs(t0, now());
      adaptLoops(span, &compressLoops, &fastestCompress);
      compressTotal += span;
      // A span of 0 adds nothing to the total, but adaptLoops() multiplies the passes by 100, so
      // very small inputs still reach the limit.
      compressDone = compressTotal > maxTime;
    }

    compressedTotalSize = 0;
    for (unsigned b = 0; b < slotCount; b++) compressedTotalSize += slots[b].compressedSize;
    if (compressedTotalSize == 0) compressedTotalSize = 1;
    ratio = static_cast<double>(size) / static_cast<double>(compressedTotalSize);
    mark = (mark + 1) % 4;
    // Bytes per nanosecond times 1000 is millions of bytes per second: 1,048,576 bytes in
    // 2,000,000 ns shows as 524.3 MB/s.
    display(2, "%2s-%-17.17s :%10u ->%10u (%5.3f),%6.1f MB/s\r", kMarks[mark], name, static_cast<unsigned>(size),
            static_cast<unsigned>(compressedTotalSize), ratio,
            static_cast<double>(size) / static_cast<double>(fastestCompress) * 1000);

    if (!decodeDone) std::memset(result, 0xD6, size);
    PLATFORM_sleepMs(5);
    waitNextTick();

    if (!decodeDone) {
      const uint64_t t0 = now();
      decodeCycle(compressed, result, slots, slotCount, decodeLoops, dictionary);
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

    // Runs in every round; once decoding is done, it hashes the bytes left by the last decoding
    // cycle.
    const uint64_t check = VRN64_hash(result, size, 0);
    if (check != reference) {
      display(2, "\n!!! WARNING !!! %17s : Invalid Checksum : %x != %x   \n", name, static_cast<unsigned>(reference),
              static_cast<unsigned>(check));
      reportDamage(source, result, size, slots, slotCount);
      // Leaves the loop only: the result line below is still printed and the function returns
      // success.
      break;
    }
  }

  const double compressSpeed = static_cast<double>(size) / static_cast<double>(fastestCompress) * 1000;
  const double decodeSpeed = static_cast<double>(size) / static_cast<double>(fastestDecode) * 1000;
  if (report::level() == 1) printResultLine(level, compressedTotalSize, ratio, compressSpeed, decodeSpeed, name);
  // Progress lines end in "\r", so this overwrites the start of the last one and moves to a new
  // line, leaving its figures visible.
  display(2, "%2i#\n", level);
  return Exit::success;
}

}  // namespace kwo::bench
