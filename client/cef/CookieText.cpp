#include "CookieText.h"

std::string Utf8Prefix(const std::string& strText, size_t nMaxBytes) {
  if (strText.size() <= nMaxBytes) return strText;
  size_t nEnd = nMaxBytes;
  // Back over continuation bytes to the start of the character that is cut.
  while (nEnd > 0 && (static_cast<unsigned char>(strText[nEnd]) & 0xC0) == 0x80) --nEnd;
  return strText.substr(0, nEnd);
}
