/*
 * input_list.cc - expanding directories into the files under them, for -r.
 *
 * The names are collected one after the other, each with its terminating zero, in one buffer
 * that grows in 8 KB steps; only when the walk is over is an array of pointers into it built, so
 * growing never leaves a pointer dangling. A directory is replaced by its files depth first, in
 * the order the system enumerates them; every other name (a file, a missing name, a device) keeps
 * its place and is left for the operation to accept or refuse.
 *
 * An entry whose status cannot be read (the directory may be listed but not searched) is kept
 * as a name, so that the operation reports it as it reports any source it cannot open, instead
 * of the walk dropping it without a word.
 *
 * The walk enters real directories only. A symbolic link to a directory is skipped: a link to an
 * ancestor would make the walk loop until the path length gives out, and a link to a sibling
 * would list its files twice. A symbolic link to a regular file is listed like the file.
 *
 * A folder is listed whole, into a record of its own, and closed before its subfolders are
 * entered: its entries in enumeration order, each subfolder standing as a link to the
 * subfolder's record, which goes to a queue. So the walk holds one open folder per thread
 * whatever the depth of the tree, and the listing can be shared out: a tree of thousands of
 * small files has hundreds of folders, and listing them one after the other is time in which no
 * file is handled. With several workers, each folder is listed on whichever thread is free. Once
 * every folder is listed, the records are read depth first on the main flow, which gives the
 * same names, the same order and the same "Cannot open directory" lines (all of them printed
 * before any file is handled) with any number of threads. The main flow lists folders too, and
 * a helper thread is started only while folders wait in the queue with nobody idle to take
 * them, so a tree of one folder, or -T1, starts none.
 */
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "platform/platform.h"

namespace kwo::cli {

namespace {

constexpr std::size_t kGrowStep = 8192;

// Appends a name and its terminator, growing the buffer in 8 KB steps until it fits with a byte
// to spare. On failure the buffer is released and becomes null.
bool appendName(const char* name, char** buffer, std::size_t* position, std::size_t* capacity) {
  const std::size_t length = std::strlen(name) + 1;
  if (*position + length >= *capacity) {
    std::size_t grown = *capacity;
    while (*position + length >= grown) grown += kGrowStep;
    char* bigger = static_cast<char*>(std::realloc(*buffer, grown));
    if (bigger == nullptr) {
      std::free(*buffer);
      *buffer = nullptr;
      return false;
    }
    *buffer = bigger;
    *capacity = grown;
  }
  std::memcpy(*buffer + *position, name, length);
  *position += length;
  return true;
}

constexpr unsigned kMostWalkThreads = 8; /* listing is system calls: more threads only queue */

struct Folder;

struct Entry {
  std::string path;
  std::unique_ptr<Folder> folder; /* set for a subfolder, to be replaced by its files */
};

struct Folder {
  std::string path;
  bool opened = false; /* false: the serial walk prints "Cannot open directory" here */
  std::vector<Entry> entries;
};

class SharedWalk {
 public:
  explicit SharedWalk(unsigned threads) : threads_(threads) {}
  ~SharedWalk() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;

  // Lists `root` and everything under it; false when memory ran out.
  bool run(Folder* root) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(root);
      ++pending_;
    }
    work(true);
    std::lock_guard<std::mutex> lock(mutex_);
    return !failed_;
  }

