// child_process.h - the program started in the background, for tests that act on it while it
// runs: signal it, kill it, feed its standard input, or run several at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace kwo::test::io {

// The program started directly, so that the test can signal it while it runs.
struct Child {
  pid_t pid = -1;
  int status = 0;

  int feed = -1;  // the writing end of standard input when it is a pipe

  // An empty stdinPath makes standard input a pipe, written through `feed`. `defaulted`: the
  // signals the program starts with at their default action; any other keeps what the test
  // process has for it.
  Child(const std::vector<std::string>& args, const std::string& stdinPath, const std::string& stdoutPath,
        const std::string& stderrPath, const std::vector<int>& defaulted = {SIGINT, SIGTERM, SIGHUP}) {
    std::vector<std::string> all{KWO_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    int input[2] = {-1, -1};
    if (stdinPath.empty() && ::pipe(input) == 0) {
      posix_spawn_file_actions_adddup2(&files, input[0], 0);
      posix_spawn_file_actions_addclose(&files, input[0]);
      posix_spawn_file_actions_addclose(&files, input[1]);
    } else {
      // Read and write: opening a named pipe for reading alone would wait here for its writer.
      posix_spawn_file_actions_addopen(&files, 0, stdinPath.c_str(), O_RDWR, 0);
    }
    posix_spawn_file_actions_addopen(&files, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : defaulted) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid, KWO_BINARY, &files, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (input[0] >= 0) {
      ::close(input[0]);
      feed = input[1];
    }
  }
  // The exit status, or -1 when the program did not exit normally.
  int wait() {
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Child() {
    if (feed >= 0) ::close(feed);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
};

}  // namespace kwo::test::io
