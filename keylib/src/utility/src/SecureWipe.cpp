/*
 * Zeroes memory through explicit_bzero, then reports the range to one process-wide observer, if
 * set, published by a release/acquire pair.
 */
#include "SecureWipe.h"

#include <atomic>
#include <string.h>

namespace {
std::atomic<WipeObserver> g_observer{nullptr};
}

void secureWipe(void* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  explicit_bzero(p, n);
  if (WipeObserver observer = g_observer.load(std::memory_order_acquire)) observer(p, n);
}

void setWipeObserver(WipeObserver observer) { g_observer.store(observer, std::memory_order_release); }
