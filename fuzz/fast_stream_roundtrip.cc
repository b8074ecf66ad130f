// Fuzz target: linked blocks of the fast compressor, compressed and decoded back.
//
// The input is a small program. Its header picks a dictionary mode (none, loaded into the
// working stream, or loaded into a second stream and attached), a dictionary length, how often
// the payload is repeated to form the data (so that matches reach beyond 64 KiB and stale
// slots abound), a ring size, and whether indices start just below the renormalisation point.
// Then come block descriptors: a size, where the block is placed, an acceleration and an output
// capacity. The rest of the input is the payload.
//
// Placements are the ways a caller may hold its history:
//   - right after the previous block in one buffer (the history continues in memory);
//   - somewhere else, with the previous blocks left in place;
//   - in a reused buffer, after saving the history with KWO_saveDictionary;
//   - in a ring buffer that wraps over its oldest bytes (saving first when the new block would
//     cover the whole history, as a caller must);
//   - after a quick reset, which starts an independent run (re-attaching the dictionary).
// The target keeps its own account of how many bytes before each block the caller still holds
// intact, and checks that
//   - every block decodes with KWO_decodeSafeContinue, one after another into one buffer;
//   - every block decodes on its own with KWO_decompress_safe_usingDict given only those intact
//     bytes (a match reaching further is rejected there, so stale history cannot hide);
//   - a capacity of exactly the block size gives the same bytes and the same state, one byte
//     less gives 0 and the stream goes on as if the block had been written (the receiver then
//     gets it stored).
// All compressor memory lives in one buffer with gaps between the regions. Right before the
// buffer that receives a saved history lie the bytes that preceded it in the data, as if they
// were still there: a compressor that reached past the saved bytes would find perfect matches
// in them, and the decoders, given only the saved bytes, reject such a block.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "kwo/kwo.h"

namespace {

using kwo::fuzz::check;

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
};

struct Block {
  size_t size;
  uint8_t placement;
  uint8_t options;
};

enum Placement : uint8_t { kAdjacent, kElsewhere, kMoved, kRing, kReset, kPlacements };
enum Where { kNowhere, kArena, kRingBuffer, kMoving };

constexpr size_t kGap = 64;
constexpr size_t kMaxData = 1 << 18;
constexpr size_t kWindow = 65536;

alignas(8) KWO_Stream probeState;  // a copy of the stream, to learn a block's exact size

int accelerationOf(uint8_t options) {
  static const int table[8] = {1, 1, 2, 3, 7, 0, -5, 100000};
  return table[options & 7];
}

size_t dropTiny(size_t h) { return h < 4 ? 0 : h; }

