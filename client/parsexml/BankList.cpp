/*
 * Empties a bank record and assigns one to another, member by member.
 */
#include "BankList.h"

void CBank::CleanUp() {
  m_vectorUrls.clear();
  m_vectorSites.clear();
  m_vectorUSBkey.clear();
  m_vectorSetup.clear();
}

CBank& CBank::operator=(const CBank& bank) {
  // Without this check a self-assignment would insert each list's own range into itself, which
  // std::vector does not allow; as it is, the record stays unchanged.
  if (this == &bank) return *this;
  m_strBankName = bank.m_strBankName;
  m_strBankID = bank.m_strBankID;
  m_strTlsVer = bank.m_strTlsVer;
  m_strAppVersion = bank.m_strAppVersion;
  m_strAssistUrl = bank.m_strAssistUrl;
  m_vectorUrls.insert(m_vectorUrls.end(), bank.m_vectorUrls.begin(), bank.m_vectorUrls.end());
  m_vectorSites.insert(m_vectorSites.end(), bank.m_vectorSites.begin(), bank.m_vectorSites.end());
  m_vectorUSBkey.insert(m_vectorUSBkey.end(), bank.m_vectorUSBkey.begin(), bank.m_vectorUSBkey.end());
  m_vectorSetup.insert(m_vectorSetup.end(), bank.m_vectorSetup.begin(), bank.m_vectorSetup.end());
  return *this;
}
