#pragma once
// CCefCookieMgr: the pages' cookie calls in the browser process. In this
// form each call writes its line; the cookie store arrives with the cookie
// manager.

#include <string>

class CCefCookieMgr {
 public:
  static void DeleteCookie(const std::string& strUrl, const std::string& strName);
  static void SetCookie(const std::string& strUrl, const std::string& strName, const std::string& strValue);
  static void GetCookie(const std::string& strUrl, const std::string& strName);
};
