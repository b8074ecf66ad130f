/*
 * platform_posix.cc - the platform layer on POSIX systems (Linux first).
 *
 * Mostly thin wrappers over the system calls, with three choices worth stating:
 *   - The console test is isatty() alone. Other systems need a second query to tell the console
 *     from the null device; here /dev/null is not a terminal, so the terminal test is enough.
 *   - The directory walk classifies entries with lstat, so a symbolic link to a directory is
 *     never reported as a directory: following such links would let a link to a parent make a
 *     walk loop or list the same files twice. A link to a regular file is reported as a regular
 *     file, because that is what a user who names it expects to be compressed.
 *   - Raising the priority tries the lowest nice value first and walks up to the current one,
 *     taking the first the system accepts; an ordinary user usually gets none, which is fine.
 */
#include "platform/platform.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/output_registry.h"

long PLATFORM_posixVersion(void) {
#ifdef _POSIX_VERSION
  return static_cast<long>(_POSIX_VERSION);
#else
  return -1;
#endif
}

long PLATFORM_fileOffsetBits(void) { return static_cast<long>(sizeof(off_t) * 8); }

void PLATFORM_systemArguments(int*, char***) {}

/* The shell has expanded every pattern already. */
std::vector<const char*> PLATFORM_fileArgumentNames(int, const char* argument) { return {argument}; }

/* A terminal takes the UTF-8 bytes as they are. */
int PLATFORM_vprintText(std::FILE* stream, const char* format, std::va_list args) {
  return std::vfprintf(stream, format, args);
}

int PLATFORM_printText(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = std::vfprintf(stream, format, args);
  va_end(args);
  return result;
}

/* SIGPIPE has ended the process already, unless the process was started with it ignored. */
void PLATFORM_endIfReaderGone(std::FILE*) {}

bool PLATFORM_isConsole(std::FILE* stream) {
  if (stream == nullptr) return false;
  int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

void PLATFORM_setBinaryMode(std::FILE*) {}

void PLATFORM_markSparse(std::FILE*) {}

const char* PLATFORM_systemName(const char* name) {
  if (name != nullptr && std::strcmp(name, PLATFORM_DISCARD_NAME) == 0) return "/dev/null";
  return name;
}

std::FILE* PLATFORM_open(const char* name, const char* mode) {
  return std::fopen(PLATFORM_systemName(name), mode);
}

std::FILE* PLATFORM_openFile(const char* name, const char* mode) { return std::fopen(name, mode); }

namespace {

std::FILE* streamOf(int fd) {
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

// Ends an open that failed after the descriptor was had: the reason stays in errno.
std::FILE* failOpen(int fd, int error) {
  close(fd);
  errno = error;
  return nullptr;
}

}  // namespace

std::FILE* PLATFORM_openOutput(const char* name, bool mustBeNew) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (mustBeNew ? O_EXCL : 0);
  const int fd = open(PLATFORM_systemName(name), flags, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (!mustBeNew && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // An existing file written in place is taken for this run before a byte of it changes: if
    // another run holds it, it is left exactly as it is.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return failOpen(fd, EBUSY);
    if (st.st_size != 0 && ftruncate(fd, 0) != 0) return failOpen(fd, errno);
  }
  return streamOf(fd);
}

namespace {

#if defined(__linux__) && defined(SYS_renameat2)
constexpr unsigned kNoReplace = 1; /* RENAME_NOREPLACE */
constexpr unsigned kExchange = 2;  /* RENAME_EXCHANGE */

int renameWith(const char* from, const char* to, unsigned flags) {
  return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, flags));
}

bool isPlainFile(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISREG(st.st_mode);
}

// Exchanges the names of `from` and the regular file `to`; the status of what `from` names then
// goes to `displaced`. False when the exchange was not made (nothing changed).
bool exchangeNames(const char* from, const char* to, struct stat* displaced) {
  if (!isPlainFile(to) || renameWith(from, to, kExchange) != 0) return false;
  if (lstat(from, displaced) == 0 && S_ISREG(displaced->st_mode)) return true;
  // Something else took the name meanwhile: put it back, and let a plain rename decide.
  (void)renameWith(from, to, kExchange);
  errno = EEXIST;
  return false;
}

// Replaces the regular file `to` by exchanging the two names in one step, then removes the old
// file under the name the new one had. ext4 (among others) starts writing a file's data back when
// it is renamed over another file, which made replacing a 100 MB output 40% slower here; an
// exchange does not. False when the exchange was not made (nothing changed).
bool replaceByExchange(const char* from, const char* to) {
  struct stat displaced;
  if (!exchangeNames(from, to, &displaced)) return false;
  (void)unlink(from);
  return true;
}
#endif

bool namesFile(const char* name, std::uint64_t device, std::uint64_t inode) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

// Only async-signal-safe calls: lstat, the exchange, unlink.
bool undoExchangeOf(const char* name, std::uint64_t device, std::uint64_t inode, const char* displacedName,
                    std::uint64_t displacedDevice, std::uint64_t displacedInode) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (!namesFile(name, device, inode) || !namesFile(displacedName, displacedDevice, displacedInode)) return false;
  if (renameWith(displacedName, name, kExchange) != 0) return false;
  if (namesFile(displacedName, device, inode)) (void)unlink(displacedName);
  return true;
#else
  (void)name, (void)device, (void)inode, (void)displacedName, (void)displacedDevice, (void)displacedInode;
  return false;
#endif
}

}  // namespace