// memcpy, but an empty copy may name an empty vector's null data.
void copyBytes(void* dst, const void* src, size_t n) {
  if (n > 0) std::memcpy(dst, src, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  Reader r{input, inputSize};
  const uint8_t flags = r.byte();
  const int dictMode = (flags & 3) % 3;  // 0 none, 1 loaded, 2 attached
  const bool highIndex = (flags & 4) != 0;
  const size_t reps = 1 + ((flags >> 3) & 7) * 4;
  const size_t ringSize = size_t{1024} << ((flags >> 6) & 3);
  const size_t dictLength = r.u16();
  const uint32_t indexGap = static_cast<uint32_t>(r.u16()) * 4;
  const size_t blockCount = 1 + r.byte() % 48;
  std::vector<Block> blocks(blockCount);
  for (auto& b : blocks) {
    const uint16_t size = r.u16();
    const uint8_t how = r.byte();
    b.size = (how & 0x80) ? size_t{size} * 4 : size;
    b.placement = static_cast<uint8_t>((how & 0x7F) % kPlacements);
    b.options = r.byte();
  }

  // The data: the payload repeated, each copy with one byte changed.
  std::vector<uint8_t> data;
  for (size_t i = 0; i < reps && data.size() + r.n <= kMaxData; i++) {
    const size_t start = data.size();
    data.insert(data.end(), r.p, r.p + r.n);
    if (r.n > 0 && i > 0) data[start + (i * 7919) % r.n] ^= static_cast<uint8_t>(i);
  }
  const size_t total = data.size();
  const size_t dictSize = std::min(dictLength, total);
  const size_t dictUsed = dictMode != 0 && dictSize >= 8 ? std::min(dictSize, kWindow) : 0;

  // Compressor memory: dictionary | arena | ring | reused buffer | decoy | saved history.
  const size_t maxBlock = total;  // the last block takes whatever is left
  const size_t dictAt = kGap;
  const size_t arenaAt = dictAt + dictSize + kGap;
  const size_t ringAt = arenaAt + total + blockCount * kGap + kGap;
  const size_t movingAt = ringAt + ringSize + kGap;
  const size_t decoyAt = movingAt + maxBlock + kGap;
  const size_t savedAt = decoyAt + kWindow;
  std::vector<uint8_t> memory(savedAt + kWindow + kGap);
  copyBytes(memory.data() + dictAt, data.data(), dictSize);  // the dictionary: the data's start

  KWO_Stream* stream = KWO_createStream();
  KWO_Stream* dictStream = dictMode == 2 ? KWO_createStream() : nullptr;
  check(stream != nullptr && (dictMode != 2 || dictStream != nullptr));
  const char* dict = reinterpret_cast<const char*>(memory.data() + dictAt);
  if (dictMode == 1) check(static_cast<size_t>(KWO_loadDictionary(stream, dict, static_cast<int>(dictSize))) == dictUsed);
  if (dictMode == 2) {
    check(static_cast<size_t>(KWO_loadDictionary(dictStream, dict, static_cast<int>(dictSize))) == dictUsed);
    if (highIndex) stream->nextIndex = 0x80000000U - indexGap;
    KWO_attachDictionary(stream, dictStream);
  }
  if (dictMode == 0 && highIndex) stream->nextIndex = 0x80000000U - indexGap;

  // Decoder side: the logical stream (dictionary copies in front of each independent run,
  // then the blocks) in one buffer, decoded into with one linked-block decoder.
  std::vector<uint8_t> out(dictUsed * (blockCount + 1) + total + 1);
  size_t outPos = 0;
  size_t segmentStart = 0;
  KWO_DecodeStream* decoder = KWO_createDecodeStream();
  check(decoder != nullptr);
  auto startSegment = [&](bool withDictionary) {
    segmentStart = outPos;
    if (withDictionary && dictUsed > 0) {
      copyBytes(out.data() + outPos, data.data() + dictSize - dictUsed, dictUsed);
      outPos += dictUsed;
    }
    KWO_setDecodeHistory(decoder, reinterpret_cast<const char*>(out.data() + segmentStart),
                         static_cast<int>(outPos - segmentStart));
  };
  startSegment(dictMode != 0);

  // Saves the history, and puts the bytes that preceded the saved ones in front of them.
  auto saveHistory = [&](int maxSize) -> size_t {
    const int kept = KWO_saveDictionary(stream, reinterpret_cast<char*>(memory.data() + savedAt), maxSize);
    check(kept >= 0 && kept <= 65536);
    const size_t end = outPos - std::min<size_t>(static_cast<size_t>(kept), outPos - segmentStart);
    const size_t before = std::min(end - segmentStart, kWindow);
    copyBytes(memory.data() + savedAt - before, out.data() + end - before, before);
    return static_cast<size_t>(kept);
  };

  size_t intact = dictUsed;        // bytes before the next block that the stream may use
  bool pendingAttach = dictMode == 2 && dictUsed > 0;
  bool historyInMemory = false;    // the stream has a history pointer (not just reset)
  Where last = kNowhere;
  size_t arenaPos = arenaAt;       // end of the last arena block
  size_t ringPos = 0;
  std::vector<uint8_t> compressed;
  std::vector<uint8_t> decoded;

  size_t pos = 0;
  for (size_t i = 0; i < blockCount && pos <= total; i++) {
    const Block& b = blocks[i];
    const size_t n = i + 1 == blockCount ? total - pos : std::min(b.size, total - pos);
    uint8_t placement = b.placement;
    if (placement == kRing && n > ringSize) placement = kElsewhere;

    if (placement == kReset) {
      KWO_resetStreamQuick(stream);
      if (dictMode == 2) KWO_attachDictionary(stream, dictStream);
      pendingAttach = dictMode == 2 && dictUsed > 0;
      intact = pendingAttach ? dictUsed : 0;
      historyInMemory = false;
      startSegment(pendingAttach);
      placement = kElsewhere;
    }
    if (placement == kAdjacent && last != kArena) placement = kElsewhere;

    // Place the block, and work out how much history stays intact in front of it.
    uint8_t* src = nullptr;
    bool prefix = false;
    switch (placement) {
      case kAdjacent:
        src = memory.data() + arenaPos;
        prefix = historyInMemory;
        break;
      case kElsewhere:
        arenaPos += kGap;
        src = memory.data() + arenaPos;
        intact = dropTiny(intact);
        break;
      case kMoved: {
        const int maxSize = static_cast<int>(static_cast<int8_t>(b.options)) * 1024 + (b.options >> 3);
        const size_t kept = saveHistory(maxSize);
        check(kept <= std::min(intact, kWindow));
        intact = dropTiny(kept);
        src = memory.data() + movingAt;
        break;
      }
      case kRing:
        if (last != kRingBuffer) {
          ringPos = 0;
          intact = dropTiny(intact);
        } else if (ringPos + n > ringSize) {
          if (n >= ringPos) {
            intact = dropTiny(saveHistory(65536));
          } else {
            intact = dropTiny(std::min(ringPos - n, kWindow));  // only what follows the new input
          }
          ringPos = 0;
        } else {
          prefix = historyInMemory;
        }
        src = memory.data() + ringAt + ringPos;
        break;
    }
    if (pendingAttach) intact = dictUsed;  // the block reaches into the attached dictionary
    copyBytes(src, data.data() + pos, n);

    // Compress, with an ample capacity or with exactly the block size or one byte less.
    const int bound = KWO_maxCompressedSize(static_cast<int>(n));
    compressed.assign(static_cast<size_t>(bound), 0);
    const int acceleration = accelerationOf(b.options);
    const int capacityMode = (b.options >> 3) & 3;
    int size;
    if (capacityMode == 0 || capacityMode == 3) {
      size = KWO_encodeFastContinue(stream, reinterpret_cast<const char*>(src), reinterpret_cast<char*>(compressed.data()),
                                    static_cast<int>(n), bound, acceleration);
      check(size > 0 && size <= bound);
    } else {
      std::memcpy(&probeState, stream, sizeof probeState);
      std::vector<uint8_t> ample(static_cast<size_t>(bound));
      const int exact = KWO_encodeFastContinue(&probeState, reinterpret_cast<const char*>(src),
                                               reinterpret_cast<char*>(ample.data()), static_cast<int>(n), bound,
                                               acceleration);
      check(exact > 0 && exact <= bound);
      const int capacity = capacityMode == 1 ? exact : exact - 1;
      compressed.assign(static_cast<size_t>(std::max(capacity, 1)), 0);
      size = KWO_encodeFastContinue(stream, reinterpret_cast<const char*>(src), reinterpret_cast<char*>(compressed.data()),
                                    static_cast<int>(n), capacity, acceleration);
      if (capacityMode == 1) {
        check(size == exact && std::memcmp(compressed.data(), ample.data(), static_cast<size_t>(exact)) == 0);
        check(std::memcmp(&probeState, stream, sizeof probeState) == 0);
      } else {
        // Nothing written, but the stream moved on as if the block had been.
        check(size == 0);
        check(stream->nextIndex == probeState.nextIndex && stream->history == probeState.history &&
              stream->historySize == probeState.historySize && stream->tableMode == probeState.tableMode &&
              stream->attachedDictionary == probeState.attachedDictionary);
      }
    }

    // Decode.
    uint8_t* const dst = out.data() + outPos;
    if (size > 0) {
      const size_t dictBytes = std::min(intact, kWindow);
      decoded.assign(n, 0);
      check(KWO_decompress_safe_usingDict(reinterpret_cast<const char*>(compressed.data()),
                                          reinterpret_cast<char*>(decoded.data()), size, static_cast<int>(n),
                                          reinterpret_cast<const char*>(dst - dictBytes),
                                          static_cast<int>(dictBytes)) == static_cast<int>(n));
      check(n == 0 || std::memcmp(decoded.data(), data.data() + pos, n) == 0);
      check(KWO_decodeSafeContinue(decoder, reinterpret_cast<const char*>(compressed.data()),
                                   reinterpret_cast<char*>(dst), size, static_cast<int>(n)) == static_cast<int>(n));
      check(n == 0 || std::memcmp(dst, data.data() + pos, n) == 0);
    } else {
      // Stored as it is: the receiver has the bytes and continues from them.
      copyBytes(dst, data.data() + pos, n);
      const size_t run = std::min(outPos + n - segmentStart, kWindow);
      KWO_setDecodeHistory(decoder, reinterpret_cast<const char*>(dst + n - run), static_cast<int>(run));
    }
    outPos += n;

    // What the next block finds in front of it.
    intact = prefix ? intact + n : n;
    pendingAttach = false;
    historyInMemory = true;
    switch (placement) {
      case kAdjacent:
      case kElsewhere:
        arenaPos += n;
        last = kArena;
        break;
      case kRing:
        ringPos += n;
        last = kRingBuffer;
        break;
      default: last = kMoving; break;
    }
    pos += n;
  }

  KWO_freeDecodeStream(decoder);
  KWO_freeStream(dictStream);
  KWO_freeStream(stream);
  return 0;
}
