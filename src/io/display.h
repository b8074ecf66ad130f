/*
 * display.h - how the file operations talk to the user: the display level, progress lines and
 * fatal errors.
 *
 * Every message goes to the standard error stream and has a lowest display level at which it is
 * shown (0 silent, 1 errors and refusals, 2 progress and summaries, 3 detail, 4 and above timings
 * and diagnostics). The level is process-wide; the command line sets it once before it dispatches.
 *
 * Progress lines start with "\r" and end without a newline so that on a terminal each overwrites
 * the last. They are paced by the processor clock to one per 166 ms across all operations of the
 * process (the last-progress time is shared), except at level 4 and above where every one is
 * shown and flushed. A summary line is preceded by KWOIO_clearLine.
 *
 * A fatal error N prints "Error N : <message> \n" at level 1 and above and ends the process with
 * status N at once; buffered output already handed to stdio is flushed by exit(), so a
 * destination keeps what was written before the failure.
 */
#ifndef KWO_IO_DISPLAY_H
#define KWO_IO_DISPLAY_H

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define KWOIO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define KWOIO_PRINTF(fmt, args)
#endif

/* The file operations' display level (2 until the command line sets it). */
void KWOIO_setVerbosity(int level);
int KWOIO_verbosity(void);

/* Prints to standard error when the display level is at least `level`. */
void KWOIO_display(int level, const char* format, ...) KWOIO_PRINTF(2, 3);

/* A progress line: shown at level 2 and above, and only when more than 166 ms of processor time
 * passed since the last one (at level 4 and above always, followed by a flush). The text should
 * begin with "\r" and not end with a newline. */
void KWOIO_progress(const char* format, ...) KWOIO_PRINTF(1, 2);

/* Whether a progress line would be shown now (lets a caller skip formatting costs). */
bool KWOIO_progressDue(void);

/* Clears a progress line before a summary: "\r%79s\r" at level 2 and above. */
void KWOIO_clearLine(void);

/* Fatal error `code`: "Error %i : " + message + " \n" at level 1 and above, then exit(code). */
[[noreturn]] void KWOIO_fatal(int code, const char* format, ...) KWOIO_PRINTF(2, 3);

#endif /* KWO_IO_DISPLAY_H */
