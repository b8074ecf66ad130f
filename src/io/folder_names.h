/*
 * folder_names.h - the names a worker of a many-file run looks up, found through their folder.
 *
 * Every file of such a run is looked up twice by name (its status, to place it, then its open)
 * and the system walks the whole path each time, folder by folder: with eight threads over a
 * tree of small files, those walks were a tenth of the run's samples. The names of a run come
 * folder after folder, so each thread keeps the folder of its last name open (platform.h,
 * PLATFORM_openFolder) and finds the next name in the same folder by its last part alone.
 *
 * Only the workers of a many-file run do so, while a Scope lives on their thread: the single
 * loop keeps the calls (and the open descriptors) of one worker. The answers are those of the
 * whole name: whenever the shortcut does not succeed (no folder part, a folder that cannot be
 * opened, a name not found, a system without such folders), the whole name is asked, so a
 * failure is the whole name's, with its error. What the shortcut cannot see is a folder on the
 * path that is renamed or replaced while the run goes on: the names are then found in the folder
 * as it was when the thread opened it.
 */
#ifndef KWO_IO_FOLDER_NAMES_H
#define KWO_IO_FOLDER_NAMES_H

#include "platform/platform.h"

namespace kwo::io::folders {

/* While it lives, the calling thread finds names through their folder; at its end the folder
 * held is closed. */
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

/* PLATFORM_statName and PLATFORM_openDescriptor, through the folder where a Scope allows. */
bool statName(const char* name, PLATFORM_FileStatus* status);
int openDescriptor(const char* name);

}  // namespace kwo::io::folders

#endif /* KWO_IO_FOLDER_NAMES_H */
