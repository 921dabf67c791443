/*
 * Converts between bytes and hex text, forwards or reversed, and checks or reverses such data. The
 * two writers share writeHex, the single-byte readers share pairAt, and digits are decoded by
 * eapToByte. Buffers belong to the caller.
 */
#include "StringOp.h"

#include <cstring>

#include "ByteArray.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

// Writes the hex pairs of count bytes, read forwards or backwards, NUL-terminated.
void writeHex(const char* bytes, unsigned short count, bool backwards, char* out, int outSize) {
  if (out == nullptr) return;
  // A non-positive size means the caller did not say: it promised 2 * count + 1.
  const std::size_t room = outSize > 0 ? static_cast<std::size_t>(outSize) : 2u * count + 1;
  if (room == 0) return;
  out[0] = '\0';
  std::size_t pos = 0;
  // pos + 2 < room keeps a place for the terminator. An outSize of 6 holds two pairs and the NUL;
  // further bytes are cut off.
  for (unsigned short i = 0; bytes != nullptr && i < count && pos + 2 < room; ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[backwards ? count - 1 - i : i]);
    out[pos++] = kHexUpper[b >> 4];
    out[pos++] = kHexUpper[b & 0x0F];
  }
  out[pos] = '\0';
}

// i counts pairs from 1: in "3A7F", i = 2 reads characters 2 and 3 and gives 0x7F.
unsigned char pairAt(const char* text, unsigned short i) {
  const unsigned char hi = eapToByte(static_cast<unsigned char>(text[2 * i - 2]));
  const unsigned char lo = eapToByte(static_cast<unsigned char>(text[2 * i - 1]));
  return static_cast<unsigned char>(((hi & 0x0F) << 4) | (lo & 0x0F));
}

}  // namespace

void StringOp::byte2str(char* bytes, unsigned short count, char* out, int outSize) {
  writeHex(bytes, count, false, out, outSize);
}

void StringOp::byte2str_reverse(char* bytes, unsigned short count, char* out, int outSize) {
  writeHex(bytes, count, true, out, outSize);
}

unsigned char StringOp::getbyte(char* text, unsigned short i) {
  if (text == nullptr || i == 0 || std::strlen(text) < 2u * i) return 0;
  return pairAt(text, i);
}

unsigned char StringOp::getbyte2(char* text, unsigned short i) {
  if (text == nullptr || i == 0) return 0;
  // The length is not checked here, unlike in getbyte, so the caller must ensure that text has 2 *
  // i characters.
  return pairAt(text, i);
}

void StringOp::str2byte(char* text, char* out) {
  if (text == nullptr || out == nullptr) return;
  // An odd last digit is ignored. out needs one byte per pair and gets no terminator.
  const std::size_t pairs = std::strlen(text) / 2;
  for (std::size_t i = 0; i < pairs; ++i) {
    const unsigned char hi = eapToByte(static_cast<unsigned char>(text[2 * i]));
    const unsigned char lo = eapToByte(static_cast<unsigned char>(text[2 * i + 1]));
    out[i] = static_cast<char>(((hi & 0x0F) << 4) | (lo & 0x0F));
  }
}

// Returns 1 for an even number of hex digits, which includes the empty string.
int StringOp::checkhexstr(char* text) {
  if (text == nullptr) return 0;
  const std::size_t len = std::strlen(text);
  if (len % 2 != 0) return 0;
  for (std::size_t i = 0; i < len; ++i)
    if (eapToByte(static_cast<unsigned char>(text[i])) == 255) return 0;
  return 1;
}

void StringOp::byte_reverse(unsigned char* in, unsigned short count, unsigned char* out) {
  if (in == nullptr || out == nullptr) return;
  // The buffers must not overlap, or later reads would see bytes already overwritten.
  for (unsigned short i = 0; i < count; ++i) out[i] = in[count - 1 - i];
}

void StringOp::getstr(char*, unsigned char) {}
