// process_runner_win32.cc - the process runner on Windows: CreateProcessW with a pipe, a file or
// the null device on each standard stream, one thread feeding standard input and one draining
// each captured output, so that neither side can block the other.
//
// Windows has no pseudo-terminals: a run that asks for StreamKind::Terminal is not started. The
// program's arguments are quoted the way the C runtime and CommandLineToArgvW split them again.
#include "support/process_runner.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

namespace kwo::test {
namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// One argument of a command line: quoted when it holds a blank or a quote (or is empty); inside
// the quotes, backslashes are doubled only where they precede a quote or the closing quote.
std::wstring quoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

// Our environment with `extra` ("NAME=value") added or replacing (names compared without case,
// as the system does), as the block CreateProcessW takes.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> added;
  for (const std::string& e : extra) added.push_back(widen(e));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text = entry;
      const std::wstring name = upper(text.substr(0, text.find(L'=', 1)));
      bool replaced = false;
      for (const std::wstring& a : added) replaced = replaced || upper(a.substr(0, a.find(L'='))) == name;
      if (!replaced) entries.push_back(text);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const std::wstring& a : added) entries.push_back(a);
  std::wstring result;
  for (const std::wstring& e : entries) {
    result += e;
    result.push_back(L'\0');
  }
  result.push_back(L'\0');
  return result;
}

// The child's end of one standard stream, inheritable; null for a closed stream.
HANDLE childHandle(StreamKind kind, const std::string& path, bool forReading, HANDLE pipeEnd, bool* ok) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = nullptr;
  switch (kind) {
    case StreamKind::Pipe:
      return pipeEnd;
    case StreamKind::File:
      handle = CreateFileW(widen(path).c_str(), forReading ? GENERIC_READ : GENERIC_WRITE, share, &inherit,
                           forReading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case StreamKind::DevNull:
      handle = CreateFileW(L"NUL", forReading ? GENERIC_READ : GENERIC_WRITE, share, &inherit, OPEN_EXISTING, 0,
                           nullptr);
      break;
    case StreamKind::Terminal:
      *ok = false;
      return nullptr;
    case StreamKind::Closed:
      return nullptr;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    *ok = false;
    return nullptr;
  }
  return handle;
}

// A pipe whose `childEnd` is inherited and whose other end stays ours.
bool makePipe(bool childReads, HANDLE* childEnd, HANDLE* ourEnd) {
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
  *childEnd = childReads ? readEnd : writeEnd;
  *ourEnd = childReads ? writeEnd : readEnd;
  SetHandleInformation(*ourEnd, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void closeIfOpen(HANDLE& handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle = nullptr;
}

void drain(HANDLE from, std::string* into) {
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into->append(buffer, got);
}

void feed(HANDLE to, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(to, bytes.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& options) {
  ProcessResult result;
  HANDLE inChild = nullptr, inOurs = nullptr, outChild = nullptr, outOurs = nullptr, errChild = nullptr,
         errOurs = nullptr;
  bool ok = true;
  if (options.stdinKind == StreamKind::Pipe) ok = ok && makePipe(true, &inChild, &inOurs);
  if (options.stdoutKind == StreamKind::Pipe) ok = ok && makePipe(false, &outChild, &outOurs);
  if (options.stderrKind == StreamKind::Pipe) ok = ok && makePipe(false, &errChild, &errOurs);
  HANDLE in = ok ? childHandle(options.stdinKind, options.stdinPath, true, inChild, &ok) : nullptr;
  HANDLE out = ok ? childHandle(options.stdoutKind, options.stdoutPath, false, outChild, &ok) : nullptr;
  HANDLE err = ok ? childHandle(options.stderrKind, options.stderrPath, false, errChild, &ok) : nullptr;

  PROCESS_INFORMATION process = {};
  if (ok) {
    std::wstring program = widen(options.program);
    for (wchar_t& c : program) c = c == L'/' ? L'\\' : c;
    std::wstring commandLine = quoteArgument(widen(options.argv0.empty() ? options.program : options.argv0));
    for (const std::string& arg : options.args) commandLine += L" " + quoteArgument(widen(arg));
    std::wstring environment;
    if (!options.environment.empty()) environment = environmentBlock(options.environment);
    const std::wstring directory = widen(options.workingDirectory);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    result.started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                    CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                                    directory.empty() ? nullptr : directory.c_str(), &startup, &process) != 0;
  }
  // Only the child keeps its ends: our copies would hold the pipes open.
  if (in != inChild) closeIfOpen(in);
  if (out != outChild) closeIfOpen(out);
  if (err != errChild) closeIfOpen(err);
  closeIfOpen(inChild);
  closeIfOpen(outChild);
  closeIfOpen(errChild);

  if (!result.started) {
    closeIfOpen(inOurs);
    closeIfOpen(outOurs);
    closeIfOpen(errOurs);
    return result;
  }

  std::thread writer, outReader, errReader;
  if (inOurs != nullptr) {
    writer = std::thread([&] {
      feed(inOurs, options.input);
      closeIfOpen(inOurs);
    });
  }
  if (outOurs != nullptr) outReader = std::thread([&] { drain(outOurs, &result.out); });
  if (errOurs != nullptr) errReader = std::thread([&] { drain(errOurs, &result.err); });

  const auto timeout = static_cast<DWORD>(options.timeoutSeconds * 1000.0);
  if (WaitForSingleObject(process.hProcess, timeout) == WAIT_TIMEOUT) {
    result.timedOut = true;
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  // The child's end of its input is closed now, so a writer still at work fails and returns.
  if (writer.joinable()) writer.join();
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  closeIfOpen(outOurs);
  closeIfOpen(errOurs);
  // A program's error stream is in text mode, as on every Windows program: each "\n" written
  // arrives as "\r\n". The text is handed back with the line ends as written, so tests compare
  // the same messages on both systems (standard output is binary and stays as it is).
  std::string& text = result.err;
  size_t kept = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[kept++] = text[i];
  }
  text.resize(kept);

  DWORD code = 0;
  result.exitStatus = !result.timedOut && GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : -1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) return;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    const std::wstring candidate = std::wstring(base) + L"kwo_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                   std::to_wstring(GetTickCount64()) + L"_" + std::to_wstring(attempt);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      // With forward slashes, as the system accepts them: TempDir::file() joins with one, and a
      // backslash in a test's name then stands out as it does on POSIX.
      path_ = narrow(candidate);
      for (char& c : path_) c = c == '\\' ? '/' : c;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace kwo::test
