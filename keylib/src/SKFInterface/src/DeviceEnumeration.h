#ifndef TUVK_DEVICEENUMERATION_H
#define TUVK_DEVICEENUMERATION_H

#include <string>
#include <vector>

#include "DeviceDescription.h"

// The attached keys as descriptions, parsed from the token API's list
// (records joined by "$"). Every record before a "$" is kept whatever it
// parses to; the text after the last "$" only when it names a protocol.
std::vector<DeviceDescription> Wrap_T_EnumDevice();
// Parses such a list; split out for the tests.
std::vector<DeviceDescription> ParseDeviceList(const ByteArray& list);

// A description's name as a C text (up to its first zero byte).
std::string NameText(const DeviceDescription& description);

// The USB product id in the last two bytes of an enumerated name (most
// significant first); 0 for a shorter name. 0x700B is the direct-link key.
constexpr unsigned kDirectLinkProductId = 0x700B;
unsigned ProductIdOf(const DeviceDescription& description);

#endif
