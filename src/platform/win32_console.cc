/*
 * win32_console.cc - text on the Windows console, and the end of a run whose reader has gone.
 *
 * Text on the console. kwo's messages and tables are UTF-8 (the names in them come from the
 * UTF-16 system as UTF-8). Bytes written to a console handle are read in the console's code page
 * (an OEM one such as 437 or 850 unless someone changed it), so "résumé-日本.txt" would show as
 * "rÃ©sumÃ©-æ—¥æœ¬.txt". The console's wide-character call takes UTF-16 and shows every
 * character the console's font has, whatever the code page, so text for a console is converted
 * and written with WriteConsoleW. Changing the console's code page to UTF-8 instead would change
 * it for the shell and every program after kwo too. A stream that is a file or a pipe gets the
 * UTF-8 bytes unchanged, which is what a program reading kwo's output expects. Whether a stream
 * is the console is asked once per stream (PLATFORM_isConsole: a redirection never changes
 * during a run). What the C library's stream still holds is flushed first so that the text
 * keeps its place, and "\n" becomes "\r\n" as the text-mode stream would have written it.
 *
 * A reader that has gone. Writing to a pipe whose reader has closed it fails with
 * ERROR_NO_DATA ("the pipe is being closed"; ERROR_BROKEN_PIPE and ERROR_PIPE_NOT_CONNECTED
 * say the same), which the C library reports as EINVAL or EPIPE, so kwo would print a write
 * error where a POSIX run ends silently, killed by SIGPIPE. The system error of a failed write is
 * kept by the C library in _doserrno (per thread, and every write kwo checks happens on the
 * thread that reports it), and the stream's error flag says that the stream itself failed: both
 * together identify the broken pipe without writing anything more to it. Wine is the exception
 * (probeFindsReaderGone below says why and what is done there).
 * The process then ends at once with status 141, what a POSIX shell shows for SIGPIPE, and
 * runs nothing on the way out (no flush of a stream that cannot take it, no handler), as a
 * signal would. A pipe has no named output to leave behind: the output is the pipe.
 */
#include <windows.h>
#include <io.h>

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/win32_names.h"

namespace {

constexpr UINT kBrokenPipeStatus = 128 + 13;

/* Whether standard output / standard error is the console, asked once each. */
bool isConsoleStream(std::FILE* stream) {
  if (stream == stdout) {
    static const bool console = PLATFORM_isConsole(stdout);
    return console;
  }
  if (stream == stderr) {
    static const bool console = PLATFORM_isConsole(stderr);
    return console;
  }
  return false;
}

/* The text with "\n" as "\r\n", in UTF-16, written to the console in pieces the console takes. */
bool writeToConsole(std::FILE* stream, const char* text, std::size_t size) {
  std::string lines;
  lines.reserve(size + size / 16);
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') lines.push_back('\r');
    lines.push_back(text[i]);
  }
  const std::wstring wide = kwo::win32::widenText(lines.c_str());
  const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  constexpr std::size_t kPiece = 8192;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t piece = wide.size() - at < kPiece ? wide.size() - at : kPiece;
    if (piece < wide.size() - at && IS_HIGH_SURROGATE(wide[at + piece - 1])) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(piece), &written, nullptr) || written == 0)
      return false;
    at += written;
  }
  return true;
}

bool isBrokenPipeError(unsigned long error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

/* Wine gives a pipe of the host system to a program started from a POSIX shell. */
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

/* Wine ends a write that the reader's close cut short as a success with fewer bytes written, and
 * keeps no system error; such a pipe can be neither asked about its reader nor be given an empty
 * write that tells. The one question left is a write of one byte, asked only after a write to
 * this pipe has failed already (the stream is in error, so what it carries is incomplete in any
 * case): it fails with the broken-pipe error when the reader is gone. */
bool probeFindsReaderGone(HANDLE pipe) {
  const char probe = '\n';
  DWORD written = 0;
  return !WriteFile(pipe, &probe, 1, &written, nullptr) && isBrokenPipeError(GetLastError());
}

}  // namespace

int PLATFORM_vprintText(std::FILE* stream, const char* format, std::va_list args) {
  if (!isConsoleStream(stream)) return std::vfprintf(stream, format, args);
  char small[1024];
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    va_end(again);
    return length;
  }
  std::string large;
  const char* text = small;
  if (static_cast<std::size_t>(length) >= sizeof small) {
    large.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    text = large.data();
  }
  va_end(again);
  std::fflush(stream);
  /* Should the console refuse the call, the bytes still go where they would have gone. */
  if (!writeToConsole(stream, text, static_cast<std::size_t>(length)))
    return static_cast<int>(std::fwrite(text, 1, static_cast<std::size_t>(length), stream));
  return length;
}

int PLATFORM_printText(std::FILE* stream, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int result = PLATFORM_vprintText(stream, format, args);
  va_end(args);
  return result;
}

void PLATFORM_endIfReaderGone(std::FILE* stream) {
  if (stream == nullptr || !std::ferror(stream)) return;
  const int fd = _fileno(stream);
  if (fd < 0) return;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_PIPE) return;
  if (!isBrokenPipeError(_doserrno) && !(underWine() && probeFindsReaderGone(handle))) return;
  TerminateProcess(GetCurrentProcess(), kBrokenPipeStatus);
  ExitProcess(kBrokenPipeStatus); /* not reached: the call above does not return to its caller */
}
