#include "WakeUpWatch.h"

#include <unistd.h>

#include <QMetaObject>
#include <QObject>

#include "PerUserName.h"
#include "SingleInstance.h"

WakeUpWatch::WakeUpWatch(QObject* window, std::string path)
    : window_(window), path_(std::move(path)), thread_([this] { Run(); }) {}

WakeUpWatch::~WakeUpWatch() {
  stop_.Raise();
  thread_.join();
}

void WakeUpWatch::Run() {
  do {
    // Decided each time, as the second start decides it.
    const std::string path = PerUserPath(path_.c_str());
    if (access(path.c_str(), F_OK) == 0) {
      // The second start may still hold the file open.
      if (!stop_.SleepFor(100)) return;
      if (TakeWakeUpFile(path.c_str())) {
        QMetaObject::invokeMethod(window_, "RefreshDevAndShow", Qt::QueuedConnection);
      }
    }
  } while (stop_.SleepFor(1000));
}