int PLATFORM_renameOutput(const char* from, const char* to, bool replace) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (replace) return replaceByExchange(from, to) ? 0 : rename(from, to);
  // One step where the file system offers it.
  if (renameWith(from, to, kNoReplace) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#else
  if (replace) return rename(from, to);
#endif
  // A second name made only if the name is free, then the first one dropped.
  if (link(from, to) == 0) {
    (void)unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return -1;
  // A file system with neither: the name is tested just before the rename.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

namespace {

#if defined(__GLIBC__)
// The discard stream of glibc: a stream of its own whose writes only count, so a test run makes
// no system call for what it throws away.
struct DiscardCookie {
  off64_t position = 0;
};

ssize_t discardWrite(void* cookie, const char*, size_t size) {
  static_cast<DiscardCookie*>(cookie)->position += static_cast<off64_t>(size);
  return static_cast<ssize_t>(size);
}

int discardSeek(void* cookie, off64_t* offset, int origin) {
  auto* discard = static_cast<DiscardCookie*>(cookie);
  const off64_t from = origin == SEEK_SET ? 0 : discard->position;
  if (*offset < 0 && -*offset > from) {
    errno = EINVAL;
    return -1;
  }
  discard->position = from + *offset;
  *offset = discard->position;
  return 0;
}

std::FILE* openDiscardStream(DiscardCookie* cookie) {
  cookie_io_functions_t functions{};
  functions.write = discardWrite;
  functions.seek = discardSeek;
  return fopencookie(cookie, "wb", functions);
}
#endif

// One discard stream per thread, closed when the thread ends.
struct DiscardHolder {
#if defined(__GLIBC__)
  DiscardCookie cookie;
#endif
  std::FILE* stream = nullptr;
  ~DiscardHolder() {
    if (stream != nullptr) std::fclose(stream);
  }
};

thread_local DiscardHolder tDiscard;

// Whether a file without a name can be given one by its descriptor: through /proc, which lets
// an ordinary user do it (the direct way needs a privilege). Asked once per process.
bool unnamedFilesNameable() {
  static const bool nameable = access("/proc/thread-self/fd", X_OK) == 0;
  return nameable;
}

}  // namespace

std::FILE* PLATFORM_discardStream(void) {
  if (tDiscard.stream == nullptr) {
#if defined(__GLIBC__)
    tDiscard.stream = openDiscardStream(&tDiscard.cookie);
#else
    tDiscard.stream = std::fopen("/dev/null", "wb");
#endif
    if (tDiscard.stream != nullptr) (void)std::setvbuf(tDiscard.stream, nullptr, _IONBF, 0);
  }
  return tDiscard.stream;
}

std::FILE* PLATFORM_openUnnamedOutput(const char* name) {
#if defined(__linux__) && defined(O_TMPFILE)
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  if (*base == '\0' || !unnamedFilesNameable()) {
    errno = ENOSYS;
    return nullptr;
  }
  const std::string folder = base == name ? std::string(".") : std::string(name, static_cast<std::size_t>(base - name));
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return nullptr;
  return streamOf(fd);
#else
  (void)name;
  errno = ENOSYS;
  return nullptr;
#endif
}

int PLATFORM_holdOutput(std::FILE* stream) {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

int PLATFORM_setHeldTimes(int held, std::int64_t seconds, std::int64_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  return futimens(held, times);
}

int PLATFORM_setHeldPermissions(int held, unsigned mode) { return fchmod(held, static_cast<mode_t>(mode & 07777)); }

int PLATFORM_nameHeldOutput(int held, const char* name) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/thread-self/fd/%d", held);
  return linkat(AT_FDCWD, path, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

void PLATFORM_releaseOutput(int held) {
  if (held >= 0) (void)close(held);
}

void PLATFORM_guardStandardDescriptors(void) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened the wrong way round, so that any use of it fails as a closed descriptor would.
    const int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      (void)dup2(opened, fd);
      close(opened);
    }
  }
}

bool PLATFORM_isAppending(std::FILE* stream) {
  const int fd = stream != nullptr ? fileno(stream) : -1;
  if (fd < 0) return false;
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND) != 0;
}

