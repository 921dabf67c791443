// The page's own key question, answered in the renderer: which of the bank's
// USB keys are plugged in and how long the one key's certificate stays valid.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "CefV8HandlerEx.h"
#include "ContextDetection.h"
#include "DetailedLog.h"
#include "DeviceManager.h"
#include "UKeyCertInfoManager.h"
#include "parseassistconfinfo.h"

namespace {

constexpr long kDefaultCertTimeDifferent = 2592000;  // 30 days
constexpr size_t kMaxTimeLen = 16;

// A base-10 whole number as strtoll reads it (blanks, a sign, digits up to
// the first other character); false for a text without digits or beyond the
// 64-bit range.
bool ReadWholeNumber(const std::string& strText, long long& nValue) {
  const char* pszStart = strText.c_str();
  char* pszEnd = nullptr;
  errno = 0;
  nValue = strtoll(pszStart, &pszEnd, 10);
  return pszEnd != pszStart && errno != ERANGE;
}

}  // namespace

void CefV8HandlerEx::GetValidKeyEx(const char*, const CefV8ValueList& arguments, uint64_t, CefV8ReturnValue& retval) {
  CUKeyCertInfoManager certManager;
  USBKEY_CERT_STATUS_MEMORY record;
  memset(&record, 0, sizeof(record));
  record.bSSLSM2GenSign = true;
  record.bSSLRSAGenSign = true;
  record.nUkeyState = -1;

  if (arguments.size() != 2) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_getvalidkey_ex arg is error");
    retval.SetString(certManager.UKeyCertStatusToJsonString(record));
    return;
  }
  const std::string& strTime = arguments[0].GetStringValue();
  long long nTime = 0;
  const bool bTimeRead = ReadWholeNumber(strTime, nTime);
  if (strTime.size() > kMaxTimeLen) {
    FLOW_LOG(LOG_ERROR, "web vomu_cef_getvalidkey_ex nLen > 16");
    retval.SetString(certManager.UKeyCertStatusToJsonString(record));
    return;
  }
  if (nTime <= 0) nTime = kDefaultCertTimeDifferent;
  long long nSslType = -1;
  const bool bTypeRead = ReadWholeNumber(arguments[1].GetStringValue(), nSslType);
  FLOW_LOG(LOG_INFO, "web in vomu_cef_getvalidkey_ex.time:%lld,ssltype:%lld", nTime, nSslType);
  if (!bTimeRead || !bTypeRead || nSslType < 0 || nSslType > 2) {
    retval.SetString(certManager.UKeyCertStatusToJsonString(record));
    return;
  }

  CLanguage lan;
  std::vector<CCerInfo> vecCerInfo;
  const int nState = CheckKeyCert(static_cast<long>(nTime), static_cast<int>(nSslType), &lan, vecCerInfo);
  record.bSSLSM2GenSign = true;
  record.bSSLRSAGenSign = true;
  record.nUkeyState = nState;
  certManager.CertStatusManager(vecCerInfo, record);
  // Only a completed check reaches the browser process's record.
  m_sharememory.WriteShareMemoryUKeyInfo(record);
  retval.SetString(certManager.UKeyCertStatusToJsonString(record));
}

int CefV8HandlerEx::CheckKeyCert(long nCertTimeDifferent, int /*nCertType*/, CLanguage* pLan,
                                 std::vector<CCerInfo>& vecCerInfo) {
  CBank bank;
  cparseassistconfinfo parse;
  if (!parse.LoadBankList(&bank, m_strProgramFolder)) return -1;

  CContextDetection detection;
  detection.m_Bank = bank;
  detection.m_pBank = &detection.m_Bank;
  CDeviceManager devices;
  devices.m_Bank = bank;
  devices.InitializeUKEYInfo();
  std::vector<DEV_MSG> vecKeys;
  const int nKeys = devices.GetValidKeyEx(vecKeys);
  if (nKeys <= 0 || vecKeys.empty()) return 4;
  if (nKeys > 1) return 5;

  // The certificate test takes whole seconds as an int: 68 years and more
  // all read as the largest.
  const int nThreshold = nCertTimeDifferent > INT_MAX ? INT_MAX : static_cast<int>(nCertTimeDifferent);
  const std::string strProduct = vecKeys[0].szKeyType;
  int nResult = -1;
  bool bFound = false;
  const std::vector<CUSBKey>& vecModels = detection.m_Bank.m_vectorUSBkey;
  for (size_t i = 0; i < vecModels.size(); ++i) {
    if (vecModels[i].m_strProduct != strProduct) continue;
    bFound = true;
    detection.CheckCertValidTime(pLan, nThreshold, static_cast<int>(i), vecCerInfo);
    nResult = pLan->iResult;
  }
  if (!vecCerInfo.empty()) {
    for (CCerInfo& cert : vecCerInfo) cert.strProduct = strProduct;
  } else if (bFound) {
    // The page still learns which key is plugged in.
    CCerInfo product;
    product.strProduct = strProduct;
    vecCerInfo.push_back(product);
  }
  return nResult;
}
