// kwo_demo - compresses and decodes data with the block codec and prints sizes and speeds: a
// first look at the library, and a quick in-memory benchmark.
//
//   kwo_demo                 a generated 32 MiB text-like buffer
//   kwo_demo -s BYTES        a generated buffer of that size
//   kwo_demo FILE...         each file as one block
//
// The generated buffer imitates text: words drawn from a small vocabulary with a skewed
// distribution, so it compresses about as well as ordinary prose. Each speed is the best of
// several passes over the whole buffer, and every result is checked to decode back exactly.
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

// Compresses and decodes one buffer, prints one line; false when the round trip fails.
bool run(const char* name, const std::vector<char>& input) {
  const size_t size = input.size();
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
    std::fprintf(stderr, "%s: round trip failed (compressed %d, decoded %d)\n", name, csize, dsize);
    return false;
  }
  std::printf("%-24s %11zu -> %11d (%6.2f%%)  compress %8.1f MB/s  decode %8.1f MB/s\n", name, size, csize,
              size ? 100.0 * csize / static_cast<double>(size) : 100.0, static_cast<double>(size) / tc / 1e6,
              static_cast<double>(size) / td / 1e6);
  return true;
}

bool readFile(const char* path, std::vector<char>& out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  char buffer[1 << 16];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + got);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("kwo %s block codec, in memory, one thread\n", KWO_libraryVersionText());
  if (argc > 2 && std::strcmp(argv[1], "-s") == 0) {
    const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
    if (size > KWO_MAX_INPUT_SIZE) {
      std::fprintf(stderr, "size must be at most %d\n", KWO_MAX_INPUT_SIZE);
      return 1;
    }
    return run("generated text", makeText(static_cast<size_t>(size))) ? 0 : 1;
  }
  if (argc == 1) return run("generated text", makeText(32u << 20)) ? 0 : 1;

  int failures = 0;
  for (int i = 1; i < argc; i++) {
    std::vector<char> data;
    if (!readFile(argv[i], data)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      failures++;
      continue;
    }
    if (data.size() > KWO_MAX_INPUT_SIZE) {
      std::fprintf(stderr, "%s: larger than one block (%d bytes)\n", argv[i], KWO_MAX_INPUT_SIZE);
      failures++;
      continue;
    }
    const char* slash = std::strrchr(argv[i], '/');
    if (!run(slash ? slash + 1 : argv[i], data)) failures++;
  }
  return failures ? 1 : 0;
}
