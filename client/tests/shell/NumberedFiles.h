#pragma once
// A folder's many small files for the start tests: file i holds the text
// of i, so that a file lost or mixed up shows.

#include <string>

#include "TestSupport.h"

inline void WriteNumberedFiles(const std::string& strFolder, int nFiles) {
  for (int i = 0; i < nFiles; ++i) testsupport::WriteAll(strFolder + "/" + std::to_string(i), std::to_string(i));
}

// How many of them are there as written.
inline int CountNumberedFilesKept(const std::string& strFolder, int nFiles) {
  int nKept = 0;
  for (int i = 0; i < nFiles; ++i)
    if (testsupport::ReadAll(strFolder + "/" + std::to_string(i)) == std::to_string(i)) ++nKept;
  return nKept;
}
