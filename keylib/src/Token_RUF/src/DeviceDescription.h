#ifndef TUVK_DEVICEDESCRIPTION_H
#define TUVK_DEVICEDESCRIPTION_H

#include "ByteArray.h"

// One attached key as enumeration reports it. From enumeration the name is the
// SCSI generic node path followed by the two product-id bytes (most
// significant first); once the key is opened it is the node path alone.
class DeviceDescription {
 public:
  static constexpr int kScsiGeneric = 1;

  DeviceDescription() = default;
  DeviceDescription(const ByteArray& name, int protocolType, const ByteArray& idText)
      : m_devName(name), m_protocolType(protocolType), m_idText(idText) {}

  // name "|" protocol type in decimal "|" id text
  ByteArray serialization() const;
  // Parses one such record back. A record without its two bars gives the
  // empty description; the id text ends at a third bar when there is one.
  static DeviceDescription reserialization(const ByteArray& record);

  // The same key: equal name and protocol type (the id text is not compared).
  bool operator==(const DeviceDescription& other) const {
    return m_protocolType == other.m_protocolType && m_devName == other.m_devName;
  }
  bool operator!=(const DeviceDescription& other) const { return !(*this == other); }

  ByteArray m_devName;
  int m_protocolType = 0;
  ByteArray m_idText;
};

#endif
