/*
 * several_files.h - -m and -r with several workers: the files of the list spread over the
 * workers (file_batch.h), for frame compression, decompression and testing, and the legacy
 * container.
 *
 * Each entry is a drop-in for the single-worker loop of the same operation (file_ops.h,
 * legacy.h): the same arguments, the same result, the same outputs, messages and statuses. The
 * loops call it when filesOnWorkers() says the list is for the workers: more than one worker,
 * more than one name, and outputs of their own (a list that goes to standard output is one
 * stream written in order, and stays with the single loop); a dictionary read from standard
 * input stays there too, as it can be read only once and each worker loads its own.
 */
#ifndef KWO_IO_SEVERAL_FILES_H
#define KWO_IO_SEVERAL_FILES_H

namespace kwo::io {

struct IoPrefs;

/* Whether a list of `count` names with this suffix is handled by compressFilesOnWorkers and
 * the like rather than one file after the other. */
bool filesOnWorkers(int count, const char* suffix, const IoPrefs* prefs);

int compressFilesOnWorkers(const char* const* names, int count, const char* suffix, int level,
                           const IoPrefs* prefs);
int decompressFilesOnWorkers(const char* const* names, int count, const char* suffix,
                             const IoPrefs* prefs);
int compressFilesLegacyOnWorkers(const char* const* names, int count, const char* suffix, int level,
                                 const IoPrefs* prefs);

}  // namespace kwo::io

#endif /* KWO_IO_SEVERAL_FILES_H */
