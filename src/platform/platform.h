/*
 * platform.h - everything the program needs from the operating system, behind small functions.
 *
 * The command line, the file operations and the benchmark never call the operating system
 * directly for anything that differs between systems: they ask this layer whether a standard
 * stream is the console, for the status of a file, to walk a directory, for the clocks, and so
 * on. Adding a platform means writing one more platform_<name>.cc that defines these functions;
 * nothing above this layer changes.
 *
 * Two platforms exist: POSIX (platform_posix.cc) and 64-bit Windows (platform_win32.cc); the
 * build picks one by its target system. Some services exist only because one of them needs them
 * and are deliberately empty on the other:
 *   - binary mode: POSIX streams never translate line ends, so there is nothing to switch;
 *   - sparse marking: a POSIX file becomes sparse by seeking past its end, so marking a file as
 *     sparse in advance is not a thing there; Windows needs the mark before holes are left;
 *   - the discard destination "nul" is the null device's name on Windows; on POSIX it is mapped
 *     to /dev/null, so that no file named "nul" is ever created by accident;
 *   - the program's arguments: Windows hands them over as UTF-16 and they are converted to the
 *     UTF-8 used everywhere above this layer; POSIX arguments are used as they come;
 *   - wildcards in file names: a Windows program expands them itself, a POSIX shell has done it;
 *   - text for the console: a Windows console shows bytes in its own code page, so names go
 *     through its wide-character call; a POSIX terminal takes the UTF-8 bytes;
 *   - a pipe whose reader has gone: SIGPIPE ends a POSIX process, a Windows one is told by a
 *     failed write and ends itself the same way.
 *
 * Every name given to this layer is UTF-8 on Windows (converted to UTF-16 for the system here)
 * and bytes passed through unchanged on POSIX.
 *
 * Times are kept with nanoseconds so that copying a source's modification time onto its output
 * loses nothing the file system stores.
 */
#ifndef KWO_PLATFORM_PLATFORM_H
#define KWO_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <vector>

/* ---- Build description ------------------------------------------------------------------- */

/* The POSIX version the build was made against (_POSIX_VERSION), or -1 when there is none. */
long PLATFORM_posixVersion(void);

/* The width of file offsets in bits (64 on every supported build). */
long PLATFORM_fileOffsetBits(void);

/* The path separator used when a directory walk joins a directory and an entry name. */
#ifdef _WIN32
inline constexpr char PLATFORM_PATH_SEPARATOR = '\\';
#else
inline constexpr char PLATFORM_PATH_SEPARATOR = '/';
#endif

/* ---- Program arguments ------------------------------------------------------------------- */

/* Replaces the arguments main() received by the system's own, as UTF-8 texts that live until
 * the process ends (Windows: from the UTF-16 command line). Nothing changes on POSIX. */
void PLATFORM_systemArguments(int* argc, char*** argv);

/* The names a file-name argument stands for: argument `index` of those main() was given. On
 * Windows, where the program expands its own wildcards, an argument from
 * PLATFORM_systemArguments that holds '*' or '?' outside the quotes the user typed is a pattern
 * for its last component and stands for the matching names of its folder, sorted; a pattern that
 * matches nothing stands for itself (win32_args.h). Every other argument, and every argument on
 * POSIX (where the shell has expanded them), stands for itself. The names live until the process
 * ends. Only the front end knows which arguments are file names, so only it asks. */
std::vector<const char*> PLATFORM_fileArgumentNames(int index, const char* argument);

/* ---- Standard streams -------------------------------------------------------------------- */

/* Whether a standard stream is an interactive console: the terminal test of its descriptor
 * (on Windows also the console-mode query of its handle, which the null device fails).
 * A stream redirected to a file, a pipe or the null device is not the console. */
bool PLATFORM_isConsole(std::FILE* stream);

/* Standard input, output and error that the program was started without (closed descriptors)
 * are opened on the null device, the wrong way round (input for writing, the outputs for
 * reading), so that no file the program opens ever takes their place and any use of them still
 * fails as on a closed descriptor. POSIX only: on Windows this does nothing. */
void PLATFORM_guardStandardDescriptors(void);

/* Whether an open stream writes at the end of its file whatever its position (opened for
 * appending): seeking does not move where it writes. Always false on Windows. */
