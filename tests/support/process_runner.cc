// process_runner.cc - fork/exec with pipes, files, /dev/null or a pseudo-terminal on each
// standard stream, and one poll loop that feeds standard input while draining the outputs.
//
// The loop matters: a program that writes more than a pipe holds before it has read all of its
// input would block forever if the runner first wrote all input and only then read output. So
// every descriptor is non-blocking on our side and serviced as poll reports it ready.
//
// A pseudo-terminal's master reports EIO (not end of file) once every slave descriptor is
// closed; the runner closes its own copy of the slave after fork, so EIO means the program is
// done with the terminal.
#include "support/process_runner.h"

// Windows has its own runner (process_runner_win32.cc); the helpers after it are shared.
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
extern char** environ;
#endif

namespace kwo::test {

#ifndef _WIN32
namespace {

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Opens what one stream is connected to, in the child. Returns the descriptor to dup onto
// `target`, or -1 when the stream is to be closed.
int childDescriptor(StreamKind kind, const std::string& path, bool forReading, int pipeEnd,
                    int terminalSlave) {
  switch (kind) {
    case StreamKind::Pipe:
      return pipeEnd;
    case StreamKind::File:
      return forReading ? open(path.c_str(), O_RDONLY)
                        : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    case StreamKind::DevNull:
      return open("/dev/null", forReading ? O_RDONLY : O_WRONLY);
    case StreamKind::Terminal:
      return terminalSlave;
    case StreamKind::Closed:
      return -1;
  }
  return -1;
}

std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& e : extra) {
      if (e.substr(0, e.find('=')) == name) replaced = true;
    }
    if (!replaced) result.push_back(text);
  }
  for (const auto& e : extra) result.push_back(e);
  return result;
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& options) {
  ProcessResult result;
  const bool anyTerminal = options.stdinKind == StreamKind::Terminal ||
                           options.stdoutKind == StreamKind::Terminal ||
                           options.stderrKind == StreamKind::Terminal;
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  int master = -1, slave = -1;
  if (options.stdinKind == StreamKind::Pipe && pipe(inPipe) != 0) return result;
  if (options.stdoutKind == StreamKind::Pipe && pipe(outPipe) != 0) return result;
  if (options.stderrKind == StreamKind::Pipe && pipe(errPipe) != 0) return result;
  if (anyTerminal) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    mode.c_lflag |= ICANON;
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
  }

  std::vector<std::string> argvText;
  argvText.push_back(options.argv0.empty() ? options.program : options.argv0);
  for (const auto& a : options.args) argvText.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = mergedEnvironment(options.environment);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A pipe that reports exec failure: closed on a successful exec (close-on-exec), or carries
  // errno when exec fails.
  int execReport[2];
  if (pipe2(execReport, O_CLOEXEC) != 0) return result;

  pid_t child = fork();
  if (child < 0) return result;
  if (child == 0) {
    if (anyTerminal) setsid();  // the terminal becomes the controlling one, as in a real shell
    if (anyTerminal) ioctl(slave, TIOCSCTTY, 0);
    int fds[3] = {
        childDescriptor(options.stdinKind, options.stdinPath, true, inPipe[0], slave),
        childDescriptor(options.stdoutKind, options.stdoutPath, false, outPipe[1], slave),
        childDescriptor(options.stderrKind, options.stderrPath, false, errPipe[1], slave)};
    // Move every source descriptor above 2 first so that dup2 onto 0..2 cannot clobber one
    // that is still needed.
    for (int& fd : fds) {
      if (fd >= 0 && fd <= 2) fd = fcntl(fd, F_DUPFD, 10);
    }
    for (int target = 0; target < 3; ++target) {
      if (fds[target] < 0) {
        close(target);
      } else {
        dup2(fds[target], target);
      }
    }
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], master,
                   slave}) {
      if (fd > 2) close(fd);
    }
    for (int fd : fds) {
      if (fd > 2) close(fd);
    }
    // Nothing else of ours leaks into the program: it starts with exactly three descriptors.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != execReport[1]) close(fd);
    }
    if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
      int error = errno;
      (void)!write(execReport[1], &error, sizeof error);
      _exit(127);
    }
    signal(SIGPIPE, SIG_DFL);
    execve(options.program.c_str(), argv.data(), envp.data());
    int error = errno;
    (void)!write(execReport[1], &error, sizeof error);
    _exit(127);
  }

  close(execReport[1]);
  int execError = 0;
  result.started = read(execReport[0], &execError, sizeof execError) == 0;
  close(execReport[0]);

  if (inPipe[0] >= 0) close(inPipe[0]);
  if (outPipe[1] >= 0) close(outPipe[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  if (slave >= 0) close(slave);

  // Feeding standard input: through the pipe, or typed into the terminal.
  int inFd = -1;
  std::string toSend;
  if (options.stdinKind == StreamKind::Pipe) {
    inFd = inPipe[1];
    toSend = options.input;
  } else if (options.stdinKind == StreamKind::Terminal) {
    toSend = options.input;
    if (options.terminalEndOfInput) {
      // End of input is recognised only at the start of a line in canonical mode; a pending
      // partial line is first completed by one end-of-input key, then the second ends input.
      if (!toSend.empty() && toSend.back() != '\n') toSend.push_back('\x04');
      toSend.push_back('\x04');
    }
  }
  // SIGPIPE would kill the test when the program exits without reading all input.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);

  size_t sent = 0;
  if (inFd >= 0) {
    setNonBlocking(inFd);
    if (toSend.empty()) {
      close(inFd);
      inFd = -1;
    }
  }
  int outFd = outPipe[0], errFd = errPipe[0], termFd = master;
  if (outFd >= 0) setNonBlocking(outFd);
  if (errFd >= 0) setNonBlocking(errFd);
  if (termFd >= 0) setNonBlocking(termFd);
  size_t termSent = 0;
  const bool typeIntoTerminal = options.stdinKind == StreamKind::Terminal;

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
  bool exited = false;
  int status = 0;
  char buffer[65536];
  while (true) {
    std::vector<pollfd> fds;
    if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
    if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
    if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
    if (termFd >= 0) {
      short events = POLLIN;
      if (typeIntoTerminal && termSent < toSend.size()) events |= POLLOUT;
      fds.push_back({termFd, events, 0});
    }
    if (!exited) {
      pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) exited = true;
    }
    // Input the program never read is of no use once it has exited.
    if (exited && inFd >= 0) {
      close(inFd);
      inFd = -1;
      continue;
    }
    if (fds.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      result.timedOut = true;
      break;
    }
    int ready = poll(fds.data(), fds.size(), 20);
    if (ready < 0 && errno != EINTR) break;
    bool progressed = false;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == inFd) {
        if (p.revents & (POLLERR | POLLHUP)) {
          close(inFd);
          inFd = -1;
          continue;
        }
        ssize_t n = write(inFd, toSend.data() + sent, toSend.size() - sent);
        if (n > 0) {
          sent += static_cast<size_t>(n);
          progressed = true;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          sent = toSend.size();
        }
        if (sent >= toSend.size()) {
          close(inFd);
          inFd = -1;
        }
      } else if (p.fd == termFd) {
        if ((p.revents & POLLOUT) && termSent < toSend.size()) {
          ssize_t n = write(termFd, toSend.data() + termSent, toSend.size() - termSent);
          if (n > 0) termSent += static_cast<size_t>(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t n = read(termFd, buffer, sizeof buffer);
          if (n > 0) {
            result.terminal.append(buffer, static_cast<size_t>(n));
            progressed = true;
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            close(termFd);
            termFd = -1;
          }
        }
      } else {
        int& fd = p.fd == outFd ? outFd : errFd;
        std::string& sink = p.fd == outFd ? result.out : result.err;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
          sink.append(buffer, static_cast<size_t>(n));
          progressed = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(fd);
          fd = -1;
        }
      }
    }
    // A terminal whose program has exited and which has nothing more to read is done, even if
    // the kernel has not reported the hang-up yet.
    if (exited && termFd >= 0 && !progressed && outFd < 0 && errFd < 0) {
      close(termFd);
      termFd = -1;
    }
  }
  for (int fd : {inFd, outFd, errFd, termFd}) {
    if (fd >= 0) close(fd);
  }
  if (!exited) waitpid(child, &status, 0);
  sigaction(SIGPIPE, &previous, nullptr);

  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (!result.started) result.exitStatus = -1;
  return result;
}
#endif

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input) {
  ProcessOptions options;
  options.program = program;
  options.args = args;
  options.input = input;
  return runProcess(options);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

#ifndef _WIN32
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kwo_test_XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}
#endif

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Make every directory writable again first: a test may have removed permissions.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

#ifndef _WIN32
bool fileExists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}
#endif

}  // namespace kwo::test
