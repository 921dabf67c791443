#include "SingleInstance.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

extern char** environ;

namespace {

// pidof's first line of output, run with an argument vector (no shell).
bool ReadPidofLine(const char* programName, char* line, size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char* const argv[] = {const_cast<char*>("pidof"), const_cast<char*>(programName), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "pidof", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  size_t used = 0;
  if (spawned == 0) {
    while (used + 1 < size) {
      const ssize_t n = read(fds[0], line + used, size - 1 - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<size_t>(n);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  close(fds[0]);
  line[used] = '\0';
  for (size_t i = 0; i < used; ++i)
    if (line[i] == '\n') {
      line[i + 1] = '\0';
      break;
    }
  return used > 0;
}

}  // namespace

bool isProcessExistTool(const char* programName) {
  char line[512] = {};
  if (!ReadPidofLine(programName, line, sizeof line)) return false;
  // Two numbers: a digit after a blank or line break that follows a digit.
  for (int i = 2; line[i] != '\0'; ++i) {
    const bool separator = line[i - 1] == ' ' || line[i - 1] == '\n';
    if (separator && std::isdigit(static_cast<unsigned char>(line[i])) &&
        std::isdigit(static_cast<unsigned char>(line[i - 2])))
      return true;
  }
  return false;
}
