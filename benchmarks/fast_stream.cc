// kwo_bench_fast_stream - speed and size of the fast compressor's block modes on one input.
//
//   kwo_bench_fast_stream FILE [BLOCK_SIZE]     (block size default 65536)
//
// The input is cut into blocks of BLOCK_SIZE and compressed in each of the ways a caller
// (the frame codec, mostly) uses the fast compressor:
//   independent   every block alone, through one quickly reset state (no history);
//   linked        each block continues the previous one in the same buffer (prefix history);
//   moved         each block copied into one reused buffer, the history saved before each copy;
//   dict-attach   every block alone but with the first 64 KiB of the input attached as a
//                 dictionary (small blocks consult two tables, large ones copy the record);
//   dict-loaded   the same with the dictionary loaded into the working stream before each block.
// Each line gives the compressed total and the best speed of several passes. Every block is
// decoded once and checked, so a speed is never reported for wrong output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwo/kwo.h"

namespace {

enum class Mode { Independent, Linked, Moved, DictAttached, DictLoaded };

const char* modeName(Mode m) {
  switch (m) {
    case Mode::Independent: return "independent";
    case Mode::Linked: return "linked";
    case Mode::Moved: return "moved";
    case Mode::DictAttached: return "dict-attach";
    case Mode::DictLoaded: return "dict-loaded";
  }
  return "?";
}

struct Run {
  std::vector<std::vector<char>> blocks;
  size_t total = 0;
};

// One pass over the input in the given mode; the blocks are kept only when asked (the timed
// passes allocate nothing).
Run compressAll(Mode mode, const std::vector<char>& in, size_t blockSize, KWO_Stream* s, KWO_Stream* dictStream,
                std::vector<char>& moving, std::vector<char>& saved, std::vector<char>& out, bool keep) {
  Run run;
  KWO_resetStream(s);
  const int dictSize = static_cast<int>(std::min<size_t>(in.size(), 65536));
  for (size_t pos = 0; pos < in.size(); pos += blockSize) {
    const int n = static_cast<int>(std::min(blockSize, in.size() - pos));
    const int cap = static_cast<int>(out.size());
    int r = 0;
    switch (mode) {
      case Mode::Independent:
        r = KWO_encodeFastWithStateQuickReset(s, in.data() + pos, out.data(), n, cap, 1);
        break;
      case Mode::Linked: r = KWO_encodeFastContinue(s, in.data() + pos, out.data(), n, cap, 1); break;
      case Mode::Moved:
        KWO_saveDictionary(s, saved.data(), 65536);
        std::memcpy(moving.data(), in.data() + pos, static_cast<size_t>(n));
        r = KWO_encodeFastContinue(s, moving.data(), out.data(), n, cap, 1);
        break;
      case Mode::DictAttached:
        KWO_resetStreamQuick(s);
        KWO_attachDictionary(s, dictStream);
        r = KWO_encodeFastContinue(s, in.data() + pos, out.data(), n, cap, 1);
        break;
      case Mode::DictLoaded:
        KWO_loadDictionary(s, in.data(), dictSize);
        r = KWO_encodeFastContinue(s, in.data() + pos, out.data(), n, cap, 1);
        break;
    }
    if (r <= 0) {
      std::fprintf(stderr, "%s: block at %zu failed\n", modeName(mode), pos);
      std::exit(1);
    }
    run.total += static_cast<size_t>(r);
    if (keep) run.blocks.emplace_back(out.data(), out.data() + r);
  }
  return run;
}

// Decodes every block with the history its mode gives it; false on any difference.
bool verify(Mode mode, const Run& run, const std::vector<char>& in, size_t blockSize) {
  std::vector<char> decoded(in.size());
  const int dictSize = static_cast<int>(std::min<size_t>(in.size(), 65536));
  size_t pos = 0;
  for (const auto& b : run.blocks) {
    const int n = static_cast<int>(std::min(blockSize, in.size() - pos));
    int r = 0;
    switch (mode) {
      case Mode::Independent: r = KWO_decodeSafe(b.data(), decoded.data() + pos, static_cast<int>(b.size()), n); break;
      case Mode::Linked:
      case Mode::Moved:
        r = KWO_decompress_safe_usingDict(b.data(), decoded.data() + pos, static_cast<int>(b.size()), n,
                                          decoded.data() + pos - std::min<size_t>(pos, 65536),
                                          static_cast<int>(std::min<size_t>(pos, 65536)));
        break;
      case Mode::DictAttached:
      case Mode::DictLoaded:
        r = KWO_decompress_safe_usingDict(b.data(), decoded.data() + pos, static_cast<int>(b.size()), n, in.data(),
                                          dictSize);
        break;
    }
    if (r != n) return false;
    pos += static_cast<size_t>(n);
  }
  return decoded == in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [BLOCK_SIZE]\n", argv[0]);
    return 1;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<char> in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t blockSize = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 65536;
  if (in.empty() || blockSize == 0 || blockSize > static_cast<size_t>(KWO_MAX_INPUT_SIZE)) {
    std::fprintf(stderr, "need a non-empty file and a block size of 1 to %d\n", KWO_MAX_INPUT_SIZE);
    return 1;
  }

  KWO_Stream* s = KWO_createStream();
  KWO_Stream* dictStream = KWO_createStream();
  if (s == nullptr || dictStream == nullptr) return 1;
  KWO_loadDictionary(dictStream, in.data(), static_cast<int>(std::min<size_t>(in.size(), 65536)));
  std::vector<char> moving(blockSize), saved(65536);
  std::vector<char> out(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(blockSize))));

  std::printf("%s, %zu bytes, blocks of %zu\n", argv[1], in.size(), blockSize);
  for (Mode mode : {Mode::Independent, Mode::Linked, Mode::Moved, Mode::DictAttached, Mode::DictLoaded}) {
    const Run first = compressAll(mode, in, blockSize, s, dictStream, moving, saved, out, true);
    if (!verify(mode, first, in, blockSize)) {
      std::fprintf(stderr, "%s: round trip failed\n", modeName(mode));
      return 1;
    }
    double best = 1e30;
    const auto start = std::chrono::steady_clock::now();
    do {
      const auto t0 = std::chrono::steady_clock::now();
      compressAll(mode, in, blockSize, s, dictStream, moving, saved, out, false);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 1.0);
    std::printf("%-12s %12zu -> %12zu (%6.2f%%)  %8.1f MB/s\n", modeName(mode), in.size(), first.total,
                100.0 * static_cast<double>(first.total) / static_cast<double>(in.size()),
                static_cast<double>(in.size()) / best / 1e6);
  }
  KWO_freeStream(dictStream);
  KWO_freeStream(s);
  return 0;
}
