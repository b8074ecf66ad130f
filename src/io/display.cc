/*
 * display.cc - the file operations' display level, progress pacing and fatal errors.
 *
 * The pacing clock is the processor-time clock: a compression that is waiting on a slow pipe
 * uses no processor time and so prints no progress, which is what the user needs (nothing moved).
 */
#include "io/display.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

int displayLevel = 2;
std::uint64_t lastProgressMs = 0;
constexpr std::uint64_t kProgressIntervalMs = 166;

}  // namespace

void KWOIO_setVerbosity(int level) { displayLevel = level; }

int KWOIO_verbosity(void) { return displayLevel; }

void KWOIO_display(int level, const char* format, ...) {
  if (displayLevel < level) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

bool KWOIO_progressDue(void) {
  if (displayLevel < 2) return false;
  if (displayLevel >= 4) return true;
  return PLATFORM_cpuTimeMs() - lastProgressMs > kProgressIntervalMs;
}

void KWOIO_progress(const char* format, ...) {
  if (!KWOIO_progressDue()) return;
  lastProgressMs = PLATFORM_cpuTimeMs();
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (displayLevel >= 4) std::fflush(stderr);
}

void KWOIO_clearLine(void) { KWOIO_display(2, "\r%79s\r", ""); }

void KWOIO_fatal(int code, const char* format, ...) {
  if (displayLevel >= 1) {
    std::fprintf(stderr, "Error %i : ", code);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, " \n");
  }
  std::exit(code);
}
