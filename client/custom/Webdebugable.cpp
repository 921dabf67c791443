// The debug switch: an encrypted "webdebug.xml" with a date window and the
// machine's client serial, guarded against clock roll-back by a last-use
// stamp in the user's configuration folder.
#include "Webdebugable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include <tinyxml.h>

#include "Utility.h"

namespace {

const char kStampName[] = "2a061644-08c6-4bd7-bf74-ef9f13a8ea71";
const char kDebugFile[] = "webdebug.xml";

// Reads "%Y-%m-%d"; a text that does not match gives year 1900, month 0, day 0.
tm ParseDay(const std::string& text) {
  tm day;
  memset(&day, 0, sizeof day);
  // strptime may have filled some fields before it failed, so they are zeroed again.
  if (strptime(text.c_str(), "%Y-%m-%d", &day) == nullptr) memset(&day, 0, sizeof day);
  return day;
}

}  // namespace

// With neither variable set the bare name is returned, which places the stamp in the working
// directory.
std::string CWebdebugable::StampFilePath() {
  if (const char* config = getenv("XDG_CONFIG_HOME")) return std::string(config) + "/" + kStampName;
  std::cout << "XDG_CONFIG_HOME 环境变量不存在" << std::endl;
  if (const char* home = getenv("HOME")) return std::string(home) + "/.config/" + kStampName;
  return kStampName;
}

// The first differing field decides, year before month before day: 2024-12-31 against 2025-01-01
// gives -1 from the year alone.
int CWebdebugable::CompareTime(tm time1, tm time2) {
  const int a[3] = {time1.tm_year, time1.tm_mon, time1.tm_mday};
  const int b[3] = {time2.tm_year, time2.tm_mon, time2.tm_mday};
  for (int i = 0; i < 3; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

// True only when the child element has content, which is copied into str. An empty element gives
// false; it also clears str if its ValType starts with "NULL", and otherwise str keeps its old
// value.
bool CWebdebugable::GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str) {
  if (pElement == nullptr || node == nullptr) return false;
  TiXmlElement* child = pElement->FirstChildElement(node);
  if (child == nullptr) return false;
  if (TiXmlNode* first = child->FirstChild()) {
    str = first->Value();
    return true;
  }
  const char* valType = child->Attribute("ValType");
  if (valType != nullptr && strncmp(valType, "NULL", 4) == 0) str.clear();
  return false;
}

// Passes without a comparison when there is no stamp file yet. With a stored 1000, a clock at 999
// fails and leaves the stamp alone, while 1000 passes.
bool CWebdebugable::TimeRight() {
  const std::string stamp = StampFilePath();
  const time_t now = time(nullptr);
  if (CUtility::IsFileExist(stamp.c_str())) {
    const std::string last = CUtility::GetPrivateProfileString("Webdebug", "LastUseTime", "", stamp);
    if (last.empty()) return false;
    // Not a number: std::invalid_argument, caught by IsDebugable (off).
    if (static_cast<long long>(now) < std::stoll(last)) return false;
  }
  CUtility::WritePrivateProfileString("Webdebug", "LastUseTime", std::to_string(now), stamp);
  return true;
}

// Each condition can only switch debugging off; true needs the file, all three values, the stamp,
// the date window and the serial to agree.
bool CWebdebugable::IsDebugable() {
  const std::string path = CUtility::getCurrentDirectory() + "/" + kDebugFile;
  if (!CUtility::IsFileExist(path.c_str())) return false;

  int length = 0;
  char* plain = CUtility::ReadFromFile(const_cast<char*>(path.c_str()), length);
  if (plain == nullptr) return false;
  TiXmlDocument doc;
  doc.Parse(plain, nullptr, TIXML_ENCODING_UTF8);
  // The parsed document holds its own copies of the text, so the buffer can go before the nodes
  // are read.
  free(plain);
  if (doc.Error() && doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) return false;
  TiXmlElement* root = doc.RootElement();
  if (root == nullptr) return false;

  try {
    std::string start, end, finger;
    // Writable arrays, because GetXMLNodeValue takes its node name as a plain char*.
    char startNode[] = "StartTime", endNode[] = "EndTime", fingerNode[] = "FingerMark";
    if (!GetXMLNodeValue(root, startNode, start) || !GetXMLNodeValue(root, endNode, end) ||
        !GetXMLNodeValue(root, fingerNode, finger) || start.empty() || end.empty() || finger.empty())
      return false;

    tm startDay = ParseDay(start);
    tm endDay = ParseDay(end);
    // mktime normalises the fields it is given, so it works on copies and the window check below
    // sees the dates as parsed.
    tm startCopy = startDay, endCopy = endDay;
    std::cout << "StartTime: " << static_cast<long long>(mktime(&startCopy))
              << " EndTime: " << static_cast<long long>(mktime(&endCopy)) << std::endl;
    const time_t now = time(nullptr);
    tm today;
    localtime_r(&now, &today);
    char formatted[32];
    strftime(formatted, sizeof formatted, "%Y-%m-%d", &today);
    printf("local Formatted date: %s\n", formatted);

    // Runs before the window check, so the stamp also moves forward on days outside the window.
    if (!TimeRight()) return false;
    // Both ends are inclusive and in local time: an EndTime of 2025-03-31 still holds during that
    // whole day. An unreadable EndTime lies in 1900 and keeps the switch off.
    if (CompareTime(today, startDay) < 0 || CompareTime(today, endDay) > 0) return false;
    return finger == CUtility::GetClientSNex();
  } catch (const std::exception&) {
    return false;
  }
}
