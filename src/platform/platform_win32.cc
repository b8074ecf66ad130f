/*
 * platform_win32.cc - the platform layer on 64-bit Windows.
 *
 * Names are UTF-8 everywhere above this layer. The program's arguments are taken from the
 * system as UTF-16 and converted once (PLATFORM_systemArguments); every name handed to the
 * system is converted back here and goes through the wide-character calls, so any name the file
 * system can hold can be compressed, listed and walked; a name whose full path reaches the
 * legacy limit of 260 characters goes in the extended-length form (win32_names.h). The
 * arguments and their wildcards are in win32_args.cc, console text and the end of a run whose
 * pipe reader has gone in win32_console.cc.
 *
 * Choices worth stating:
 *   - The console test is the terminal test of the descriptor and, because the null device also
 *     passes that test, the console-mode query of the descriptor's handle.
 *   - File status comes from an open handle (opened for no access at all, which no other opener
 *     can refuse), so a name gives the same identity as an open stream: the volume serial number
 *     and the file index stand for the device and inode of other systems.
 *   - A destination is opened with a sharing mode that lets nobody else read or write it while it
 *     is written (deletion stays allowed, so the partial output can still be removed): what is
 *     being written is never readable by others before it is complete. The file's access control
 *     list is left as the directory gives it.
 *   - Permission bits map to the read-only attribute (owner write bit clear = read-only), as the
 *     system's own C library does.
 *   - The directory walk does not enter reparse points (symbolic links, junctions), as a POSIX
 *     walk does not follow symbolic links into directories; a reparse point that resolves to a
 *     regular file is a regular file. Every other entry that is neither a directory nor a device
 *     counts as a regular file, whatever its attribute bits.
 *   - Seeking a pipe fails (ESPIPE) instead of reaching the C library, whose seek on a pipe
 *     handle is not dependable.
 */
#include <windows.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/output_registry.h"
#include "platform/win32_names.h"

namespace {

/* ---- Names ------------------------------------------------------------------------------- */

/* Every name goes to the system through systemPath (the extended-length form when it is long). */
std::wstring widen(const char* name) { return kwo::win32::systemPath(name); }

std::string narrow(const wchar_t* wide) { return kwo::win32::narrowText(wide); }

/* The C library's errno for the system's last error, for callers that report strerror(errno). */
int errnoFrom(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EINVAL;
  }
}

void setErrnoFromLastError() { errno = errnoFrom(GetLastError()); }

HANDLE handleOf(std::FILE* stream) {
  if (stream == nullptr) return INVALID_HANDLE_VALUE;
  const int fd = _fileno(stream);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

/* A handle for querying or changing a file's metadata only. Directories need the backup
 * semantics flag to be opened at all. */
HANDLE openForMetadata(const char* name, DWORD access, bool followLinks) {
  const std::wstring wide = widen(name);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

/* ---- Times ------------------------------------------------------------------------------- */

/* File times count 100-nanosecond intervals since 1601-01-01; this is 1970-01-01 in them. */
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::int64_t ticksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

void splitTime(const FILETIME& time, std::int64_t* seconds, std::int64_t* nanoseconds) {
  const std::int64_t sinceEpoch = ticksOf(time) - kUnixEpochTicks;
  std::int64_t whole = sinceEpoch / kTicksPerSecond;
  std::int64_t rest = sinceEpoch % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --whole;
  }
  *seconds = whole;
  *nanoseconds = rest * 100;
}

FILETIME fileTimeOf(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t ticks = seconds * kTicksPerSecond + nanoseconds / 100 + kUnixEpochTicks;
  if (ticks < 0) ticks = 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return time;
}

/* ---- Status ------------------------------------------------------------------------------ */

constexpr unsigned kTypeRegular = 0100000;
constexpr unsigned kTypeDirectory = 0040000;
constexpr unsigned kTypeCharacter = 0020000;
constexpr unsigned kTypePipe = 0010000;
constexpr unsigned kOwnerWrite = 0200;

bool statHandle(HANDLE handle, bool lookedAtLink, PLATFORM_FileStatus* status) {
  PLATFORM_FileStatus found;
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
    /* A device (the console, "nul") or a pipe: no size, times or identity. */
    found.mode = type == FILE_TYPE_CHAR ? kTypeCharacter | 0666u : type == FILE_TYPE_PIPE ? kTypePipe | 0600u : 0u;
    if (status != nullptr) *status = found;
    return true;
  }
  DWORD attributes = 0;
  std::uint64_t size = 0;
  FILETIME modified, accessed;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    attributes = info.dwFileAttributes;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    modified = info.ftLastWriteTime;
    accessed = info.ftLastAccessTime;
    found.device = info.dwVolumeSerialNumber;
    found.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    found.linkCount = info.nNumberOfLinks;
  } else {
    /* Some handles answer only the per-class queries (wine's standard handles that were files
     * of the host system, for one). Their identity is then unknown: never the same file. */
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
      setErrnoFromLastError();
      return false;
    }
    attributes = basic.FileAttributes;
    size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    modified.dwLowDateTime = basic.LastWriteTime.LowPart;
    modified.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    accessed.dwLowDateTime = basic.LastAccessTime.LowPart;
    accessed.dwHighDateTime = static_cast<DWORD>(basic.LastAccessTime.HighPart);
    found.linkCount = standard.NumberOfLinks;
  }
  found.isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  found.isSymbolicLink = lookedAtLink && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  found.isRegular = !found.isDirectory && !found.isSymbolicLink && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  if (found.isRegular) found.size = size;
  splitTime(modified, &found.modifiedSeconds, &found.modifiedNanoseconds);
  splitTime(accessed, &found.accessedSeconds, &found.accessedNanoseconds);
  const unsigned permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444u : 0666u;
  found.mode = permissions | (found.isDirectory ? kTypeDirectory | 0111u : found.isRegular ? kTypeRegular : 0u);
  if (status != nullptr) *status = found;
  return true;
}

