/*
 * file_batch.cc - the several-file scheduler (file_batch.h).
 *
 * A run has three phases.
 *
 * The first files are handled on the main flow, one after the other, as with one worker, until
 * the run has shown that what is left is worth starting the workers (runFileBatch()).
 *
 * Then every file left is placed, before any is handled: the worker threads and the main flow
 * take stretches of the names and ask the operation where each belongs and what it touches (a
 * file status query or two each), then the main flow walks the keys in the order of the names and sends every file that
 * touches what an earlier one touches to the main flow. Placing them all first makes the
 * schedule a function of the names alone, never of which thread looked first.
 *
 * Then the files are handled. Three counts carry the schedule:
 *   - next: how many files the workers have taken, in the order of the names (or, when no step
 *     can wait for its turn, one such count per run of the list, see interleave());
 *   - committed: the files that are finished, counted from the first in the order of the names;
 *     file `committed` is the one whose turn it is. The count stops at a file for the main flow,
 *     and at a fatal error;
 *   - fatalAt: the first file, in the order of the names, that ended with a fatal error.
 * The thread that finishes file `committed` moves the count over every file finished since,
 * printing each one's lines as it goes, and wakes the one thread that may be waiting for the
 * file the count stops at (each thread waits on a condition of its own, so a run of thousands
 * of files costs no storm of wake-ups), or the main flow when the count stops at a file of its
 * own, at a fatal error or at the end.
 *
 * The workers' budget is a count of places: a file takes a place when it is taken up and gives
 * it back when its work is done (at its turn's wait, or at its end). The main flow takes every
 * place for a file it handles itself; while it waits for them no worker takes a new one.
 *
 * When a file ends with a fatal error, every file after it that is in flight is woken: at its
 * turn it is told the run is over and drops its output; files after it not yet taken are never
 * taken (files before it still are: one worker would have handled them). Outputs that files
 * after it gave a new name (undoable steps, file_turn.h) are taken away again once every thread
 * is joined, and the files their replacements displaced are put back. The main flow prints the
 * failed file's lines after those of every file before it, and returns its status.
 *
 * A replacement made undoably (file_turn.h) keeps the file it replaced under a private name
 * until the committed count passes its file: the thread that moves the count removes those
 * files, once it has let go of the lock.
 */
#include "io/file_batch.h"

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "io/endpoints.h"
#include "io/file_turn.h"
#include "io/folder_names.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

bool isFatal(Exit status) { return status != Exit::success && status != Exit::failure; }

enum class FileState { waiting, mainFlow, done }; /* waiting: not finished yet */

struct FileRecord {
  Placement placement = Placement::worker;
  FileKeys keys;                          /* what it touches */
  FileState state = FileState::waiting;
  Exit status = Exit::success;
  std::string text;                       /* the captured lines */
  std::condition_variable* waiter = nullptr; /* the thread waiting for its turn */
  /* The outputs it gave a new name (undoable steps, file_turn.h): taken away again when an
   * earlier file ends the run. */
  std::vector<std::pair<std::string, FileStatus>> madeFinal;
  /* Its replacements not final yet: settled when the committed count passes it, undone when an
   * earlier file ends the run. A list, whose records stay where they are as it grows and which,
   * unlike a deque, allocates nothing while it is empty: a run has one per file. */
  std::list<turn::Exchange> exchanges;
};

class Scheduler {
 public:
  Scheduler(const FileBatch& batch, unsigned threads)
      : batch_(batch), files_(new FileRecord[static_cast<std::size_t>(batch.count)]), threads_(threads),
        freePlaces_(static_cast<int>(batch.workers)) {}

  BatchResult run();

 private:
  /* What a worker's file waits with at its turn (file_turn.h). */
  struct Turn {
    Scheduler* scheduler;
    int index;
    bool holdsPlace;
    std::condition_variable* wake;
  };
  static bool awaitTurn(void* context, turn::Step step);
  static void madeFinal(void* context, const char* name, const FileStatus& identity);
  static turn::Exchange* keepExchange(void* context);
  static void dropExchange(void* context);
  void settle(int from, int to);
  void undoAfter(int failed);

