/*
 * Judges the resource files named in the bank list's manifest and reduces their states to one
 * result code. CheckResFileHash has GetFileHashInfo parse the manifest, builds each local path
 * with GetFilePathName, compares the file's digest with the current and older ones, and then ranks
 * the states. The caller's vector carries everything between these steps; the object itself holds
 * no state.
 */
#include "FileVerifyAndIntegrity.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdlib>
#include <exception>

#include "DetailedLog.h"
#include "ProgramFolder.h"
#include "Utility.h"
#include "parseassistconfinfo.h"

namespace {

// An optional or required child's text; the bank list reader's rule.
bool ReadChild(CFileVerifyAndIntegrity& verifier, TiXmlElement* pElement, const char* szNode, std::string& str) {
  // GetXMLNodeValue takes a non-const char*, so the name is passed as a writable copy.
  std::string strNode = szNode;
  return verifier.GetXMLNodeValue(pElement, &strNode[0], str);
}

}  // namespace

bool CFileVerifyAndIntegrity::GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str) {
  cparseassistconfinfo reader;
  return reader.GetXMLNodeValue(pElement, node, str);
}

std::string CFileVerifyAndIntegrity::GetFilePathName(const std::string& strURL, const std::string& strPath) {
  // With strPath "skin", an address ending in "/res/a.zip" gives folder + "/skin/a.zip". An
  // address ending in "/" leaves the name empty, so the result names a folder.
  const size_t nSlash = strURL.rfind('/');
  const std::string strName = nSlash == std::string::npos ? strURL : strURL.substr(nSlash + 1);
  const std::string strFolder = CUtility::getCurrentDirectory();
  if (strPath.empty()) return strFolder + "/" + strName;
  return strFolder + "/" + strPath + "/" + strName;
}

bool CFileVerifyAndIntegrity::GetFileHashInfo(std::vector<CFileHash>& vecFileHash) {
  std::string strPath = CUtility::getCurrentDirectory() + "/" + CUtility::GetBankListName();
  int nLength = 0;
  char* pszPlainText = CUtility::ReadFromFile(&strPath[0], nLength);
  if (pszPlainText == nullptr) {
    FLOW_LOG(LOG_ERROR, "NULL == pszPlainText");
    return false;
  }
  TiXmlDocument doc;
  doc.Parse(pszPlainText, nullptr, TIXML_ENCODING_UTF8);
  // The document holds its own copy of the text after Parse, so the buffer can go before the tree
  // is read.
  free(pszPlainText);
  if (doc.Error() && doc.ErrorId() == TiXmlBase::TIXML_ERROR_OPENING_FILE) {
    FLOW_LOG(LOG_ERROR, "TIXML_ERROR_OPENING_FILE");
    return false;
  }
  TiXmlElement* pRoot = doc.RootElement();
  if (pRoot == nullptr) {
    FLOW_LOG(LOG_ERROR, "XML ROOT ERR");
    return false;
  }
  try {
    TiXmlElement* pResource = pRoot->FirstChildElement("Resource");
    TiXmlElement* pFileHash = pResource ? pResource->FirstChildElement("FileHash") : nullptr;
    // A bank list without a manifest is no error: no entry is added, and CheckResFileHash then
    // answers 27.
    if (pFileHash == nullptr) return true;
    for (TiXmlElement* pFile = pFileHash->FirstChildElement("File"); pFile != nullptr;
         pFile = pFile->NextSiblingElement("File")) {
      CFileHash entry;
      ReadChild(*this, pFile, "DescCHS", entry.m_strDescCHS);
      ReadChild(*this, pFile, "DescEN", entry.m_strDescEN);
      ReadChild(*this, pFile, "MiddlePath", entry.m_strMiddlePath);
      // Only a missing address or digest, or an empty Old element, rejects the manifest; the
      // results of the other reads are ignored.
      if (!ReadChild(*this, pFile, "DownloadUrl", entry.m_strDownloadUrl)) return false;
      if (!ReadChild(*this, pFile, "Digest", entry.m_strDigest)) return false;
      ReadChild(*this, pFile, "Silent", entry.m_strSilent);
      ReadChild(*this, pFile, "Ignore", entry.m_strIgnore);
      ReadChild(*this, pFile, "Restart", entry.m_strReStart);
      if (TiXmlElement* pOlds = pFile->FirstChildElement("Olds")) {
        for (TiXmlElement* pOld = pOlds->FirstChildElement("Old"); pOld != nullptr;
             pOld = pOld->NextSiblingElement("Old")) {
          const char* szText = pOld->GetText();
          // A std::string cannot be built from null, so an Old element without text has to be
          // caught before the push.
          if (szText == nullptr) return false;
          entry.m_vecOldDigest.push_back(szText);
        }
      }
      // Added only after all its parts were read, so an incomplete entry never reaches the caller.
      vecFileHash.push_back(entry);
    }
  } catch (const std::exception&) {
    FLOW_LOG(LOG_ERROR, "获取配置文件中FileHash信息失败！");
    return false;
  }
  return true;
}

