/*
 * Runs one PIN operation per detached thread and passes its result back through a single atomic
 * slot. StartPinWorker counts the worker and runs ThreadPop, which moves the PINs into UKeyPin
 * objects, calls the token API, frees the parameter and stores the result in g_initCartRV. A full
 * slot makes the worker wait until Take empties it, so the reader has to keep polling while
 * PinWorkersRunning is above zero.
 */
#include "PinWorker.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "TokenApi.h"
#include "UKeyPin.h"

PinResultSlot g_initCartRV;

namespace {

std::atomic<int> g_workersRunning{0};

char* CopyPin(const char* pin) {
  if (!pin) return nullptr;
  const std::size_t n = std::strlen(pin);
  char* copy = new char[n + 1];
  std::memcpy(copy, pin, n + 1);
  return copy;
}

void FreePin(char*& pin) {
  if (!pin) return;
  // The length has to be measured before wiping, since the wipe clears the text that strlen reads.
  WipePin(pin, static_cast<unsigned>(std::strlen(pin)));
  delete[] pin;
  pin = nullptr;
}

// The PIN in its SM4 form; the plain copy is wiped right away.
void HandOver(char*& plain, UKeyPin& pin) {
  if (plain) pin = plain;
  FreePin(plain);
}

}  // namespace

// The window polls while any worker runs, and a worker that waits here still
// counts as running.
void PinResultSlot::Store(int value) {
  int empty = kNoPinResult;
  if (value_.compare_exchange_strong(empty, value)) return;
  ++waiting_;
  do {
    // A failed exchange overwrites `empty` with the value it found, so it must be reset before
    // each new attempt.
    empty = kNoPinResult;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (!value_.compare_exchange_strong(empty, value));
  --waiting_;
}

int PinResultSlot::Take() { return value_.exchange(kNoPinResult); }

bool PinResultSlot::Empty() const { return value_.load() == kNoPinResult; }

int PinResultSlot::Waiting() const { return waiting_.load(); }

void WipePin(char* pin, unsigned size) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead stores
  // just before the buffer is freed.
  volatile char* p = pin;
  for (unsigned i = 0; i < size; ++i) p[i] = 0;
}

ThreadParam::ThreadParam(int type, const Handle& device, const char* oldText, const char* newText)
    : tpType(type), handle(device), oldPin(CopyPin(oldText)), newPin(CopyPin(newText)) {}

ThreadParam::~ThreadParam() {
  FreePin(oldPin);
  FreePin(newPin);
}

void* ThreadPop(void* arg) {
  auto* param = static_cast<ThreadParam*>(arg);
  const int paramType = param->tpType;
  UKeyPin oldPin;
  UKeyPin newPin;
  int code = 0;
  switch (param->tpType) {
    case kPinOpInitToken:
      oldPin = TUVK_DEFAULT_USER_PIN;
      code = T_InitToken(param->handle, oldPin).code();
      break;
    case kPinOpFirstPin:
      oldPin = TUVK_DEFAULT_USER_PIN;
      HandOver(param->newPin, newPin);
      code = T_ChangePin(param->handle, true, oldPin, newPin).code();
      break;
    case kPinOpChangePin:
      HandOver(param->oldPin, oldPin);
      HandOver(param->newPin, newPin);
      code = T_ChangePin(param->handle, false, oldPin, newPin).code();
      break;
    default:
      break;
  }
  // Freed before the result is published, so the plain PIN copies are gone even while Store waits
  // for the slot.
  delete param;
  // The mask keeps a negative code from overwriting the operation bits: code -1 while changing a
  // PIN gives 0x3FFFFFF, and code 0 gives 0x3000000.
  g_initCartRV.Store(paramType | (code & 0xFFFFFF));
  return nullptr;
}

void StartPinWorker(ThreadParam* param) {
  // Counted before the thread exists, so a poll right after this call already sees it; the count
  // drops only after the result is in the slot.
  ++g_workersRunning;
  std::thread([param] {
    ThreadPop(param);
    --g_workersRunning;
  }).detach();
}

int PinWorkersRunning() { return g_workersRunning.load(); }