bool statNamed(const char* name, bool followLinks, PLATFORM_FileStatus* status) {
  if (name == nullptr) return false;
  HANDLE handle = openForMetadata(name, 0, followLinks);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return false;
  }
  const bool ok = statHandle(handle, !followLinks, status);
  CloseHandle(handle);
  return ok;
}

std::FILE* streamOfHandle(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    const int saved = errno;
    _close(fd);
    errno = saved;
  }
  return stream;
}

bool isPipe(std::FILE* stream) {
  const HANDLE handle = handleOf(stream);
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

}  // namespace

/* ---- Build description ------------------------------------------------------------------- */

long PLATFORM_posixVersion(void) { return -1; }

long PLATFORM_fileOffsetBits(void) { return 64; }

/* ---- Program arguments ------------------------------------------------------------------- */

/* PLATFORM_systemArguments and PLATFORM_fileArgumentNames: win32_args.cc. */

/* ---- Standard streams -------------------------------------------------------------------- */

bool PLATFORM_isConsole(std::FILE* stream) {
  if (stream == nullptr) return false;
  const int fd = _fileno(stream);
  if (fd < 0 || _isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

void PLATFORM_setBinaryMode(std::FILE* stream) {
  if (stream == nullptr) return;
  const int fd = _fileno(stream);
  if (fd >= 0) (void)_setmode(fd, _O_BINARY);
}

void PLATFORM_markSparse(std::FILE* stream) {
  const HANDLE handle = handleOf(stream);
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) return;
  DWORD returned = 0;
  (void)DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
}

/* ---- Opening files ----------------------------------------------------------------------- */

const char* PLATFORM_systemName(const char* name) { return name; }

std::FILE* PLATFORM_openFile(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  const std::wstring wideName = widen(name);
  const std::wstring wideMode = kwo::win32::widenText(mode);
  std::FILE* stream = _wfopen(wideName.c_str(), wideMode.c_str());
  /* A name no file can have (a wildcard pattern that matched nothing, say) names no file: the
   * C library calls that an invalid argument. */
  if (stream == nullptr && _doserrno == ERROR_INVALID_NAME) errno = ENOENT;
  /* A folder cannot be opened as a file: say so, rather than that access was denied. */
  if (stream == nullptr && errno == EACCES) {
    const DWORD attributes = GetFileAttributesW(wideName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) errno = EISDIR;
  }
  return stream;
}

/* "nul" is the null device's own name here: nothing to map. */
std::FILE* PLATFORM_open(const char* name, const char* mode) { return PLATFORM_openFile(name, mode); }

std::FILE* PLATFORM_openOutput(const char* name, bool mustBeNew) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  if (std::strcmp(name, PLATFORM_DISCARD_NAME) == 0) return PLATFORM_open(name, "wb");
  const std::wstring wide = widen(name);
  /* Opened sharing nothing but deletion, which is the mark of an output being written: another
   * run's open of it fails with a sharing violation (and truncates nothing). */
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              mustBeNew ? CREATE_NEW : CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_SHARING_VIOLATION && !mustBeNew ? EBUSY : errnoFrom(error);
    return nullptr;
  }
  return streamOfHandle(handle, _O_WRONLY | _O_BINARY, "wb");
}

