#include "CefCookieMgr.h"

#include "DetailedLog.h"

void CCefCookieMgr::DeleteCookie(const std::string& strUrl, const std::string& strName) {
  FLOW_LOG(LOG_INFO, "DeleteCookie %s %s", strUrl.c_str(), strName.c_str());
}

void CCefCookieMgr::SetCookie(const std::string& strUrl, const std::string& strName, const std::string&) {
  FLOW_LOG(LOG_INFO, "SetCookie %s %s", strUrl.c_str(), strName.c_str());
}

void CCefCookieMgr::GetCookie(const std::string& strUrl, const std::string& strName) {
  FLOW_LOG(LOG_INFO, "GetCookie %s %s", strUrl.c_str(), strName.c_str());
}
