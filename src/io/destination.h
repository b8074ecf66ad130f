/*
 * destination.h - the few steps every operation takes to open, protect and finish a destination.
 *
 * Finishing a destination is where data used to be lost: a buffered write that fails only when
 * the stream is flushed or closed (a full disk) leaves a short file behind, and a source removed
 * before that point is gone for good. So every destination is finished by one routine that
 * flushes and closes it and treats either failure as a fatal write error, and only after it
 * returns may the caller copy file times or remove a source. While a named file is written it is
 * readable and writable by its owner only; it gets its final permission bits when it is complete.
 */
#ifndef KWO_IO_DESTINATION_H
#define KWO_IO_DESTINATION_H

#include <cstdio>

#include "io/endpoints.h"
#include "io/report.h"

namespace kwo::io {

struct IoPrefs;

/* Whether a destination name is one of the two that are never given file times, permission bits
 * or removed: standard output and the discard destination. */
bool isSpecialDestination(const char* name);

/* Called just before a destination is opened: with -f, an existing plain file of that name that
 * is not the source is removed, so that the output is written into a fresh file rather than
 * over a truncated one (much cheaper on file systems that flush replaced data at close). */
void replaceDestination(const char* name, const IoPrefs* prefs, std::FILE* source);

/* Called right after a destination was opened, before anything is written to it: a regular file
 * is made readable and writable by its owner only until it is finished, and a stream other than
 * standard output is unbuffered (the operations write whole pieces). */
void protectDestination(std::FILE* stream, const char* name);

/* Called right after a named source of compression was opened: reads go straight to the system,
 * one call per step instead of a 4 KB buffer fill and the rest. Standard input is left alone: it
 * may have been read already (a dictionary, an answer). Decoding keeps the buffer: its reads are
 * as small as a frame header or a block size, and a source of many small frames would cost a
 * system call for each of them. */
void unbufferSource(std::FILE* stream);

/* Flushes and closes a destination (standard output is flushed, never closed). A failure of
 * either is fatal error `code` ("Write error : cannot close %s" / "cannot flush"). */
void finishDestination(std::FILE* stream, const char* name, report::Exit code);

/* Gives a finished named destination its final permission bits and times: the source's when
 * `sourceStatus` is not null, otherwise the permission bits the umask gives a new file. */
void settleDestination(const char* name, const FileStatus* sourceStatus);

}  // namespace kwo::io

#endif /* KWO_IO_DESTINATION_H */