  void work(unsigned thread);
  int take(unsigned thread);
  void interleave();
  void placeShare();
  void sendOverlapsToMainFlow();
  void toMainFlow(int index);
  void finished(int index, Exit status);
  void advanceLocked();
  bool tryTakePlace();
  void takePlace();
  void givePlace();
  void takeEveryPlace();
  void giveEveryPlace();

  const FileBatch& batch_;
  std::unique_ptr<FileRecord[]> files_;
  const unsigned threads_;

  std::mutex mutex_; /* everything below up to the places */
  std::condition_variable mainFlowWake_;
  std::condition_variable placedWake_; /* the workers, at the end of the first phase */
  int unplaced_ = 0;       /* files not placed yet */
  bool placed_ = false;    /* the first phase is over */
  std::atomic<int> nextStretch_{0}; /* the stretches of the list taken to be placed */
  std::atomic<int> next_{0}; /* files taken so far, when taken in the order of the names */
  /* The interleaved runs of the list, when there are (interleave()): each with the next file
   * of it to take, on a cache line of its own. */
  struct alignas(64) Run {
    std::atomic<int> next{0};
    int end = 0;
  };
  std::unique_ptr<Run[]> runs_;
  int committed_ = 0;
  std::atomic<int> fatalAt_{INT_MAX}; /* changed under the lock, read anywhere */
  BatchResult result_;

  /* The places: taken and given without a lock; the lock only for those who wait. */
  std::atomic<int> freePlaces_;
  std::atomic<bool> mainFlowWaiting_{false};
  std::atomic<int> placeWaiters_{0};
  std::mutex placeMutex_;
  std::condition_variable workerPlace_;
  std::condition_variable mainFlowPlaces_;
};

