// Reader of the bank list: SM4 file of the program folder around a UTF-8 XML
// document. Every value is the text of a child element.
#include "parseassistconfinfo.h"

#include <cstdlib>
#include <cstring>
#include <exception>

#include <tinyxml.h>

#include "DetailedLog.h"
#include "Utility.h"

namespace {

// One child element read into one member.
template <typename Record>
struct Field {
  const char* node;
  // A pointer to member lets the one ReadList template fill any record type from its table.
  std::string Record::*member;
  // When set, an entry whose child is missing or has no content makes the whole load fail.
  bool required;
};

const Field<CSite> kUrlFields[] = {
    {"SiteId", &CSite::m_strSiteID, true},
    {"SiteName", &CSite::m_strSiteName, true},
    {"SiteUrl", &CSite::m_strSiteURL, true},
};

// Fills the same record type as the Url table but never the site URL. Domain and port may be
// missing; PageScope::AddSite then skips an entry without a domain.
const Field<CSite> kSiteFields[] = {
    {"SiteId", &CSite::m_strSiteID, true},  {"SiteName", &CSite::m_strSiteName, true},
    {"domain", &CSite::m_strDomain, false}, {"port", &CSite::m_strPort, false},
    {"ds", &CSite::m_strDs, false},         {"dynamic", &CSite::m_strDynamic, false},
    {"ssl", &CSite::m_strSsl, false},       {"store", &CSite::m_strCertStore, false},
    {"cert", &CSite::m_strCertName, false}, {"attribute", &CSite::m_strAttribute, false},
};

const Field<CSetup> kSetupFields[] = {
    {"AppKeyId", &CSetup::m_strAppId, true},
    {"SetupDesc", &CSetup::m_strDesc, true},
    {"SetupDescEN", &CSetup::m_strDescEN, true},
    {"SetupVersion", &CSetup::m_strLastVersion, true},
    {"DownloadUrl", &CSetup::m_strDownloadURL, true},
    {"Digest", &CSetup::m_strDigest, true},
    {"VerCompareRule", &CSetup::m_strVerCompareRule, false},
    {"ProcessPath", &CSetup::m_strProcessPath, false},
};

// An optional child that is missing leaves the member's initial value, so SKFSignType stays "2"
// and ClearKeyPinCache stays "0".
const Field<CUSBKey> kUSBKeyFields[] = {
    {"PID", &CUSBKey::m_strPID, true},
    {"VID", &CUSBKey::m_strVID, true},
    {"Product", &CUSBKey::m_strProduct, true},
    {"AppKeyId", &CUSBKey::m_strAppId, true},
    {"USBKeyDesc", &CUSBKey::m_strDesc, true},
    {"USBKeyDescEN", &CUSBKey::m_strDescEN, true},
    {"DriveVersion", &CUSBKey::m_strLastVersion, true},
    {"DownloadUrl", &CUSBKey::m_strDownloadURL, true},
    {"Digest", &CUSBKey::m_strDigest, true},
    {"SKFPath", &CUSBKey::m_strSKFPath, false},
    {"SKFSignType", &CUSBKey::m_strSKFSignType, false},
    {"VerCompareRule", &CUSBKey::m_strVerCompareRule, false},
    {"ClearKeyPinCache", &CUSBKey::m_strClearKeyPinCache, false},
    {"ProcessPath", &CUSBKey::m_strProcessPath, false},
};

}  // namespace

// Returns true only when the child element has content. On false the string keeps its old value,
// except for an empty element marked as NULL, which clears it.
bool cparseassistconfinfo::GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str) {
  if (pElement == nullptr || node == nullptr) return false;
  const TiXmlNode* parent = pElement->Parent();
  const char* parentName = parent != nullptr && parent->Value() ? parent->Value() : "";
  TiXmlElement* child = pElement->FirstChildElement(node);
  if (child == nullptr) {
    FLOW_LOG(LOG_ERROR, "Parent:%s,Node:%s", parentName, node);
    return false;
  }
  if (TiXmlNode* first = child->FirstChild()) {
    str = first->Value() ? first->Value() : "";
    return true;
  }
  // An empty element with this mark is not logged as an error, yet it still returns false, so a
  // required field cannot be given this way.
  const char* valType = child->Attribute("ValType");
  if (valType != nullptr && strncmp(valType, "NULL", 4) == 0) {
    str.clear();
    return false;
  }
  FLOW_LOG(LOG_ERROR, "Parent:%s,Node:%s", parentName, node);
  return false;
}

