/*
 * report.h - how the program talks to the user: one display level, progress lines, the form of a
 * fatal error and the table of exit statuses. The command line, the file operations and the
 * benchmark all report through here.
 *
 * Every message goes to the standard error stream and has a lowest display level at which it is
 * shown (0 silent, 1 errors and refusals, 2 progress and summaries, 3 detail, 4 and above timings
 * and diagnostics). The level is process-wide and kept here only; the command line changes it
 * while it scans the arguments (-v, -q, the aliases) and everything else reads it.
 *
 * Progress lines start with "\r" and end without a newline so that on a terminal each overwrites
 * the last. They are paced by the processor clock (the last-progress time is shared by all
 * operations of the process), except at level 4 and above where every one is shown and flushed.
 * The file operations show one per 166 ms, the benchmark's loading line one per 150 ms. A summary
 * line is preceded by clearLine.
 *
 * A fatal error prints "Error N : <message> \n" (the benchmark's form ends in "\n" alone) at level
 * 1 and above. The statuses are named in the table below; several share a number because the
 * number is what scripts see, and each operation kept its own numbering.
 *
 * A file of a several-file run that is handled on a worker keeps its lines to itself while it
 * runs (Capture below): the run prints each file's lines whole, in the order the names were
 * given, so what the user reads does not depend on which file finished first. Only the
 * progress lines of such a file are dropped, as they tell of a moment that is gone when the
 * lines are printed.
 */
#ifndef KWO_COMMON_REPORT_H
#define KWO_COMMON_REPORT_H

#include <cstdint>
#include <string>

#if defined(__GNUC__) || defined(__clang__)
#define KWO_REPORT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KWO_REPORT_PRINTF(fmt, args)
#endif

namespace kwo::report {

/* The exit statuses of the program. */
enum class Exit : int {
  success = 0,
  failure = 1, /* usage errors, console refusals, inputs that could not be processed */

  /* the benchmark */
  benchCompressionFailed = 1,
  benchOpenFailed = 10,
  benchReadFailed = 11,
  benchNoData = 12,
  benchFilesNoMemory = 12,
  benchNoMemory = 21,
  benchStreamMemory = 31,
  benchClockFailed = 35,

  /* the preferences record and the legacy container writer */
  prefsNoMemory = 21,
  legacyOpenFailed = 20,
  legacyNoMemory = 21,
  legacyHeaderWrite = 22,
  legacyCompressionFailed = 23,
  legacyBlockWrite = 24,
  legacyReadFailed = 25,

  /* loading a dictionary, in every operation */
  dictionaryFailed = 25,

  /* frame compression of files */
  compressContextFailed = 30,
  compressFirstReadFailed = 30,
  compressNoMemory = 31,
  compressWholeFrameFailed = 31,
  compressSingleWrite = 32,
  compressHeaderFailed = 33,
  compressHeaderWrite = 34,
  compressChunkFailed = 35,
  compressBlockWrite = 36,
  compressReadFailed = 37,
  compressContextRelease = 38,
  compressEndFailed = 38,
  compressEndWrite = 39,
  compressRemoveFailed = 40,
  compressFinishFailed = 41,

  /* decompression and listing */
  magicUnreadable = 40,
  skippableSizeUnreadable = 42,
  skippableSkipFailed = 43,
  unrecognizedFormat = 44,
  decompressRemoveFailed = 45,
  passThroughWrite = 50,
  passThroughReadFailed = 51,
  legacyDecodeNoMemory = 51,
  legacyDecodeReadFailed = 52,
  legacyDecodeCorrupted = 53,
  sourceReadFailed = 54,
  decompressContextFailed = 60,
  decompressNoMemory = 61,
  frameHeaderFailed = 62,
  frameDecodeFailed = 66,
  frameReadFailed = 67,
  frameUnfinished = 68,
  decompressContextRelease = 69,
  listReadFailed = 71,
  listHeaderReadFailed = 72,
  decompressFinishFailed = 76,

  /* the sparse writer */
  sparseFinalSkip = 69,
  sparsePlainWrite = 70,
  sparseLongSkip = 71,
  sparseSkip = 72,
  sparseWrite = 73,
  sparseTailSkip = 74,
  sparseTailWrite = 75,
};

constexpr int statusCode(Exit status) { return static_cast<int>(status); }

/* The display level (2 until the command line changes it). */
void setLevel(int level);
int level(void);

/* Prints to standard error when the display level is at least `level`. */
void display(int level, const char* format, ...) KWO_REPORT_PRINTF(2, 3);

/* A progress line: shown at level 2 and above, and only when more than 166 ms of processor time
 * passed since the last one (at level 4 and above always, followed by a flush). The text should
 * begin with "\r" and not end with a newline. */
void progress(const char* format, ...) KWO_REPORT_PRINTF(1, 2);

/* Whether a progress line would be shown now (lets a caller skip formatting costs). */
bool progressDue(void);

/* The benchmark's loading line: like a progress line, paced to one per 150 ms. */
void loadingLine(const char* format, ...) KWO_REPORT_PRINTF(1, 2);

/* Clears a progress line before a summary: "\r%79s\r" at level 2 and above. */
void clearLine(void);

/* Fatal error `status`: "Error %i : " + message + " \n" at level 1 and above; returns `status`
 * for the caller to hand up to the front end, which ends the process with it. */
Exit fail(Exit status, const char* format, ...) KWO_REPORT_PRINTF(2, 3);

/* The benchmark's form: "Error %i : " + message + "\n"; returns `status`. */
Exit benchFail(Exit status, const char* format, ...) KWO_REPORT_PRINTF(2, 3);

/* While a Capture lives, everything the calling thread would print through this module (and
 * only that thread) is appended to `text` instead, and its progress lines are dropped. Captures
 * nest: the previous one comes back when this one ends. */
class Capture {
 public:
  explicit Capture(std::string* text);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

 private:
  std::string* previous_;
};

/* Whether the calling thread's lines are being captured. */
bool capturing(void);

}  // namespace kwo::report

#endif /* KWO_COMMON_REPORT_H */