bool Scheduler::tryTakePlace() {
  int free = freePlaces_.load();
  while (free > 0 && !mainFlowWaiting_.load()) {
    if (freePlaces_.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

/* A worker's place. The waiter counts itself before it looks, and the giver adds its place
 * before it looks for waiters, so one of the two always sees the other. */
void Scheduler::takePlace() {
  if (tryTakePlace()) return;
  std::unique_lock<std::mutex> lock(placeMutex_);
  placeWaiters_.fetch_add(1);
  workerPlace_.wait(lock, [&] { return tryTakePlace(); });
  placeWaiters_.fetch_sub(1);
}

void Scheduler::givePlace() {
  freePlaces_.fetch_add(1);
  if (mainFlowWaiting_.load()) {
    const std::lock_guard<std::mutex> lock(placeMutex_);
    mainFlowPlaces_.notify_one();
  } else if (placeWaiters_.load() > 0) {
    const std::lock_guard<std::mutex> lock(placeMutex_);
    workerPlace_.notify_one();
  }
}

/* Every place, for a file the main flow handles itself. */
void Scheduler::takeEveryPlace() {
  const int all = static_cast<int>(batch_.workers);
  mainFlowWaiting_.store(true);
  std::unique_lock<std::mutex> lock(placeMutex_);
  for (int free = all; !freePlaces_.compare_exchange_weak(free, 0); free = all)
    mainFlowPlaces_.wait(lock, [&] { return freePlaces_.load() == all; });
  mainFlowWaiting_.store(false);
}

void Scheduler::giveEveryPlace() {
  freePlaces_.fetch_add(static_cast<int>(batch_.workers));
  const std::lock_guard<std::mutex> lock(placeMutex_);
  workerPlace_.notify_all();
}

/* The files are placed a stretch of the list at a time (names that follow each other share
 * their folders), by whichever thread is free: the main flow and the workers as they start, so
 * that neither the later starts (a thread takes a fraction of a millisecond to start) nor a
 * thread the system runs late hold the others up. */
void Scheduler::placeShare() {
  constexpr int kStretch = 64;
  int placed = 0;
  for (;;) {
    const int first = nextStretch_.fetch_add(1) * kStretch;
    if (first >= batch_.count) break;
    const int end = first + kStretch < batch_.count ? first + kStretch : batch_.count;
    for (int i = first; i < end; ++i) {
      FileRecord& file = files_[i];
      file.placement = batch_.place(i, &file.keys);
    }
    placed += end - first;
  }
  if (placed == 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  unplaced_ -= placed;
  if (unplaced_ == 0) mainFlowWake_.notify_one();
}

/* The keys seen so far, in an open-addressed table of twice as many slots as keys can come:
 * the main flow checks every key of the run here, before a file is taken, so this is part of
 * the run's serial time (a set of strings took 2.3 ms over 8576 files). 0 marks a free slot, so
 * the digest 0 is stored as 1 (one more harmless meeting). */
class KeySet {
 public:
  explicit KeySet(std::size_t most) {
    std::size_t size = 16;
    while (size < 2 * most) size *= 2;
    slots_.assign(size, 0);
  }
  bool contains(std::uint64_t key) const {
    key = key != 0 ? key : 1;
    for (std::size_t at = start(key);; at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at] == key) return true;
      if (slots_[at] == 0) return false;
    }
  }
  void insert(std::uint64_t key) {
    key = key != 0 ? key : 1;
    std::size_t at = start(key);
    while (slots_[at] != 0 && slots_[at] != key) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = key;
  }

 private:
  std::size_t start(std::uint64_t key) const { return static_cast<std::size_t>(key >> 7) & (slots_.size() - 1); }
  std::vector<std::uint64_t> slots_;
};

void Scheduler::sendOverlapsToMainFlow() {
  KeySet touched(static_cast<std::size_t>(batch_.count) * FileKeys::kMost);
  for (int i = 0; i < batch_.count; ++i) {
    FileRecord& file = files_[i];
    for (unsigned k = 0; k < file.keys.count; ++k) {
      if (touched.contains(file.keys.key[k])) file.placement = Placement::mainFlow;
    }
    for (unsigned k = 0; k < file.keys.count; ++k) touched.insert(file.keys.key[k]);
  }
}

/* Under mutex_: the committed count moves over every finished file in order, printing its
 * lines and counting its failure. It stops at a file in flight, whose waiting thread (if any)
 * is woken, or - waking the main flow - at a file for the main flow, a fatal error or the end. */
void Scheduler::advanceLocked() {
  while (committed_ < batch_.count) {
    FileRecord& file = files_[committed_];
    if (file.state == FileState::mainFlow || (file.state == FileState::done && isFatal(file.status))) break;
    if (file.state != FileState::done) {
      if (file.waiter != nullptr) file.waiter->notify_one();
      return;
    }
    if (!file.text.empty()) {
      PLATFORM_printText(stderr, "%s", file.text.c_str());
      std::string().swap(file.text);
    }
    if (file.status == Exit::failure) ++result_.failed;
    ++committed_;
  }
  mainFlowWake_.notify_one();
}

void Scheduler::toMainFlow(int index) {
  const std::lock_guard<std::mutex> lock(mutex_);
  files_[index].state = FileState::mainFlow;
  if (committed_ == index) mainFlowWake_.notify_one();
}

void Scheduler::finished(int index, Exit status) {
  int from = 0;
  int to = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    FileRecord& file = files_[index];
    file.status = status;
    file.state = FileState::done;
    if (isFatal(status) && index < fatalAt_) {
      fatalAt_ = index;
      /* Every file in flight after the failed one is told at its turn that the run is over. */
      for (int k = index + 1; k < batch_.count; ++k)
        if (files_[k].waiter != nullptr) files_[k].waiter->notify_one();
    }
    if (committed_ == index) {
      from = committed_;
      advanceLocked();
      to = committed_;
    }
  }
  settle(from, to);
}

/* The files from `from` to `to` were committed: the files their replacements displaced go. No
 * other thread touches their records any more. */
void Scheduler::settle(int from, int to) {
  for (int i = from; i < to; ++i) {
    for (turn::Exchange& exchange : files_[i].exchanges) {
      FileStatus now;
      if (PLATFORM_statLink(exchange.displacedName.c_str(), &now) && PLATFORM_sameFile(now, exchange.displaced))
        (void)PLATFORM_removeFile(exchange.displacedName.c_str());
      PLATFORM_forgetOutput(exchange.registration);
    }
    files_[i].exchanges.clear();
  }
}

bool Scheduler::awaitTurn(void* context, turn::Step step) {
  Turn* const turn = static_cast<Turn*>(context);
  Scheduler* const self = turn->scheduler;
  if (step == turn::Step::undoable) return turn->index < self->fatalAt_.load();
  if (turn->holdsPlace) {
    turn->holdsPlace = false;
    self->givePlace();
  }
  const int index = turn->index;
  std::unique_lock<std::mutex> lock(self->mutex_);
  FileRecord& file = self->files_[index];
  file.waiter = turn->wake;
  turn->wake->wait(lock, [&] { return self->committed_ == index || self->fatalAt_ < index; });
  file.waiter = nullptr;
  return index < self->fatalAt_;
}

void Scheduler::madeFinal(void* context, const char* name, const FileStatus& identity) {
  const Turn* const turn = static_cast<Turn*>(context);
  turn->scheduler->files_[turn->index].madeFinal.emplace_back(name, identity);
}

turn::Exchange* Scheduler::keepExchange(void* context) {
  const Turn* const turn = static_cast<Turn*>(context);
  return &turn->scheduler->files_[turn->index].exchanges.emplace_back();
}

void Scheduler::dropExchange(void* context) {
  const Turn* const turn = static_cast<Turn*>(context);
  turn->scheduler->files_[turn->index].exchanges.pop_back();
}

/* After a fatal error at file `failed`, with every thread joined: its own replacements stay, as
 * with one worker; the outputs that files after it made final come off again, where their names
 * still refer to them, and the files their replacements displaced return. */
void Scheduler::undoAfter(int failed) {
  settle(failed, failed + 1);
  for (int i = failed + 1; i < batch_.count; ++i) {
    for (turn::Exchange& exchange : files_[i].exchanges) {
      (void)PLATFORM_undoExchange(exchange.name.c_str(), exchange.output, exchange.displacedName.c_str(),
                                  exchange.displaced);
      PLATFORM_forgetOutput(exchange.registration);
    }
    for (const auto& [name, identity] : files_[i].madeFinal) {
      FileStatus now;
      if (PLATFORM_statLink(name.c_str(), &now) && PLATFORM_sameFile(now, identity))
        (void)PLATFORM_removeFile(name.c_str());
    }
  }
}

/* Files named one after the other are mostly in one folder, and a folder takes the creation or
 * renaming of one file at a time. When no file of the run can have a step that waits for its
 * turn (no --rm, no -f, so no step that cannot be undone), the list is cut into as many runs
 * as there are threads, and each thread goes down a run of its own (then takes what is left of
 * the others'), so that the threads work in different folders, each in few folders at a time.
 * (With such steps, a file waiting for its turn could wait for a file that no free thread is
 * left to take.) */
void Scheduler::interleave() {
  const int runs = static_cast<int>(threads_);
  const int length = (batch_.count + runs - 1) / runs;
  runs_.reset(new Run[threads_]);
  for (int run = 0; run < runs; ++run) {
    runs_[run].next.store(run * length < batch_.count ? run * length : batch_.count);
    runs_[run].end = (run + 1) * length < batch_.count ? (run + 1) * length : batch_.count;
  }
}

/* The next file for thread `thread`, or -1 when none is left: in the order of the names, or
 * from the thread's own run, then from the others' once it is done. A thread going down a run
 * of its own keeps to the folders of that part of the list, whose names it then finds through
 * their folder (folder_names.h). */
int Scheduler::take(unsigned thread) {
  if (runs_ == nullptr) {
    const int taken = next_.fetch_add(1);
    return taken < batch_.count ? taken : -1;
  }
  for (unsigned k = 0; k < threads_; ++k) {
    Run& run = runs_[(thread + k) % threads_];
    if (run.next.load(std::memory_order_relaxed) >= run.end) continue;
    const int taken = run.next.fetch_add(1);
    if (taken < run.end) return taken;
  }
  return -1;
}

void Scheduler::work(unsigned thread) {
  /* Everything a worker opens, it closes, on its own thread: a descriptor table of its own
   * spares the workers waiting on each other's opens and closes (platform.h). */
  (void)PLATFORM_ownDescriptorTable();
  const folders::Scope folders; /* names found through their folder (folder_names.h) */
  placeShare();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    placedWake_.wait(lock, [&] { return placed_; });
  }
  std::condition_variable wake;
  for (;;) {
    const int index = take(thread);
    if (index < 0) {
      if (batch_.onThreadEnd) batch_.onThreadEnd(thread);
      return;
    }
    if (fatalAt_.load() < index) continue;
    FileRecord& file = files_[index];
    if (file.placement == Placement::mainFlow) {
      toMainFlow(index);
      continue;
    }
    takePlace();
    Turn turn{this, index, true, &wake};
    turn::Hooks hooks;
    hooks.awaitCommit = &Scheduler::awaitTurn;
    hooks.madeFinal = &Scheduler::madeFinal;
    hooks.keepExchange = &Scheduler::keepExchange;
    hooks.dropExchange = &Scheduler::dropExchange;
    hooks.context = &turn;
    Exit status;
    {
      const report::Capture capture(&file.text);
      const turn::Scope scope(&hooks);
      status = batch_.onWorker(index, thread);
    }
    if (turn.holdsPlace) givePlace();
    if (hooks.askedToAsk && !hooks.abandoned) {
      /* Nothing was changed yet: the main flow handles the file again from the start. */
      file.text.clear();
      toMainFlow(index);
      continue;
    }
    finished(index, status);
  }
}