namespace {

// Reads every list entry below `list`/`item` into `out`; false when an entry
// lacks a required child (entries read before it stay appended).
template <typename Record, size_t N>
bool ReadList(cparseassistconfinfo& reader, TiXmlElement* root, const char* list, const char* item,
              const Field<Record> (&fields)[N], std::vector<Record>& out) {
  TiXmlElement* listElement = root->FirstChildElement(list);
  // A list element that is absent counts as an empty list, not as an error.
  if (listElement == nullptr) return true;
  for (TiXmlElement* entry = listElement->FirstChildElement(item); entry != nullptr;
       entry = entry->NextSiblingElement(item)) {
    // A fresh record for each entry restores the defaults, so no optional value carries over from
    // the entry before.
    Record record;
    for (const Field<Record>& field : fields) {
      // GetXMLNodeValue takes a non-const name, so the table's literal is copied together with its
      // terminator: "port" becomes five characters.
      std::vector<char> node(field.node, field.node + strlen(field.node) + 1);
      // The read comes before the test of the flag, so optional children are read too and only
      // their failure is passed over.
      if (!reader.GetXMLNodeValue(entry, node.data(), record.*field.member) && field.required) return false;
    }
    out.push_back(record);
  }
  return true;
}

}  // namespace

bool cparseassistconfinfo::LoadBankList(CBank* pBank) {
  return LoadBankList(pBank, CUtility::getCurrentDirectory());
}

bool cparseassistconfinfo::LoadBankList(CBank* pBank, const std::string& strFolder) {
  if (pBank == nullptr) return false;
  const std::string path = strFolder + "/" + CUtility::GetBankListName();
  // The lists are appended to while reading, so a reload into the same bank would double them
  // without this. It also means that a failed load does not bring the former lists back.
  pBank->CleanUp();

  int length = 0;
  char* plain = CUtility::ReadFromFile(const_cast<char*>(path.c_str()), length);
  if (plain == nullptr) {
    FLOW_LOG(LOG_ERROR, "读取主配置文件失败！");
    return false;
  }
  bool ok = false;
  // Catching here lets the buffer be freed below even when reading throws.
  try {
    ok = LoadFromText(plain, pBank);
  } catch (const std::exception&) {
    FLOW_LOG(LOG_ERROR, "XML Error\n");
    ok = false;
  }
  free(plain);
  // Only the pointer is kept, so the caller's bank must outlive every later GetBankSite call. A
  // failed load leaves the pointer of the previous one in place.
  if (ok) m_pBank = pBank;
  return ok;
}

bool cparseassistconfinfo::LoadFromText(const char* xml, CBank* pBank) {
  TiXmlDocument doc;
  doc.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error() && doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) {
    FLOW_LOG(LOG_ERROR, "主配置文件打开失败\n");
    return false;
  }
  TiXmlElement* root = doc.RootElement();
  if (root == nullptr) {
    FLOW_LOG(LOG_ERROR, "XML ROOT ERR\n");
    return false;
  }

  char bankId[] = "BankID", bankName[] = "BankName", tlsVer[] = "TlsVer", appVersion[] = "AssistVersion",
       assistUrl[] = "AssistUrl";
  if (!GetXMLNodeValue(root, bankId, pBank->m_strBankID)) {
    FLOW_LOG(LOG_ERROR, "XML BANKID ERR\n");
    return false;
  }
  if (!GetXMLNodeValue(root, bankName, pBank->m_strBankName)) {
    FLOW_LOG(LOG_ERROR, "BankNameEN ERR\n");
    return false;
  }
  GetXMLNodeValue(root, tlsVer, pBank->m_strTlsVer);
  GetXMLNodeValue(root, appVersion, pBank->m_strAppVersion);
  GetXMLNodeValue(root, assistUrl, pBank->m_strAssistUrl);

  // Reading stops at the first list that fails. With a bad Site entry the Urls are already filled,
  // the good Sites before it stay, and setups and USB keys are not read.
  return ReadList(*this, root, "Urls", "Url", kUrlFields, pBank->m_vectorUrls) &&
         ReadList(*this, root, "Sites", "Site", kSiteFields, pBank->m_vectorSites) &&
         ReadList(*this, root, "Setups", "Setup", kSetupFields, pBank->m_vectorSetup) &&
         ReadList(*this, root, "USBKeys", "USBKey", kUSBKeyFields, pBank->m_vectorUSBkey);
}

// Searches the Url entries, not the Site entries, and the first match wins if an id occurs twice.
// The result points into the bank's own vector, so the next load or any change to that list makes
// it invalid. Null means no bank is loaded or the id is unknown.
CSite* cparseassistconfinfo::GetBankSite(std::string strsiteid) {
  if (m_pBank == nullptr) return nullptr;
  for (CSite& site : m_pBank->m_vectorUrls)
    if (site.m_strSiteID == strsiteid) return &site;
  return nullptr;
}
