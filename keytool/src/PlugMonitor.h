// The plug-in monitor: libusb hot-plug events of the bank's keys on a thread
// of its own. A key that leaves takes the cached PIN with it and refreshes
// the window at once. A key that arrives is followed on a second thread:
// the window is refreshed until the key count changes (up to five refreshes,
// a second apart, each counted once it has run), and an enterprise key then
// starts the browser client and opens the bank's pages. One arrival is
// followed at a time, for about six seconds at most: a refresh the window
// still holds back then (a dialog, a PIN worker) is counted when it runs,
// and the arrival's remaining tries follow it.
#ifndef TUVK_KEYTOOL_PLUG_MONITOR_H
#define TUVK_KEYTOOL_PLUG_MONITOR_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "StopSignal.h"

class QObject;
struct libusb_context;

constexpr int kBankVendorId = 0x1677;
constexpr int kEnterpriseKeyProductId = 0x7007;
constexpr int kDirectLinkKeyProductId = 0x700B;

class PlugMonitor {
public:
  struct Target {
    // Gets "RefreshDev" and "openwebpage" queued to its thread; it must
    // outlive the monitor.
    QObject* window = nullptr;
    // The window's key count, read on the monitor's thread.
    std::function<int()> keyCount;
    // The number of refreshes the window has carried out, read on the
    // monitor's thread. A refresh the window holds back (a dialog, a PIN
    // worker) runs later: a try counts from then. Empty: every asked
    // refresh counts at once.
    std::function<int()> refreshesDone;
    // Starts the browser client (startsh).
    std::function<void()> startClient;
  };

  // Starts the threads. Keys plugged in before it listens are not reported.
  explicit PlugMonitor(Target target);
  // Stops the threads (a wait for events or an arrival's sleep included)
  // and waits for them.
  ~PlugMonitor();
  PlugMonitor(const PlugMonitor&) = delete;
  PlugMonitor& operator=(const PlugMonitor&) = delete;

  // Whether the thread listens for events (false once libusb failed).
  bool listening();

private:
  using Clock = std::chrono::steady_clock;
  // One arrival being followed.
  struct Arrival {
    int productId = 0;
    int before = 0;                 // the key count once the key settled
    int triesLeft = 0;
    bool asked = false;             // its refresh is asked and not yet counted
    int doneAtAsk = 0;              // the window's refreshes when it was asked
  };

  void Run();
  void Arrived(int productId);
  void Left();
  void Invoke(const char* slot);
  // The arrivals' thread.
  void FollowArrivals();
  // Settles a new arrival and notes the key count; false once stopped.
  bool Settle(Arrival& arrival);
  // Runs an arrival's tries until the count changes or they are used up
  // (true), or until `bound` passes while its refresh is held back (false:
  // it waits for that refresh to run). True as well once stopped.
  bool RunTries(Arrival& arrival, Clock::time_point bound);
  bool RefreshRan(const Arrival& arrival);

  Target target_;
  StopSignal stop_;
  std::mutex contextMutex_;
  libusb_context* context_ = nullptr;  // while the thread holds one
  bool listening_ = false;
  // Arrivals heard, in order, for the arrivals' thread.
  std::mutex arrivalsMutex_;
  std::condition_variable arrivalsWake_;
  std::deque<int> arrived_;  // product ids
  bool stopping_ = false;
  std::thread follower_;
  std::thread thread_;
};

#endif