BatchResult Scheduler::run() {
  std::vector<std::thread> threads;
  threads.reserve(threads_);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    unplaced_ = batch_.count;
  }
  for (unsigned t = 0; t < threads_; ++t) {
    try {
      threads.emplace_back(&Scheduler::work, this, t);
    } catch (const std::system_error&) {
      /* The files are placed by the threads there are, and here. */
    }
  }
  {
    const folders::Scope folders;
    placeShare();
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    mainFlowWake_.wait(lock, [&] { return unplaced_ == 0; });
  }
  sendOverlapsToMainFlow();
  if (batch_.interleave && threads_ > 1) interleave();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    placed_ = true;
    /* Without a single worker thread, every file is the main flow's, in order. */
    if (threads.empty()) {
      next_.store(batch_.count);
      for (int i = 0; i < batch_.count; ++i) files_[i].state = FileState::mainFlow;
    }
  }
  placedWake_.notify_all();

  BatchResult result;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const int head = committed_;
    if (head == batch_.count) {
      result = result_;
      break;
    }
    FileRecord& file = files_[head];
    if (file.state == FileState::mainFlow) {
      lock.unlock();
      takeEveryPlace();
      const Exit status = batch_.onMainFlow(head);
      giveEveryPlace();
      finished(head, status);
      lock.lock();
      continue;
    }
    if (file.state == FileState::done && isFatal(file.status)) {
      PLATFORM_printText(stderr, "%s", file.text.c_str());
      result.fatal = file.status;
      break;
    }
    mainFlowWake_.wait(lock);
  }
  const int failed = fatalAt_.load();
  lock.unlock();
  for (std::thread& thread : threads) thread.join();
  if (result.fatal != Exit::success) undoAfter(failed);
  return result;
}

