// The running tool's side of a second start: a wake-up file of this user is
// taken and the window is refreshed and shown. The watch hears the file at
// once through inotify on its folder; it also looks once a second, which is
// all it does where inotify cannot be set up. The file is looked for under
// this user's name for the fixed path (PerUserName.h), so another user's
// file left there wakes nobody and blocks nobody.
#ifndef TUVK_KEYTOOL_WAKE_UP_WATCH_H
#define TUVK_KEYTOOL_WAKE_UP_WATCH_H

#include <string>
#include <thread>

#include "StopSignal.h"

class QObject;

class WakeUpWatch {
 public:
  // `window` gets "RefreshDevAndShow" queued to its thread; it must outlive
  // the watch. `lookEveryMs`: the time between two looks.
  WakeUpWatch(QObject* window, std::string path, int lookEveryMs = 1000);
  // Stops the thread and waits for it.
  ~WakeUpWatch();
  WakeUpWatch(const WakeUpWatch&) = delete;
  WakeUpWatch& operator=(const WakeUpWatch&) = delete;

 private:
  void Run();
  // Follows the folder of `path` when inotify is there.
  void WatchFolderOf(const std::string& path);
  // Waits up to lookEveryMs_ for the stop or, while a folder is followed, a
  // file called `name` written and closed or moved in there (*complete).
  // False once the stop came.
  bool Wait(const std::string& name, bool* complete);

  QObject* window_;
  std::string path_;
  int lookEveryMs_;
  StopSignal stop_;
  int notify_ = -1;  // inotify, or -1: looks only
  int stopFd_ = -1;  // eventfd written at the stop, polled beside notify_
  int watch_ = -1;   // the followed folder's watch, or -1
  std::string folder_;
  std::thread thread_;
};

#endif
