#pragma once
// Where the package and resource updates write. The bank list names the
// files; these checks keep every target inside the program folder.

#include <string>

// The file strName of the program folder (the current directory).
std::string ProgramFile(const std::string& strName);
// A path the updates may write: inside the program folder and reached
// without a symbolic link (IsInsideProgramFolder). Refusals are logged.
bool IsWritableTarget(const std::string& strPath);
// The text after the last "/" of an address; empty when there is none.
std::string PackageFileName(const std::string& strUrl);
// The text after the last "/" of an address; the whole text when there is
// none (the resource manifest's rule).
std::string ResourceFileName(const std::string& strUrl);
// A name of one file in its folder: not empty, not "." or "..", no "/".
bool IsPlainFileName(const std::string& strName);
// A sub-folder of the program folder: relative and without a ".." segment.
bool IsInsideMiddlePath(const std::string& strMiddlePath);

// Replaces strTarget with the contents of strDownload through a temporary
// file beside it and a rename, then removes strDownload. false, with the
// target as it was and the download kept, when that fails.
bool InstallDownloadedFile(const std::string& strDownload, const std::string& strTarget);
// The whole contents of a file; false when it cannot be read.
bool ReadWholeFile(const std::string& strPath, std::string& strData);
