/*
 * Picks free indices for new handles, numbers the objects behind them and checks handle values
 * that callers pass back; the object-id counter is the one state kept here.
 */
#include "SkfHandles.h"

#include <algorithm>
#include <atomic>

namespace skf {

unsigned AllocateIndex(const std::vector<unsigned>& inUse, unsigned limit) {
  unsigned largest = 0;
  for (unsigned index : inUse) largest = std::max(largest, index);
  if (largest < limit) return largest + 1;
  // Reached once the limit itself is in use: with limit 15 and indices 1 and 15 taken, this
  // answers 2.
  for (unsigned candidate = 1; candidate <= limit; ++candidate) {
    if (std::find(inUse.begin(), inUse.end(), candidate) == inUse.end()) return candidate;
  }
  return 0;
}

ULONG AllocateDeviceHandle(const std::vector<uint32_t>& connected, uint32_t* handle) {
  std::vector<unsigned> indices;
  indices.reserve(connected.size());
  for (uint32_t h : connected) indices.push_back(DeviceIndex(h));
  const unsigned index = AllocateIndex(indices, kMaxDevices);
  if (index == 0) {
    *handle = 0;
    return SAR_UNKNOWNERR;
  }
  *handle = DeviceHandle(index);
  return SAR_OK;
}

uint64_t NewObjectId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

bool HandleValue(const void* handle, uint32_t* value) {
  const uint64_t raw = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
  const uint32_t upper = static_cast<uint32_t>(raw >> 32);
  // Bit 31 is set in every handle, so device 1's 0x80100000 kept in a signed int returns as
  // 0xFFFFFFFF80100000.
  if (upper != 0 && upper != 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(raw);
  return true;
}

}  // namespace skf
