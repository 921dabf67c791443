#include "Pidof.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ProgramStart.h"

std::string PidofFirstLine(const char* programName) {
  char* const argv[] = {const_cast<char*>("pidof"), const_cast<char*>(programName), nullptr};
  // Its standard output on a pipe, read to the end (so that pidof never
  // blocks on a full pipe); nothing else of the host reaches it.
  std::string output;
  int status = 0;
  const int result = programstart::RunForOutput("pidof", argv, programstart::StartOptions(), -1, &output, &status);
  // In a host that ignores SIGCHLD the status is lost, the output is whole.
  if (result != 0 && result != ECHILD) return std::string();
  const size_t end = output.find('\n');
  if (end != std::string::npos) output.resize(end + 1);
  return output;
}

bool ProcessOfThisUser(int pid) {
  if (pid <= 0) return false;
  // The status file's "Uid:" line (real, effective, saved, file system):
  // the owner of /proc/<pid> would be root for a process that is not dumpable.
  const std::string file = "/proc/" + std::to_string(pid) + "/status";
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const char* line = std::strstr(buffer, "\nUid:");
  if (line == nullptr) return false;
  char* end = nullptr;
  std::strtoul(line + 5, &end, 10);  // the real user id
  const unsigned long effective = std::strtoul(end, &end, 10);
  return effective == geteuid();
}

namespace {

// The start time of a process in clock ticks since boot (the 22nd field of
// its stat file); 0 when it cannot be read.
unsigned long long StartTicks(int pid) {
  if (pid <= 0) return 0;
  const std::string file = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = '\0';
  // The program name in parentheses may hold blanks and parentheses: the
  // fields are counted from the last ')'. The state is field 3.
  const char* p = std::strrchr(buffer, ')');
  if (p == nullptr) return 0;
  ++p;
  for (int field = 3; field <= 22; ++field) {
    while (*p == ' ') ++p;
    if (*p == '\0') return 0;
    if (field == 22) return std::strtoull(p, nullptr, 10);
    while (*p != ' ' && *p != '\0') ++p;
  }
  return 0;
}

}  // namespace

bool StartedBefore(int pid, int other) {
  const unsigned long long mine = StartTicks(pid);
  const unsigned long long theirs = StartTicks(other);
  if (mine == 0 || theirs == 0) return false;
  return mine != theirs ? mine < theirs : pid < other;
}

std::vector<int> PidofOwnProcesses(const char* programName) {
  const std::string line = PidofFirstLine(programName);
  std::vector<int> ids;
  const char* p = line.c_str();
  for (;;) {
    char* end = nullptr;
    const long id = std::strtol(p, &end, 10);
    if (end == p) break;
    if (ProcessOfThisUser(static_cast<int>(id))) ids.push_back(static_cast<int>(id));
    p = end;
  }
  return ids;
}