/* A 64-bit digest of the bytes fed (FNV-1a), finished with a mix that spreads near inputs over
 * the whole word, whose low bits pick a table slot. */
class Digest {
 public:
  explicit Digest(std::uint64_t seed) : hash_(seed) {}
  void add(unsigned char byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }
  void add(std::uint64_t word) {
    for (int i = 0; i < 8; ++i) add(static_cast<unsigned char>(word >> (8 * i)));
  }
  std::uint64_t value() const {
    std::uint64_t h = hash_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    return h ^ (h >> 33);
  }

 private:
  std::uint64_t hash_;
};

/* Names and identities digest from different seeds. */
constexpr std::uint64_t kNameSeed = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kIdentitySeed = 0x84222325cbf29ce4ULL;

/* The key of a name, written one way for every spelling of it: no "." components, no repeated
 * separators (and on Windows either separator, any case). */
std::uint64_t nameKey(const char* name) {
  Digest digest(kNameSeed);
  std::size_t written = 0;
  char last = '\0';
  const auto put = [&](char c) {
    digest.add(static_cast<unsigned char>(c));
    ++written;
    last = c;
  };
  const char* p = name;
  const auto isSeparator = [](char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
  };
  if (isSeparator(*p)) put('/');
  while (*p != '\0') {
    while (isSeparator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isSeparator(*p)) ++p;
    const std::size_t length = static_cast<std::size_t>(p - start);
    if (length == 0 || (length == 1 && *start == '.')) continue;
    if (written > 0 && last != '/') put('/');
    for (const char* c = start; c != p; ++c) {
#ifdef _WIN32
      put(*c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c);
#else
      put(*c);
#endif
    }
  }
  return digest.value();
}

