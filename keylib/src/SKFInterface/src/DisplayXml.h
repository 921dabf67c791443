#ifndef TUVK_DISPLAYXML_H
#define TUVK_DISPLAYXML_H

#include "ByteArray.h"

// Transaction-display XML: what the signing functions send to the key for
// confirmation, and the library's exported checks of it. Exported under their
// plain names; those with C++ types keep C++ linkage.

#define TUVK_DISPLAY_XML_EXPORT __attribute__((visibility("default")))

// 1 when the data, lower-cased and without its blanks (0x20 only), begins
// with (atStart) or contains an XML declaration with a version attribute
// ("<?xmlversion=\""); 0 otherwise, also for 13 bytes or fewer; -1 when no
// work copy can be made.
TUVK_DISPLAY_XML_EXPORT int isXMLFormat(bool atStart, const ByteArray& data);

// A trade text: display XML, or "first|second|" followed by display XML.
// 1 with out = the XML, 0 when it is neither, -1 when one of the two fields
// is empty.
TUVK_DISPLAY_XML_EXPORT int isTradFormat(const ByteArray& in, ByteArray& out);

// Checks a transaction document: SignData with TradeType, Timestamp and
// Fields, every child of Fields an element with CompanyNo, TotalCount,
// TotalSum and ExportSrc. Read as UTF-8 (*isUtf8 = 1) or, when that fails,
// as GBK (*isUtf8 = 0). 0 when the structure holds, else -1.
TUVK_DISPLAY_XML_EXPORT int ParseDisplayInfo(const ByteArray& xml, void* unused, char* isUtf8);

extern "C" {
// Converts GBK text to UTF-8 into a zero-filled block with a terminating
// zero that the caller frees with free(). 1, or 0 with *out null.
TUVK_DISPLAY_XML_EXPORT int GBK2UTF8(unsigned char* in, unsigned inLength, char** out, unsigned* outLength);
}

#endif
