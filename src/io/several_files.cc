/*
 * several_files.cc - the file operations of -m and -r on the several-file scheduler.
 *
 * Each operation gives the scheduler three things (file_batch.h): where a file belongs, how a
 * worker handles it and how the main flow does. A worker handles a file with the same body the
 * single loop calls (encodeToFrame, decodeToDestination, compressFileLegacy), with resources of
 * its own made for one worker at its first file - a small file has nothing to share between
 * workers, and one compressor per thread with no lock is the fastest way through a tree of them.
 * The main flow keeps the operation's own resources with every worker of the run, for what it
 * handles itself:
 *   - standard input, which belongs to the main flow;
 *   - a source of at least one block (frames: the block size of the run; legacy: its 8 MB
 *     block; decoding: a compressed source of the largest block size), whose blocks the workers
 *     share: the whole budget of workers goes to that one file, as it would in a run of it alone.
 *
 * The bytes written do not depend on this split: a frame's bytes depend on the input and the
 * options only, whatever the number of workers that made it.
 */
#include "io/several_files.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "io/endpoints.h"
#include "io/file_batch.h"
#include "io/file_ops.h"
#include "io/legacy.h"
#include "io/prefs.h"
#include "common/report.h"
#include "io/resources.h"
#include "platform/platform.h"

namespace kwo::io {

using report::Exit;

namespace {

bool named(const char* name, const char* reserved) { return std::strcmp(name, reserved) == 0; }

/* The preferences of a worker's own file: everything as asked, on one worker. */
IoPrefs oneWorker(const IoPrefs* prefs) {
  IoPrefs single = *prefs;
  single.workers = 1;
  return single;
}

/* Where a source belongs: the main flow for standard input and for a regular file of at least
 * `largeFrom` bytes; anything else (a smaller file, a name that does not exist or cannot be
 * read, a directory) is a worker's, which reports it as the single loop does. */
Placement placeSource(const char* source, bool exists, const FileStatus& status, std::uint64_t largeFrom) {
  if (named(source, kStdinName)) return Placement::mainFlow;
  return exists && status.isRegular && status.size >= largeFrom ? Placement::mainFlow : Placement::worker;
}

/* The resources of each worker thread, made at the thread's first file. */
template <class Resources>
class ThreadResources {
 public:
  explicit ThreadResources(unsigned threads) : slots_(threads) {}

  /* Thread `thread`'s resources; null after a fatal error, whose status is in *status. */
  Resources* get(unsigned thread, const IoPrefs* prefs, Exit* status) {
    std::unique_ptr<Resources>& resources = slots_[thread].resources;
    if (resources == nullptr) {
      resources = std::make_unique<Resources>();
      *status = resources->prepare(prefs);
      if (*status != Exit::success) {
        resources.reset();
        return nullptr;
      }
    }
    return resources.get();
  }

  /* After a fatal error: one worker ends the run there and never uses its resources again, so
   * nothing promises they are fit for another file (a decoder stopped in the middle of a frame).
   * The thread makes new ones for its next file, if it has one (a file named before the failed
   * one, taken later). */
  void drop(unsigned thread) { slots_[thread].resources.reset(); }

  /* On thread `thread` once it has no file left: its resources are released there, side by side
   * with the other threads', instead of one after the other on the main flow at the end (giving
   * back a decoder's buffers of the largest block size unmaps them: a few tenths of a millisecond
   * each, a part of a short run). What the release says and returns is kept for release(). */
  void releaseOnThread(unsigned thread) {
    Slot& slot = slots_[thread];
    if (slot.resources == nullptr) return;
    const report::Capture capture(&slot.said);
    slot.released = slot.resources->release();
    slot.resources.reset();
    slot.releasedEarly = true;
  }

  /* Releases them all, as the single loop releases its own at the end: the first failure, and
   * the messages of every release in the order of the threads. */
  Exit release() {
    Exit first = Exit::success;
    for (Slot& slot : slots_) {
      Exit released = Exit::success;
      if (slot.releasedEarly) {
        if (!slot.said.empty()) PLATFORM_printText(stderr, "%s", slot.said.c_str());
        released = slot.released;
      } else if (slot.resources != nullptr) {
        released = slot.resources->release();
        slot.resources.reset();
      } else {
        continue;
      }
      if (first == Exit::success) first = released;
    }
    return first;
  }

