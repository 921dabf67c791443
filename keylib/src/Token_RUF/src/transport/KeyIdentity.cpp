/*
 * Recognises supported USB keys and packs them into a flat byte list. An id read as sysfs text
 * goes through atoiHex, then matchKnownKey, whose index picks the product id that packEnumEntry
 * stores after the path. No function here keeps state between calls.
 */
#include "KeyIdentity.h"

#include <cstring>

const unsigned short zq_vid = 0x1677;
const unsigned int g_dev_pid[2] = {0x7007, 0x700B};

int matchKnownKey(unsigned vendorId, unsigned productId) {
  for (int i = 0; i < 2; ++i) {
    if (g_dev_pid[i] == productId) return vendorId == zq_vid ? i : -1;
  }
  return -1;
}

bool packEnumEntry(char* list, int capacity, int* used, const char* path, unsigned productId) {
  if (list == nullptr || used == nullptr || path == nullptr) return false;
  // The 3 extra bytes are the two id bytes and the zero. For "/dev/sg2" entry is 11: path at 0 to
  // 7, id at 8 and 9, zero at 10, so an empty list needs a capacity of 12.
  const long entry = static_cast<long>(std::strlen(path)) + 2 + 1;
  // The entry plus the list's own final zero byte must fit.
  if (*used < 0 || *used + entry + 1 > capacity) return false;
  char* out = list + *used;
  std::memcpy(out, path, entry - 3);
  out[entry - 3] = static_cast<char>((productId >> 8) & 0xFF);
  out[entry - 2] = static_cast<char>(productId & 0xFF);
  out[entry - 1] = '\0';
  *used += static_cast<int>(entry);
  return true;
}

unsigned char charTohex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  return 0;
}

unsigned short atoiHex(const char* text) {
  if (text == nullptr) return 0;
  unsigned short value = 0;
  // "700b" grows as 0x7, 0x70, 0x700, 0x700B. A character that is no hex digit counts as 0, and
  // shorter text gives a smaller number.
  for (int i = 0; i < 4 && text[i] != '\0'; ++i) value = static_cast<unsigned short>(value << 4 | charTohex(text[i]));
  return value;
}

bool appendU16_BE(unsigned char* buffer, unsigned position, unsigned capacity, unsigned short value) {
  if (buffer == nullptr || static_cast<unsigned long>(position) + 2 > capacity) return false;
  buffer[position] = static_cast<unsigned char>(value >> 8);
  buffer[position + 1] = static_cast<unsigned char>(value & 0xFF);
  return true;
}