void PLATFORM_widenPipe(std::FILE* stream) {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  const int fd = stream != nullptr ? fileno(stream) : -1;
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  constexpr int kWidePipeBytes = 1 << 20;
  /* An unprivileged process may not go beyond the system's limit (usually 1 MB) nor its share of
   * pipe memory: then a smaller size is tried, and a refusal leaves the pipe as it was. */
  const int current = fcntl(fd, F_GETPIPE_SZ);
  if (current < 0) return;
  for (int size = kWidePipeBytes; size > current; size /= 2) {
    if (fcntl(fd, F_SETPIPE_SZ, size) != -1) return;
  }
#else
  (void)stream;
#endif
}

namespace {

void fillStatus(const struct stat& st, PLATFORM_FileStatus* status) {
  status->size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  status->modifiedSeconds = st.st_mtim.tv_sec;
  status->modifiedNanoseconds = st.st_mtim.tv_nsec;
  status->accessedSeconds = st.st_atim.tv_sec;
  status->accessedNanoseconds = st.st_atim.tv_nsec;
  status->mode = static_cast<unsigned>(st.st_mode);
  status->isRegular = S_ISREG(st.st_mode);
  status->isDirectory = S_ISDIR(st.st_mode);
  status->isSymbolicLink = S_ISLNK(st.st_mode);
  status->device = static_cast<std::uint64_t>(st.st_dev);
  status->inode = static_cast<std::uint64_t>(st.st_ino);
  status->linkCount = static_cast<std::uint64_t>(st.st_nlink);
}

}  // namespace

bool PLATFORM_statName(const char* name, PLATFORM_FileStatus* status) {
  struct stat st;
  if (name == nullptr || stat(name, &st) != 0) return false;
  if (status != nullptr) fillStatus(st, status);
  return true;
}

bool PLATFORM_statLink(const char* name, PLATFORM_FileStatus* status) {
  struct stat st;
  if (name == nullptr || lstat(name, &st) != 0) return false;
  if (status != nullptr) fillStatus(st, status);
  return true;
}

bool PLATFORM_statStream(std::FILE* stream, PLATFORM_FileStatus* status) {
  if (stream == nullptr) return false;
  int fd = fileno(stream);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (status != nullptr) fillStatus(st, status);
  return true;
}

int PLATFORM_exchangeOutput(const char* from, const char* to, PLATFORM_FileStatus* displaced) {
#if defined(__linux__) && defined(SYS_renameat2)
  struct stat st;
  if (!exchangeNames(from, to, &st)) return -1;
  fillStatus(st, displaced);
  return 0;
#else
  (void)from, (void)to, (void)displaced;
  errno = ENOSYS;
  return -1;
#endif
}

bool PLATFORM_exchangesNames(void) {
#if defined(__linux__) && defined(SYS_renameat2)
  return true;
#else
  return false;
#endif
}

bool PLATFORM_undoExchange(const char* name, const PLATFORM_FileStatus& output, const char* displacedName,
                           const PLATFORM_FileStatus& displaced) {
  return undoExchangeOf(name, output.device, output.inode, displacedName, displaced.device, displaced.inode);
}

bool PLATFORM_sameFile(const PLATFORM_FileStatus& a, const PLATFORM_FileStatus& b) {
  return a.device == b.device && a.inode == b.inode;
}

int PLATFORM_setModificationTime(const char* name, std::int64_t seconds, std::int64_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = static_cast<long>(nanoseconds);
  return utimensat(AT_FDCWD, name, times, 0);
}

int PLATFORM_setPermissions(const char* name, unsigned mode) {
  return chmod(name, static_cast<mode_t>(mode & 07777));
}

int PLATFORM_removeFile(const char* name) { return unlink(name); }

int PLATFORM_seek(std::FILE* stream, std::int64_t offset, int origin) {
  return fseeko(stream, static_cast<off_t>(offset), origin);
}