int CFileVerifyAndIntegrity::CheckResFileHash(std::vector<CFileHash>& vecResFile) {
  vecResFile.clear();
  if (!GetFileHashInfo(vecResFile)) {
    FLOW_LOG(LOG_ERROR, "解析失败");
    return 1;
  }
  for (CFileHash& entry : vecResFile) {
    const std::string strPath = GetFilePathName(entry.m_strDownloadUrl, entry.m_strMiddlePath);
    // Only a regular file of the program folder, reached without a link,
    // has a digest (a folder, as an address ending in "/" names, is
    // missing, and so is a file outside the folder or behind a link).
    struct stat st {};
    // The folder test comes first, so a path outside is not even looked up. lstat describes a link
    // itself, which then fails the regular-file test.
    const bool bRegular = IsInsideProgramFolder(CUtility::getCurrentDirectory(), strPath) &&
                          lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const std::string strLocal = bRegular ? CUtility::CalDigest(strPath) : std::string();
    // An empty digest stands both for a file refused above and for one whose digest could not be
    // computed.
    if (strLocal.empty()) {
      entry.m_strUpdateState = "2";
      FLOW_LOG(LOG_ERROR, "文件摘要为空:%s,UpdateState:%s", strPath.c_str(), entry.m_strUpdateState.c_str());
    } else if (strLocal == entry.m_strDigest) {
      entry.m_strUpdateState = "0";
    } else {
      bool bOld = false;
      // Digests are compared as exact text, case included. One match with an older version is
      // enough.
      for (const std::string& strOld : entry.m_vecOldDigest) {
        if (strLocal == strOld) {
          bOld = true;
          break;
        }
      }
      if (bOld) {
        entry.m_strUpdateState = "1";
        FLOW_LOG(LOG_ERROR, "有文件需要更新:%s,LocalGigest:%s,UpdateState:%s", strPath.c_str(), strLocal.c_str(),
                 entry.m_strUpdateState.c_str());
      } else {
        entry.m_strUpdateState = "2";
        FLOW_LOG(LOG_ERROR, "文件摘要未找到匹配:%s,LocalGigest:%s,UpdateState:%s", strPath.c_str(),
                 strLocal.c_str(), entry.m_strUpdateState.c_str());
      }
    }
  }

  // Any "2" wins; otherwise a silent "1" over an asking one.
  int nResult = 27;
  bool bSilent = false;
  // Order does not matter for the result: asking then silent goes 28, 32; silent then asking stays
  // 32 because bSilent blocks the 28. An older file counts only if its Silent is "0" or "1".
  for (const CFileHash& entry : vecResFile) {
    if (entry.m_strUpdateState == "2") {
      nResult = 29;
      FLOW_LOG(LOG_INFO, "资源文件必需更新");
      // Nothing outranks 29, so the remaining entries need no look.
      break;
    }
    if (entry.m_strUpdateState == "1" && entry.m_strSilent == "1") {
      bSilent = true;
      nResult = 32;
    } else if (entry.m_strUpdateState == "1" && entry.m_strSilent == "0" && !bSilent) {
      nResult = 28;
    }
  }
  if (nResult == 32) FLOW_LOG(LOG_INFO, "资源文件静默更新");
  if (nResult == 28) FLOW_LOG(LOG_INFO, "资源文件需要更新");
  return nResult;
}
