// Allocating wrappers around CBase64.
#include "Utility.h"

#include <cstring>

#include "Base64.h"

char* CUtility::Base64Encode(char* pbData, int cbData) {
  CBase64 coder;
  // A negative length is encoded as empty input, not converted to a huge unsigned one.
  const unsigned int length = cbData > 0 ? static_cast<unsigned int>(cbData) : 0;
  const unsigned int size = coder.CalculateRecquiredEncodeOutputBufferSize(length) + 100;
  char* out = new char[size]();
  coder.EncodeBuffer(pbData, length, out);
  return out;
}

int CUtility::Base64Decode(char* pszBase64, char** pszContext) {
  CBase64 coder;
  const unsigned int size = coder.CalculateRecquiredDecodeOutputBufferSize(pszBase64) + 1;
  // The buffer is handed over before decoding, so the caller must delete it even when 0 bytes are
  // returned.
  char* out = new char[size]();
  *pszContext = out;
  return static_cast<int>(coder.DecodeBuffer(pszBase64, out));
}