 private:
  // Takes folders until none is pending (the main flow) or the walk closes (a helper).
  void work(bool mainFlow) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (mainFlow && pending_ == 0) return;
      if (queue_.empty()) {
        if (!mainFlow && closing_) return;
        if (!mainFlow) ++idle_;
        wake_.wait(lock);
        if (!mainFlow) --idle_;
        continue;
      }
      Folder* folder = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::vector<Folder*> found;
      bool listed = false;
      try {
        listed = list(folder, &found);
      } catch (const std::bad_alloc&) {
        listed = false;
      }
      lock.lock();
      if (!listed) failed_ = true;
      queue_.insert(queue_.end(), found.begin(), found.end());
      pending_ += found.size();
      --pending_;
      // Folders wait with nobody idle to take them: one more helper, while there is room.
      if (queue_.size() > idle_ && helpers_.size() + 1 < threads_ && !failed_) startHelper();
      if (!queue_.empty() || pending_ == 0) wake_.notify_all();
    }
  }

  void startHelper() {
    try {
      helpers_.emplace_back([this] { work(false); });
    } catch (...) {
      /* the walk goes on with the threads it has */
    }
  }

  // One folder's entries, in enumeration order; its subfolders are returned to be queued.
  static bool list(Folder* folder, std::vector<Folder*>* found) {
    PLATFORM_Directory* walk = PLATFORM_openDirectory(folder->path.c_str());
    if (walk == nullptr) return true; /* reported in its place when the records are read */
    folder->opened = true;
    bool ok = true;
    try {
      PLATFORM_EntryKind kind;
      while (const char* entry = PLATFORM_nextEntry(walk, &kind)) {
        if (kind == entry_other) continue;
        if (std::strcmp(entry, ".") == 0 || std::strcmp(entry, "..") == 0) continue;
        Entry& added = folder->entries.emplace_back();
        added.path.reserve(folder->path.size() + 1 + std::strlen(entry));
        added.path.append(folder->path).push_back(PLATFORM_PATH_SEPARATOR);
        added.path.append(entry);
        if (kind == entry_directory) {
          added.folder = std::make_unique<Folder>();
          added.folder->path = added.path;
          found->push_back(added.folder.get());
        }
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    PLATFORM_closeDirectory(walk);
    return ok;
  }

  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Folder*> queue_;
  std::size_t pending_ = 0; /* queued or being listed */
  std::size_t idle_ = 0;    /* helpers waiting for a folder */
  bool failed_ = false;
  bool closing_ = false;
  std::vector<std::thread> helpers_;
};

// The names of a listed tree, depth first, as the serial walk appends them.
unsigned appendFolder(const Folder& folder, char** buffer, std::size_t* position, std::size_t* capacity) {
  if (!folder.opened) {
    PLATFORM_printText(stderr, "Cannot open directory '%s'\n", folder.path.c_str());
    return 0;
  }
  unsigned count = 0;
  for (const Entry& entry : folder.entries) {
    if (entry.folder != nullptr) {
      count += appendFolder(*entry.folder, buffer, position, capacity);
      if (*buffer == nullptr) return 0;
    } else {
      if (!appendName(entry.path.c_str(), buffer, position, capacity)) return 0;
      ++count;
    }
  }
  return count;
}

// Appends the regular files under `directory`, listed on up to `threads` threads (one: the main
// flow alone), to the buffer. *buffer becomes null when memory runs out. Returns the number of
// names appended.
unsigned listDirectory(const char* directory, unsigned threads, char** buffer, std::size_t* position,
                       std::size_t* capacity) {
  Folder root;
  bool listed = false;
  try {
    root.path = directory;
    SharedWalk walk(threads);
    listed = walk.run(&root);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  if (!listed) {
    std::free(*buffer);
    *buffer = nullptr;
    return 0;
  }
  return appendFolder(root, buffer, position, capacity);
}

}  // namespace

bool expandDirectories(const char* const* names, unsigned count, int verbosity, unsigned workers,
                       InputList* out) {
  const unsigned threads = workers <= 1 ? 1 : workers < kMostWalkThreads ? workers : kMostWalkThreads;
  std::size_t capacity = kGrowStep;
  std::size_t position = 0;
  char* buffer = static_cast<char*>(std::malloc(capacity));
  if (buffer == nullptr) return false;
  unsigned found = 0;
  for (unsigned i = 0; i < count; ++i) {
    PLATFORM_FileStatus status;
    if (PLATFORM_statName(names[i], &status) && status.isDirectory) {
      found += listDirectory(names[i], threads, &buffer, &position, &capacity);
      if (buffer == nullptr) return false;
    } else {
      if (!appendName(names[i], &buffer, &position, &capacity)) return false;
      ++found;
    }
  }
  if (found == 0) {
    std::free(buffer);
    return false;
  }
  auto** list = static_cast<const char**>(std::malloc((found + 1) * sizeof(const char*)));
  if (list == nullptr) {
    std::free(buffer);
    return false;
  }
  std::size_t offset = 0;
  for (unsigned i = 0; i < found; ++i) {
    list[i] = buffer + offset;
    offset += std::strlen(buffer + offset) + 1;
  }
  list[found] = nullptr;
  if (verbosity >= 4) {
    for (unsigned i = 0; i < found; ++i) PLATFORM_printText(stderr, "%u %s\n", i, list[i]);
  }
  out->names = list;
  out->count = found;
  out->storage = buffer;
  return true;
}

void freeInputList(InputList* list) {
  if (list == nullptr) return;
  std::free(list->names);
  std::free(list->storage);
  list->names = nullptr;
  list->storage = nullptr;
  list->count = 0;
}

}  // namespace kwo::cli
