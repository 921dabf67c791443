/*
 * Builds and unpacks zip archives through libzip, with results that are 0, a libzip code or -1.
 * Zip collects regular files and folder trees through Writer, then zip_close reads the sources and
 * writes the archive. UnZip checks each entry's name and type, makes its folders with MakeFolders
 * and hands files to ExtractEntry. Both stop at the first failure, and the file type tests use
 * lstat so that a link is judged as a link and not by what it points to.
 */
#include "ZipFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool IsRegularNoFollow(const std::string& strPath) {
  struct stat st;
  return lstat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolderNoFollow(const std::string& strPath) {
  struct stat st;
  return lstat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Drops trailing slashes first, because "/home/log/" would otherwise yield an empty name after its
// last slash; with them gone the result is "log".
std::string BaseName(std::string strPath) {
  while (strPath.size() > 1 && strPath.back() == '/') strPath.pop_back();
  const size_t nSlash = strPath.rfind('/');
  return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

// Adds files and folder trees to an open archive. It borrows both the archive and the password, so
// both must outlive it, and it leaves closing or discarding the archive to Zip.
class Writer {
 public:
  Writer(zip_t* pArchive, const char* pszPassword) : m_pArchive(pArchive), m_pszPassword(pszPassword) {}

  int AddFile(const std::string& strPath, const std::string& strName) {
    // Start 0 and length -1 mean the whole file. libzip reads it only in zip_close, so the file
    // has to stay in place until then.
    zip_source_t* pSource = zip_source_file(m_pArchive, strPath.c_str(), 0, -1);
    if (pSource == nullptr) return Error();
    // On success the archive owns the source; on failure it is still ours, hence the free below.
    // Without ZIP_FL_OVERWRITE a name already in the archive is an error, so two inputs with the
    // same base name make Zip fail.
    const zip_int64_t nIndex = zip_file_add(m_pArchive, strName.c_str(), pSource, ZIP_FL_ENC_UTF_8);
    if (nIndex < 0) {
      zip_source_free(pSource);
      return Error();
    }
    if (m_pszPassword != nullptr && *m_pszPassword != '\0' &&
        zip_file_set_encryption(m_pArchive, nIndex, ZIP_EM_AES_256, m_pszPassword) != 0)
      return Error();
    return 0;
  }

  // Adds the folder's own entry, to whose name libzip appends the slash, and then its children
  // depth first, so a parent always precedes its contents.
  int AddFolder(const std::string& strPath, const std::string& strName) {
    if (zip_dir_add(m_pArchive, strName.c_str(), ZIP_FL_ENC_UTF_8) < 0) return Error();
    DIR* pDir = opendir(strPath.c_str());
    if (pDir == nullptr) return 0;  // gone or unreadable: the folder stays empty
    // The names are gathered and the folder closed before any recursion, so the number of open
    // descriptors does not grow with the depth of the tree.
    std::vector<std::string> vecNames;
    while (dirent* pEntry = readdir(pDir)) {
      if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0) vecNames.push_back(pEntry->d_name);
    }
    closedir(pDir);
    // readdir gives no fixed order; sorting makes the entry order repeatable.
    std::sort(vecNames.begin(), vecNames.end());
    for (const std::string& strEntry : vecNames) {
      const std::string strChild = strPath + "/" + strEntry;
      // Stays 0 for links, pipes and other special files, which are thereby skipped without an
      // error. Since linked folders are not entered, a link cannot cause an endless descent.
      int nRet = 0;
      if (IsFolderNoFollow(strChild))
        nRet = AddFolder(strChild, strName + "/" + strEntry);
      else if (IsRegularNoFollow(strChild))
        nRet = AddFile(strChild, strName + "/" + strEntry);
      if (nRet != 0) return nRet;
    }
    return 0;
  }

 private:
  // Falls back to -1 when libzip has recorded no code, so a failure is never returned as 0.
  int Error() {
    const int nCode = zip_error_code_zip(zip_get_error(m_pArchive));
    return nCode != 0 ? nCode : -1;
  }
  zip_t* m_pArchive;
  const char* m_pszPassword;
};

// A safe relative name: no leading '/', no empty, "." or ".." component.
bool IsSafeEntryName(const std::string& strName) {
  if (strName.empty() || strName[0] == '/') return false;
  size_t nStart = 0;
  while (nStart < strName.size()) {
    size_t nEnd = strName.find('/', nStart);
    if (nEnd == std::string::npos) nEnd = strName.size();
    const std::string strPart = strName.substr(nStart, nEnd - nStart);
    // Lets "js/" pass with its closing slash, while "a//b" is refused: its second component is
    // empty, ends at index 2 and is not at the end of the four characters.
    const bool bLast = nEnd == strName.size() || nEnd + 1 == strName.size();
    if ((strPart.empty() && !bLast) || strPart == "." || strPart == "..") return false;
    nStart = nEnd + 1;
  }
  return true;
}

// Creates strBase/strRelative folder by folder. Below strBase no component
// may be a link, so an entry cannot reach outside through one.
bool MakeFolders(const std::string& strBase, const std::string& strRelative) {
  // Each slash and the end of the string close one prefix: "img/deep" yields "img" at 3 and
  // "img/deep" at 8. An empty strRelative makes nothing and succeeds.
  for (size_t nPos = 1; nPos <= strRelative.size(); ++nPos) {
    if (nPos != strRelative.size() && strRelative[nPos] != '/') continue;
    const std::string strPart = strBase + "/" + strRelative.substr(0, nPos);
    if (mkdir(strPart.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // EEXIST is also reported for a file or a link of that name, so mkdir alone does not prove
    // that a real folder is there.
    if (!IsFolderNoFollow(strPart)) return false;
  }
  return true;
}

bool IsLinkEntry(zip_t* pArchive, zip_uint64_t nIndex) {
  zip_uint8_t nSystem = 0;
  zip_uint32_t nAttributes = 0;
  if (zip_file_get_external_attributes(pArchive, nIndex, 0, &nSystem, &nAttributes) != 0) return false;
  // For entries made on Unix the upper 16 bits hold the file mode, so its type bits tell a link;
  // entries of other systems count as no link.
  return nSystem == ZIP_OPSYS_UNIX && ((nAttributes >> 16) & S_IFMT) == S_IFLNK;
}

int ExtractEntry(zip_t* pArchive, zip_uint64_t nIndex, const std::string& strTarget) {
  zip_file_t* pFile = zip_fopen_index(pArchive, nIndex, 0);
  if (pFile == nullptr) {
    const int nCode = zip_error_code_zip(zip_get_error(pArchive));
    return nCode != 0 ? nCode : -1;
  }
  // O_NOFOLLOW: a link planted at the target is not written through.
  unlink(strTarget.c_str());
  // O_NOFOLLOW covers only the last component; MakeFolders must have checked the folders before
  // it.
  const int fd = open(strTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  int nRet = fd < 0 ? ZIP_ER_OPEN : 0;
  char buffer[65536];
  // Skipped when the open failed, so the negative descriptor is never written to and the entry is
  // still closed below.
  while (nRet == 0) {
    const zip_int64_t nRead = zip_fread(pFile, buffer, sizeof(buffer));
    if (nRead < 0) {
      const int nCode = zip_error_code_zip(zip_file_get_error(pFile));
      nRet = nCode != 0 ? nCode : ZIP_ER_READ;
    } else if (nRead == 0) {
      break;
    } else if (write(fd, buffer, static_cast<size_t>(nRead)) != nRead) {
      nRet = ZIP_ER_WRITE;
    }
  }
  // A failed close can be the first sign of lost data, but it must not replace an earlier error.
  if (fd >= 0 && close(fd) != 0 && nRet == 0) nRet = ZIP_ER_WRITE;
  zip_fclose(pFile);  // also checks the entry's CRC once it has been read whole
  return nRet;
}

}  // namespace

int Zip(const char* pszZipPath, const std::vector<std::string>& files, const std::vector<std::string>& folders,
        const char* pszPassword) {
  if (pszZipPath == nullptr || *pszZipPath == '\0') return -1;
  int nError = 0;
  zip_t* pArchive = zip_open(pszZipPath, ZIP_CREATE | ZIP_TRUNCATE, &nError);
  if (pArchive == nullptr) return nError != 0 ? nError : -1;
  Writer writer(pArchive, pszPassword);
  int nRet = 0;
  for (const std::string& strFile : files) {
    if (nRet == 0 && IsRegularNoFollow(strFile)) nRet = writer.AddFile(strFile, BaseName(strFile));
  }
  for (const std::string& strFolder : folders) {
    if (nRet == 0 && IsFolderNoFollow(strFolder)) nRet = writer.AddFolder(strFolder, BaseName(strFolder));
  }
  if (nRet != 0) {
    // Discarding drops the pending changes, so nothing is written to pszZipPath.
    zip_discard(pArchive);
    return nRet;
  }
  if (zip_close(pArchive) != 0) {
    const int nCode = zip_error_code_zip(zip_get_error(pArchive));
    zip_discard(pArchive);
    return nCode != 0 ? nCode : -1;
  }
  // libzip writes no file for an archive without entries; the caller expects
  // a readable archive at the path all the same.
  if (access(pszZipPath, F_OK) != 0) {
    static const unsigned char kEmptyArchive[22] = {0x50, 0x4b, 0x05, 0x06};
    FILE* pFile = fopen(pszZipPath, "wb");
    if (pFile == nullptr) return ZIP_ER_OPEN;
    const bool bOk = fwrite(kEmptyArchive, 1, sizeof(kEmptyArchive), pFile) == sizeof(kEmptyArchive);
    // fclose stands first in the test so that the file is closed even after a short write.
    if (fclose(pFile) != 0 || !bOk) return ZIP_ER_WRITE;
  }
  return 0;
}

int UnZip(const char* pszZipPath, const char* pszDestFolder, const char* pszPassword) {
  if (pszZipPath == nullptr || pszDestFolder == nullptr || *pszDestFolder == '\0') return -1;
  int nError = 0;
  zip_t* pArchive = zip_open(pszZipPath, ZIP_RDONLY | ZIP_CHECKCONS, &nError);
  if (pArchive == nullptr) return nError != 0 ? nError : -1;
  if (pszPassword != nullptr && *pszPassword != '\0') zip_set_default_password(pArchive, pszPassword);
  std::string strDest = pszDestFolder;
  while (strDest.size() > 1 && strDest.back() == '/') strDest.pop_back();
  // mkdir makes only the last component, so the parent of the destination must exist already.
  if (mkdir(strDest.c_str(), 0755) != 0 && errno != EEXIST) {
    zip_discard(pArchive);
    return ZIP_ER_OPEN;
  }
  int nRet = 0;
  const zip_int64_t nEntries = zip_get_num_entries(pArchive, 0);
  for (zip_int64_t i = 0; nRet == 0 && i < nEntries; ++i) {
    const char* pszName = zip_get_name(pArchive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    // The null test must come first, as the name is turned into a std::string next. A passed name
    // is also not empty, which back() below relies on.
    if (pszName == nullptr || !IsSafeEntryName(pszName) || IsLinkEntry(pArchive, static_cast<zip_uint64_t>(i))) {
      nRet = -1;
      break;
    }
    std::string strName = pszName;
    const bool bFolder = strName.back() == '/';
    if (bFolder) strName.pop_back();
    const std::string strTarget = strDest + "/" + strName;
    const size_t nSlash = strName.rfind('/');
    // "img/deep/x.png" gives "img/deep", "a.txt" gives an empty string, and the folder entry "js/"
    // gives "js" itself. Files thus get their folders even when the archive has no entries for
    // them.
    const std::string strFolder = bFolder ? strName : (nSlash == std::string::npos ? "" : strName.substr(0, nSlash));
    if (!MakeFolders(strDest, strFolder)) {
      nRet = ZIP_ER_OPEN;
    } else if (!bFolder) {
      nRet = ExtractEntry(pArchive, static_cast<zip_uint64_t>(i), strTarget);
    }
  }
  // The archive was only read, so there is nothing for zip_close to write.
  zip_discard(pArchive);
  return nRet;
}
