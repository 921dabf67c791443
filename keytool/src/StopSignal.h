// A stop request that a background thread's sleeps give way to.
#ifndef TUVK_KEYTOOL_STOP_SIGNAL_H
#define TUVK_KEYTOOL_STOP_SIGNAL_H

#include <chrono>
#include <condition_variable>
#include <mutex>

class StopSignal {
public:
  void Raise() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    wake_.notify_all();
  }
  bool raised() {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }
  // Sleeps `ms` unless the stop comes first; false once it was raised.
  bool SleepFor(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return raised_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool raised_ = false;
};

#endif
