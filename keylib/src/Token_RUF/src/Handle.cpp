/*
 * Builds handles: devices take the next number from an atomic process-wide counter, secure objects
 * keep the caller's id.
 */
#include "Handle.h"

#include <atomic>

int Handle::genUID() {
  static std::atomic<int> counter{0};
  return ++counter;
}

Handle Handle::createHandle(int type, int id) {
  if (type == kDevice) return Handle(kDevice, 1, genUID());
  if (type == kSecureObject) return Handle(kSecureObject, 1, id);
  return Handle();
}
