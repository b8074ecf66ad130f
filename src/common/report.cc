/*
 * report.cc - the display level, progress pacing and the fatal-error form (see report.h).
 *
 * The pacing clock is the processor-time clock: a compression that is waiting on a slow pipe
 * uses no processor time and so prints no progress, which is what the user needs (nothing moved).
 *
 * Every line leaves through emit(), which writes to the standard error stream or, on a thread
 * with a Capture, appends to the captured text; a paced line never reaches it from such a
 * thread, so the pacing clock is only ever read and set by the thread that prints directly.
 */
#include "common/report.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

namespace kwo::report {
namespace {

int displayLevel = 2;
thread_local std::string* capturedText = nullptr;
std::uint64_t lastProgressMs = 0;
constexpr std::uint64_t kProgressIntervalMs = 166;
constexpr std::uint64_t kLoadingIntervalMs = 150;

void emit(const char* format, va_list args) {
  if (capturedText == nullptr) {
    PLATFORM_vprintText(stderr, format, args);
    return;
  }
  va_list again;
  va_copy(again, args);
  char line[512];
  const int size = std::vsnprintf(line, sizeof line, format, args);
  if (size > 0 && static_cast<std::size_t>(size) < sizeof line) {
    capturedText->append(line, static_cast<std::size_t>(size));
  } else if (size > 0) {
    const std::size_t at = capturedText->size();
    capturedText->resize(at + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(capturedText->data() + at, static_cast<std::size_t>(size) + 1, format, again);
    capturedText->resize(at + static_cast<std::size_t>(size));
  }
  va_end(again);
}

void emitf(const char* format, ...) KWO_REPORT_PRINTF(1, 2);
void emitf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  emit(format, args);
  va_end(args);
}

bool dueEvery(std::uint64_t intervalMs) {
  if (displayLevel < 2 || capturedText != nullptr) return false;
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
  emitf("Error %i : ", statusCode(status));
  emit(format, args);
  emitf("%s", ending);
}

}  // namespace

void setLevel(int level) { displayLevel = level; }

int level(void) { return displayLevel; }

void display(int level, const char* format, ...) {
  if (displayLevel < level) return;
  va_list args;
  va_start(args, format);
  emit(format, args);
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

Capture::Capture(std::string* text) : previous_(capturedText) { capturedText = text; }

Capture::~Capture() { capturedText = previous_; }

bool capturing(void) { return capturedText != nullptr; }

}  // namespace kwo::report
