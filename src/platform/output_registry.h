/*
 * output_registry.h - the outputs being written right now, as a signal handler may read them.
 *
 * An interrupted run must remove every output it has not finished, and a run may write several
 * at once (one per file in flight, each on a thread of its own). So the outputs being written
 * live in a fixed table that any thread may add to or take from while, at any moment, a signal
 * handler (or Windows' console control thread) walks it. Nothing here allocates, locks or
 * calls the system: every field is a lock-free atomic, which is what may be touched inside a
 * signal handler.
 *
 * Each slot goes free -> filling -> ready -> free as its writer adds and removes it. The handler
 * claims every ready slot (ready -> claimed) before it looks at the name, and a claimed slot is
 * never given back: the handler ends the process. A writer that removes its slot while the
 * handler holds it therefore waits for the end, so the handler never reads a name whose memory
 * was given back. The name itself belongs to the writer and must stay unchanged until its
 * removal returns.
 *
 * An output is known by its name and its identity (device and inode, or what stands for them),
 * not by its descriptor: the handler removes the name only while it still refers to that very
 * file, which stays true after the descriptor is closed (an output closed and not yet renamed
 * to its final name) and is false once it has been renamed or replaced.
 *
 * A slot may also hold a replacement made by exchanging names (platform.h): the final name then
 * refers to the new output and a private name beside it to the file it replaced, each known by
 * its identity, and the handler exchanges them back and removes the output, so that the replaced
 * file returns whole under its name.
 *
 * The table holds kSlots outputs; a writer that finds it full gets no slot (its output then is
 * not removed by an interruption, which the caller documents); the program keeps far fewer
 * files in flight than that.
 */
#ifndef KWO_PLATFORM_OUTPUT_REGISTRY_H
#define KWO_PLATFORM_OUTPUT_REGISTRY_H

#include <atomic>
#include <cstdint>

namespace kwo::platform {

class OutputRegistry {
 public:
  static constexpr int kSlots = 256;

  /* Registers an output: its name and its identity. The slot, or -1 when the table is full.
   * Safe from any thread. */
  int add(const char* name, std::uint64_t device, std::uint64_t inode) {
    return fill(name, device, inode, nullptr, 0, 0);
  }

  /* Registers a replacement made by exchanging names: `name` and identity of the new output,
   * `displacedName` and identity of the file it replaced. As add(). */
  int addExchange(const char* name, std::uint64_t device, std::uint64_t inode, const char* displacedName,
                  std::uint64_t displacedDevice, std::uint64_t displacedInode) {
    return fill(name, device, inode, displacedName, displacedDevice, displacedInode);
  }

  /* Takes an output out of the table. Returns only once the handler cannot be reading it; when
   * the handler has claimed it, the process is ending and this waits for that. Safe from any
   * thread; -1 is accepted and does nothing. */
  template <class Wait>
  void remove(int index, Wait wait) {
    if (index < 0 || index >= kSlots) return;
    Slot& slot = slots_[index];
    int expected = kReady;
    while (!slot.state.compare_exchange_strong(expected, kFree)) {
      expected = kReady;
      wait();
    }
  }

  /* For the handler: calls visit(name, device, inode) once for every output registered, and
   * undo(name, device, inode, displacedName, displacedDevice, displacedInode) once for every
   * exchange, claiming each for good. Async-signal-safe as long as `visit` and `undo` are. */
  template <class Visit, class Undo>
  void claimAll(Visit visit, Undo undo) {
    for (Slot& slot : slots_) {
      int expected = kReady;
      if (!slot.state.compare_exchange_strong(expected, kClaimed)) continue;
      const char* const displacedName = slot.displacedName.load();
      if (displacedName == nullptr) {
        visit(slot.name.load(), slot.device.load(), slot.inode.load());
      } else {
        undo(slot.name.load(), slot.device.load(), slot.inode.load(), displacedName, slot.displacedDevice.load(),
             slot.displacedInode.load());
      }
    }
  }

  /* The same, for a table of outputs only. */
  template <class Visit>
  void claimAll(Visit visit) {
    claimAll(visit, [](const char*, std::uint64_t, std::uint64_t, const char*, std::uint64_t, std::uint64_t) {});
  }

 private:
  enum : int { kFree = 0, kFilling = 1, kReady = 2, kClaimed = 3 };

  int fill(const char* name, std::uint64_t device, std::uint64_t inode, const char* displacedName,
           std::uint64_t displacedDevice, std::uint64_t displacedInode) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = slots_[i];
      int expected = kFree;
      if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
      slot.name.store(name);
      slot.device.store(device);
      slot.inode.store(inode);
      slot.displacedName.store(displacedName);
      slot.displacedDevice.store(displacedDevice);
      slot.displacedInode.store(displacedInode);
      slot.state.store(kReady);
      return i;
    }
    return -1;
  }

  struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<const char*> name{nullptr};
    std::atomic<std::uint64_t> device{0};
    std::atomic<std::uint64_t> inode{0};
    std::atomic<const char*> displacedName{nullptr}; /* null: an output being written */
    std::atomic<std::uint64_t> displacedDevice{0};
    std::atomic<std::uint64_t> displacedInode{0};
  };
  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free &&
                    std::atomic<std::uint64_t>::is_always_lock_free,
                "a signal handler may only touch lock-free atomics");
  Slot slots_[kSlots];
};

}  // namespace kwo::platform

#endif /* KWO_PLATFORM_OUTPUT_REGISTRY_H */
