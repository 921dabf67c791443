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

// The operation ORed with the low 24 bits of the token API's code, or
// kNoPinResult while no result waits. A worker stores its result once the
// slot is empty, so every result is shown, in the order the workers ended.
extern std::atomic<int> g_initCartRV;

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
