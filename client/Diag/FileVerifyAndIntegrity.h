#pragma once
// CFileVerifyAndIntegrity: checks the bank list's resource manifest against
// the program folder's resource files. This least form keeps the interface;
// the manifest check arrives with the update subsystem.

#include <vector>

// One entry of the resource manifest.
class CFileHash {};

class CFileVerifyAndIntegrity {
 public:
  // 1 manifest unreadable, 29 a file missing or foreign, 28 / 32 old files
  // (not silent / silent), 27 all current. This form reports 27.
  int CheckResFileHash(std::vector<CFileHash>& vecResFile);
};