int PLATFORM_renameOutput(const char* from, const char* to, bool replace) {
  const std::wstring wideFrom = widen(from);
  const std::wstring wideTo = widen(to);
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
    setErrnoFromLastError();
    return -1;
  }
  return 0;
}

int PLATFORM_exchangeOutput(const char*, const char*, PLATFORM_FileStatus*) {
  errno = ENOSYS; /* no exchange of two names in one step here: replacing stays final */
  return -1;
}

bool PLATFORM_exchangesNames(void) { return false; }

bool PLATFORM_undoExchange(const char*, const PLATFORM_FileStatus&, const char*, const PLATFORM_FileStatus&) {
  return false;
}

namespace {

// One discard stream per thread, on the null device, left open when the thread ends: the
// runtime closes every stream when the process ends, and a worker that ends after that (one
// joined while the process exits) would close a stream that is gone and wait forever on its
// lock. A run has a bounded number of threads, so at most that many handles stay open.
struct DiscardHolder {
  std::FILE* stream = nullptr;
};

thread_local DiscardHolder tDiscard;

}  // namespace

std::FILE* PLATFORM_discardStream(void) {
  if (tDiscard.stream == nullptr) {
    tDiscard.stream = _wfopen(L"NUL", L"wb");
    if (tDiscard.stream != nullptr) (void)std::setvbuf(tDiscard.stream, nullptr, _IONBF, 0);
  }
  return tDiscard.stream;
}

/* Windows has no file without a name: every output is written under a private name. */
std::FILE* PLATFORM_openUnnamedOutput(const char*) {
  errno = ENOSYS;
  return nullptr;
}

int PLATFORM_holdOutput(std::FILE*) {
  errno = ENOSYS;
  return -1;
}

int PLATFORM_setHeldTimes(int, std::int64_t, std::int64_t) {
  errno = ENOSYS;
  return -1;
}

int PLATFORM_setHeldPermissions(int, unsigned) {
  errno = ENOSYS;
  return -1;
}

int PLATFORM_nameHeldOutput(int, const char*) {
  errno = ENOSYS;
  return -1;
}

void PLATFORM_releaseOutput(int) {}

void PLATFORM_guardStandardDescriptors(void) {}

bool PLATFORM_isAppending(std::FILE*) { return false; }

void PLATFORM_widenPipe(std::FILE*) {}

/* ---- File status ------------------------------------------------------------------------- */

bool PLATFORM_statName(const char* name, PLATFORM_FileStatus* status) { return statNamed(name, true, status); }

bool PLATFORM_statLink(const char* name, PLATFORM_FileStatus* status) { return statNamed(name, false, status); }

bool PLATFORM_statStream(std::FILE* stream, PLATFORM_FileStatus* status) {
  const HANDLE handle = handleOf(stream);
  if (handle == INVALID_HANDLE_VALUE) return false;
  return statHandle(handle, false, status);
}

bool PLATFORM_sameFile(const PLATFORM_FileStatus& a, const PLATFORM_FileStatus& b) {
  /* Devices and pipes have no identity: they are never "the same file". */
  if (a.device == 0 && a.inode == 0) return false;
  return a.device == b.device && a.inode == b.inode;
}

int PLATFORM_setModificationTime(const char* name, std::int64_t seconds, std::int64_t nanoseconds) {
  HANDLE handle = openForMetadata(name, FILE_WRITE_ATTRIBUTES, true);
  if (handle == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return -1;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const FILETIME modified = fileTimeOf(seconds, nanoseconds);
  const BOOL ok = SetFileTime(handle, nullptr, &now, &modified);
  if (!ok) setErrnoFromLastError();
  CloseHandle(handle);
  return ok ? 0 : -1;
}

int PLATFORM_setPermissions(const char* name, unsigned mode) {
  const std::wstring wide = widen(name);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    setErrnoFromLastError();
    return -1;
  }
  DWORD wanted = (mode & kOwnerWrite) != 0 ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                                           : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == attributes) return 0;
  wanted &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(wide.c_str(), wanted)) {
    setErrnoFromLastError();
    return -1;
  }
  return 0;
}

