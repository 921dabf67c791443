/*
 * Turns the seconds left before a certificate expires into a verdict and a Chinese message for the
 * user. CheckCertValidTime reads the key's certificates through CCryptoSKF, appends them to the
 * caller's list and hands the first new one to JudgeCertValidity; a bad index, a failed read and
 * missing dates all end in NoCertificate.
 */
#include "CertValidity.h"

#include <cstdio>

#include "ContextDetection.h"
#include "CryptoSKF.h"
#include "DetailedLog.h"

namespace {

int NoCertificate(CLanguage* pLan) {
  pLan->m_strCHS = "USB-KEY中未找到证书,请检查";
  pLan->m_strCHT.clear();
  pLan->m_strEN.clear();
  pLan->iResult = 3;
  return 2;
}

}  // namespace

int JudgeCertValidity(const CCerInfo& cert, long nThreshold, CLanguage* pLan) {
  // Without its dates both counts are 0, which must not pass for valid.
  if (!cert.bValidityRead) return NoCertificate(pLan);
  pLan->m_strCHT.clear();
  pLan->m_strEN.clear();
  const long nAfter = cert.timeDiffAfter;
  char szText[128];
  if (nAfter > 0 && nAfter < nThreshold) {
    // Whole days are rounded down: 90000 s gives 1 day, while 5400 s gives 0 and is shown as 1.5
    // hours instead.
    const long nDays = nAfter / 86400;
    if (nDays > 0)
      snprintf(szText, sizeof szText, "证书%ld天后过期，请及时更新。", nDays);
    else
      snprintf(szText, sizeof szText, "证书%.1f小时后过期，请及时更新", nAfter / 3600.0);
    pLan->m_strCHS = szText;
    pLan->iResult = 1;
    return 2;
  }
  if (nAfter < 0 || cert.timeDiffBefore < 0) {
    pLan->m_strCHS = "证书不在有效期内，请立刻更新。";
    pLan->iResult = 2;
    return 2;
  }
  pLan->m_strCHS = "USBKEY内证书状态正常";
  pLan->iResult = 0;
  return 1;
}

int CContextDetection::CheckCertValidTime(CLanguage* pLan, int nCertTimeDifferent, int nVectorIndex,
                                          std::vector<CCerInfo>& vecCerInfo) {
  if (m_pBank == nullptr || nVectorIndex < 0 ||
      static_cast<size_t>(nVectorIndex) >= m_pBank->m_vectorUSBkey.size())
    return NoCertificate(pLan);
  // The certificates of this reading follow whatever the caller's list held.
  const size_t nFirst = vecCerInfo.size();
  CCryptoSKF skf;
  const int nRead = skf.GetCertFromUSBKey(m_pBank->m_vectorUSBkey[nVectorIndex].m_strSKFPath.c_str(), vecCerInfo);
  // The size test guards the index below: a read that answers 1 but adds nothing would leave
  // nFirst one past the end.
  if (nRead != 1 || vecCerInfo.size() <= nFirst) return NoCertificate(pLan);
  FLOW_LOG(LOG_INFO, "nCertTimeDifferent:%lu", static_cast<unsigned long>(nCertTimeDifferent));
  return JudgeCertValidity(vecCerInfo[nFirst], nCertTimeDifferent, pLan);
}
