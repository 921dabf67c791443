// The handle values: allocation of indices and the values callers hand back.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SkfHandles.h"

namespace {

// Pins how handle values are chosen and read back. AllocateIndex goes one above the highest index
// in use, falls back to the lowest free one when the limit itself is taken, and gives 0 when none
// is left. A device handle is 0x80000000 plus the index times 0x100000, so index 5 gives
// 0x80500000. The range helper includes both ends.
std::vector<unsigned> range(unsigned first, unsigned last) {
  std::vector<unsigned> v;
  for (unsigned i = first; i <= last; ++i) v.push_back(i);
  return v;
}

TEST(SkfHandleAllocation, IndexTable) {
  struct Case {
    std::vector<unsigned> inUse;
    unsigned limit;
    unsigned expected;
  };
  std::vector<unsigned> allButThree = range(1, 255);
  // Values start at 1, so offset 2 removes the 3.
  allButThree.erase(allButThree.begin() + 2);
  std::vector<unsigned> oneToFiveWithoutThree = {1, 2, 4, 5};
  const Case cases[] = {
      {{}, skf::kMaxDevices, 1},
      {{1, 2, 4}, skf::kMaxDevices, 5},
      {oneToFiveWithoutThree, skf::kMaxDevices, 6},  // freed lower indices wait
      {range(1, 255), skf::kMaxDevices, 0},
      {allButThree, skf::kMaxDevices, 3},  // full at the top: the lowest free one
      {{15}, skf::kMaxApplications, 1},
      {range(1, 15), skf::kMaxApplications, 0},
      {{240, 1}, skf::kMaxContainers, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skf::AllocateIndex(c.inUse, c.limit), c.expected) << c.inUse.size() << " in use, limit " << c.limit;
  }
}

TEST(SkfHandleAllocation, DeviceHandles) {
  // Starts non-zero, so that a handle left unwritten would show.
  uint32_t handle = 1;
  EXPECT_EQ(skf::AllocateDeviceHandle({}, &handle), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(handle, 0x80100000u);
  // The highest index in use is 4, so 5 follows and the gap at 3 is passed over.
  EXPECT_EQ(skf::AllocateDeviceHandle({0x80100000u, 0x80200000u, 0x80400000u}, &handle), static_cast<ULONG>(SAR_OK));
  EXPECT_EQ(handle, 0x80500000u);

  std::vector<uint32_t> full;
  for (unsigned i = 1; i <= 255; ++i) full.push_back(skf::DeviceHandle(i));
  EXPECT_EQ(full.back(), 0x8FF00000u);
  EXPECT_EQ(skf::AllocateDeviceHandle(full, &handle), static_cast<ULONG>(SAR_UNKNOWNERR));
  // Failure clears the handle left by the previous call.
  EXPECT_EQ(handle, 0u);
}

TEST(SkfHandleValue, ZeroOrSignExtended) {
  struct Case {
    uint64_t raw;
    bool accepted;
    uint32_t value;
  };
  const Case cases[] = {
      {0x0000000080100000ull, true, 0x80100000u},
      {0xFFFFFFFF80100000ull, true, 0x80100000u},  // kept in a 32-bit int by the caller
      {0x0000000180100000ull, false, 0},
      {0xFFFF000080100000ull, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    const void* pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(c.raw));
    EXPECT_EQ(skf::HandleValue(pointer, &value), c.accepted) << std::hex << c.raw;
    // The value is compared only for accepted handles.
    if (c.accepted) {
      EXPECT_EQ(value, c.value) << std::hex << c.raw;
    }
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(skf::HandlePointer(0x80100000u)), 0x80100000u);
}

}  // namespace
