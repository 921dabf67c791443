#include "xlog.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kLockWaitMs = 2000;

struct LogState {
  std::mutex mutex;
  bool open = false;
  std::string dir;
  std::string prefix;
  std::string day;  // "YYYYMMDD" of the file behind fd
  int fd = -1;
  // A lock wait on this file ran out: later lines take the lock only when
  // it is free at once.
  bool lock_timed_out = false;
};

LogState& state() {
  static LogState s;
  return s;
}

// Creates every missing folder of `path` (mode 0700: the log is the user's).
bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string today(const struct tm& local) {
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &local);
  return buf;
}

// Flushes and closes the current file, if any. Caller holds the mutex.
void close_file(LogState& s) {
  if (s.fd >= 0) {
    fsync(s.fd);
    close(s.fd);
    s.fd = -1;
  }
  s.lock_timed_out = false;
}

// Opens (or keeps) the file of the given day. Caller holds the mutex.
bool open_day(LogState& s, const std::string& day) {
  if (s.fd >= 0 && s.day == day) return true;
  close_file(s);
  std::string path = s.dir + "/" + s.prefix + "_" + day + ".log";
  s.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (s.fd < 0) {
    // The folder may have been removed while the process ran.
    if (!make_dirs(s.dir)) return false;
    s.fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (s.fd < 0) return false;
  }
  s.day = day;
  return true;
}

void local_now(struct timeval& tv, struct tm& local) {
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
}

// Takes the file lock, waiting at most kLockWaitMs; false when it is not
// had. Whoever holds a lock on the file stops no line for longer.
bool lock_file(LogState& s) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLockWaitMs);
  for (;;) {
    if (flock(s.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (s.lock_timed_out || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.lock_timed_out = true;
  return false;
}

// One write for the whole line, under an exclusive file lock so that
// processes sharing a prefix never interleave parts of their lines. A line
// whose lock cannot be had in time is written without it: a single
// O_APPEND write still lands whole at the end of the file.
void write_whole(LogState& s, const std::string& line) {
  const bool locked = lock_file(s);
  const int fd = s.fd;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (locked) flock(fd, LOCK_UN);
}

}  // namespace

extern "C" bool xlog_init(const char* dir, const char* prefix, bool /*flag*/, const char* /*reserved*/) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  close_file(s);
  s.open = false;
  if (dir == nullptr || prefix == nullptr || *dir == '\0') return false;
  s.dir = dir;
  while (s.dir.size() > 1 && s.dir.back() == '/') s.dir.pop_back();
  s.prefix = prefix;
  s.day.clear();
  if (!make_dirs(s.dir)) return false;
  s.open = true;
  struct timeval tv;
  struct tm local;
  local_now(tv, local);
  return open_day(s, today(local));
}

extern "C" void xlog_writelog(const char* tag, const char* file, const char* func, int line, const char* message) {
  LogState& s = state();
  struct timeval tv;
  struct tm local;
  local_now(tv, local);

  char head[96];
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(head, sizeof head, "[%s.%03ld][%ld:%ld]", stamp, static_cast<long>(tv.tv_usec / 1000),
           static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)));

  std::string text;
  text.reserve(160 + (message ? strlen(message) : 0));
  text += head;
  text += '[';
  text += tag ? tag : "";
  text += "][";
  text += file ? file : "";
  text += "][";
  text += func ? func : "";
  text += "][";
  text += std::to_string(line);
  text += "] ";
  text += message ? message : "";
  text += '\n';

  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.open || !open_day(s, today(local))) return;
  write_whole(s, text);
}

extern "C" void xlog_flush_sync(void) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.fd >= 0) fsync(s.fd);
}

extern "C" void xlog_close(void) {
  LogState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  close_file(s);
  s.open = false;
}
