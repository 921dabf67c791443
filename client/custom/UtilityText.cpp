// Version comparison and small text conversions.
#include "Utility.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cwchar>

namespace {

// The leading decimal digits of a version part, without leading zeros; a part
// that starts with no digit reads as 0. Compared as digit strings, so parts
// beyond the integer range still order correctly.
std::string LeadingNumber(const std::string& part) {
  // Counts only the digits at the front: "007b" is reduced to "7", while "000" and "abc" both come
  // out as an empty string and so compare equal.
  size_t end = 0;
  while (end < part.size() && isdigit(static_cast<unsigned char>(part[end]))) ++end;
  size_t start = 0;
  while (start < end && part[start] == '0') ++start;
  return part.substr(start, end - start);
}

// Relies on LeadingNumber having removed the zeros, because then the longer string is the larger
// number. "10" against "9" gives 1 on length alone; "12" against "15" has equal lengths and gives
// -1 by character order.
int CompareNumbers(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
  int c = a.compare(b);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

}  // namespace

// The first differing part decides: 1 when the current version is newer, -1 when the package is.
// "1.2.10" against "1.2.9" gives 1. Different part counts give 2 before a number is looked at, so
// "1.2" against "1.2.0" is 2, not 0.
int CUtility::CompareVersionEx(const std::string& strCurrentVersion, const std::string& strPackageVersion) {
  const std::vector<std::string> current = splitString(strCurrentVersion, '.');
  const std::vector<std::string> package = splitString(strPackageVersion, '.');
  if (current.size() != package.size()) return 2;
  for (size_t i = 0; i < current.size(); ++i) {
    int c = CompareNumbers(LeadingNumber(current[i]), LeadingNumber(package[i]));
    if (c != 0) return c;
  }
  return 0;
}

// Empty pieces are kept, so there is one piece more than there are delimiters: "a..b" gives "a",
// "", "b", and an empty text gives one empty piece.
std::vector<std::string> CUtility::splitString(const std::string& str, char delimiter) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t pos = str.find(delimiter); pos != std::string::npos; pos = str.find(delimiter, start)) {
    pieces.push_back(str.substr(start, pos - start));
    start = pos + 1;
  }
  pieces.push_back(str.substr(start));
  return pieces;
}

// Appends to vecOut without clearing it. An empty input adds nothing, unlike splitString.
void CUtility::split_str(const std::string& strInput, const std::string& separator, std::vector<std::string>& vecOut) {
  if (strInput.empty()) return;
  // An empty separator would be found at start each time without moving it, and the loop below
  // would not end.
  if (separator.empty()) {
    vecOut.push_back(strInput);
    return;
  }
  size_t start = 0;
  for (size_t pos = strInput.find(separator); pos != std::string::npos; pos = strInput.find(separator, start)) {
    vecOut.push_back(strInput.substr(start, pos - start));
    start = pos + separator.size();
  }
  vecOut.push_back(strInput.substr(start));
}

std::string CUtility::toUpperCase(std::string str) {
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : str) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return str;
}

// Decodes by the current LC_CTYPE locale, which has to be a UTF-8 one. The first pass only
// measures; str is replaced at the very end, so null or malformed input leaves it as it was.
void CUtility::ConvertUTF8ToUnicode(const char* strUTF8, std::wstring& str) {
  if (strUTF8 == nullptr) return;
  std::mbstate_t state{};
  const char* src = strUTF8;
  size_t length = mbsrtowcs(nullptr, &src, 0, &state);
  if (length == static_cast<size_t>(-1)) return;
  std::wstring out(length, L'\0');
  state = std::mbstate_t{};
  src = strUTF8;
  if (mbsrtowcs(&out[0], &src, length, &state) == static_cast<size_t>(-1)) return;
  str = out;
}

// On success the caller owns pUtf8 and releases it with delete[]; the result is the byte count
// without the terminating zero. On failure pUtf8 is null and the result -1. Conversion ends at the
// first zero character in the text.
int CUtility::ConvertUnicodeToUTF8(const std::wstring& unicode, char*& pUtf8) {
  pUtf8 = nullptr;
  std::mbstate_t state{};
  const wchar_t* src = unicode.c_str();
  size_t length = wcsrtombs(nullptr, &src, 0, &state);
  if (length == static_cast<size_t>(-1) || length > static_cast<size_t>(INT_MAX) - 1) return -1;
  char* out = new char[length + 1]();
  state = std::mbstate_t{};
  src = unicode.c_str();
  if (wcsrtombs(out, &src, length + 1, &state) == static_cast<size_t>(-1)) {
    delete[] out;
    return -1;
  }
  pUtf8 = out;
  return static_cast<int>(length);
}

std::string CUtility::GetDomainFromUrl(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find('/', start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CUtility::GetCookieParam(std::string requestBuf, std::string paramName) {
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Lowering works byte for byte, so a position in the lowered copy also holds in requestBuf, and
  // the value keeps its case. Searching "sid=" in "SID=Ab; x=1" returns "Ab"; the equals sign has
  // to be part of paramName.
  const size_t pos = lower(requestBuf).find(lower(paramName));
  if (pos == std::string::npos) return std::string();
  const size_t start = pos + paramName.size();
  const size_t end = requestBuf.find(';', start);
  return requestBuf.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string CUtility::LevelToString(int level) {
  switch (level) {
    case 1:
      return "DEBUG";
    case 2:
      return "INFO";
    case 3:
      return "WARNING";
    case 4:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}
