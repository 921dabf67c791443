// CLocalFile: small file operations of the browser client.
#ifndef CLIENT_LOCAL_FILE_H
#define CLIENT_LOCAL_FILE_H

#include <cstdint>
#include <string>

class CLocalFile {
 public:
  static bool FileExists(const char* pszFilePath);
  static int64_t GetFileSize(const char* pszFileName);
  // Removes the regular files of dir_path changed five days ago or earlier.
  static void DeleteLogFile(const char* dir_path);
  static void DeleteDirFile(const std::string& path);
};

#endif
