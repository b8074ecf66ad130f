// kwo_demo - compresses and decodes a generated buffer with the block codec and prints the
// sizes and speeds: a first look at the library before the command-line tool exists.
//
// The buffer imitates text: words drawn from a small vocabulary with a skewed distribution,
// so it compresses about as well as ordinary prose. Each speed is the best of several passes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwo/kwo.h"
#include "kwo/vrn.h"

namespace {

std::vector<char> makeText(size_t size) {
  static const char* const words[] = {"the ",    "quick ",  "brown ",  "fox ",     "jumps ",  "over ",
                                      "lazy ",   "dog ",    "block ",  "stream ",  "frame ",  "match ",
                                      "offset ", "length ", "token ",  "literal ", "window ", "history ",
                                      "\n",      "and ",    "of ",     "to ",      "in ",     "compress "};
  std::vector<char> out;
  out.reserve(size);
  uint64_t x = 12345;
  while (out.size() < size) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const unsigned r = static_cast<unsigned>(x >> 33);
    const char* w = words[(r % 24) & (r & 0x100 ? 7 : 31) % 24];
    for (const char* c = w; *c && out.size() < size; c++) out.push_back(*c);
  }
  return out;
}

template <typename F>
double bestSeconds(F&& f) {
  double best = 1e30;
  const auto start = std::chrono::steady_clock::now();
  do {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < 0.5);
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = argc > 1 ? static_cast<size_t>(std::strtoull(argv[1], nullptr, 10)) : 32u << 20;
  if (size > KWO_MAX_INPUT_SIZE) {
    std::fprintf(stderr, "size must be at most %d\n", KWO_MAX_INPUT_SIZE);
    return 1;
  }
  const std::vector<char> input = makeText(size);
  std::vector<char> compressed(static_cast<size_t>(KWO_maxCompressedSize(static_cast<int>(size))));
  std::vector<char> decoded(size);

  int csize = 0;
  const double tc = bestSeconds([&] {
    csize = KWO_encode(input.data(), compressed.data(), static_cast<int>(size), static_cast<int>(compressed.size()));
  });
  int dsize = 0;
  const double td = bestSeconds([&] {
    dsize = KWO_decodeSafe(compressed.data(), decoded.data(), csize, static_cast<int>(decoded.size()));
  });
  if (csize <= 0 || dsize != static_cast<int>(size) ||
      VRN64_hash(decoded.data(), size, 0) != VRN64_hash(input.data(), size, 0)) {
    std::fprintf(stderr, "round trip failed (compressed %d, decoded %d)\n", csize, dsize);
    return 1;
  }
  std::printf("kwo %s: %zu bytes -> %d bytes (%.2f%%), compress %.1f MB/s, decode %.1f MB/s\n",
              KWO_libraryVersionText(), size, csize, 100.0 * csize / static_cast<double>(size),
              static_cast<double>(size) / tc / 1e6, static_cast<double>(size) / td / 1e6);
  return 0;
}
