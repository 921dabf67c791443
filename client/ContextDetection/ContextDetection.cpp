// The engine's items, the operating-system check and the version rules.
#include "ContextDetection.h"

#include "OsRelease.h"
#include "PackageName.h"
#include "PackageStatus.h"
#include "Utility.h"

CContextDetection::CContextDetection() {}

CContextDetection::~CContextDetection() {}

namespace {

// One item per entry of a Setup or USBKey list, in order.
template <typename Entry>
void AddItems(const std::vector<Entry>& entries, int nFunction, int nType,
              std::vector<CContextDetectionItem>& items) {
  for (size_t i = 0; i < entries.size(); ++i) {
    CContextDetectionItem item;
    item.m_strTestItemName = "[" + entries[i].m_strDesc + "]";
    item.m_strTestItemNameEN = "[" + entries[i].m_strDescEN + "]";
    item.m_nTestFunction = nFunction;
    item.m_nTestType = nType;
    // The position in the bank's own list, not in items: OnDetection passes it to the check, which
    // looks the entry up by it.
    item.m_nTestVectorIndex = static_cast<int>(i);
    items.push_back(item);
  }
}

}  // namespace

// With two packages and one key driver the list holds the system at 0, the packages at 1 and 2 and
// the driver at 3. The entries come from m_Bank but the checks look them up in m_pBank, so both
// must hold the same lists in the same order.
void CContextDetection::InitAllTestItem() {
  m_itemList.clear();
  CContextDetectionItem os;
  os.m_strTestItemName = "[操作系统]";
  os.m_strTestItemNameEN = "[OS]";
  os.m_nTestFunction = 1;
  os.m_nTestType = 0;
  m_itemList.push_back(os);
  AddItems(m_Bank.m_vectorSetup, 0, 5, m_itemList);
  AddItems(m_Bank.m_vectorUSBkey, 2, 2, m_itemList);
}

// A bad index answers -1 and changes no item. Otherwise the check's return value and texts replace
// those stored in the item; an item with an unknown function gets -1. bIsRepair has no effect on
// the system check.
int CContextDetection::OnDetection(int nIndex, bool bIsRepair) {
  if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_itemList.size()) return -1;
  CContextDetectionItem& item = m_itemList[nIndex];
  CLanguage lan;
  int nResult = -1;
  switch (item.m_nTestFunction) {
    case 0:
      nResult = CheckandRepairSetup(&lan, item.m_nTestVectorIndex, bIsRepair);
      break;
    case 1:
      nResult = CheckWindowsVersion(&lan);
      break;
    case 2:
      nResult = CheckandRepairUSBKeyDriver(&lan, item.m_nTestVectorIndex, bIsRepair, true);
      break;
    default:
      break;
  }
  item.m_strTestItemResult = lan.m_strCHS;
  item.m_strTestItemResultEN = lan.m_strEN;
  item.m_nTestResult = nResult;
  return nResult;
}

int CContextDetection::CheckWindowsVersion(CLanguage* pLan) {
  const std::string strTag = CUtility::getOstype();
  std::string strName;
  // The first matching tag decides which file and field give the name. No match, or a file that
  // yields nothing, leaves strName empty and ends as unrecognised below.
  if (strTag.find("uos") != std::string::npos) {
    strName = UosSystemName("/etc/os-version");
  } else if (strTag.find("kylin") != std::string::npos) {
    ReleaseLineValue("/etc/os-release", "VERSION=", strName);
  } else if (strTag.find("deepin") != std::string::npos) {
    ReleaseQuotedValue("/etc/os-release", "PRETTY_NAME=\"", strName);
  }
  if (strName.empty()) {
    pLan->m_strCHS = "无法识别";
    pLan->m_strCHT = "无法识别";
    pLan->m_strEN = "Unrecognized";
    return 2;
  }
  pLan->m_strCHS = strName;
  pLan->m_strCHT = strName;
  pLan->m_strEN = strName;
  return 1;
}

std::string CContextDetection::GetSetupversion(std::string strAppId) {
  // A name that is no package name could be taken for an option.
  if (!IsDebianPackageName(strAppId)) return std::string();
  char dpkg[] = "dpkg";
  char status[] = "-s";
  // Ends dpkg's options, so the name after it can only be read as a package.
  char endOfOptions[] = "--";
  char* const argv[] = {dpkg, status, endOfOptions, const_cast<char*>(strAppId.c_str()), nullptr};
  std::string output;
  // dpkg can also describe a removed package whose configuration files remain, so a successful run
  // alone does not prove that it is installed.
  if (!RunAndCapture(argv, output) || !DpkgStatusInstalled(output)) return std::string();
  std::string strVersion;
  for (char c : DpkgVersionLine(output))
    if (c != ' ' && c != '\t') strVersion += c;
  return strVersion;
}

int CContextDetection::setupcheck(std::string strVer, std::string strLocalVersion, std::string strVerCompareRule,
                                  CLanguage* pLan) {
  bool bCurrent;
  std::string strShown;
  // Required 1.2.0 against installed 1.3.0 is current under rule "1" but outdated under any other
  // rule, which wants identical strings, so even 1.2 and 1.2.0 differ there.
  if (strVerCompareRule == "1") {
    // Above 0: the required version is higher, or the two have different
    // numbers of components.
    bCurrent = CUtility::CompareVersionEx(strVer, strLocalVersion) <= 0;
    strShown = strLocalVersion;
  } else {
    bCurrent = strVer == strLocalVersion;
    strShown = strVer;
  }
  if (bCurrent) {
    pLan->m_strCHS = "已安装 版本号：" + strShown;
    pLan->m_strCHT = "已安装 版本号：" + strShown;
    pLan->m_strEN = "Installed: " + strShown;
    return 1;
  }
  pLan->m_strCHS = "已安装 版本号:" + strLocalVersion + "非最新版本！";
  pLan->m_strCHT = "已安裝 版本號:" + strLocalVersion + "非最新版本！";
  pLan->m_strEN = "Installed Version:" + strLocalVersion + "Not latest version! ";
  return 0;
}
