// The bank list's records: the bank, its pages and sites, companion packages
// (setups) and USB keys, plus the check-result record CLanguage.
#ifndef CLIENT_BANK_LIST_H
#define CLIENT_BANK_LIST_H

#include <string>
#include <vector>

class CSite {
 public:
  std::string m_strSiteID;
  std::string m_strSiteName;
  std::string m_strSiteURL;
  std::string m_strDomain;
  std::string m_strPort;
  std::string m_strDs;
  std::string m_strDynamic;
  std::string m_strSsl;
  std::string m_strTime;
  std::string m_strCertStore;
  std::string m_strCertName;
  std::string m_strAttribute;
};

class CUSBKey {
 public:
  std::string m_strProduct;
  std::string m_strAppId;
  std::string m_strDesc;
  std::string m_strDescEN;
  std::string m_strLastVersion;
  std::string m_strLocalVersion;
  std::string m_strDownloadURL;
  std::string m_strDigest;
  std::string m_strPID;
  std::string m_strVID;
  std::string m_strSKFPath;
  std::string m_strSKFSignType = "2";
  std::string m_strVerCompareRule;
  std::string m_strClearKeyPinCache = "0";
  std::string m_strProcessPath;
};

class CSetup {
 public:
  std::string m_strAppId;
  std::string m_strDesc;
  std::string m_strDescEN;
  std::string m_strLastVersion;
  std::string m_strLocalVersion;
  std::string m_strDownloadURL;
  std::string m_strDigest;
  std::string m_strVerCompareRule;
  std::string m_strProcessPath;
};

class CBank {
 public:
  std::string m_strBankName;
  std::string m_strBankID;
  std::string m_strTlsVer;
  std::string m_strAppVersion = "0.0.0.0";
  std::string m_strAssistUrl;
  std::vector<CSite> m_vectorUrls;
  std::vector<CSite> m_vectorSites;
  std::vector<CUSBKey> m_vectorUSBkey;
  std::vector<CSetup> m_vectorSetup;

  CBank() = default;
  CBank(const CBank&) = default;

  // Empties the four lists; the strings stay.
  void CleanUp();
  // Replaces the five strings and APPENDS the other bank's lists to these
  // (call CleanUp first for a plain copy).
  CBank& operator=(const CBank& bank);
};

// One check result in three languages.
class CLanguage {
 public:
  std::string m_strCHS;
  std::string m_strCHT;
  std::string m_strEN;
  int iResult = 0;
  int m_nIgnore = 0;
};

#endif
