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
  VRN32_update(self.state_, piece.p, piece.n);
  std::lock_guard<std::mutex> lock(self.mutex_);
  ++self.hashed_;
  self.progressed_.notify_all();
}

uint64_t StreamHasher::add(const uint8_t* p, size_t n, bool last) {
  if (state_ == nullptr) return 0;
  ++added_;
  const bool here = !threaded_ || (last && caughtUp());
  if (!here) pool_.grow(1);  // the thread is started by the first piece it takes
  if (here || pool_.threads() == 0) {
    // Nothing is queued: the state is the caller's until the next piece is queued.
    VRN32_update(state_, p, n);
    std::lock_guard<std::mutex> lock(mutex_);
    ++hashed_;
    return added_;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(Piece{p, n});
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
