/*
 * Converts a description to one bar-separated record and back; the name must hold no bar, because
 * the reader ends it at the first one.
 */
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

namespace {

// The decimal number of a protocol field; anything that is not one plain
// number in the int range counts as 0.
int protocolNumber(const ByteArray& field) {
  // Ten digits are enough for 2147483647, and the cap keeps the sum below from overflowing long
  // long.
  if (field.isEmpty() || field.length() > 10) return 0;
  long long value = 0;
  for (unsigned i = 0; i < field.length(); ++i) {
    if (!eapIsDigit(field[i])) return 0;
    value = value * 10 + (field[i] - '0');
  }
  return value > 0x7FFFFFFF ? 0 : static_cast<int>(value);
}

}  // namespace

DeviceDescription DeviceDescription::reserialization(const ByteArray& record) {
  const unsigned first = record.indexOf(static_cast<unsigned char>('|'));
  if (first == ByteArray::npos) return DeviceDescription();
  const unsigned second = record.indexOf(static_cast<unsigned char>('|'), first + 1);
  if (second == ByteArray::npos) return DeviceDescription();
  const unsigned third = record.indexOf(static_cast<unsigned char>('|'), second + 1);
  // For "a|1|b|c" the bars sit at 1, 3 and 5, so the id length is 5 - 3 - 1 = 1, giving "b".
  const unsigned idLength = third == ByteArray::npos ? ByteArray::npos : third - second - 1;
  return DeviceDescription(record.left(first), protocolNumber(record.sub(first + 1, second - first - 1)),
                           record.sub(second + 1, idLength));
}