int PLATFORM_removeFile(const char* name) {
  const std::wstring wide = widen(name);
  if (!DeleteFileW(wide.c_str())) {
    setErrnoFromLastError();
    return -1;
  }
  return 0;
}

unsigned PLATFORM_newFilePermissions(void) { return 0666u; }

/* ---- Seeking ----------------------------------------------------------------------------- */

int PLATFORM_seek(std::FILE* stream, std::int64_t offset, int origin) {
  if (isPipe(stream)) {
    errno = ESPIPE;
    return -1;
  }
  return _fseeki64(stream, offset, origin);
}

std::int64_t PLATFORM_tell(std::FILE* stream) {
  if (isPipe(stream)) {
    errno = ESPIPE;
    return -1;
  }
  return _ftelli64(stream);
}

/* ---- Directory enumeration --------------------------------------------------------------- */

struct PLATFORM_Directory {
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool havePending = false;  // `data` holds an entry not yet returned (the first one)
  std::string path;          // the directory name followed by a separator, to classify entries
  std::string name;          // the entry last returned, in UTF-8
};

PLATFORM_Directory* PLATFORM_openDirectory(const char* name) {
  if (name == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  auto* directory = new (std::nothrow) PLATFORM_Directory;
  if (directory == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::wstring pattern = widen(name);
  if (pattern.empty() || (pattern.back() != L'\\' && pattern.back() != L'/')) pattern += L'\\';
  pattern += L'*';
  directory->find = FindFirstFileW(pattern.c_str(), &directory->data);
  if (directory->find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    /* A directory with no entry at all (a drive's empty root) is empty, not unreadable. */
    if (error != ERROR_FILE_NOT_FOUND || !PLATFORM_statName(name, nullptr)) {
      delete directory;
      errno = errnoFrom(error);
      return nullptr;
    }
  } else {
    directory->havePending = true;
  }
  directory->path = name;
  directory->path.push_back(PLATFORM_PATH_SEPARATOR);
  return directory;
}

const char* PLATFORM_nextEntry(PLATFORM_Directory* directory, PLATFORM_EntryKind* kind) {
  if (directory == nullptr || directory->find == INVALID_HANDLE_VALUE) return nullptr;
  if (!directory->havePending && !FindNextFileW(directory->find, &directory->data)) return nullptr;
  directory->havePending = false;
  directory->name = narrow(directory->data.cFileName);
  const DWORD attributes = directory->data.dwFileAttributes;
  PLATFORM_EntryKind found = entry_regular;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    found = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry_other : entry_directory;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    found = entry_other;
  } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    PLATFORM_FileStatus target;
    const std::string path = directory->path + directory->name;
    found = PLATFORM_statName(path.c_str(), &target) && target.isRegular ? entry_regular : entry_other;
  }
  if (kind != nullptr) *kind = found;
  return directory->name.c_str();
}

void PLATFORM_closeDirectory(PLATFORM_Directory* directory) {
  if (directory == nullptr) return;
  if (directory->find != INVALID_HANDLE_VALUE) FindClose(directory->find);
  delete directory;
}

/* ---- Clocks, sleeping, priority ---------------------------------------------------------- */

std::uint64_t PLATFORM_cpuTimeMs(void) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  return static_cast<std::uint64_t>(ticksOf(kernel) + ticksOf(user)) / 10000u;
}