bool PLATFORM_isAppending(std::FILE* stream);
/* Gives a pipe behind the stream a larger buffer (1 MB, or what the system allows below that),
 * so that a large write to it, or a large read from it, costs far fewer switches between the
 * two ends: with the default 64 KB, every 64 KB of a decoded block waits for the reader on the
 * other side to take it (150 MB decoded into `| cat`: 156 ms with 64 KB, 58 ms with 1 MB). Only
 * ever grows the buffer; does nothing for anything but a pipe, and nothing on Windows. */
void PLATFORM_widenPipe(std::FILE* stream);
/* Formatted text for standard output or standard error, for the messages and tables that carry
 * names. Names are UTF-8; a Windows console shows bytes in its own code page, so there the text
 * goes through the console's wide-character call (flushing the stream first, line ends as text
 * mode writes them). To a file or a pipe, and on POSIX, it is vfprintf: the UTF-8 bytes as they
 * are. Returns what vfprintf returns. */
int PLATFORM_printText(std::FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int PLATFORM_vprintText(std::FILE* stream, const char* format, std::va_list args);

/* A write to `stream` failed. When the stream is a pipe whose reader has gone, the process ends
 * here, quietly and with status 141, as a POSIX process writing to such a pipe is ended by
 * SIGPIPE (which a POSIX shell shows as 128 + 13): a reader that stops early (head, more) is not a
 * failure of the writer. Otherwise it returns. On POSIX it returns at once: the signal has
 * already ended the process wherever the system delivers it, and where SIGPIPE is ignored the
 * write error is the program's to report. */
void PLATFORM_endIfReaderGone(std::FILE* stream);

/* Switches a standard stream to untranslated bytes (Windows). Nothing to do on POSIX. */
void PLATFORM_setBinaryMode(std::FILE* stream);

/* Marks an open output file as sparse (Windows: the file system's sparse control, needed before
 * holes are left by seeking). Nothing to do on POSIX: holes come from seeking alone. */
void PLATFORM_markSparse(std::FILE* stream);

/* ---- Opening files ----------------------------------------------------------------------- */

/* The name of the discard destination as the file operations know it. */
inline constexpr const char* PLATFORM_DISCARD_NAME = "nul";

/* The name to hand to the system for a destination name: on POSIX the discard name becomes the
 * null device ("/dev/null"); every other name (every name on Windows) is returned unchanged. */
const char* PLATFORM_systemName(const char* name);

/* fopen with PLATFORM_systemName applied, so "nul" always opens the null device. */
std::FILE* PLATFORM_open(const char* name, const char* mode);

/* fopen of a file by its own name (the discard name is not mapped: a source named "nul" on POSIX
 * is a file of that name); on Windows through the wide-character call. */
std::FILE* PLATFORM_openFile(const char* name, const char* mode);

/* Opens a destination for writing, like PLATFORM_open(name, "wb"), except that a file it
 * creates starts readable and writable by its owner only: what is being written (perhaps a
 * decompressed private file) is never readable by others before its final permission bits are
 * set. An existing file keeps its bits. With `mustBeNew` the file is created only if no file of
 * that name exists at that moment (one step with the creation, so no other program can slip a
 * file in between, and a symbolic link of that name is not followed); otherwise the call fails
 * with errno EEXIST. Without it, an existing regular file is marked as being written by this run
 * (so that PLATFORM_outputInUse answers yes for it in any other run, until it is closed) and only
 * then truncated; when another run has it marked, it is left untouched and the call fails with
 * errno EBUSY. */
std::FILE* PLATFORM_openOutput(const char* name, bool mustBeNew);

/* Gives a complete output its final name, in one step: a file of that name is replaced when
 * `replace` is true; otherwise the call fails with errno EEXIST if the name exists, decided at the
 * moment of the rename (Linux: a rename that refuses to replace; elsewhere a second name made
 * only if free, then the first removed; on a file system with neither, the name is tested just
 * before the rename). 0 or -1 (errno set). */
int PLATFORM_renameOutput(const char* from, const char* to, bool replace);

struct PLATFORM_FileStatus;

/* Gives a complete output `from` the name `to` of the regular file it replaces by exchanging the
 * two names in one step, so that the replacement can still be undone: `to` then names the output
 * and `from` the replaced file, whose status goes to `displaced`. Where the system has no such
 * exchange (Windows, a file system without it), or `to` is not a plain regular file, nothing is
 * changed and the call fails. 0 or -1 (errno set). */
int PLATFORM_exchangeOutput(const char* from, const char* to, PLATFORM_FileStatus* displaced);

/* Whether this system has that exchange at all (a given file system may still refuse it). */
bool PLATFORM_exchangesNames(void);

/* Undoes such an exchange while `name` still refers to `output` and `displacedName` to
 * `displaced`: the two names are exchanged back and the output removed, so the replaced file is
 * under its name again, as it was. Anything else is left as it is. Whether it was undone. */
bool PLATFORM_undoExchange(const char* name, const PLATFORM_FileStatus& output, const char* displacedName,
                           const PLATFORM_FileStatus& displaced);

/* Whether the named file is an output another run is writing right now (marked as above). */
bool PLATFORM_outputInUse(const char* name);

/* A stream that takes every byte written to it and keeps none: the discard destination of a run
 * that only tests its inputs. One per thread, made the first time that thread asks and kept for
 * the thread's life, so a run of many files opens the null device (or nothing at all: on glibc
 * the stream makes no system call) once per thread instead of once per file. Seeks on it
 * succeed. The caller flushes it and never closes it. */
std::FILE* PLATFORM_discardStream(void);

/* ---- Outputs without a name until they are complete -------------------------------------- */

/* Where the system offers it (Linux: O_TMPFILE), a new output can be written as a file with no
 * name at all in the folder of its final name, and get that name in one step once complete. A
 * run that ends in any way before then, killed outright included, leaves nothing behind, and
 * the folder sees one directory operation per output (the naming) instead of two (creating a
 * private name, renaming it).
 *
 * PLATFORM_openUnnamedOutput opens such a file in the folder of `name`, readable and writable by
 * its owner only; null (errno set) when the system or the file system does not offer it, or the
 * folder cannot take it: the caller then writes a named private file as before.
 * PLATFORM_holdOutput gives a handle that keeps the file after its stream is closed (-1, errno
 * set, on failure), so that the close can be checked before the file is named. On the handle:
 * times and permission bits as PLATFORM_setModificationTime and PLATFORM_setPermissions do;
 * PLATFORM_nameHeldOutput gives the file its name, only if no file of that name exists at that
 * moment (otherwise -1 with errno EEXIST: the caller decides, and may name it privately and
 * rename it over the old file; it finds the handle among the calling thread's descriptors, so
 * the thread that holds a handle names it); PLATFORM_releaseOutput lets the handle go (an unnamed file
 * then disappears). Windows offers no such file: the open always fails with ENOSYS. */
std::FILE* PLATFORM_openUnnamedOutput(const char* name);
int PLATFORM_holdOutput(std::FILE* stream);
int PLATFORM_setHeldTimes(int held, std::int64_t seconds, std::int64_t nanoseconds);
int PLATFORM_setHeldPermissions(int held, unsigned mode);
int PLATFORM_nameHeldOutput(int held, const char* name);
void PLATFORM_releaseOutput(int held);

/* ---- Interruption ------------------------------------------------------------------------ */

/* An interrupted run (Ctrl-C, a kill, a closed terminal; on POSIX every signal whose default
 * action ends the process and that may be caught) must not leave a partial output behind.
 * While a named output is written, its writer registers it; when such a signal arrives, the
 * handler removes every output still registered whose name still refers to the very file it was
 * registered with (never anything else), and the process then ends by the signal as it would
 * have without the handler (on POSIX: killed by the signal, which the shell shows as status
 * 128 + the signal number). The handler does only what is safe inside a signal handler. A
 * signal the process was started ignoring stays ignored, and one another handler was installed
 * for (a sanitizer's) keeps it; on POSIX, SIGXFSZ is ignored from then on, so that a file grown
 * past the size limit fails its write and is cleaned up like any failed write.
 *
 * Install once, before the first output is opened. Several outputs may be registered at once,
 * from any thread (output_registry.h); registration gives a number to forget it by, or -1 when
 * the table is full (that output is then not removed by an interruption). `stream` is the
 * output's open stream, which gives its identity; the output may be closed before it is
 * forgotten (a complete file not yet given its name). `name` must stay valid and unchanged until
 * it is forgotten. Forgetting -1 does nothing. */
void PLATFORM_installInterruptHandlers(void);
int PLATFORM_registerOutput(const char* name, std::FILE* stream);
void PLATFORM_forgetOutput(int registration);

/* A replacement made by PLATFORM_exchangeOutput that is not final yet: an interruption undoes it
 * as PLATFORM_undoExchange does. Both names must stay valid and unchanged until it is forgotten
 * (PLATFORM_forgetOutput). The registration, or -1 when the table is full. */
int PLATFORM_registerExchange(const char* name, const PLATFORM_FileStatus& output, const char* displacedName,
                              const PLATFORM_FileStatus& displaced);

/* ---- File status ------------------------------------------------------------------------- */

struct PLATFORM_FileStatus {
  std::uint64_t size = 0;         /* bytes, for a regular file */
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t accessedSeconds = 0;
  std::int64_t accessedNanoseconds = 0;
  unsigned mode = 0;              /* the full mode word; permission bits are mode & 07777 */
  bool isRegular = false;
  bool isDirectory = false;
  bool isSymbolicLink = false;    /* only ever set by PLATFORM_statLink */
  std::uint64_t device = 0;       /* device and inode identify the file itself: two names of */
  std::uint64_t inode = 0;        /* one file (hard or symbolic links) give the same pair; on */
                                  /* Windows the volume serial number and the file index */
  std::uint64_t linkCount = 0;    /* number of names (hard links) of the file */
};

/* Status of a name, following symbolic links. False when the name cannot be examined. */
bool PLATFORM_statName(const char* name, PLATFORM_FileStatus* status);

/* Status of a name without following a final symbolic link. */
bool PLATFORM_statLink(const char* name, PLATFORM_FileStatus* status);

/* Status of an open stream's file. False when the stream has no descriptor or the query fails. */
bool PLATFORM_statStream(std::FILE* stream, PLATFORM_FileStatus* status);

/* Whether two statuses describe the same file (same device and inode). On Windows a device or a
 * pipe has no identity and is never the same file as anything. */
bool PLATFORM_sameFile(const PLATFORM_FileStatus& a, const PLATFORM_FileStatus& b);

/* Sets the access time to now and the modification time to the one given. 0 or -1 (errno set). */
int PLATFORM_setModificationTime(const char* name, std::int64_t seconds, std::int64_t nanoseconds);

/* Sets the permission bits (mode & 07777). 0 or -1 (errno set). */
int PLATFORM_setPermissions(const char* name, unsigned mode);

/* Removes a file. 0 or -1 (errno set). */
int PLATFORM_removeFile(const char* name);

/* The permission bits a newly created file gets (0666 less the process's file-creation mask). */
unsigned PLATFORM_newFilePermissions(void);

/* ---- Seeking ----------------------------------------------------------------------------- */

/* 64-bit fseek / ftell. Seek returns 0 or -1; tell returns -1 when the position is unknown
 * (a pipe, for one). `origin` is SEEK_SET, SEEK_CUR or SEEK_END. */
int PLATFORM_seek(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t PLATFORM_tell(std::FILE* stream);

/* ---- Directory enumeration --------------------------------------------------------------- */

enum PLATFORM_EntryKind {
  entry_regular,   /* a regular file, or a symbolic link to one */
  entry_directory, /* a real directory (never a link to one: a walk must not follow those) */
  entry_other,     /* anything else, including links to directories and dangling links */
  entry_unknown    /* its status cannot be read: the directory can be listed but not searched */
};

struct PLATFORM_Directory; /* opaque enumeration handle */

/* Starts enumerating a directory; null when it cannot be opened (errno set). */
PLATFORM_Directory* PLATFORM_openDirectory(const char* name);

/* The next entry, in the order the system returns them: its name (valid until the next call)
 * and its kind. "." and ".." are returned like any entry. Null at the end. */
const char* PLATFORM_nextEntry(PLATFORM_Directory* directory, PLATFORM_EntryKind* kind);

/* Ends an enumeration; accepts null. */
void PLATFORM_closeDirectory(PLATFORM_Directory* directory);

/* ---- Clocks, sleeping, priority ---------------------------------------------------------- */

/* Processor time used by the process, in milliseconds. */
std::uint64_t PLATFORM_cpuTimeMs(void);

/* A monotonic high-resolution counter and its ticks per second. The counter counts nanoseconds
 * on POSIX and the performance counter's ticks on Windows; the frequency is 0 only when the system cannot read its monotonic clock at all, which callers
 * that measure time must treat as fatal. */
std::uint64_t PLATFORM_counter(void);
std::uint64_t PLATFORM_counterFrequency(void);

/* Nanoseconds between two counter readings. */
std::uint64_t PLATFORM_counterElapsedNs(std::uint64_t start, std::uint64_t end);

/* Sleeps for about `milliseconds`. */
void PLATFORM_sleepMs(unsigned milliseconds);

/* Raises the process priority as far as the system allows an ordinary process (the lowest nice
 * value permitted; the high priority class on Windows); a refusal is not an error. Never asks
 * for real-time scheduling. */
void PLATFORM_raisePriority(void);

/* Reads up to `size` bytes of an open file at `offset` without using or moving the stream's
 * position, so several threads may read one file at once. The bytes read (fewer only at the end
 * of the file), or -1 on an error. */
long long PLATFORM_readAt(std::FILE* stream, void* buffer, std::size_t size, std::uint64_t offset);

/* ---- Reading a named file through its descriptor ----------------------------------------- */

/* A C stream costs a many-file run more than its reads: every open and close takes the C
 * library's process-wide lock on its list of streams, which threads opening files side by side
 * then wait for. Where the system reads through plain descriptors (POSIX), a source may be read
 * through one instead (io/source_file.h buffers it). Elsewhere (Windows, whose names and errors
 * go through its stream layer) PLATFORM_openDescriptor fails with ENOSYS and the caller opens a
 * stream as before; the other calls are then never reached and fail with ENOSYS too.
 *
 * Open: a descriptor for reading (close-on-exec), or -1 (errno set). Read: one read of at most
 * `size` bytes, an interrupted read retried: the bytes read, 0 at the end, -1 on an error.
 * Seek: the new position, or -1 (a pipe, for one). Status: as PLATFORM_statStream. */
bool PLATFORM_readsDescriptors(void);
int PLATFORM_openDescriptor(const char* name);
long long PLATFORM_readDescriptor(int descriptor, void* buffer, std::size_t size);
/* As PLATFORM_readAt, through a descriptor: the position stays where it is. */
long long PLATFORM_readDescriptorAt(int descriptor, void* buffer, std::size_t size, std::uint64_t offset);
std::int64_t PLATFORM_seekDescriptor(int descriptor, std::int64_t offset, int origin);
bool PLATFORM_statDescriptor(int descriptor, PLATFORM_FileStatus* status);
void PLATFORM_closeDescriptor(int descriptor);
/* A C stream for reading over an open descriptor: over the descriptor itself (closed with the
 * stream), or with `duplicate` over a second descriptor of the same open file, which shares
 * its position. Null (errno set) when none can be made. */
std::FILE* PLATFORM_streamOnDescriptor(int descriptor, bool duplicate);

/* A folder held open only to find the names in it (O_PATH on Linux): a file reached through it
 * costs the system the lookup of its own name alone instead of every folder on its path. -1
 * (errno set) when it cannot be opened, and always on Windows, whose callers then use whole
 * names. Status (following links, as PLATFORM_statName) and open (as PLATFORM_openDescriptor)
 * of `name` in such a folder; the folder is closed with PLATFORM_closeDescriptor. */
int PLATFORM_openFolder(const char* name);
bool PLATFORM_statIn(int folder, const char* name, PLATFORM_FileStatus* status);
int PLATFORM_openDescriptorIn(int folder, const char* name);

/* Gives the calling thread a descriptor table of its own (Linux: unshare(CLONE_FILES)), a copy
 * of the process's at that moment. Every open and close takes a lock on the table it changes,
 * and threads that open and close files side by side wait on one another's; with tables of
 * their own they do not, and each read finds its descriptor without counting references. What
 * the thread opens from then on is its own (and that of threads it starts): others cannot use
 * it, and a descriptor's name under /proc is the thread's (/proc/thread-self). False where the
 * system has no such call or refuses it; the thread then shares the process's table. */
bool PLATFORM_ownDescriptorTable(void);

#endif /* KWO_PLATFORM_PLATFORM_H */
