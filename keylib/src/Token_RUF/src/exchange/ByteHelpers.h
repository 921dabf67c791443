/*
 * Splits a value into its two low bytes, so 0x0123 gives 0x01 and 0x23; higher bits are dropped.
 */
#ifndef TUVK_BYTEHELPERS_H
#define TUVK_BYTEHELPERS_H

// Bits 8-15 and 0-7 of a length or value.
template <typename T>
inline unsigned char HIBYTE_(T value) {
  return static_cast<unsigned char>((static_cast<unsigned long>(value) >> 8) & 0xFF);
}
template <typename T>
inline unsigned char LOBYTE_(T value) {
  return static_cast<unsigned char>(static_cast<unsigned long>(value) & 0xFF);
}

#endif
