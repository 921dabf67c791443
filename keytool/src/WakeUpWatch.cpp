/*
 * Runs a thread that turns a wake-up file into a queued call on the window. Each round works out
 * the path, follows its folder, looks for the file and takes it, then waits for an inotify event,
 * the timeout or the stop. The folder is followed before the look, so a file arriving in between
 * still leaves an event for the wait. Once the thread runs, watch_ and folder_ are touched by it
 * alone and need no lock.
 */
#include "WakeUpWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QMetaObject>
#include <QObject>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "PerUserName.h"
#include "SingleInstance.h"

namespace {

constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO;

}  // namespace

WakeUpWatch::WakeUpWatch(QObject* window, std::string path, int lookEveryMs)
    : window_(window), path_(std::move(path)), lookEveryMs_(lookEveryMs) {
  notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (notify_ >= 0) {
    // Without the eventfd the stop could not interrupt a poll on inotify, so inotify is given up
    // too and the thread falls back to timed looks.
    stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd_ < 0) {
      close(notify_);
      notify_ = -1;
    }
  }
  thread_ = std::thread([this] { Run(); });
}

WakeUpWatch::~WakeUpWatch() {
  // The flag is raised first, then the write ends a poll already under way. The descriptors are
  // closed only after the join, as the thread may be polling them until then.
  stop_.Raise();
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  thread_.join();
  if (notify_ >= 0) close(notify_);
  if (stopFd_ >= 0) close(stopFd_);
}

void WakeUpWatch::Run() {
  bool complete = false;
  for (;;) {
    // Decided each time, as the second start decides it.
    const std::string path = PerUserPath(path_.c_str());
    WatchFolderOf(path);
    if (access(path.c_str(), F_OK) == 0) {
      // Found by a look, the second start may still hold the file open.
      if (!complete && !stop_.SleepFor(100)) return;
      if (TakeWakeUpFile(path.c_str())) {
        QMetaObject::invokeMethod(window_, "RefreshDevAndShow", Qt::QueuedConnection);
      }
    }
    if (!Wait(path.substr(path.rfind('/') + 1), &complete)) return;
  }
}

void WakeUpWatch::WatchFolderOf(const std::string& path) {
  if (notify_ < 0) return;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  if (watch_ >= 0 && folder == folder_) return;
  if (watch_ >= 0) inotify_rm_watch(notify_, watch_);
  // A folder that is not there yet is tried again at the next look.
  watch_ = inotify_add_watch(notify_, folder.c_str(), kFileEvents | IN_ONLYDIR);
  folder_ = folder;
}

bool WakeUpWatch::Wait(const std::string& name, bool* complete) {
  *complete = false;
  if (watch_ < 0) return stop_.SleepFor(lookEveryMs_);
  using Clock = std::chrono::steady_clock;
  // Fixed once, so events for other files cannot stretch the wait: with 1000 ms and such an event
  // after 300 ms, the next poll gets about 700.
  const auto deadline = Clock::now() + std::chrono::milliseconds(lookEveryMs_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return !stop_.raised();
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {notify_, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return stop_.SleepFor(static_cast<int>(left));
    }
    if (fds[0].revents != 0) return false;
    if (ready == 0) return !stop_.raised();
    alignas(inotify_event) char buffer[4096];
    bool look = false;
    for (;;) {
      const ssize_t got = read(notify_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An overflow means events were lost, perhaps the wanted one, so a look is due; complete
        // stays false because nothing proves the file was closed.
        if (event->mask & IN_Q_OVERFLOW) look = true;
        // The folder went: it is followed again once it is back.
        if ((event->mask & IN_IGNORED) && event->wd == watch_) {
          watch_ = -1;
          look = true;
        }
        if (event->len != 0 && name == event->name && (event->mask & kFileEvents)) {
          look = true;
          *complete = true;
        }
      }
    }
    if (look) return !stop_.raised();
  }
}

