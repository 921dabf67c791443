#include "ProgramStart.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace programstart {

namespace {

const size_t kVariableLength = sizeof(kUserUmaskVariable) - 1;
// The kernel's signal set: 64 signals.
constexpr int kKernelSignals = 64;
constexpr unsigned long kKernelSigsetSize = kKernelSignals / 8;
constexpr int kMaxFdLoop = 1 << 20;

// A program name without '/' is looked up in PATH here, before the fork.
std::string ProgramPath(const char* program) {
  const std::string name = program;
  if (name.find('/') != std::string::npos) return name;
  const char* pathVariable = getenv("PATH");
  const std::string search =
      pathVariable != nullptr && *pathVariable != '\0' ? pathVariable : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = search.find(':', start);
    std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}

bool IsUserUmaskEntry(const char* entry) {
  return strncmp(entry, kUserUmaskVariable, kVariableLength) == 0 && entry[kVariableLength] == '=';
}

// --- The child's part: async-signal-safe calls only. ---

void WriteErrno(int fd, int error) {
  if (fd < 0) return;
  while (write(fd, &error, sizeof error) < 0 && errno == EINTR) {
  }
}

// Every signal at its default disposition. The kernel's own call, because
// the C library refuses the signals it reserves for itself, which a program
// may find ignored as well. An all-zero kernel sigaction is SIG_DFL with no
// flags and an empty mask on every architecture.
void ResetDispositions() {
  unsigned long zero[4] = {0, 0, 0, 0};
  for (int signal = 1; signal <= kKernelSignals; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    syscall(SYS_rt_sigaction, signal, zero, nullptr, kKernelSigsetSize);
  }
}

void CloseRange(unsigned first, unsigned last, int maxFd) {
  if (first > last) return;
  if (syscall(SYS_close_range, first, last, 0U) == 0) return;
  for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(maxFd); ++fd) close(static_cast<int>(fd));
}

// Every descriptor above 2 but the error pipe, which closes at the exec.
void CloseAbove2(int keep, int maxFd) {
  if (keep < 3) {
    CloseRange(3U, ~0U, maxFd);
    return;
  }
  CloseRange(3U, static_cast<unsigned>(keep) - 1U, maxFd);
  CloseRange(static_cast<unsigned>(keep) + 1U, ~0U, maxFd);
}

// Descriptors 0, 1 and 2 as asked. The named ones are first moved above 2,
// so that one named as another's target is not overwritten before use.
int ArrangeStreams(const StartOptions& how) {
  const int asked[3] = {how.stdinFd, how.stdoutFd, how.stderrFd};
  int moved[3] = {-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    int fd = -1;
    if (asked[target] >= 0) {
      fd = fcntl(asked[target], F_DUPFD_CLOEXEC, 3);
    } else if (asked[target] == kNullDevice) {
      const int opened = open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      if (opened < 0) return errno;
      fd = opened >= 3 ? opened : fcntl(opened, F_DUPFD_CLOEXEC, 3);
      if (opened < 3) close(opened);
    } else {
      continue;
    }
    if (fd < 0) return errno;
    moved[target] = fd;
  }
  for (int target = 0; target < 3; ++target) {
    if (moved[target] >= 0 && dup2(moved[target], target) < 0) return errno;
  }
  return 0;
}

}  // namespace

struct StartAccess {
  // The started program's side of the fork. The caller blocked every signal
  // before the fork, so no handler of the starting process runs here. For a
  // detached start this child forks the program and ends at once; the
  // program starts a session of its own (no terminal's hang-up reaches it).
  // Returns the errno value when it could not exec.
  static int RunChild(const PreparedStart& start, int errorFd, bool detached) {
    ResetDispositions();
    if (detached) {
      const pid_t program = _Fork();
      if (program < 0) return errno;
      if (program > 0) _exit(0);
      if (setsid() < 0) return errno;
    }
    if (start.userMask_ >= 0) umask(static_cast<mode_t>(start.userMask_));
    int error = ArrangeStreams(start.how_);
    if (error == 0 && start.how_.folder != nullptr && chdir(start.how_.folder) != 0) error = errno;
    if (error != 0) return error;
    CloseAbove2(errorFd, start.maxFd_);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(start.path_.c_str(), start.argv_, start.environment_.data());
    return errno;
  }

