/*
 * Turns the token API's "$"-joined list into device descriptions and reads the text and the
 * product id out of their names. A failed enumeration gives an empty list, the same as no device.
 */
#include "DeviceEnumeration.h"

#include "TokenApi.h"

std::vector<DeviceDescription> ParseDeviceList(const ByteArray& list) {
  std::vector<DeviceDescription> devices;
  unsigned start = 0;
  for (;;) {
    const unsigned bar = list.indexOf(static_cast<unsigned char>('$'), start);
    if (bar == ByteArray::npos || bar >= list.length()) break;
    devices.push_back(DeviceDescription::reserialization(list.sub(start, bar - start)));
    start = bar + 1;
  }
  // The tail needs at least two bytes to be parsed: in "A$B" start is 2 and the length 3, so "B"
  // is dropped.
  if (list.length() >= start + 2) {
    DeviceDescription last = DeviceDescription::reserialization(list.sub(start));
    if (last.m_protocolType != 0) devices.push_back(last);
  }
  return devices;
}

std::vector<DeviceDescription> Wrap_T_EnumDevice() {
  ByteArrayBuffer out(2048);
  if (!T_EnumDevice(out)) return {};
  ByteArray list;
  list = out;
  return ParseDeviceList(list);
}

std::string NameText(const DeviceDescription& description) {
  const ByteArray& name = description.m_devName;
  std::string text(reinterpret_cast<const char*>(name.data()), name.length());
  const std::string::size_type end = text.find('\0');
  return end == std::string::npos ? text : text.substr(0, end);
}

unsigned ProductIdOf(const DeviceDescription& description) {
  const ByteArray& name = description.m_devName;
  const unsigned length = name.length();
  if (length < 2) return 0;
  // The bytes 0x70 and 0x0B at the end give 0x700B.
  return static_cast<unsigned>(name[length - 2]) << 8 | name[length - 1];
}
