// stream_hasher.cc - the queue of pieces and the thread that hashes them in order.
#include "codec/parallel/stream_hasher.h"

namespace kwo::parallel {

StreamHasher::StreamHasher(WorkerPool& ordered, VRN32_State* state, bool threaded) : pool_(ordered) {
  restart(state, threaded);
}

StreamHasher::~StreamHasher() { waitAll(); }

void StreamHasher::restart(VRN32_State* state, bool threaded) {
  waitAll();
  state_ = state;
  threaded_ = state != nullptr && threaded;
}

// One task per piece; the single thread of the pool runs tasks in the order they were queued,
// so the piece at the front of the queue is always this task's own.
void StreamHasher::hashNext(void* hasher, unsigned) {
  StreamHasher& self = *static_cast<StreamHasher*>(hasher);
  Piece piece;
  {
    std::lock_guard<std::mutex> lock(self.mutex_);
    piece = self.queue_.front();
    self.queue_.pop_front();
  }
  VRN32_update(self.state_, piece.p, self.pass(piece));
  std::lock_guard<std::mutex> lock(self.mutex_);
  ++self.hashed_;
  self.progressed_.notify_all();
}

size_t StreamHasher::pass(const Piece& piece) {
  if (piece.gate != nullptr && piece.gate->load(std::memory_order_acquire) < piece.value) {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [&piece] { return piece.gate->load(std::memory_order_acquire) >= piece.value; });
  }
  return piece.length != nullptr ? *piece.length : piece.n;
}

void StreamHasher::open(std::atomic<uint64_t>& gate, uint64_t value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gate.store(value, std::memory_order_release);
  }
  opened_.notify_all();
}

uint64_t StreamHasher::add(const uint8_t* p, size_t n, bool last) { return queue(Piece{p, n, nullptr, 0, nullptr}, last); }

uint64_t StreamHasher::addGated(const uint8_t* p, size_t n, const std::atomic<uint64_t>* gate, uint64_t value,
                                const size_t* length) {
  return queue(Piece{p, n, gate, value, length}, false);
}

uint64_t StreamHasher::queue(const Piece& piece, bool last) {
  if (state_ == nullptr) return 0;
  ++added_;
  const bool here = !threaded_ || (last && caughtUp());
  if (!here) pool_.grow(1);  // the thread is started by the first piece it takes
  if (here || pool_.threads() == 0) {
    // Nothing is queued: the state is the caller's until the next piece is queued.
    VRN32_update(state_, piece.p, pass(piece));
    std::lock_guard<std::mutex> lock(mutex_);
    ++hashed_;
    return added_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(piece);
  }
  pool_.run(&StreamHasher::hashNext, this);
  return added_;
}

bool StreamHasher::caughtUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  return hashed_ + 1 == added_;
}

void StreamHasher::waitFor(uint64_t ticket) {
  if (ticket == 0) return;
  std::unique_lock<std::mutex> lock(mutex_);
  progressed_.wait(lock, [this, ticket] { return hashed_ >= ticket; });
}

}  // namespace kwo::parallel
