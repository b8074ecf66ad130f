/*
 * Reads the build's files into one pool on the first call and reuses it afterwards, so equal sizes
 * give equal bytes within a process.
 */
#include "io/io_test_helpers.h"

namespace kwo::test::io {

std::string realData(std::size_t size) {
  static const std::string pool = [] {
    std::string all = readFile(KWO_BINARY);
    const char* sources[] = {"/src/io/decompress_file.cc", "/src/io/compress_file.cc", "/src/io/list.cc",
                             "/src/io/sparse_writer.cc",   "/include/kwo/kwo.h",       "/include/kwo/kwo_frame.h",
                             "/src/codec/block/decode_block.cc", "/tests/support/test_data.cc"};
    for (const char* s : sources) all += readFile(std::string(KWO_SOURCE_DIR) + s);
    return all;
  }();
  // A size beyond the pool repeats it from the start: 25 from a 10-byte pool appends 10, 10, then
  // 5.
  std::string out;
  while (out.size() < size) out += pool.substr(0, size - out.size());
  return out;
}

}  // namespace kwo::test::io
