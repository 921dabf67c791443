// The plug-in monitor: libusb hot-plug events of the bank's keys on a thread
// of its own. A key that arrives refreshes the window until the key count
// changes (up to five refreshes, a second apart, each counted once it has
// run: one the window holds back is waited for); an enterprise key then starts
// the browser client and opens the bank's pages. A key that leaves takes the
// cached PIN with it and refreshes the window.
#ifndef TUVK_KEYTOOL_PLUG_MONITOR_H
#define TUVK_KEYTOOL_PLUG_MONITOR_H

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

  // Starts the thread. Keys plugged in before it listens are not reported.
  explicit PlugMonitor(Target target);
  // Stops the thread (a wait for events or a callback's sleep included)
  // and waits for it.
  ~PlugMonitor();
  PlugMonitor(const PlugMonitor&) = delete;
  PlugMonitor& operator=(const PlugMonitor&) = delete;

  // Whether the thread listens for events (false once libusb failed).
  bool listening();

private:
  void Run();
  void Arrived(int productId);
  void Left();
  void Invoke(const char* slot);

  Target target_;
  StopSignal stop_;
  std::mutex contextMutex_;
  libusb_context* context_ = nullptr;  // while the thread holds one
  bool listening_ = false;
  std::thread thread_;
};

#endif
