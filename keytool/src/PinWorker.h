// PIN operations on a worker thread: the key may wait many seconds for its
// button. The worker publishes its outcome in one process-wide slot, which
// the main window polls.
#ifndef TUVK_KEYTOOL_PIN_WORKER_H
#define TUVK_KEYTOOL_PIN_WORKER_H

#include <atomic>

#include "Handle.h"

constexpr int kPinOpInitToken = 0x1000000;
constexpr int kPinOpFirstPin = 0x2000000;
constexpr int kPinOpChangePin = 0x3000000;
constexpr int kNoPinResult = -1000;

// Holds one result at a time: the operation ORed with the low 24 bits of the
// token API's code. A result the window has not taken is never replaced: a
// store waits for the slot to be empty, so every result is shown, and two
// stores one after the other are taken in that order.
class PinResultSlot {
 public:
  // Puts the value in once the slot is empty.
  void Store(int value);
  // The value, emptying the slot; kNoPinResult when none waits.
  int Take();
  bool Empty() const;
  // Stores that found the slot full and wait for it.
  int Waiting() const;

 private:
  std::atomic<int> value_{kNoPinResult};
  std::atomic<int> waiting_{0};
};

// The workers' results, which the main window takes.
extern PinResultSlot g_initCartRV;

// One PIN operation; the worker frees it. The PIN copies are wiped once they
// are handed to the token API.
struct ThreadParam {
  ThreadParam(int type, const Handle& device, const char* oldPin, const char* newPin);
  ~ThreadParam();
  ThreadParam(const ThreadParam&) = delete;
  ThreadParam& operator=(const ThreadParam&) = delete;

  int tpType;
  Handle handle;
  char* oldPin;  // owned, or null
  char* newPin;  // owned, or null
};

// The worker's entry; arg is a ThreadParam.
void* ThreadPop(void* arg);

// Starts ThreadPop on a new detached thread. While it runs,
// PinWorkersRunning() counts it.
void StartPinWorker(ThreadParam* param);
int PinWorkersRunning();

// Wipes a PIN buffer.
void WipePin(char* pin, unsigned size);

#endif