 private:
  struct Slot {
    std::unique_ptr<Resources> resources;
    bool releasedEarly = false;
    Exit released = Exit::success;
    std::string said;
  };
  std::vector<Slot> slots_;
};

/* The end of a frame operation, as the single loop ends: a fatal error's status, else the
 * failures of releasing what was held, else the count of failed files. */
template <class Resources>
int endOfRun(const BatchResult& result, ThreadResources<Resources>& threads, Resources& main) {
  if (result.fatal != Exit::success) return report::statusCode(result.fatal);
  const Exit workersReleased = threads.release();
  const Exit released = main.release();
  if (workersReleased != Exit::success) return report::statusCode(workersReleased);
  if (released != Exit::success) return report::statusCode(released);
  return result.failed;
}

/* A batch over `count` names, before its operation gives it its three parts. Files may be taken
 * in any order when no step of the run waits for its turn: no --rm and no output replaced (-f).
 * With -f alone, replacements wait only where the names cannot be exchanged. */
FileBatch batchOf(int count, const IoPrefs* prefs) {
  FileBatch batch;
  batch.count = count;
  batch.workers = prefs->workers;
  batch.interleave = !prefs->removeSource && !prefs->allowOverwrite;
  batch.seldomWaits = !prefs->removeSource && prefs->allowOverwrite && PLATFORM_exchangesNames();
  return batch;
}

/* The name of a compressed output: the source's name and the suffix. */
std::string withSuffix(const char* name, const char* suffix) { return std::string(name).append(suffix); }

/* Where a source of compression belongs, with the keys of it and its output. */
Placement placeCompression(const char* name, const char* suffix, std::uint64_t largeFrom,
                           FileKeys* keys) {
  FileStatus status;
  const bool exists = fileKeys(name, withSuffix(name, suffix).c_str(), keys, &status);
  return placeSource(name, exists, status, largeFrom);
}

/* A frame operation over the list: the main flow's resources with every worker, each worker
 * thread's own for one worker, and `handle` to run one file with either. */
template <class Resources, class Place, class Handle>
int runFrameBatch(int count, const IoPrefs* prefs, Place place, Handle handle) {
  Resources main;
  const Exit prepared = main.prepare(prefs);
  if (prepared != Exit::success) return report::statusCode(prepared);
  const IoPrefs single = oneWorker(prefs);
  FileBatch batch = batchOf(count, prefs);
  ThreadResources<Resources> threads(fileBatchThreads(batch));
  batch.place = place;
  batch.onWorker = [&](int index, unsigned thread) {
    Exit status = Exit::success;
    Resources* const resources = threads.get(thread, &single, &status);
    if (resources == nullptr) return status;
    status = handle(index, resources, &single);
    if (status != Exit::success && status != Exit::failure) threads.drop(thread);
    return status;
  };
  batch.onMainFlow = [&](int index) { return handle(index, &main, prefs); };
  batch.onThreadEnd = [&](unsigned thread) { threads.releaseOnThread(thread); };
  return endOfRun(runFileBatch(batch), threads, main);
}

}  // namespace

bool filesOnWorkers(int count, const char* suffix, const IoPrefs* prefs) {
  const bool dictionaryFromStdin = prefs->haveDictionary && prefs->dictionaryPath != nullptr &&
                                   named(prefs->dictionaryPath, kStdinName);
  return prefs->workers > 1 && count > 1 && !named(suffix, kStdoutName) && !dictionaryFromStdin;
}

int compressFilesOnWorkers(const char* const* names, int count, const char* suffix, int level,
                           const IoPrefs* prefs) {
  return runFrameBatch<EncodeResources>(
      count, prefs,
      [&](int index, FileKeys* keys) {
        return placeCompression(names[index], suffix, prefs->blockBytes, keys);
      },
      [&](int index, EncodeResources* resources, const IoPrefs* filePrefs) {
        return encodeToFrame(resources, names[index], withSuffix(names[index], suffix).c_str(), level, filePrefs);
      });
}

int decompressFilesOnWorkers(const char* const* names, int count, const char* suffix, const IoPrefs* prefs) {
  return runFrameBatch<DecodeResources>(
      count, prefs,
      [&](int index, FileKeys* keys) {
        std::string destination;
        bool named;
        {
          std::string ignored; /* the message about a wrong extension is the file's own, shown later */
          const report::Capture quiet(&ignored);
          named = destinationNameOf(names[index], suffix, prefs, &destination);
        }
        FileStatus status;
        const bool exists = fileKeys(names[index], named ? destination.c_str() : nullptr, keys, &status);
        return placeSource(names[index], exists, status, kMaxBlockBytes);
      },
      [&](int index, DecodeResources* resources, const IoPrefs* filePrefs) {
        std::string destination;
        if (!destinationNameOf(names[index], suffix, filePrefs, &destination)) return Exit::failure;
        return decodeToDestination(resources, names[index], destination.c_str(), filePrefs);
      });
}

int compressFilesLegacyOnWorkers(const char* const* names, int count, const char* suffix, int level,
                                 const IoPrefs* prefs) {
  const IoPrefs single = oneWorker(prefs);
  FileBatch batch = batchOf(count, prefs);
  batch.place = [&](int index, FileKeys* keys) {
    return placeCompression(names[index], suffix, static_cast<std::uint64_t>(kLegacyBlockBytes), keys);
  };
  const auto handle = [&](int index, const IoPrefs* filePrefs) {
    return static_cast<Exit>(
        compressFileLegacy(names[index], withSuffix(names[index], suffix).c_str(), level, filePrefs));
  };
  batch.onWorker = [&](int index, unsigned) { return handle(index, &single); };
  batch.onMainFlow = [&](int index) { return handle(index, prefs); };
  /* Every failure of the legacy writer is fatal: the run stops at the first one. */
  return report::statusCode(runFileBatch(batch).fatal);
}

}  // namespace kwo::io
