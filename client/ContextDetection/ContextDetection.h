#pragma once
// CContextDetection: the environment detection and repair engine. It names
// the operating system, checks the bank list's companion packages and key
// driver packages (installed, current, their process running), repairs them
// from the bank's download addresses after a digest check, and tests the
// validity of the certificates on an inserted key.
//
// Set m_pBank before calling a check; one check at a time per object.
// Repairs of all objects in the process run one after another.

#include <string>
#include <vector>

#include "BankList.h"
#include "CerInfo.h"
#include "ContextDetectionItem.h"
#include "downloadfile.h"

class CContextDetection {
 public:
  CContextDetection();

  // 1 recognised, 2 not.
  virtual int CheckWindowsVersion(CLanguage* pLan);
  // Companion package nIndex of m_pBank; with bSet repairs it. 1 or 0.
  virtual int CheckandRepairSetup(CLanguage* pLan, int nIndex, bool bSet);
  // Key driver package nIndex of m_pBank; bMustUpdate changes nothing.
  virtual int CheckandRepairUSBKeyDriver(CLanguage* pLan, int nIndex, bool bSet, bool bMustUpdate);
  // Reads the certificates of key nVectorIndex into vecCerInfo and tests
  // the first against nCertTimeDifferent seconds: 1 valid, 2 otherwise.
  virtual int CheckCertValidTime(CLanguage* pLan, int nCertTimeDifferent, int nVectorIndex,
                                 std::vector<CCerInfo>& vecCerInfo);
  virtual ~CContextDetection();

  CContextDetection(const CContextDetection&) = delete;
  CContextDetection& operator=(const CContextDetection&) = delete;

  void SetWnd(void* pwnd) { m_pwnd = pwnd; }
  void SetdownloadCb(PdownloadCb pdcb) { m_pdcb = pdcb; }

  // Operating system first, then the packages, then the key drivers of m_Bank.
  void InitAllTestItem();
  // Runs item nIndex's check (repairing when bIsRepair) and stores its result.
  int OnDetection(int nIndex, bool bIsRepair);

  // Installed version of a Debian package; empty when not installed (or the
  // name is not a package name).
  std::string GetSetupversion(std::string strAppId);
  // Required strVer against installed strLocalVersion: 1 current, 0 outdated.
  int setupcheck(std::string strVer, std::string strLocalVersion, std::string strVerCompareRule, CLanguage* pLan);

  CBank m_Bank;
  CBank* m_pBank = nullptr;
  Cdownloadfile m_Dlf;
  std::vector<CContextDetectionItem> m_itemList;
  void* m_pwnd = nullptr;
  PdownloadCb m_pdcb = nullptr;
  int m_nAllCount = 0;
  int m_nSuccessCount = 0;
  int m_nFailedCount = 0;
  int m_nWarningCount = 0;

 private:
  struct PackageEntry;
  int CheckAndRepair(CLanguage* pLan, const PackageEntry& entry, bool bSet);
  int RepairInstall(CLanguage* pLan, const PackageEntry& entry);
  int CheckInstalled(CLanguage* pLan, const PackageEntry& entry);
  bool Download(const std::string& strUrl, const std::string& strFolder);
};
