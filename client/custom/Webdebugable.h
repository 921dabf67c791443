// CWebdebugable: the debug switch ("webdebug.xml" in the program folder,
// bounded by a date window, the machine's client serial and a last-use stamp).
#ifndef CLIENT_WEBDEBUGABLE_H
#define CLIENT_WEBDEBUGABLE_H

#include <ctime>
#include <string>

class TiXmlElement;

class CWebdebugable {
 public:
  CWebdebugable() {}
  ~CWebdebugable() {}

  bool IsDebugable();
  // Last-use stamp check; moves the stamp to now when it passes.
  bool TimeRight();
  // -1, 0 or 1 by calendar date (year, month, day) only.
  int CompareTime(tm time1, tm time2);
  bool GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str);

  // Path of the last-use stamp file.
  static std::string StampFilePath();
};

#endif
