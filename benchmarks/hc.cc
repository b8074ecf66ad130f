// hc.cc - timing program for the high-compression codec.
//
//   kwo_bench_hc [-b BLOCK_SIZE] [-l FIRST[-LAST]] [--linked] FILE...
//
// For each file and level, compresses the file in blocks (independent blocks through one
// stream with the cheap reset, as the frame codec does, or linked blocks with
// KWOHC_encodeContinue), decodes every block again, checks the round trip and prints the
// ratio and both speeds. Each measurement is the best of several runs of at least half a
// second, so a busy machine disturbs it less. Level 1 of the fast compressor is printed first
// as the yardstick the high-compression speeds are compared with.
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
#include "kwo/kwo_hc.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Blocks {
  std::vector<std::vector<char>> data;
  std::vector<int> sizes;
};

// Runs body repeatedly for at least minSeconds, five times, and returns the best time of one run.
template <typename Body>
double bestSeconds(Body body) {
  double best = 1e30;
  for (int round = 0; round < 5; round++) {
    int runs = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
      body();
      runs++;
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.5);
    best = std::min(best, elapsed / runs);
  }
  return best;
}

void run(const std::string& name, const std::vector<char>& file, int level, int blockSize, bool linked,
         KWOHC_Stream* stream) {
  const size_t count = (file.size() + static_cast<size_t>(blockSize) - 1) / static_cast<size_t>(blockSize);
  Blocks blocks;
  blocks.data.assign(count, std::vector<char>(static_cast<size_t>(KWO_maxCompressedSize(blockSize))));
  blocks.sizes.assign(count, 0);
  auto compress = [&] {
    if (linked) KWOHC_resetStreamQuick(stream, level);
    for (size_t i = 0; i < count; i++) {
      const size_t at = i * static_cast<size_t>(blockSize);
      const int n = static_cast<int>(std::min(file.size() - at, static_cast<size_t>(blockSize)));
      char* out = blocks.data[i].data();
      const int cap = static_cast<int>(blocks.data[i].size());
      if (level < 3) {
        blocks.sizes[i] = KWO_encodeFast(file.data() + at, out, n, cap, 1);
      } else if (linked) {
        blocks.sizes[i] = KWOHC_encodeContinue(stream, file.data() + at, out, n, cap);
      } else {
        blocks.sizes[i] = KWOHC_encodeWithStateQuickReset(stream, file.data() + at, out, n, cap, level);
      }
    }
  };
  std::vector<char> decoded(file.size() + 1);
  auto decompress = [&] {
    KWO_DecodeStream ds{};
    size_t at = 0;
    for (size_t i = 0; i < count; i++) {
      const int cap = static_cast<int>(std::min(file.size() - at, static_cast<size_t>(blockSize)));
      const int n = linked
                        ? KWO_decodeSafeContinue(&ds, blocks.data[i].data(), decoded.data() + at, blocks.sizes[i], cap)
                        : KWO_decodeSafe(blocks.data[i].data(), decoded.data() + at, blocks.sizes[i], cap);
      at += static_cast<size_t>(std::max(n, 0));
    }
  };
  const double cs = bestSeconds(compress);
  const double ds = bestSeconds(decompress);
  size_t total = 0;
  for (int s : blocks.sizes) total += static_cast<size_t>(s);
  const bool ok = std::memcmp(decoded.data(), file.data(), file.size()) == 0;
  const double mb = static_cast<double>(file.size()) / 1e6;
  std::printf("%-12s level %2d %s %10zu -> %10zu (%6.3f) %8.1f MB/s %8.1f MB/s%s\n", name.c_str(), level,
              linked ? "linked" : "blocks", file.size(), total,
              static_cast<double>(file.size()) / static_cast<double>(total), mb / cs, mb / ds,
              ok ? "" : "  ROUND TRIP FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  int blockSize = 4 << 20;
  int first = 3, last = 12;
  bool linked = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (arg == "-b" && i + 1 < argc) {
      blockSize = std::atoi(argv[++i]);
    } else if (arg == "-l" && i + 1 < argc) {
      const std::string range = argv[++i];
      const size_t dash = range.find('-');
      first = std::atoi(range.c_str());
      last = dash == std::string::npos ? first : std::atoi(range.c_str() + dash + 1);
    } else if (arg == "--linked") {
      linked = true;
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || blockSize < 1 || blockSize > KWO_MAX_INPUT_SIZE) {
    std::fprintf(stderr, "usage: kwo_bench_hc [-b BLOCK_SIZE] [-l FIRST[-LAST]] [--linked] FILE...\n");
    return 1;
  }
  KWOHC_Stream* stream = KWOHC_createStream();
  if (stream == nullptr) return 1;
  for (const std::string& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      continue;
    }
    const std::string name = path.substr(path.find_last_of('/') + 1);
    run(name, file, 1, blockSize, false, stream);
    for (int level = first; level <= last; level++) run(name, file, level, blockSize, linked, stream);
  }
  KWOHC_freeStream(stream);
  return 0;
}