std::int64_t PLATFORM_tell(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

struct PLATFORM_Directory {
  DIR* handle = nullptr;
  bool searchable = false;  // an entry's status was read: the kinds the listing gives are good
};

PLATFORM_Directory* PLATFORM_openDirectory(const char* name) {
  DIR* handle = opendir(name);
  if (handle == nullptr) return nullptr;
  auto* directory = new (std::nothrow) PLATFORM_Directory;
  if (directory == nullptr) {
    closedir(handle);
    errno = ENOMEM;
    return nullptr;
  }
  directory->handle = handle;
  return directory;
}

// Most file systems say in the listing itself what kind each entry is, which spares a status
// query per file (on a tree of thousands of small files, a large part of the walk, made before
// any file is handled). The listing is trusted once one status query in this directory has
// succeeded: a directory that may be read but not searched lists its names, kinds included,
// and refuses their status, and such entries must stay "unknown". Symbolic links, and entries
// the listing does not classify, are still queried.
const char* PLATFORM_nextEntry(PLATFORM_Directory* directory, PLATFORM_EntryKind* kind) {
  if (directory == nullptr) return nullptr;
  struct dirent* entry = readdir(directory->handle);
  if (entry == nullptr) return nullptr;
  PLATFORM_EntryKind found = entry_other;
#ifdef _DIRENT_HAVE_D_TYPE
  if (directory->searchable && entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) {
    found = entry->d_type == DT_DIR ? entry_directory : entry->d_type == DT_REG ? entry_regular : entry_other;
    if (kind != nullptr) *kind = found;
    return entry->d_name;
  }
#endif
  // Asked relative to the open directory: no walk of the whole path again for each entry.
  const int folder = dirfd(directory->handle);
  struct stat st;
  if (fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A directory that may be read but not searched (no execute permission) lists its names
    // and refuses their status.
    found = entry_unknown;
  } else {
    directory->searchable = true;
    if (S_ISDIR(st.st_mode)) {
      found = entry_directory;
    } else if (S_ISREG(st.st_mode)) {
      found = entry_regular;
    } else if (S_ISLNK(st.st_mode) && fstatat(folder, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
      found = entry_regular;
    }
  }
  if (kind != nullptr) *kind = found;
  return entry->d_name;
}

void PLATFORM_closeDirectory(PLATFORM_Directory* directory) {
  if (directory == nullptr) return;
  closedir(directory->handle);
  delete directory;
}

std::uint64_t PLATFORM_cpuTimeMs(void) {
  struct timespec now;
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint64_t PLATFORM_counter(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t PLATFORM_counterFrequency(void) {
  struct timespec resolution;
  return clock_getres(CLOCK_MONOTONIC, &resolution) == 0 ? 1000000000u : 0u;
}

std::uint64_t PLATFORM_counterElapsedNs(std::uint64_t start, std::uint64_t end) {
  return end >= start ? end - start : 0;
}

void PLATFORM_sleepMs(unsigned milliseconds) {
  struct timespec wait;
  wait.tv_sec = milliseconds / 1000;
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

void PLATFORM_raisePriority(void) {
  errno = 0;
  int current = getpriority(PRIO_PROCESS, 0);
  if (current == -1 && errno != 0) return;
  for (int nice = -20; nice < current; ++nice) {
    if (setpriority(PRIO_PROCESS, 0, nice) == 0) return;
  }
}

unsigned PLATFORM_newFilePermissions(void) {
  // The mask can only be read by setting it; it is put back at once (the program has no threads).
  const mode_t mask = umask(0);
  umask(mask);
  return 0666U & ~static_cast<unsigned>(mask);
}

// The mark is the advisory lock an output written in place takes (PLATFORM_openOutput): it goes
// with the descriptor, so it ends when the output is closed or the process ends in any way.
bool PLATFORM_outputInUse(const char* name) {
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool inUse = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
      (void)flock(fd, LOCK_UN);
    } else {
      inUse = errno == EWOULDBLOCK;
    }
  }
  close(fd);
  return inUse;
}

namespace {

// The outputs being written, each with the identity of its file (output_registry.h).
kwo::platform::OutputRegistry gOutputs;
std::atomic<bool> gEnding{false};

// Every signal whose default action ends the process and that a process may catch: the
// requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT), a closed pipe, the timers and user
// signals, and the faults. A fault still ends the process as it would have (with a core where
// the system makes one), only without a partial output left.
constexpr int kEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
                                  SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGSEGV, SIGBUS,
                                  SIGFPE,  SIGILL,    SIGSYS,  SIGTRAP};

void removeIfStillNamed(const char* name, std::uint64_t device, std::uint64_t inode) {
  // Only async-signal-safe calls here: stat, unlink.
  struct stat named;
  if (name != nullptr && stat(name, &named) == 0 && static_cast<std::uint64_t>(named.st_dev) == device &&
      static_cast<std::uint64_t>(named.st_ino) == inode && S_ISREG(named.st_mode))
    (void)unlink(name);
}

void onEndingSignal(int signalNumber) {
  // One handler does the removals and ends the process; a signal taken meanwhile on another
  // thread waits here for that end.
  if (gEnding.exchange(true)) {
    for (;;) pause();
  }
  gOutputs.claimAll(removeIfStillNamed, undoExchangeOf);
  // End by the signal itself, as the process would have without this handler: it is blocked
  // while the handler runs, so it arrives, now with its default action, as the handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

void PLATFORM_installInterruptHandlers(void) {
  // A file grown past the size limit fails its write (EFBIG), which the program reports and
  // cleans up after like any failed write, instead of being killed with its output half done.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onEndingSignal;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kEndingSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int signalNumber : kEndingSignals) {
    struct sigaction previous;
    // Only a signal at its default action is taken over: one the process was started ignoring
    // (nohup, a background job) stays ignored, and another handler (a sanitizer's) stays.
    if (sigaction(signalNumber, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
        previous.sa_handler != SIG_DFL)
      continue;
    sigaction(signalNumber, &action, nullptr);
  }
}

int PLATFORM_registerOutput(const char* name, std::FILE* stream) {
  PLATFORM_FileStatus open;
  if (name == nullptr || !PLATFORM_statStream(stream, &open)) return -1;
  return gOutputs.add(name, open.device, open.inode);
}

int PLATFORM_registerExchange(const char* name, const PLATFORM_FileStatus& output, const char* displacedName,
                              const PLATFORM_FileStatus& displaced) {
  return gOutputs.addExchange(name, output.device, output.inode, displacedName, displaced.device, displaced.inode);
}

void PLATFORM_forgetOutput(int registration) {
  gOutputs.remove(registration, [] { PLATFORM_sleepMs(1); });
}

long long PLATFORM_readAt(std::FILE* stream, void* buffer, std::size_t size, std::uint64_t offset) {
  return PLATFORM_readDescriptorAt(fileno(stream), buffer, size, offset);
}

long long PLATFORM_readDescriptorAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(done);
}

bool PLATFORM_readsDescriptors(void) { return true; }

int PLATFORM_openDescriptor(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

long long PLATFORM_readDescriptor(int descriptor, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, size);
    if (got >= 0 || errno != EINTR) return static_cast<long long>(got);
  }
}

std::int64_t PLATFORM_seekDescriptor(int descriptor, std::int64_t offset, int origin) {
  return static_cast<std::int64_t>(lseek(descriptor, static_cast<off_t>(offset), origin));
}

bool PLATFORM_statDescriptor(int descriptor, PLATFORM_FileStatus* status) {
  struct stat st;
  if (fstat(descriptor, &st) != 0) return false;
  if (status != nullptr) fillStatus(st, status);
  return true;
}

void PLATFORM_closeDescriptor(int descriptor) { (void)close(descriptor); }

std::FILE* PLATFORM_streamOnDescriptor(int descriptor, bool duplicate) {
  const int over = duplicate ? fcntl(descriptor, F_DUPFD_CLOEXEC, 0) : descriptor;
  if (over < 0) return nullptr;
  std::FILE* const stream = fdopen(over, "rb");
  if (stream == nullptr && duplicate) {
    const int error = errno;
    (void)close(over);
    errno = error;
  }
  return stream;
}

int PLATFORM_openFolder(const char* name) {
#ifdef O_PATH
  return open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}

bool PLATFORM_statIn(int folder, const char* name, PLATFORM_FileStatus* status) {
  struct stat st;
  if (fstatat(folder, name, &st, 0) != 0) return false;
  if (status != nullptr) fillStatus(st, status);
  return true;
}

int PLATFORM_openDescriptorIn(int folder, const char* name) { return openat(folder, name, O_RDONLY | O_CLOEXEC); }

/* ThreadSanitizer keeps one record per descriptor number for the whole process: the same
 * number open in two tables looks to it like one descriptor raced over. Its builds share the
 * table. */
#if defined(__SANITIZE_THREAD__)
#define KWO_SHARED_DESCRIPTOR_TABLE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KWO_SHARED_DESCRIPTOR_TABLE 1
#endif
#endif

bool PLATFORM_ownDescriptorTable(void) {
#if defined(__linux__) && !defined(KWO_SHARED_DESCRIPTOR_TABLE)
  return unshare(CLONE_FILES) == 0;
#else
  return false;
#endif
}
