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

  ByteArray m_devName;
  int m_protocolType = 0;
  ByteArray m_idText;
};

#endif
