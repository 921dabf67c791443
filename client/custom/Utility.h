// CUtility: the browser client's static helpers (INI files, encrypted local
// files, digests, versions, text, system and process helpers, Base64).
// The program folder is the current directory.
#ifndef CLIENT_UTILITY_H
#define CLIENT_UTILITY_H

#include <cstdint>
#include <string>
#include <vector>

class CUtility {
 public:
  // --- INI profile files -------------------------------------------------
  static int GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const std::string& fileName);
  static std::string GetPrivateProfileString(const char* section, const char* key, std::string defaultValue,
                                             const std::string& fileName);
  static void WritePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                                        const std::string& fileName);

  // --- Encrypted local files and digests ---------------------------------
  // Deciphered contents, zero-terminated, length in nLength; null and 0 on
  // failure. Release the buffer with free().
  static char* ReadFromFile(char* pszFileName, int& nLength);
  // Bytes written, 1 for an empty plaintext, 0 on failure.
  static int WriteToFile(char* pszFileName, char* pszData, int nLength);
  static std::string CalDigest(std::string strFileName);
  static std::string CalDigest(unsigned char* pszPlainText, int ilength);
  static bool CompareFileDigest(std::string strFileName, std::string strDigest);
  static bool HexStrToBin(const unsigned char* in, int len, unsigned char* out);
  static void BinToHexStr(const unsigned char* in, int len, unsigned char* out);
  static std::string GetClientSNex();

  // --- Versions and text --------------------------------------------------
  static int CompareVersionEx(const std::string& strCurrentVersion, const std::string& strPackageVersion);
  static std::vector<std::string> splitString(const std::string& str, char delimiter);
  static void split_str(const std::string& strInput, const std::string& separator, std::vector<std::string>& vecOut);
  static std::string toUpperCase(std::string str);
  static void ConvertUTF8ToUnicode(const char* strUTF8, std::wstring& str);
  static int ConvertUnicodeToUTF8(const std::wstring& unicode, char*& pUtf8);
  static std::string GetDomainFromUrl(const std::string& url);
  static std::string GetCookieParam(std::string requestBuf, std::string paramName);
  // Browser console severities: 1 DEBUG, 2 INFO, 3 WARNING, 4 ERROR.
  static std::string LevelToString(int level);

  // --- System -------------------------------------------------------------
  static std::string getCurrentDirectory();
  static std::string getOstype();
  static std::string GetBankListName();
  // The bank list's file name for a given operating-system tag.
  static std::string GetBankListNameForTag(const std::string& strOsType);
  static std::string GetLocalIP();
  static std::string GetLocalMacAddress();
  static std::string GetAllMacAddresses();
  static std::string GetLocalSetupVersion(std::string strBankAddr);
  static bool IsFileExist(const char* pszFileName);
  static bool DeleteDirFile(const std::string& strDir);
  static int copy_file(const char* source, const char* destination);
  // Replaces the file through a temporary file and a rename (its mode kept);
  // false leaves it as it was.
  static bool ReplaceFileContents(const std::string& fileName, const std::string& contents);
  static bool IsProcessExist(std::string strFileName);
  static int StartupProcess(const char* pszFileName, char** args, bool bwait);

  // --- Base64 --------------------------------------------------------------
  // Zeroed buffer from new[]; the caller deletes it with delete[].
  static char* Base64Encode(char* pbData, int cbData);
  // Stores a zeroed new[] buffer in *pszContext; returns the bytes decoded.
  static int Base64Decode(char* pszBase64, char** pszContext);
};

#endif
