/*
 * report.cc - the display level, progress pacing and the fatal-error form (see report.h).
 *
 * The pacing clock is the processor-time clock: a compression that is waiting on a slow pipe
 * uses no processor time and so prints no progress, which is what the user needs (nothing moved).
 */
#include "io/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace kwo::report {
namespace {

int displayLevel = 2;
std::uint64_t lastProgressMs = 0;
constexpr std::uint64_t kProgressIntervalMs = 166;
constexpr std::uint64_t kLoadingIntervalMs = 150;

bool dueEvery(std::uint64_t intervalMs) {
  if (displayLevel < 2) return false;
  if (displayLevel >= 4) return true;
  return PLATFORM_cpuTimeMs() - lastProgressMs > intervalMs;
}

void pacedLine(std::uint64_t intervalMs, const char* format, va_list args) {
  if (!dueEvery(intervalMs)) return;
  lastProgressMs = PLATFORM_cpuTimeMs();
  PLATFORM_vprintText(stderr, format, args);
  if (displayLevel >= 4) std::fflush(stderr);
}

void errorLine(Exit status, const char* ending, const char* format, va_list args) {
  /* A write to a standard output whose reader has gone ends the run there, as a broken pipe. */
  PLATFORM_endIfReaderGone(stdout);
  if (displayLevel < 1) return;
  PLATFORM_printText(stderr, "Error %i : ", statusCode(status));
  PLATFORM_vprintText(stderr, format, args);
  PLATFORM_printText(stderr, "%s", ending);
}

}  // namespace

void setLevel(int level) { displayLevel = level; }

int level(void) { return displayLevel; }

void display(int level, const char* format, ...) {
  if (displayLevel < level) return;
  va_list args;
  va_start(args, format);
  PLATFORM_vprintText(stderr, format, args);
  va_end(args);
}

bool progressDue(void) { return dueEvery(kProgressIntervalMs); }

void progress(const char* format, ...) {
  va_list args;
  va_start(args, format);
  pacedLine(kProgressIntervalMs, format, args);
  va_end(args);
}

void loadingLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  pacedLine(kLoadingIntervalMs, format, args);
  va_end(args);
}

void clearLine(void) { display(2, "\r%79s\r", ""); }

Exit fail(Exit status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorLine(status, " \n", format, args);
  va_end(args);
  return status;
}

Exit benchFail(Exit status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorLine(status, "\n", format, args);
  va_end(args);
  return status;
}

}  // namespace kwo::report
