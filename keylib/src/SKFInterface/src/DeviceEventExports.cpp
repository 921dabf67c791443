// The wait for plug events. It keeps its own device lists and only the event
// flag is shared, so it runs outside the module lock and a cancel may come
// from any thread while it waits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "DeviceEnumeration.h"
#include "SkfExport.h"

namespace {

std::atomic<bool> g_waiting{false};

struct NoLock {
  void lock() {}
  void unlock() {}
};

constexpr std::chrono::milliseconds kPollInterval(50);
constexpr ULONG kInserted = 1;
constexpr ULONG kRemoved = 2;

ULONG waitForEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  // Set again at every start: a cancel only ends a wait that has begun.
  g_waiting.store(true);
  const std::vector<DeviceDescription> baseline = Wrap_T_EnumDevice();
  for (;;) {
    if (!g_waiting.load()) return SAR_FAIL;
    const std::vector<DeviceDescription> fresh = Wrap_T_EnumDevice();
    if (fresh.size() == baseline.size()) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    const bool inserted = fresh.size() > baseline.size();
    const std::vector<DeviceDescription>& longer = inserted ? fresh : baseline;
    const std::vector<DeviceDescription>& shorter = inserted ? baseline : fresh;
    auto changed = std::find_if(longer.begin(), longer.end(), [&](const DeviceDescription& d) {
      return std::find(shorter.begin(), shorter.end(), d) == shorter.end();
    });
    if (changed == longer.end()) changed = longer.begin();  // same keys twice in the list
    *pulEvent = inserted ? kInserted : kRemoved;
    const ByteArray& name = changed->m_devName;
    const ULONG length = name.length();
    if (*pulDevNameLen <= length) {
      *pulDevNameLen = length + 1;
      return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(szDevName, name.data(), length);
    szDevName[length] = '\0';
    *pulDevNameLen = length + 1;
    return SAR_OK;
  }
}

}  // namespace

extern "C" ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) {
  if (szDevName == nullptr || pulDevNameLen == nullptr || pulEvent == nullptr) return SAR_INVALIDPARAMERR;
  NoLock none;
  return GuardedCall(none, static_cast<ULONG>(SAR_FAIL), [&] { return waitForEvent(szDevName, pulDevNameLen, pulEvent); });
}

extern "C" ULONG SKF_CancelWaitForDevEvent(void) {
  g_waiting.store(false);
  return SAR_OK;
}