std::uint64_t PLATFORM_counter(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t PLATFORM_counterFrequency(void) {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

std::uint64_t PLATFORM_counterElapsedNs(std::uint64_t start, std::uint64_t end) {
  static const std::uint64_t frequency = PLATFORM_counterFrequency();
  if (end <= start || frequency == 0) return 0;
  const std::uint64_t ticks = end - start;
  return ticks / frequency * 1000000000u + ticks % frequency * 1000000000u / frequency;
}

void PLATFORM_sleepMs(unsigned milliseconds) { Sleep(milliseconds); }

void PLATFORM_raisePriority(void) { (void)SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS); }

/* ---- Outputs being written ----------------------------------------------------------------- */

bool PLATFORM_outputInUse(const char* name) {
  const std::wstring wide = widen(name);
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

/* ---- Interruption ------------------------------------------------------------------------ */

namespace {

/* The outputs being written, each with the identity of its file (output_registry.h). The console control
 * handler runs on a thread of its own while the writers go on. */
kwo::platform::OutputRegistry gOutputs;

void removeIfStillNamed(const char* name, std::uint64_t device, std::uint64_t inode) {
  PLATFORM_FileStatus named;
  if (name != nullptr && PLATFORM_statName(name, &named) && named.isRegular && named.device == device &&
      named.inode == inode)
    (void)DeleteFileW(widen(name).c_str()); /* an output open is shared for deletion */
}

BOOL WINAPI onConsoleControl(DWORD) {
  gOutputs.claimAll(removeIfStillNamed);
  return FALSE; /* the default handler ends the process as it would have */
}

}  // namespace

void PLATFORM_installInterruptHandlers(void) { (void)SetConsoleCtrlHandler(onConsoleControl, TRUE); }

int PLATFORM_registerOutput(const char* name, std::FILE* stream) {
  PLATFORM_FileStatus open;
  if (name == nullptr || !PLATFORM_statStream(stream, &open) || (open.device == 0 && open.inode == 0)) return -1;
  return gOutputs.add(name, open.device, open.inode);
}

int PLATFORM_registerExchange(const char*, const PLATFORM_FileStatus&, const char*, const PLATFORM_FileStatus&) {
  return -1; /* never made here (PLATFORM_exchangeOutput) */
}

void PLATFORM_forgetOutput(int registration) {
  gOutputs.remove(registration, [] { Sleep(1); });
}

/* ---- Reading at an offset ---------------------------------------------------------------- */

/* A read at an offset through the stream's own handle would move the handle's position (the
 * system does so even when the offset is given), so the file is opened once more for the read:
 * a handle of its own, with its own position, that several threads can have at once. */
long long PLATFORM_readAt(std::FILE* stream, void* buffer, std::size_t size, std::uint64_t offset) {
  const HANDLE shared = handleOf(stream);
  if (shared == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  HANDLE own = ReOpenFile(shared, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (own == INVALID_HANDLE_VALUE) {
    setErrnoFromLastError();
    return -1;
  }
  std::size_t done = 0;
  bool failed = false;
  while (done < size) {
    const std::uint64_t at = offset + done;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    const std::size_t left = size - done;
    const DWORD chunk = left < (1u << 30) ? static_cast<DWORD>(left) : (1u << 30);
    DWORD got = 0;
    if (!ReadFile(own, static_cast<char*>(buffer) + done, chunk, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      setErrnoFromLastError();
      failed = true;
      break;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(own);
  return failed ? -1 : static_cast<long long>(done);
}

/* Sources are read through streams here (platform.h): the descriptor calls are never reached. */
bool PLATFORM_readsDescriptors(void) { return false; }

int PLATFORM_openDescriptor(const char*) {
  errno = ENOSYS;
  return -1;
}

long long PLATFORM_readDescriptor(int, void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

long long PLATFORM_readDescriptorAt(int, void*, std::size_t, std::uint64_t) {
  errno = ENOSYS;
  return -1;
}

std::int64_t PLATFORM_seekDescriptor(int, std::int64_t, int) {
  errno = ENOSYS;
  return -1;
}

bool PLATFORM_statDescriptor(int, PLATFORM_FileStatus*) {
  errno = ENOSYS;
  return false;
}

void PLATFORM_closeDescriptor(int) {}

std::FILE* PLATFORM_streamOnDescriptor(int, bool) {
  errno = ENOSYS;
  return nullptr;
}

int PLATFORM_openFolder(const char*) {
  errno = ENOSYS;
  return -1;
}

bool PLATFORM_statIn(int, const char*, PLATFORM_FileStatus*) {
  errno = ENOSYS;
  return false;
}

int PLATFORM_openDescriptorIn(int, const char*) {
  errno = ENOSYS;
  return -1;
}

bool PLATFORM_ownDescriptorTable(void) { return false; }
