// The running tool's side of a second start: once a second, a wake-up file
// of this user is taken and the window is refreshed and shown. The file is
// looked for under this user's name for the fixed path (PerUserName.h), so
// another user's file left there wakes nobody and blocks nobody.
#ifndef TUVK_KEYTOOL_WAKE_UP_WATCH_H
#define TUVK_KEYTOOL_WAKE_UP_WATCH_H

#include <string>
#include <thread>

#include "StopSignal.h"

class QObject;

class WakeUpWatch {
 public:
  // `window` gets "RefreshDevAndShow" queued to its thread; it must outlive
  // the watch.
  WakeUpWatch(QObject* window, std::string path);
  // Stops the thread and waits for it.
  ~WakeUpWatch();
  WakeUpWatch(const WakeUpWatch&) = delete;
  WakeUpWatch& operator=(const WakeUpWatch&) = delete;

 private:
  void Run();

  QObject* window_;
  std::string path_;
  StopSignal stop_;
  std::thread thread_;
};

#endif
