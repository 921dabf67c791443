#ifndef TUVK_SKFHANDLES_H
#define TUVK_SKFHANDLES_H

#include <cstdint>
#include <vector>

#include "skf.h"

// The handle values the SKF interface hands out: 32 bits, bit 31 always set,
// the device index in bits 20-27, the application index in 16-19, the
// container index in 8-15 and a container's key index in 0-7. A child handle
// names its parents.
namespace skf {

constexpr uint32_t kHandleMark = 0x80000000u;
constexpr uint32_t kDeviceMask = 0xFFF00000u;
constexpr uint32_t kApplicationMask = 0x8FFF0000u;
constexpr uint32_t kContainerMask = 0x8FFFFF00u;

constexpr unsigned kMaxDevices = 255;
constexpr unsigned kMaxApplications = 15;
constexpr unsigned kMaxContainers = 240;
constexpr unsigned kMaxKeys = 255;

// The index for a new entry of a list whose entries use the given indices:
// one above the largest while that stays within the limit, else the lowest
// free one; 0 when every index up to the limit is taken. Freed indices below
// the largest are not reused while there is room above it.
unsigned AllocateIndex(const std::vector<unsigned>& inUse, unsigned limit);

inline uint32_t DeviceHandle(unsigned index) { return kHandleMark | (index & 0xFFu) << 20; }
inline unsigned DeviceIndex(uint32_t handle) { return (handle >> 20) & 0xFFu; }

// Application and container handles: the parent's handle with the index in
// the level's bits.
inline uint32_t ApplicationHandle(uint32_t device, unsigned index) { return device | (index & 0xFu) << 16; }
inline unsigned ApplicationIndex(uint32_t handle) { return (handle >> 16) & 0xFu; }
inline uint32_t ContainerHandle(uint32_t application, unsigned index) { return application | (index & 0xFFu) << 8; }
inline unsigned ContainerIndex(uint32_t handle) { return (handle >> 8) & 0xFFu; }

// A new device handle after the connected ones: SAR_OK, or SAR_UNKNOWNERR
// with *handle set to 0 when all 255 device indices are taken.
ULONG AllocateDeviceHandle(const std::vector<uint32_t>& connected, uint32_t* handle);

// A value for an object of the handle tables that no other object of the
// process had: a handle value may name another object after a close and a
// reopen, the id tells them apart.
uint64_t NewObjectId();

// The 32-bit value of a handle as a caller passes it back. Handles go out
// zero-extended; a caller that kept one in a 32-bit signed integer hands it
// back sign-extended. Upper bits all zero or all one: the low 32 bits, true;
// anything else is no handle of ours: false.
bool HandleValue(const void* handle, uint32_t* value);
inline void* HandlePointer(uint32_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

}  // namespace skf

#endif
