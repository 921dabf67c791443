#pragma once
// CFileVerifyAndIntegrity: checks the bank list's resource manifest
// (Resource/FileHash/File) against the resource files of the program
// folder. It only reads; no file is changed.

#include <string>
#include <vector>

class TiXmlElement;

// One File entry of the manifest.
class CFileHash {
 public:
  std::string m_strFileName;
  std::string m_strDescCHS;
  std::string m_strDescEN;
  std::string m_strMiddlePath;  // sub-folder of the program folder; empty: the folder itself
  std::string m_strDownloadUrl;  // its last path segment is the file's name
  std::string m_strDigest;       // SM3, 64 upper-case hex digits
  // "0" current, "1" an accepted older version, "2" missing or foreign.
  std::string m_strUpdateState = "0";
  std::string m_strSilent = "0";
  std::string m_strIgnore = "0";
  std::string m_strLatestMustBeUpdateVer = "0.0.0.0";
  std::string m_strReStart = "0";
  std::vector<std::string> m_vecOldDigest;
};

class CFileVerifyAndIntegrity {
 public:
  // Empties and fills vecResFile with the manifest and the files' states.
  // 1 manifest unreadable, 29 a file missing or foreign, 32 an older file
  // to update silently, 28 an older file to offer, 27 nothing due.
  int CheckResFileHash(std::vector<CFileHash>& vecResFile);
  // Appends one entry per File; false when the bank list cannot be read or
  // an entry is incomplete (entries read before stay).
  bool GetFileHashInfo(std::vector<CFileHash>& vecFileHash);
  bool GetXMLNodeValue(TiXmlElement* pElement, char* node, std::string& str);
  // Program folder + ["/" + strPath] + "/" + the address's last segment.
  std::string GetFilePathName(const std::string& strURL, const std::string& strPath);
};
