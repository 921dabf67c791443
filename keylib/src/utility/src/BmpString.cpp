/*
 * Converts two-octet characters to UTF-8 and back, one character per loop pass: decode to a code
 * value, check it, encode it in the other form. Both functions build the result in a local
 * ByteArray and assign it only after the whole input has passed, so a false return leaves the
 * output argument untouched. The input and output may therefore be the same object.
 */
#include "BmpString.h"

namespace {

bool isSurrogate(unsigned c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

bool bmpStringToUtf8(const ByteArray& ucs2, ByteArray& utf8) {
  const unsigned n = ucs2.length();
  if (n % 2 != 0) return false;
  const unsigned char* p = ucs2.data();
  ByteArray out;
  for (unsigned i = 0; i < n; i += 2) {
    unsigned c = (static_cast<unsigned>(p[i]) << 8) | p[i + 1];
    if (isSurrogate(c)) return false;
    if (c < 0x80) {
      out.append(static_cast<unsigned char>(c));
    } else if (c < 0x800) {
      out.append(static_cast<unsigned char>(0xC0 | (c >> 6)));
      out.append(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    } else {
      // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
      out.append(static_cast<unsigned char>(0xE0 | (c >> 12)));
      out.append(static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F)));
      out.append(static_cast<unsigned char>(0x80 | (c & 0x3F)));
    }
  }
  utf8 = out;
  return true;
}

bool utf8ToBmpString(const ByteArray& utf8, ByteArray& ucs2) {
  const unsigned n = utf8.length();
  const unsigned char* p = utf8.data();
  ByteArray out;
  for (unsigned i = 0; i < n;) {
    unsigned c;
    unsigned char b = p[i];
    if (b < 0x80) {
      c = b;
      i += 1;
    } else if ((b & 0xE0) == 0xC0) {
      // The bounds test comes first, so a sequence cut off by the end of the input fails before
      // the absent octet is read.
      if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
      c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
      if (c < 0x80) return false;  // overlong
      i += 2;
    } else if ((b & 0xF0) == 0xE0) {
      if (i + 2 >= n || (p[i + 1] & 0xC0) != 0x80 || (p[i + 2] & 0xC0) != 0x80) return false;
      c = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      if (c < 0x800 || isSurrogate(c)) return false;
      i += 3;
    } else {
      return false;  // four-octet forms lie outside the BMP; anything else is malformed
    }
    out.append(static_cast<unsigned char>(c >> 8));
    out.append(static_cast<unsigned char>(c & 0xFF));
  }
  ucs2 = out;
  return true;
}