  static int Launch(const PreparedStart& start, bool detached, pid_t* pid) {
    if (start.error_ != 0) return start.error_;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    // Above 2, where the child's standard descriptors do not reach them (a
    // host may run with one of 0-2 closed).
    for (int& fd : fds) {
      if (fd >= 3) continue;
      const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      const int error = errno;
      close(fd);
      fd = moved;
      if (moved < 0) {
        for (int other : fds)
          if (other >= 0 && other != moved) close(other);
        return error;
      }
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t child = fork();
    if (child == 0) {
      WriteErrno(fds[1], RunChild(start, fds[1], detached));
      _exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(fds[1]);
    if (child < 0) {
      close(fds[0]);
      return forkError;
    }
    // The intermediate of a detached start ends at once: reaped here.
    if (detached) {
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    // The pipe closes at the exec; an error comes through it before.
    int error = 0;
    ssize_t got;
    while ((got = read(fds[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(fds[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
      if (!detached) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      return error != 0 ? error : ECHILD;
    }
    if (pid != nullptr) *pid = detached ? 0 : child;
    return 0;
  }
};

void RecordUserUmask(mode_t userMask) {
  char value[8];
  snprintf(value, sizeof value, "%04o", static_cast<unsigned>(userMask & 0777));
  setenv(kUserUmaskVariable, value, 1);
}

void ForgetUserUmask() { unsetenv(kUserUmaskVariable); }

int RecordedUserUmask() {
  const char* value = getenv(kUserUmaskVariable);
  if (value == nullptr || *value == '\0' || strlen(value) > 4) return -1;
  int mask = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '7') return -1;
    mask = mask * 8 + (*p - '0');
  }
  return mask <= 0777 ? mask : -1;
}

PreparedStart::PreparedStart(const char* program, char* const argv[], const StartOptions& how)
    : argv_(argv), how_(how), userMask_(RecordedUserUmask()) {
  path_ = ProgramPath(program);
  if (path_.empty()) error_ = ENOENT;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!IsUserUmaskEntry(*entry)) environment_.push_back(*entry);
  }
  environment_.push_back(nullptr);
  rlimit limit{};
  maxFd_ = kMaxFdLoop;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(maxFd_))
    maxFd_ = static_cast<int>(limit.rlim_cur);
}

int PreparedStart::Exec() const {
  if (error_ != 0) return error_;
  return StartAccess::RunChild(*this, -1, false);
}

int Start(const char* program, char* const argv[], const StartOptions& how, pid_t* pid) {
  return StartAccess::Launch(PreparedStart(program, argv, how), false, pid);
}

int StartDetached(const char* program, char* const argv[], const StartOptions& how) {
  return StartAccess::Launch(PreparedStart(program, argv, how), true, nullptr);
}

namespace {

long long NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int RunForOutput(const char* program, char* const argv[], const StartOptions& how, int timeoutMs,
                 std::string* output, int* status) {
  output->clear();
  *status = 0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  StartOptions piped = how;
  piped.stdoutFd = fds[1];
  pid_t pid = 0;
  const int error = Start(program, argv, piped, &pid);
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    return error;
  }
  const long long deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  bool open = true, ended = false, late = false, unknown = false;
  char buffer[4096];
  // Read while the program runs; once it has ended, what it left in the
  // pipe (a process of its own may keep the pipe open: not waited for).
  while (!ended) {
    const long long left = deadline < 0 ? -1 : deadline - NowMs();
    if (deadline >= 0 && left <= 0) {
      late = true;
      break;
    }
    if (open) {
      pollfd readable{fds[0], POLLIN, 0};
      const int wait = left < 0 || left > 50 ? 50 : static_cast<int>(left);
      const int ready = poll(&readable, 1, wait);
      if (ready > 0) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
          output->append(buffer, static_cast<size_t>(n));
          continue;
        }
        if (n == 0 || errno != EINTR) open = false;
      }
    } else {
      timespec pause{0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    const pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) ended = true;
    // A host that ignores SIGCHLD has its children reaped by the kernel:
    // the program has ended, its status is gone.
    if (done < 0 && errno == ECHILD) ended = unknown = true;
  }
  if (late) {
    kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
  }
  if (open) {
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n > 0) {
        output->append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
  }
  close(fds[0]);
  return late ? ETIMEDOUT : unknown ? ECHILD : 0;
}

}  // namespace programstart
