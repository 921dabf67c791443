#include "DeviceDescription.h"

ByteArray DeviceDescription::serialization() const {
  ByteArray number;
  number.fromNumber(m_protocolType, 10);
  ByteArray text(m_devName);
  text += "|";
  text += number;
  text += "|";
  text += m_idText;
  return text;
}
