// process_runner.h - runs a program the way a user's shell would, for tests of the real binary.
//
// A test describes one invocation: the program, its arguments (and, if wanted, a different
// argv[0], which is how program-name aliases are exercised), the bytes fed to standard input,
// and what each standard stream is connected to: a pipe (captured), a file, /dev/null, or a
// pseudo-terminal. runProcess starts the program, feeds and drains every pipe concurrently (so
// megabytes of input and output never deadlock), waits for it and returns both outputs and the
// exit status.
//
// All streams given StreamKind::Terminal share one pseudo-terminal, as they would in a real
// terminal window: whatever the program writes there is collected in `terminal`, and the bytes
// of `input` are typed into it when standard input is the terminal. The terminal has echo and
// output processing switched off so that `terminal` holds exactly the bytes the program wrote;
// input is line-buffered (canonical), so a program reading an answer sees whole lines, and
// `terminalEndOfInput` types the end-of-input key after the input.
#pragma once

#include <string>
#include <vector>

namespace kwo::test {

enum class StreamKind {
  Pipe,      // stdin: `input` is written then the pipe closed; stdout/stderr: captured
  File,      // the path in the matching *Path field (stdin reads it; outputs create/truncate it)
  DevNull,   // /dev/null
  Terminal,  // the shared pseudo-terminal
  Closed,    // the descriptor is closed in the child
};

struct ProcessOptions {
  std::string program;               // path of the executable
  std::string argv0;                 // argv[0]; empty means `program`
  std::vector<std::string> args;     // argv[1..]
  std::string input;                 // bytes for standard input (Pipe or Terminal)
  StreamKind stdinKind = StreamKind::Pipe;
  StreamKind stdoutKind = StreamKind::Pipe;
  StreamKind stderrKind = StreamKind::Pipe;
  std::string stdinPath, stdoutPath, stderrPath;  // for StreamKind::File
  bool terminalEndOfInput = true;    // type end-of-input after `input` on a terminal stdin
  std::string workingDirectory;      // empty: the test's own
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing in) ours
  double timeoutSeconds = 120;       // the child is killed after this long
};

struct ProcessResult {
  int exitStatus = -1;   // exit status, or -1 when the program did not exit normally
  int signal = 0;        // the signal that ended it, or 0
  bool timedOut = false;
  bool started = false;  // false when the program could not be executed
  std::string out;       // standard output, when it was a pipe
  std::string err;       // standard error, when it was a pipe
  std::string terminal;  // everything written to the pseudo-terminal
};

ProcessResult runProcess(const ProcessOptions& options);

// Shorthand: `program args...` with `input` on a pipe, both outputs captured.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "");

// Splits captured text into lines, each keeping its "\n" (the last one may lack it).
std::vector<std::string> splitLines(const std::string& text);

// A fresh empty directory under the system's temporary directory, removed (with everything in
// it) when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
bool writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace kwo::test
