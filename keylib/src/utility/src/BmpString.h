#ifndef TUVK_BMPSTRING_H
#define TUVK_BMPSTRING_H

#include "ByteArray.h"

// BMPString content (UCS-2, two octets per character, high octet first) and
// UTF-8 text, converted explicitly so the result never depends on the
// process locale. Odd lengths, surrogate code units, malformed UTF-8 and
// characters outside the Basic Multilingual Plane fail the conversion.
bool bmpStringToUtf8(const ByteArray& ucs2, ByteArray& utf8);
bool utf8ToBmpString(const ByteArray& utf8, ByteArray& ucs2);

#endif
