// CppSQLite3Buffer and CppSQLite3Binary, with the binary-to-text encoding.
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "CppSQLite3.h"

namespace {

// The three differences from the base value that are written as escapes:
// zero, the escape byte itself, and the single quote.
const unsigned char kEscape = 1;
const unsigned char kQuote = '\'';

[[noreturn]] void ThrowNoMemory() { throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory"); }

}  // namespace

const char* CppSQLite3Buffer::format(const char* szFormat, ...) {
  // The held text is freed before the new one is built, so no argument may point into it.
  clear();
  va_list va;
  va_start(va, szFormat);
  mpBuf = sqlite3_vmprintf(szFormat, va);
  va_end(va);
  // Null when SQLite could not allocate the text.
  return mpBuf;
}

void CppSQLite3Buffer::clear() {
  sqlite3_free(mpBuf);
  mpBuf = nullptr;
}

// Subtracts one base value from every byte, modulo 256, and writes the base first, so that the
// result holds no zero byte and no single quote. The single byte 0 becomes 01 FF: base 1, then 0 -
// 1 = 255. The return value is the length without the terminator.
int CppSQLite3Binary::Encode(const unsigned char* pIn, int nLen, unsigned char* pOut) {
  // Empty input becomes a lone base value, which Decode reads back as length 0.
  if (nLen <= 0) {
    pOut[0] = 'x';
    pOut[1] = 0;
    return 1;
  }
  int cnt[256] = {0};
  for (int i = 0; i < nLen; ++i) cnt[pIn[i]]++;
  // The base value whose three escaped differences occur least often.
  int m = nLen;
  int e = 1;
  // The base is written unescaped, so it may be neither 0, which would end the text, nor the
  // quote.
  for (int i = 1; i < 256; ++i) {
    if (i == kQuote) continue;
    // With base i, the bytes i, i + 1 and i + 39 turn into 0, 1 and the quote, the three
    // differences that cost an extra byte.
    const int sum = cnt[i] + cnt[(i + 1) & 0xff] + cnt[(i + kQuote) & 0xff];
    if (sum < m) {
      m = sum;
      e = i;
      if (m == 0) break;
    }
  }
  int j = 0;
  pOut[j++] = static_cast<unsigned char>(e);
  for (int i = 0; i < nLen; ++i) {
    const int c = (pIn[i] - e) & 0xff;
    if (c == 0 || c == 1 || c == kQuote) {
      pOut[j++] = kEscape;
      pOut[j++] = static_cast<unsigned char>(c == 0 ? 1 : c == 1 ? 2 : 3);
    } else {
      pOut[j++] = static_cast<unsigned char>(c);
    }
  }
  pOut[j] = 0;
  return j;
}

// Adds the base back to each difference: 01 FF gives (1 + 255) & 0xff = 0. Working in place is
// possible because the base is consumed first, so the write position stays behind the read
// position.
int CppSQLite3Binary::Decode(const unsigned char* pIn, unsigned char* pOut) {
  if (pIn[0] == 0) return -1;  // not even the base value
  const int e = *(pIn++);
  int i = 0;
  for (int c; (c = *(pIn++)) != 0;) {
    if (c == kEscape) {
      c = *(pIn++);
      if (c == 1) {
        c = 0;
      } else if (c == 2) {
        c = 1;
      } else if (c == 3) {
        c = kQuote;
      } else {
        return -1;  // also the end of the text right after an escape
      }
    }
    pOut[i++] = static_cast<unsigned char>((e + c) & 0xff);
  }
  return i;
}

CppSQLite3Binary::CppSQLite3Binary()
    : mpBuf(nullptr), mnBinaryLen(0), mnBufferLen(0), mnEncodedLen(0), mbEncoded(false) {}

void CppSQLite3Binary::setBinary(const unsigned char* pBuf, int nLen) {
  // The held buffer is freed before the copy, so pBuf must not point into it.
  mpBuf = allocBuffer(nLen);
  if (nLen > 0) memcpy(mpBuf, pBuf, static_cast<size_t>(nLen));
}

void CppSQLite3Binary::setEncoded(const unsigned char* pBuf) {
  clear();
  // The encoding has no zero byte inside, so strlen finds its whole length.
  const size_t nLen = strlen(reinterpret_cast<const char*>(pBuf));
  if (nLen >= static_cast<size_t>(INT_MAX)) ThrowNoMemory();
  mpBuf = static_cast<unsigned char*>(malloc(nLen + 1));
  if (mpBuf == nullptr) ThrowNoMemory();
  memcpy(mpBuf, pBuf, nLen + 1);
  mnEncodedLen = static_cast<int>(nLen);
  mnBufferLen = mnEncodedLen + 1;
  mbEncoded = true;
}

const unsigned char* CppSQLite3Binary::getEncoded() {
  if (mpBuf == nullptr) allocBuffer(0);
  if (!mbEncoded) {
    // Encode writes to mpBuf while it reads its input, so the raw bytes move to a copy first. At
    // least one byte is requested because malloc(0) may return null.
    unsigned char* pRaw = static_cast<unsigned char*>(malloc(mnBinaryLen > 0 ? mnBinaryLen : 1));
    if (pRaw == nullptr) ThrowNoMemory();
    memcpy(pRaw, mpBuf, static_cast<size_t>(mnBinaryLen));
    mnEncodedLen = Encode(pRaw, mnBinaryLen, mpBuf);
    free(pRaw);
    mbEncoded = true;
  }
  return mpBuf;
}

const unsigned char* CppSQLite3Binary::getBinary() {
  if (mbEncoded) {
    // One buffer serves both forms, and mbEncoded tells which one it holds now.
    const int nLen = Decode(mpBuf, mpBuf);
    if (nLen < 0) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot decode binary");
    mnBinaryLen = nLen;
    mbEncoded = false;
  }
  return mpBuf;
}

int CppSQLite3Binary::getBinaryLength() {
  // For encoded content the length is known only after decoding, which this call does if needed.
  getBinary();
  return mnBinaryLen;
}

unsigned char* CppSQLite3Binary::allocBuffer(int nLen) {
  clear();
  // In 64 bits: 257 * nLen overflows an int from about 8.3 million bytes on.
  const long long nSize = BufferSizeFor(nLen);
  // The old content is already gone here, so a refused size leaves the object empty.
  if (nLen < 0 || nSize > INT_MAX) ThrowNoMemory();
  mpBuf = static_cast<unsigned char*>(malloc(static_cast<size_t>(nSize)));
  if (mpBuf == nullptr) ThrowNoMemory();
  mnBinaryLen = nLen;
  mnBufferLen = static_cast<int>(nSize);
  return mpBuf;
}

void CppSQLite3Binary::clear() {
  free(mpBuf);
  mpBuf = nullptr;
  mnBinaryLen = 0;
  mnBufferLen = 0;
  mnEncodedLen = 0;
  mbEncoded = false;
}