std::uint64_t identityKey(const FileStatus& status) {
  Digest digest(kIdentitySeed);
  digest.add(status.device);
  digest.add(status.inode);
  return digest.value();
}

bool touchesNoFile(const char* name) {
  return std::strcmp(name, kStdinName) == 0 || std::strcmp(name, kStdoutName) == 0 ||
         std::strcmp(name, kDiscardName) == 0;
}

bool addKeys(const char* name, FileKeys* keys, FileStatus* status) {
  if (touchesNoFile(name)) return false;
  keys->add(nameKey(name));
  if (!folders::statName(name, status)) return false;
  keys->add(identityKey(*status));
  return true;
}

}  // namespace

unsigned fileBatchThreads(const FileBatch& batch) {
  /* Threads beyond the workers only stand in for files waiting for their turn. Taken in the
   * order of the names, the files never wait for one that no thread is left to take, whatever
   * the number of threads: the extra ones are for speed alone, and each costs its start (a
   * fraction of a millisecond, a large part of a short run). */
  const unsigned wanted = batch.interleave || batch.seldomWaits ? batch.workers : 2 * batch.workers;
  return batch.count < static_cast<int>(wanted) ? static_cast<unsigned>(batch.count) : wanted;
}

BatchResult runFileBatch(const FileBatch& batch) {
  /* The first files go on the main flow, one after the other, as with one worker: starting the
   * workers costs about a millisecond (threads, their resources, their first wake-ups), more
   * than a short run takes. Once the files handled took kLeadNs and what is left looks worth
   * kWorthNs at their pace, the rest is the workers'; at once when thousands of files are left
   * (kSureFiles) and they look worth kSureNs, since then the millisecond is a small part of the
   * run whatever the first files cost. */
  constexpr std::uint64_t kLeadNs = 3000000;
  constexpr std::uint64_t kWorthNs = 8000000;
  constexpr std::uint64_t kSureNs = 40000000;
  constexpr std::uint64_t kSureFiles = 1000;
  BatchResult result;
  const std::uint64_t start = PLATFORM_counter();
  int first = 0;
  for (; first < batch.count; ++first) {
    const std::uint64_t spent = PLATFORM_counterElapsedNs(start, PLATFORM_counter());
    const auto left = static_cast<std::uint64_t>(batch.count - first);
    const std::uint64_t worth = first > 0 ? spent / static_cast<std::uint64_t>(first) * left : 0;
    if ((left >= kSureFiles && worth >= kSureNs) || (spent >= kLeadNs && worth >= kWorthNs)) break;
    const Exit status = batch.onMainFlow(first);
    if (isFatal(status)) {
      result.fatal = status;
      return result;
    }
    if (status == Exit::failure) ++result.failed;
  }
  if (first == batch.count) return result;

  FileBatch rest = batch;
  rest.count = batch.count - first;
  rest.place = [&](int index, FileKeys* keys) { return batch.place(first + index, keys); };
  rest.onWorker = [&](int index, unsigned thread) { return batch.onWorker(first + index, thread); };
  rest.onMainFlow = [&](int index) { return batch.onMainFlow(first + index); };
  rest.onThreadEnd = batch.onThreadEnd;
  Scheduler scheduler(rest, fileBatchThreads(rest));
  const BatchResult others = scheduler.run();
  result.fatal = others.fatal;
  result.failed += others.failed;
  return result;
}

bool fileKeys(const char* source, const char* destination, FileKeys* keys, FileStatus* sourceStatus) {
  const bool found = addKeys(source, keys, sourceStatus);
  FileStatus destinationStatus;
  if (destination != nullptr) (void)addKeys(destination, keys, &destinationStatus);
  return found;
}

}  // namespace kwo::io
