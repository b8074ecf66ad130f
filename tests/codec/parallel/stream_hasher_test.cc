// stream_hasher_test.cc - pieces whose bytes come later: a gated piece is hashed only once its
// gate is open, and the pieces after it wait for it, on the hasher's thread as on the caller's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/parallel/stream_hasher.h"
#include "codec/parallel/worker_pool.h"
#include "kwo/vrn.h"

namespace {

using kwo::parallel::StreamHasher;
using kwo::parallel::WorkerPool;

std::vector<uint8_t> bytesOf(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Three pieces, the middle one filled by another thread a while after it was queued: the digest
// is that of the three pieces' final bytes, so the middle one was not hashed before its gate
// opened (it held other bytes until then), and the last one not before the middle one.
TEST(StreamHasher, AGatedPieceIsHashedOnceItsBytesAreThere) {
  const std::vector<uint8_t> a = bytesOf(100000, 1), b = bytesOf(70001, 2), c = bytesOf(33333, 3);
  std::vector<uint8_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  const uint32_t expected = VRN32_hash(all.data(), all.size(), 0);
  for (bool threaded : {true, false}) {
    SCOPED_TRACE(threaded ? "on the hasher's thread" : "on the caller's thread");
    WorkerPool ordered(0);
    VRN32_State state;
    VRN32_reset(&state, 0);
    std::vector<uint8_t> middle(b.size(), 0xEE);  // not b's bytes yet
    std::atomic<uint64_t> gate{0};
    StreamHasher hasher(ordered, &state, threaded);
    std::thread filler([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      hasher.open(gate, 6);  // a value below the piece's own leaves it closed
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      std::memcpy(middle.data(), b.data(), b.size());
      hasher.open(gate, 7);
    });
    hasher.add(a.data(), a.size());
    hasher.addGated(middle.data(), middle.size(), &gate, 7);
    hasher.add(c.data(), c.size(), true);
    hasher.waitAll();
    filler.join();
    EXPECT_EQ(VRN32_digest(&state), expected);
  }
}

}  // namespace
