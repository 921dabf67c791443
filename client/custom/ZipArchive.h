#pragma once
// The zip packer behind the log export: the files and, recursively, the
// folders into one archive. 0 on success. In this form it packs nothing and
// answers failure; the packer arrives with the log export.

#include <string>
#include <vector>

int Zip(const std::string& strArchive, const std::vector<std::string>& vecFiles,
        const std::vector<std::string>& vecFolders, const char* pszPassword);
